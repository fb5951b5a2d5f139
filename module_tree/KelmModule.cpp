#include "KelmModule.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string_view>
#include <utility>

namespace VARN {

namespace {

std::atomic<long> liveNodes{0};

// The dump's layout, which the reader's bound on it shares: the type column
// is the width of the widest type keyword, so that property names line up,
// and beyond dumpIndentLevels lines are no longer indented further, as a
// dump of a very deep chain would otherwise grow with the square of its
// depth.
using detail::dumpIndent;
using detail::dumpIndentLevels;
using detail::dumpIndentWidth;
using detail::dumpTypeColumn;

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

// Indentation and type keywords padded to the name column, cut from
// fixed texts rather than written a piece at a time.
const char indentSpaces[] = "                                                                ";
static_assert(sizeof indentSpaces - 1 == dumpIndentWidth * dumpIndentLevels, "one indentation step per level");

std::string_view indentFor(std::size_t depth) { return std::string_view(indentSpaces, dumpIndent(depth)); }

// Each type keyword padded to dumpTypeColumn, and the space before the name.
enum PropertyKind { BoolKind, IntKind, StringKind, DoubleKind, VectorKind };
constexpr std::string_view paddedKeywords[] = {"bool       ", "int        ", "string     ", "double     ",
                                               "hep3vector "};

constexpr bool allPadded() {
    for (std::string_view keyword : paddedKeywords)
        if (keyword.size() != dumpTypeColumn + 1) return false;
    return true;
}
static_assert(allPadded(), "every type keyword is padded to the name column");

// A stored text that does not read as its type can only come from editing
// the maps directly.  It is written as a quoted string, which the reader
// rejects with a clear message, rather than verbatim, where it could read
// back as different structure.
bool isIntText(const std::string& text) {
    int value;
    return ModuleTextFileIO::parseInt(text, value);
}

bool isDoubleText(const std::string& text) {
    double value;
    return ModuleTextFileIO::parseDouble(text, value);
}

bool isVectorText(const std::string& text) {
    Hep3Vector value;
    return ModuleTextFileIO::parseHep3Vector(text, value);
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

namespace {

// The stored text of `property` read back as a T, or PropertyError naming
// the property, its type and the module.
template <typename T>
T readStored(const std::map<std::string, std::string>& properties, const char* type, const char* article,
             bool (*parse)(const std::string&, T&), const std::string& property, const std::string& module) {
    const std::string& text = lookUp(properties, type, property, module);
    T value;
    if (!parse(text, value)) throw PropertyError(notReadable(type, property, module, text, article));
    return value;
}

}  // namespace

bool KelmModule::propertyBoolThis(std::string property) const {
    return readStored<bool>(boolProperties, "bool", "a", &ModuleTextFileIO::parseBool, property, name);
}

int KelmModule::propertyIntThis(std::string property) const {
    return readStored<int>(intProperties, "int", "an", &ModuleTextFileIO::parseInt, property, name);
}

std::string KelmModule::propertyStringThis(std::string property) const {
    return lookUp(stringProperties, "string", property, name);
}

double KelmModule::propertyDoubleThis(std::string property) const {
    return readStored<double>(doubleProperties, "double", "a", &ModuleTextFileIO::parseDouble, property, name);
}

Hep3Vector KelmModule::propertyHep3VectorThis(std::string property) const {
    return readStored<Hep3Vector>(hep3VectorProperties, "hep3vector", "a", &ModuleTextFileIO::parseHep3Vector,
                                  property, name);
}

void KelmModule::printThis(std::ostream& out) const {
    std::string text = dumpText();
    // The text used to go to the stream a piece at a time, and a field
    // width set on the stream padded the first piece, "module ", only.
    // Callers that set one still get that.
    constexpr std::size_t head = sizeof "module " - 1;
    std::size_t from = 0;
    if (out.width() > 0) {
        out << std::string_view(text.data(), head);
        from = head;
    }
    out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
}

std::string KelmModule::dumpText() const {
    std::string out;
    // Each writer appends the text as it stands when that is a valid
    // literal of its type and returns false otherwise, for it to be quoted.
    auto asBool = [&out](const std::string& text) {
        if (text == "1")
            out += "true";
        else if (text == "0")
            out += "false";
        else
            return false;
        return true;
    };
    auto verbatimIf = [&out](bool (*valid)(const std::string&)) {
        return [&out, valid](const std::string& text) {
            if (!valid(text)) return false;
            out += text;
            return true;
        };
    };
    auto asString = [](const std::string&) { return false; };
    auto writeAll = [&out](std::size_t depth, PropertyKind kind, const std::map<std::string, std::string>& properties,
                           auto&& literal) {
        for (const auto& [name, text] : properties) {
            out += indentFor(depth);
            out += paddedKeywords[kind];
            ModuleTextFileIO::appendNameLiteral(out, name);
            out += " = ";
            if (!literal(text)) ModuleTextFileIO::appendQuoted(out, text);
            out += '\n';
        }
    };
    // Each entry is a node whose header and properties are written, and how
    // many of its daughters have been started.
    std::vector<std::pair<const KelmModule*, std::size_t>> open;
    auto start = [&](const KelmModule& node) {
        std::size_t depth = open.size();
        out += indentFor(depth);
        out += "module ";
        ModuleTextFileIO::appendNameLiteral(out, node.name);
        bool empty = node.boolProperties.empty() && node.intProperties.empty() && node.stringProperties.empty() &&
                     node.doubleProperties.empty() && node.hep3VectorProperties.empty() && node.daughters.empty();
        if (empty) {
            out += " { }\n";
            return;
        }
        out += " {\n";
        writeAll(depth + 1, BoolKind, node.boolProperties, asBool);
        writeAll(depth + 1, IntKind, node.intProperties, verbatimIf(isIntText));
        writeAll(depth + 1, StringKind, node.stringProperties, asString);
        writeAll(depth + 1, DoubleKind, node.doubleProperties, verbatimIf(isDoubleText));
        writeAll(depth + 1, VectorKind, node.hep3VectorProperties, verbatimIf(isVectorText));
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
        out += indentFor(open.size());
        out += "}\n";
    }
    return out;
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
