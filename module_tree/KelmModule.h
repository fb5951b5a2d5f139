#ifndef VARN_MODULE_TREE_KELMMODULE_H
#define VARN_MODULE_TREE_KELMMODULE_H

#include <map>
#include <string>
#include <vector>

#include <CLHEP/Vector/ThreeVector.h>

#include "ModuleTextFileIO.h"

namespace VARN {

using CLHEP::Hep3Vector;

// A property that a getter cannot deliver: what() names the property, its
// type and the module.
class PropertyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

    std::map<std::string, std::string> boolProperties;
    std::map<std::string, std::string> intProperties;
    std::map<std::string, std::string> stringProperties;
    std::map<std::string, std::string> doubleProperties;
    std::map<std::string, std::string> hep3VectorProperties;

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

    // Writes this node and its subtree in the module file format, so that
    // reading the text back gives an equal tree.
    void printThis(std::ostream& out) const;

    // The text printThis writes, byte for byte, without going through a
    // stream: for callers that want the dump as one string.
    std::string dumpText() const;

    // Number of nodes alive in the process; a diagnostic for leak checks.
    static long liveCount();

private:
    template <typename T>
    std::map<std::string, std::string>& mapFor();
};

// True when the two trees have equal names, equal maps entry for entry and
// equal daughters in the same order.  Parent links of the roots are ignored.
bool treesEqual(const KelmModule& a, const KelmModule& b);

template <> inline std::map<std::string, std::string>& KelmModule::mapFor<bool>() { return boolProperties; }
template <> inline std::map<std::string, std::string>& KelmModule::mapFor<int>() { return intProperties; }
template <> inline std::map<std::string, std::string>& KelmModule::mapFor<std::string>() { return stringProperties; }
template <> inline std::map<std::string, std::string>& KelmModule::mapFor<double>() { return doubleProperties; }
template <> inline std::map<std::string, std::string>& KelmModule::mapFor<Hep3Vector>() { return hep3VectorProperties; }

template <typename T>
void KelmModule::setProperty(std::string name, T value) {
    // Convert before touching the map, so a failed conversion changes nothing.
    std::string text = ModuleTextFileIO::toString<T>(value, precision);
    std::map<std::string, std::string>& properties = mapFor<T>();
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
