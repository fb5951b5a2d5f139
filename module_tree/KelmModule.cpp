// The tree itself: construction (reading a file through the reader),
// destruction, copies, the property getters and equality.  No walk over a
// tree recurses on its depth.  Relies on PropertyTypes.h for everything
// done to the five maps alike and on ValueText.h to read stored texts; the
// dump is the writer's (ModuleFileWriter.cpp).
#include "KelmModule.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "detail/PropertyTypes.h"
#include "detail/ValueText.h"

namespace VARN {

using detail::forEachMap;
using detail::PropertyTypeRow;
using detail::rowOf;

namespace {

std::atomic<long> liveNodes{0};

void copyContents(const KelmModule& from, KelmModule& to) {
    to.name = from.name;
    forEachMap(to, [&from](const PropertyTypeRow& row, PropertyMap& map) { map = from.properties(row.type); });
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
    forEachMap(*this, [&read](const PropertyTypeRow& row, PropertyMap& map) { map.swap(read->properties(row.type)); });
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

// The stored text of `property` in the map of `type`, or PropertyError
// naming the property, its type and the module.
const std::string& lookUp(const KelmModule& node, PropertyType type, const std::string& property) {
    const PropertyMap& properties = node.properties(type);
    auto at = properties.find(property);
    if (at == properties.end())
        throw PropertyError("No " + std::string(keywordOf(type)) + " property '" + property + "' in module '" +
                            node.name + "'");
    return at->second;
}

// The PropertyError for the stored `text` of `property`, which does not
// read as its type; a long text is cut, as the reader's messages cut what
// they quote.
[[noreturn]] void notOfItsType(const KelmModule& node, PropertyType type, const std::string& property,
                               const std::string& text) {
    const std::string keyword(keywordOf(type));
    throw PropertyError(keyword + " property '" + property + "' of module '" + node.name + "' holds " +
                        detail::quotedInput(text) + ", which is not " + rowOf(type).article + " " + keyword);
}

// The stored text of `property` read back as a T.
template <typename T>
T readStored(const KelmModule& node, PropertyType type, bool (*parse)(std::string_view, T&),
             const std::string& property) {
    const std::string& text = lookUp(node, type, property);
    T value;
    if (!parse(text, value)) notOfItsType(node, type, property, text);
    return value;
}

}  // namespace

std::size_t KelmModule::propertyCount() const {
    std::size_t count = 0;
    for (PropertyMap KelmModule::*map : propertyMaps) count += (this->*map).size();
    return count;
}

const std::string& KelmModule::storedText(PropertyType type, const std::string& property) const {
    const std::string& text = lookUp(*this, type, property);
    if (!rowOf(type).valid(text)) notOfItsType(*this, type, property, text);
    return text;
}

bool KelmModule::propertyBoolThis(std::string property) const {
    return readStored<bool>(*this, PropertyType::Bool, detail::parseBoolText, property);
}

int KelmModule::propertyIntThis(std::string property) const {
    return readStored<int>(*this, PropertyType::Int, detail::parseIntText, property);
}

std::string KelmModule::propertyStringThis(std::string property) const {
    return lookUp(*this, PropertyType::String, property);
}

double KelmModule::propertyDoubleThis(std::string property) const {
    return readStored<double>(*this, PropertyType::Double, detail::parseDoubleText, property);
}

Hep3Vector KelmModule::propertyHep3VectorThis(std::string property) const {
    return readStored<Hep3Vector>(*this, PropertyType::Vector, detail::parseVectorText, property);
}

bool treesEqual(const KelmModule& a, const KelmModule& b) {
    std::vector<std::pair<const KelmModule*, const KelmModule*>> todo{{&a, &b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        bool same = x->name == y->name && x->daughters.size() == y->daughters.size() &&
                    detail::everyMapPair(*x, *y, [](const PropertyMap& p, const PropertyMap& q) { return p == q; });
        if (!same) return false;
        for (std::size_t i = 0; i < x->daughters.size(); ++i) todo.emplace_back(x->daughters[i], y->daughters[i]);
    }
    return true;
}

}  // namespace VARN
