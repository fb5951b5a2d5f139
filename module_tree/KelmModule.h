#ifndef VARN_MODULE_TREE_KELMMODULE_H
#define VARN_MODULE_TREE_KELMMODULE_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <CLHEP/Vector/ThreeVector.h>

#include "ModuleTextFileIO.h"
#include "PropertyType.h"

namespace VARN {

using CLHEP::Hep3Vector;

// A property that a getter cannot deliver: what() names the property, its
// type and the module.
class PropertyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The properties of one type of one node: property name to stored text.
using PropertyMap = std::map<std::string, std::string>;

// The property type of each value type that setProperty takes, and of no
// other.
template <typename T>
struct PropertyTypeOf;
template <> struct PropertyTypeOf<bool> { static constexpr PropertyType value = PropertyType::Bool; };
template <> struct PropertyTypeOf<int> { static constexpr PropertyType value = PropertyType::Int; };
template <> struct PropertyTypeOf<std::string> { static constexpr PropertyType value = PropertyType::String; };
template <> struct PropertyTypeOf<double> { static constexpr PropertyType value = PropertyType::Double; };
template <> struct PropertyTypeOf<Hep3Vector> { static constexpr PropertyType value = PropertyType::Vector; };
template <typename T>
inline constexpr PropertyType propertyTypeOf = PropertyTypeOf<T>::value;

// One node of a geometry tree: a name, a parent link, ordered daughters and
// five maps of named properties, each value kept as text.
//
// A node owns its daughters: deleting a node deletes its whole subtree.  No
// walk over a tree recurses on its depth, so chains of any depth can be
// destroyed, copied, printed and compared.
class KelmModule {
public:
    // An empty root: no name, no parent, no daughters, no properties.
    KelmModule();

    // Reads the module file `fileName` (see docs/module-files.md for the
    // format and for where the file is looked for) and becomes its root
    // module, with no parent.  Throws ModuleFileError, derived from
    // std::exception, when the file cannot be found or read; nothing is
    // left behind then.
    explicit KelmModule(std::string fileName);

    // Deletes the node and every node below it.
    virtual ~KelmModule();

    KelmModule(const KelmModule&) = delete;
    KelmModule& operator=(const KelmModule&) = delete;

    std::string name;
    KelmModule* parent = nullptr;
    std::vector<KelmModule*> daughters;

    PropertyMap boolProperties;
    PropertyMap intProperties;
    PropertyMap stringProperties;
    PropertyMap doubleProperties;
    PropertyMap hep3VectorProperties;

    // Digits written for every double and 3-vector component.  17 is the
    // smallest count at which %g-style output of any IEEE double reads back
    // as the same double, so a stored number survives the trip to text and
    // back exactly.
    static int precision;

    void setParent(KelmModule* newParent) { parent = newParent; }

    // Appends `child` to the daughters and makes this node its parent.
    // The node takes ownership of `child`.
    void addDaughter(KelmModule* child);

    // Takes `child` out of the daughters without deleting it; the caller
    // owns it afterwards.  Returns false when `child` is not a daughter.
    // The child's parent link is left as it is.
    bool removeDaughter(KelmModule* child);

    // A new node holding a copy of `source` and of its whole subtree; the
    // source is unchanged and the caller owns the copy.
    //
    // `attachToParent` false: the copy is a root (no parent).
    // `attachToParent` true: when `source` has a parent, the copy is
    // appended to that parent's daughters as the source's last sibling and
    // the parent owns it; a source without a parent gives a root copy.
    static KelmModule* deepCopy(const KelmModule& source, bool attachToParent);

    // Property getters.  Each returns the value last stored under `name` in
    // the map of its type, and throws PropertyError (derived from
    // std::exception) naming the property, its type and the module when
    // there is none or its text does not read as that type.
    bool propertyBoolThis(std::string name) const;
    int propertyIntThis(std::string name) const;
    std::string propertyStringThis(std::string name) const;
    double propertyDoubleThis(std::string name) const;
    Hep3Vector propertyHep3VectorThis(std::string name) const;

    // Stores `value` as text under `name` in the map of its type, inserting
    // or overwriting; the other maps are not touched.  Instantiated for
    // bool, int, std::string, double and Hep3Vector.
    template <typename T>
    void setProperty(std::string name, T value);

    // The map of the properties of `type`.
    PropertyMap& properties(PropertyType type);
    const PropertyMap& properties(PropertyType type) const;

    // How many properties the node has, of all types.
    std::size_t propertyCount() const;

    // The stored text of the property `name` of `type`, checked as the
    // getter of that type checks it: throws the getter's PropertyError when
    // there is none or the text does not read as the type.  For tools that
    // show stored texts.
    const std::string& storedText(PropertyType type, const std::string& name) const;

    // Writes this node and its subtree in the module file format, so that
    // reading the text back gives an equal tree.
    void printThis(std::ostream& out) const;

    // The text printThis writes, byte for byte, without going through a
    // stream: for callers that want the dump as one string.
    std::string dumpText() const;

    // Number of nodes alive in the process; a diagnostic for leak checks.
    static long liveCount();
};

// The maps of the five types, in the order of PropertyType.
inline constexpr PropertyMap KelmModule::*propertyMaps[] = {
    &KelmModule::boolProperties, &KelmModule::intProperties, &KelmModule::stringProperties,
    &KelmModule::doubleProperties, &KelmModule::hep3VectorProperties};
static_assert(std::size(propertyMaps) == propertyTypeCount, "one map for each type");

inline PropertyMap& KelmModule::properties(PropertyType type) {
    return this->*propertyMaps[static_cast<std::size_t>(type)];
}

inline const PropertyMap& KelmModule::properties(PropertyType type) const {
    return this->*propertyMaps[static_cast<std::size_t>(type)];
}

// True when the two trees have equal names, equal maps entry for entry and
// equal daughters in the same order.  Parent links of the roots are ignored.
bool treesEqual(const KelmModule& a, const KelmModule& b);

template <typename T>
void KelmModule::setProperty(std::string name, T value) {
    // Convert before touching the map, so a failed conversion changes nothing.
    std::string text = ModuleTextFileIO::toString<T>(value, precision);
    PropertyMap& properties = this->properties(propertyTypeOf<T>);
    auto at = properties.lower_bound(name);
    if (at == properties.end() || properties.key_comp()(name, at->first)) {
        // The new entry carries the final text from the start: a failed
        // insertion leaves the map as it was, and moving the text cannot throw.
        properties.emplace_hint(at, std::move(name), std::move(text));
        return;
    }
    at->second.swap(text);
}

}  // namespace VARN

#endif
