#include "KelmModule.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <utility>

namespace VARN {

namespace {

std::atomic<long> liveNodes{0};

// Width of the widest type keyword, so that property names line up.
constexpr std::size_t typeColumn = 10;

// Beyond this depth lines are no longer indented further: a dump of a very
// deep chain would otherwise grow with the square of its depth.
constexpr std::size_t maxIndentLevels = 16;

void copyContents(const KelmModule& from, KelmModule& to) {
    to.name = from.name;
    to.boolProperties = from.boolProperties;
    to.intProperties = from.intProperties;
    to.stringProperties = from.stringProperties;
    to.doubleProperties = from.doubleProperties;
    to.hep3VectorProperties = from.hep3VectorProperties;
}

std::string notReadable(const char* type, const std::string& property, const std::string& module,
                        const std::string& text, const char* article) {
    return std::string(type) + " property '" + property + "' of module '" + module + "' holds '" + text +
           "', which is not " + article + " " + type;
}

const std::string& lookUp(const std::map<std::string, std::string>& properties, const char* type,
                          const std::string& property, const std::string& module) {
    auto at = properties.find(property);
    if (at == properties.end())
        throw PropertyError(std::string("No ") + type + " property '" + property + "' in module '" + module + "'");
    return at->second;
}

void indent(std::ostream& out, std::size_t depth) {
    for (std::size_t i = std::min(depth, maxIndentLevels); i > 0; --i) out << "    ";
}

void writeProperties(std::ostream& out, std::size_t depth, const char* type,
                     const std::map<std::string, std::string>& properties,
                     std::string (*literal)(const std::string&)) {
    std::string keyword(type);
    keyword.resize(std::max(keyword.size(), typeColumn), ' ');
    for (const auto& entry : properties) {
        indent(out, depth);
        out << keyword << ' ' << ModuleTextFileIO::nameLiteral(entry.first) << " = " << literal(entry.second)
            << '\n';
    }
}

// A stored text that does not read as its type can only come from editing
// the maps directly.  It is written as a quoted string, which the reader
// rejects with a clear message, rather than verbatim, where it could read
// back as different structure.
std::string boolLiteral(const std::string& text) {
    if (text == "1") return "true";
    if (text == "0") return "false";
    return ModuleTextFileIO::quote(text);
}

std::string intLiteral(const std::string& text) {
    int value;
    return ModuleTextFileIO::parseInt(text, value) ? text : ModuleTextFileIO::quote(text);
}

std::string stringLiteral(const std::string& text) { return ModuleTextFileIO::quote(text); }

std::string doubleLiteral(const std::string& text) {
    double value;
    return ModuleTextFileIO::parseDouble(text, value) ? text : ModuleTextFileIO::quote(text);
}

std::string vectorLiteral(const std::string& text) {
    Hep3Vector value;
    return ModuleTextFileIO::parseHep3Vector(text, value) ? text : ModuleTextFileIO::quote(text);
}

}  // namespace

int KelmModule::precision = 17;

KelmModule::KelmModule() { ++liveNodes; }

KelmModule::KelmModule(std::string fileName) : KelmModule() {
    // *this is complete once the delegated constructor has returned, so if
    // reading throws, the destructor still runs and the count stays right.
    std::unique_ptr<KelmModule> read = ModuleTextFileIO::read(fileName);
    name.swap(read->name);
    daughters.swap(read->daughters);
    for (KelmModule* daughter : daughters) daughter->parent = this;
    boolProperties.swap(read->boolProperties);
    intProperties.swap(read->intProperties);
    stringProperties.swap(read->stringProperties);
    doubleProperties.swap(read->doubleProperties);
    hep3VectorProperties.swap(read->hep3VectorProperties);
}

KelmModule::~KelmModule() {
    // The nodes still to delete are chained through their parent links,
    // which are dead anyway: no allocation, so destruction cannot fail, and
    // no recursion, so any depth is fine.  Each node is deleted with no
    // daughters left, so its own destructor does nothing more.
    KelmModule* pending = nullptr;
    auto detachDaughters = [&pending](KelmModule& node) {
        for (KelmModule* daughter : node.daughters) {
            daughter->parent = pending;
            pending = daughter;
        }
        node.daughters.clear();
    };
    detachDaughters(*this);
    while (pending != nullptr) {
        KelmModule* node = pending;
        pending = node->parent;
        detachDaughters(*node);
        delete node;
    }
    --liveNodes;
}

long KelmModule::liveCount() { return liveNodes.load(); }

void KelmModule::addDaughter(KelmModule* child) {
    daughters.push_back(child);
    child->parent = this;
}

bool KelmModule::removeDaughter(KelmModule* child) {
    auto at = std::find(daughters.begin(), daughters.end(), child);
    if (at == daughters.end()) return false;
    daughters.erase(at);
    return true;
}

KelmModule* KelmModule::deepCopy(const KelmModule& source, bool attachToParent) {
    // The copy is owned by `root` until it is complete and attached, so an
    // exception part way leaves nothing behind; the source is only read.
    auto root = std::make_unique<KelmModule>();
    copyContents(source, *root);
    std::vector<std::pair<const KelmModule*, KelmModule*>> todo;
    todo.emplace_back(&source, root.get());
    while (!todo.empty()) {
        auto [from, to] = todo.back();
        todo.pop_back();
        to->daughters.reserve(from->daughters.size());
        for (const KelmModule* daughter : from->daughters) {
            auto copy = std::make_unique<KelmModule>();
            copyContents(*daughter, *copy);
            to->addDaughter(copy.get());  // cannot throw: room was reserved
            KelmModule* placed = copy.release();
            todo.emplace_back(daughter, placed);
        }
    }
    if (attachToParent && source.parent != nullptr) source.parent->addDaughter(root.get());
    return root.release();
}

bool KelmModule::propertyBoolThis(std::string property) const {
    const std::string& text = lookUp(boolProperties, "bool", property, name);
    bool value;
    if (!ModuleTextFileIO::parseBool(text, value))
        throw PropertyError(notReadable("bool", property, name, text, "a"));
    return value;
}

int KelmModule::propertyIntThis(std::string property) const {
    const std::string& text = lookUp(intProperties, "int", property, name);
    int value;
    if (!ModuleTextFileIO::parseInt(text, value)) throw PropertyError(notReadable("int", property, name, text, "an"));
    return value;
}

std::string KelmModule::propertyStringThis(std::string property) const {
    return lookUp(stringProperties, "string", property, name);
}

double KelmModule::propertyDoubleThis(std::string property) const {
    const std::string& text = lookUp(doubleProperties, "double", property, name);
    double value;
    if (!ModuleTextFileIO::parseDouble(text, value))
        throw PropertyError(notReadable("double", property, name, text, "a"));
    return value;
}

Hep3Vector KelmModule::propertyHep3VectorThis(std::string property) const {
    const std::string& text = lookUp(hep3VectorProperties, "hep3vector", property, name);
    Hep3Vector value;
    if (!ModuleTextFileIO::parseHep3Vector(text, value))
        throw PropertyError(notReadable("hep3vector", property, name, text, "a"));
    return value;
}

void KelmModule::printThis(std::ostream& out) const {
    // Each entry is a node whose header and properties are written, and how
    // many of its daughters have been started.
    std::vector<std::pair<const KelmModule*, std::size_t>> open;
    auto start = [&](const KelmModule& node) {
        std::size_t depth = open.size();
        indent(out, depth);
        out << "module " << ModuleTextFileIO::nameLiteral(node.name);
        bool empty = node.boolProperties.empty() && node.intProperties.empty() && node.stringProperties.empty() &&
                     node.doubleProperties.empty() && node.hep3VectorProperties.empty() && node.daughters.empty();
        if (empty) {
            out << " { }\n";
            return;
        }
        out << " {\n";
        writeProperties(out, depth + 1, "bool", node.boolProperties, boolLiteral);
        writeProperties(out, depth + 1, "int", node.intProperties, intLiteral);
        writeProperties(out, depth + 1, "string", node.stringProperties, stringLiteral);
        writeProperties(out, depth + 1, "double", node.doubleProperties, doubleLiteral);
        writeProperties(out, depth + 1, "hep3vector", node.hep3VectorProperties, vectorLiteral);
        open.emplace_back(&node, 0);
    };
    start(*this);
    while (!open.empty()) {
        auto& [node, next] = open.back();
        if (next < node->daughters.size()) {
            start(*node->daughters[next++]);
            continue;
        }
        open.pop_back();
        indent(out, open.size());
        out << "}\n";
    }
}

bool treesEqual(const KelmModule& a, const KelmModule& b) {
    std::vector<std::pair<const KelmModule*, const KelmModule*>> todo{{&a, &b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (x->name != y->name || x->boolProperties != y->boolProperties || x->intProperties != y->intProperties ||
            x->stringProperties != y->stringProperties || x->doubleProperties != y->doubleProperties ||
            x->hep3VectorProperties != y->hep3VectorProperties || x->daughters.size() != y->daughters.size())
            return false;
        for (std::size_t i = 0; i < x->daughters.size(); ++i) todo.emplace_back(x->daughters[i], y->daughters[i]);
    }
    return true;
}

}  // namespace VARN
