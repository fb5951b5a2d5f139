#ifndef VARN_BINDING_PYKELMPROPERTIES_H
#define VARN_BINDING_PYKELMPROPERTIES_H

// Property values between scripts and nodes: the type names scripts give,
// how a value of each type is handed out and taken in, and the messages of
// the failures.  KelmModule's get_property and set_property are built on
// it, and so is any client extension that reads or writes a node's
// properties for scripts (kelm_tools does), so that scripts meet one set of
// rules wherever they reach a property.  The types and their names are the
// library's (PropertyType.h); what is here is the script side of each
// type, indexed by the library's PropertyType.  Everything here is inline,
// and its one piece of state is the vector keys below, which each
// extension makes for itself.
//
// A conversion from a script value can run Python code (__float__, a
// codec, a dict key's __eq__), so a caller converts first, fetches its node
// afterwards and only then stores: from_script never touches a node.

#include "PyKelmModule.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "KelmModule.h"
#include "PropertyType.h"

namespace VARN {
namespace PyKelmModule {
namespace properties {

// A value converted from a script, not yet stored anywhere.  The value
// types in the order of PropertyType.
using Value = std::variant<bool, int, std::string, double, Hep3Vector>;

// The keys of a vector's dict, in the order of the components.
inline constexpr const char* vector_key_names[] = {"x", "y", "z"};

// The same keys as interned strings, or nulls.  An extension makes them
// when the interpreter initialises it (make_vector_keys), so that building
// or reading a vector's dict makes and hashes no key string; each
// extension that includes this header has its own, and one that never
// makes them works with keys made on each call.
inline PyObject* vector_keys[] = {nullptr, nullptr, nullptr};

// Makes vector_keys; false with the interpreter's exception set, the keys
// left as they were.  Run again when the module is initialised again, it
// replaces the keys without releasing the former ones, which may belong to
// an interpreter that has been finalised since.  A subinterpreter, which
// initialises the module too and may end before the main interpreter,
// makes none: it uses the main interpreter's, or keys made on each call.
inline bool make_vector_keys() {
    if (!compat::in_main_interpreter()) {
        return true;
    }
    PyObject* made[3] = {nullptr, nullptr, nullptr};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        made[axis] = PyStr_InternFromString(vector_key_names[axis]);
        if (made[axis] == nullptr) {
            for (PyObject* key : made) {
                Py_XDECREF(key);
            }
            return false;
        }
    }
    std::copy(made, made + 3, vector_keys);
    return true;
}

// A new dict {"x", "y", "z"} of the components, or null with the
// interpreter's exception set.
inline PyObject* vector_to_dict(const Hep3Vector& vector) {
    PyRef dict = PyRef::take_over(PyDict_New());
    if (!dict) {
        return nullptr;
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
        PyRef component = PyRef::take_over(PyFloat_FromDouble(vector(static_cast<int>(axis))));
        if (!component) {
            return nullptr;
        }
        const int stored = vector_keys[axis] != nullptr
                               ? PyDict_SetItem(dict.get(), vector_keys[axis], component.get())
                               : PyDict_SetItemString(dict.get(), vector_key_names[axis], component.get());
        if (stored < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

// The dict's item found under `key` as a double into `value`; false with
// KeyError, TypeError or MemoryError set when there is none or it does not
// convert.  Building the message can throw bad_alloc.
inline bool component_value(PyObject* item, const char* key, double& value) {
    if (item == nullptr) {
        // Set only when the key's own string could not be made.
        if (PyErr_Occurred()) {
            return false;
        }
        PyErr_SetString(PyExc_KeyError, "could not find x, y and z in hep3vector dictionary");
        return false;
    }
    if (PyFloat_CheckExact(item)) {
        value = PyFloat_AS_DOUBLE(item);
        return true;
    }
    if (PyArg_Parse(item, "d", &value)) {
        return true;
    }
    const std::string message = std::string("value['") + key + "'] could not be converted to a number";
    compat::set_error(PyExc_TypeError, message.c_str());
    return false;
}

// dict[key] as a double into `value`, as component_value reports it.  The
// dict's own item, whatever a dict subclass makes of lookups.
inline bool vector_component(PyObject* dict, const std::string& key, double& value) {
    return component_value(PyDict_GetItemString(dict, key.c_str()), key.c_str(), value);
}

// The same for one of the three components, looked up with the key made
// once when there is one.
inline bool vector_component(PyObject* dict, std::size_t axis, double& value) {
    const char* name = vector_key_names[axis];
    PyObject* item = vector_keys[axis] != nullptr ? PyDict_GetItem(dict, vector_keys[axis])
                                                  : PyDict_GetItemString(dict, name);
    return component_value(item, name, value);
}

// The "i" conversion, taking the common case of a plain int directly; any
// other value goes through the interpreter's own conversion, and with it
// its errors.
inline bool int_from_script(PyObject* value, int& out) {
    long number = 0;
    if (compat::exact_int_value(value, number) && number >= INT_MIN && number <= INT_MAX) {
        out = static_cast<int>(number);
        return true;
    }
    return PyArg_Parse(value, "i", &out);
}

// How a value of each property type crosses between scripts and nodes.
// from_script converts without touching any node and reports failure with
// the interpreter's exception set.
template <typename T>
struct PropertyTraits;

template <>
struct PropertyTraits<bool> {
    static constexpr auto getter = &KelmModule::propertyBoolThis;
    // Handed out as the int 1 or 0, never as a script bool.
    static PyObject* to_script(bool value) { return PyInt_FromLong(value ? 1 : 0); }
    static bool from_script(PyObject* value, bool& out) {
        int number = 0;
        if (!int_from_script(value, number)) {
            return false;
        }
        out = number != 0;
        return true;
    }
};

template <>
struct PropertyTraits<int> {
    static constexpr auto getter = &KelmModule::propertyIntThis;
    static PyObject* to_script(int value) { return PyInt_FromLong(value); }
    static bool from_script(PyObject* value, int& out) { return int_from_script(value, out); }
};

template <>
struct PropertyTraits<std::string> {
    static constexpr auto getter = &KelmModule::propertyStringThis;
    static PyObject* to_script(const std::string& value) { return compat::text_to_script(value.c_str()); }
    static bool from_script(PyObject* value, std::string& out) {
        std::string_view plain;
        if (compat::plain_text(value, plain)) {
            out.assign(plain);
            return true;
        }
        compat::TextArgument text("value");
        if (!compat::parse_value(value, KELM_TEXT, text)) {
            return false;
        }
        out = text.c_str();
        return true;
    }
};

template <>
struct PropertyTraits<double> {
    static constexpr auto getter = &KelmModule::propertyDoubleThis;
    static PyObject* to_script(double value) { return PyFloat_FromDouble(value); }
    static bool from_script(PyObject* value, double& out) {
        if (PyFloat_CheckExact(value)) {
            out = PyFloat_AS_DOUBLE(value);
            return true;
        }
        return PyArg_Parse(value, "d", &out);
    }
};

template <>
struct PropertyTraits<Hep3Vector> {
    static constexpr auto getter = &KelmModule::propertyHep3VectorThis;
    static PyObject* to_script(const Hep3Vector& value) { return vector_to_dict(value); }
    static bool from_script(PyObject* value, Hep3Vector& out) {
        if (!PyDict_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "Failed to resolve Hep3Vector as a dict");
            return false;
        }
        // Read in order and stop at the first failure, so a script learns
        // about "x" before "y".
        for (std::size_t axis = 0; axis < 3; ++axis) {
            if (!vector_component(value, axis, out(static_cast<int>(axis)))) {
                return false;
            }
        }
        return true;
    }
};

// Runs the getter and hands its value out; what the getter throws is for
// the caller to report.  The name is made into the getter's own argument
// in place, the one copy of it that a call needs.
template <typename T>
PyObject* get_as_script(const KelmModule& node, std::string_view name) {
    return PropertyTraits<T>::to_script((node.*PropertyTraits<T>::getter)(std::string(name)));
}

// Converted in place: what `out` holds after a failure is of no use.
template <typename T>
bool convert_from_script(PyObject* value, Value& out) {
    return PropertyTraits<T>::from_script(value, out.template emplace<T>());
}

// The script side of one property type.
struct ScriptType {
    // The getter's value as a script value; throws what the getter throws.
    PyObject* (*get)(const KelmModule& node, std::string_view name);
    // A script value converted for the type, touching no node; false with
    // the interpreter's exception set.
    bool (*from_script)(PyObject* value, Value& out);
};

template <std::size_t... Types>
constexpr auto make_script_types(std::index_sequence<Types...>) {
    static_assert(
        ((propertyTypeOf<std::variant_alternative_t<Types, Value>> == static_cast<PropertyType>(Types)) && ...),
        "Value lists the value types in the order of PropertyType");
    return std::array<ScriptType, sizeof...(Types)>{
        ScriptType{&get_as_script<std::variant_alternative_t<Types, Value>>,
                   &convert_from_script<std::variant_alternative_t<Types, Value>>}...};
}

// Indexed by PropertyType.
inline constexpr std::array<ScriptType, propertyTypeCount> script_types =
    make_script_types(std::make_index_sequence<std::variant_size_v<Value>>());

inline const ScriptType& script_type(PropertyType type) { return script_types[static_cast<std::size_t>(type)]; }

// Sets kelm_module's TypeError for a type name that names no type.  The
// message keeps its words and its list of types whatever the table holds:
// scripts compare it.  Out of line, so that find_property_type() stays
// small where the name is good.
[[gnu::noinline]] inline void unknown_type(std::string_view type) {
    std::string lowered(type);
    for (char& c : lowered) {
        c = asciiLower(c);
    }
    const std::string message = "Did not recognise type '" + lowered + "' " +
                                " - should be one of bool, int, string, double, hep3vector";
    compat::set_error(PyExc_TypeError, message.c_str());
}

// The type that a script's type name names (the library's lookup: a
// keyword or an alias, ASCII letters in either case), or none with
// TypeError set.
inline std::optional<PropertyType> find_property_type(std::string_view type) {
    std::optional<PropertyType> found = findPropertyType(type);
    if (!found) {
        unknown_type(type);
    }
    return found;
}

// The property as a script value, or null with KeyError carrying the
// getter's message (no such property, or a stored text that does not read
// as the type), MemoryError when memory ran out (not a KeyError, which a
// script may take for a missing property and fall back to a default), or
// another exception of the conversion set.
inline PyObject* read(PropertyType type, const KelmModule& node, std::string_view name) {
    try {
        return script_type(type).get(node, name);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    } catch (const std::exception& error) {
        compat::set_error(PyExc_KeyError, error.what());
        return nullptr;
    }
}

// Stores a converted value under `name` in the map of its type.  Both are
// taken over, not copied.
inline void store(KelmModule& node, std::string&& name, Value&& value) {
    std::visit([&](auto& converted) { node.setProperty(std::move(name), std::move(converted)); }, value);
}

// The same for a caller that keeps its name or its value.
inline void store(KelmModule& node, const std::string& name, const Value& value) {
    store(node, std::string(name), Value(value));
}

}  // namespace properties
}  // namespace PyKelmModule
}  // namespace VARN

#endif
