#ifndef VARN_BINDING_PYKELMMODULE_H
#define VARN_BINDING_PYKELMMODULE_H

// Python.h (through the compatibility header) must come first: it sets
// feature macros for the C library.
#include "PyKelmCompat.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "KelmModule.h"

namespace VARN {
namespace PyKelmModule {

// The script object of type kelm_module.KelmModule.  `mod` is null while the
// wrapper is empty.  The wrapper owns `mod` exactly while the node has no
// parent, and deletes such a node when it dies or is given another one.
struct PyKelmModule {
    PyObject_HEAD
    KelmModule* mod;
};

// Functions and data that other code may link against.  None of them lets
// a C++ exception out: the two that can run out of memory report it as
// MemoryError.
PyObject* get_name(PyObject* self, PyObject* args, PyObject* kwds) noexcept;
// A new dict {"x", "y", "z"} of the components, or null with the
// interpreter's exception set.
PyObject* hep3vector_to_dict(Hep3Vector vector) noexcept;
// Reads dict[key] as a double into *value; false with KeyError, TypeError
// or MemoryError set when it cannot.
bool set_property_hep3vector_one(PyObject* dict, std::string key, double* value) noexcept;
bool will_circle(const KelmModule* a, const KelmModule* b) noexcept;

extern const char* module_docstring;
extern std::string class_docstring_str;
extern char* class_docstring;
extern std::string get_name_docstring;
extern std::string get_property_docstring;
extern std::string set_property_docstring;
extern std::string get_children_docstring;
extern std::string set_children_docstring;
extern std::string get_global_position_docstring;
extern std::string get_global_rotation_docstring;

// An owned reference to a Python object, released when the holder dies.
// Construction says whether the holder takes over a reference that the
// caller owns, such as the new reference a C API call returns
// (take_over), or adds a reference of its own to a borrowed pointer
// (add_reference).
class PyRef {
public:
    PyRef() = default;
    static PyRef take_over(PyObject* owned) { return PyRef(owned); }
    static PyRef add_reference(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return PyRef(borrowed);
    }
    PyRef(PyRef&& other) noexcept : object_(other.release()) {}
    PyRef& operator=(PyRef&& other) noexcept {
        PyRef(std::move(other)).swap(*this);
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() {
        PyObject* object = object_;
        object_ = nullptr;
        return object;
    }
    void swap(PyRef& other) noexcept {
        PyObject* object = object_;
        object_ = other.object_;
        other.object_ = object;
    }

private:
    explicit PyRef(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// The messages of kelm_module's TypeErrors for an object without a node,
// for clients that report such objects in the same words.
constexpr const char* not_initialised_message = "KelmModule was not properly initialised";
constexpr const char* not_resolved_message = "Failed to resolve object as KelmModule";

// Runs the body of a function that the interpreter calls, so that no C++
// exception unwinds into the interpreter's C frames: std::bad_alloc
// becomes MemoryError, any other std::exception RuntimeError with its
// what() text, anything else RuntimeError "<module>: unexpected C++
// exception".  Exceptions that a function reports in its own words are
// caught closer to where they arise; what reaches here is unexpected.
template <typename Result, typename Body>
Result exception_barrier(const char* module, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::exception& error) {
            compat::set_error(PyExc_RuntimeError, error.what());
        } catch (...) {
            PyErr_Format(PyExc_RuntimeError, "%s: unexpected C++ exception", module);
        }
        return failure;
    }
}

// PyArg_ParseTupleAndKeywords on a copy of the keyword dict, which `held`
// keeps until the caller is done with what was parsed.  The interpreter may
// hand the dict of a call made with **keywords to the function itself,
// uncopied (2.7 always does; Python 3 when C code makes the call), and
// Python code run while or after the arguments are parsed (a later
// keyword's own __eq__, a codec, a conversion) may empty it and free the
// strings and objects that the parser handed out.  Positional arguments
// come in a tuple that the caller keeps.  Each output is a variable of its
// own (a compat::TextArgument, a compat::FileNameArgument, a PyObject*...),
// as compat::parse_tuple_and_keywords takes them.
template <typename... Outputs>
bool parse_arguments(PyObject* args, PyObject* kwds, PyRef& held, const char* format, const char* const keywords[],
                     Outputs&... outputs) {
    if (kwds != nullptr) {
        held = PyRef::take_over(PyDict_Copy(kwds));
        if (!held) {
            return false;
        }
    }
    return compat::parse_tuple_and_keywords(args, held.get(), format, keywords, outputs...);
}

// The C-level entry points, for other extension modules.  kelm_module
// publishes them as C pointer objects under the attribute names below
// (PyCObject on Python 2.7; on Python 3 PyCapsule, named as below, so that
// PyCapsule_Import finds them too); a client fetches them with
// import_kelm_module() and calls them holding the interpreter's lock.
namespace C_API {

constexpr const char* create_empty_module_attribute = "C_API_CREATE_EMPTY_MODULE";
constexpr const char* get_kelm_module_attribute = "C_API_GET_KELM_MODULE";
constexpr const char* set_kelm_module_attribute = "C_API_SET_KELM_MODULE";
constexpr const char* create_empty_module_capsule = "kelm_module.C_API_CREATE_EMPTY_MODULE";
constexpr const char* get_kelm_module_capsule = "kelm_module.C_API_GET_KELM_MODULE";
constexpr const char* set_kelm_module_capsule = "kelm_module.C_API_SET_KELM_MODULE";

// A new empty wrapper of exactly type KelmModule (one reference, the
// caller's), or null with MemoryError set.
using CreateEmptyModule = PyObject* (*)();

// The node inside a wrapper, borrowed: the wrapper keeps it.  Null without
// an exception for an empty wrapper; null with TypeError for any object not
// exactly of type KelmModule.
using GetKelmModule = KelmModule* (*)(PyObject* object);

// Hands `mod` to the wrapper, which then owns it and clears its parent link;
// the node held before is deleted unless it has a parent.  A null `mod`
// empties the wrapper and leaves the node it held to whoever holds it.
// Returns 1, or 0 with TypeError set (nothing changed) for an object not
// exactly of type KelmModule.
using SetKelmModule = int (*)(PyObject* object, KelmModule* mod);

struct Functions {
    CreateEmptyModule create_empty_module = nullptr;
    GetKelmModule get_kelm_module = nullptr;
    SetKelmModule set_kelm_module = nullptr;
};

inline void* entry_point(PyObject* module, const char* attribute, const char* capsule_name) {
    PyRef object = PyRef::take_over(PyObject_GetAttrString(module, attribute));
    if (!object) {
        PyErr_Format(PyExc_AttributeError, "kelm_module has no attribute %s", attribute);
        return nullptr;
    }
    if (!compat::is_c_pointer(object.get(), capsule_name)) {
        PyErr_Format(PyExc_TypeError, "kelm_module.%s is not a C pointer object", attribute);
        return nullptr;
    }
    void* address = compat::c_pointer_address(object.get(), capsule_name);
    if (address == nullptr && !PyErr_Occurred()) {
        PyErr_Format(PyExc_TypeError, "kelm_module.%s holds a null pointer", attribute);
    }
    return address;
}

// Imports kelm_module and fills `api`.  Returns true, or false with the
// interpreter's exception set and `api` unchanged.
inline bool import_kelm_module(Functions& api) {
    PyRef module = PyRef::take_over(PyImport_ImportModule("kelm_module"));
    if (!module) {
        return false;
    }
    void* create = entry_point(module.get(), create_empty_module_attribute, create_empty_module_capsule);
    void* get = create ? entry_point(module.get(), get_kelm_module_attribute, get_kelm_module_capsule) : nullptr;
    void* set = get ? entry_point(module.get(), set_kelm_module_attribute, set_kelm_module_capsule) : nullptr;
    if (set == nullptr) {
        return false;
    }
    api.create_empty_module = reinterpret_cast<CreateEmptyModule>(create);
    api.get_kelm_module = reinterpret_cast<GetKelmModule>(get);
    api.set_kelm_module = reinterpret_cast<SetKelmModule>(set);
    return true;
}

// The node of `object` by the resolve rule (`get` is the fetched
// get_kelm_module), or null with TypeError: the rule's own message for an
// object not exactly of type KelmModule, not_initialised_message for an
// empty wrapper.  As with get_kelm_module, the node is valid only until
// Python code may run.
inline KelmModule* node_or_type_error(GetKelmModule get, PyObject* object) {
    KelmModule* mod = get(object);
    if (mod == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_TypeError, not_initialised_message);
    }
    return mod;
}

}  // namespace C_API

}  // namespace PyKelmModule
}  // namespace VARN

#endif
