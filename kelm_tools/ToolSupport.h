#ifndef KELM_TOOLS_TOOLSUPPORT_H
#define KELM_TOOLS_TOOLSUPPORT_H

// What every function of kelm_tools shares: kelm_module's entry points,
// the exception barrier that turns the library's errors into script
// exceptions, trees resolved from arguments, and results built from C++
// values.  Internal to kelm_tools.
//
// Two rules hold every function together:
// - No script ever gets a wrapper of a node inside another tree, which
//   would dangle once that tree goes: what a function hands out is a fresh
//   copy or a fresh tree, and edits happen in place in the caller's tree.
// - A node pointer from get_kelm_module is valid only until Python code may
//   run: argument parsing (a keyword's __eq__, a codec, the copy of the
//   keyword dict), a value's conversion (__float__...), and any allocation
//   of an object the collector tracks (a list, a tuple, a dict), whose
//   collection can run finalizers.  So each function resolves its trees
//   after its last such step, or again after it, and builds its script
//   result from C++ values it took first, or from a private copy.

// Lengths of "#" formats are Py_ssize_t, as Python 3 requires.
#define PY_SSIZE_T_CLEAN
#include "PyKelmModule.h"
#include "PyKelmProperties.h"

#include <cstddef>
#include <memory>
#include <string>

#include "AtomicSave.h"
#include "KelmModule.h"
#include "ModulePath.h"
#include "ModuleTextFileIO.h"
#include "TreeEdit.h"
#include "TreeUpdate.h"

namespace kelm_tools {

using VARN::KelmModule;
using VARN::PyKelmModule::PyRef;
namespace C_API = VARN::PyKelmModule::C_API;
namespace compat = VARN::PyKelmModule::compat;
namespace properties = VARN::PyKelmModule::properties;

// kelm_module's entry points, fetched once at import.
extern C_API::Functions kelm_module_api;

// Sets IOError(errno, message, file name): Python 3's OSError picks the
// subclass of the errno (PermissionError...).
void set_save_error(const VARN::SaveError& error);

// The body of every function: the library's errors as script exceptions
// (a bad path ValueError, a path that names no module KeyError, an edit
// that cannot be made ValueError, a text that does not read ValueError, an
// update that cannot be written in a file's form ValueError, a failed save
// IOError), and no C++ exception into the interpreter.
template <typename Body>
PyObject* tool_call(Body&& body) noexcept {
    return VARN::PyKelmModule::exception_barrier("kelm_tools", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
        try {
            return body();
        } catch (const VARN::PathSyntaxError& error) {
            compat::set_error(PyExc_ValueError, error.what());
        } catch (const VARN::PathNotFound& error) {
            compat::set_error(PyExc_KeyError, error.what());
        } catch (const VARN::TreeEditError& error) {
            compat::set_error(PyExc_ValueError, error.what());
        } catch (const VARN::ModuleFileError& error) {
            compat::set_error(PyExc_ValueError, error.what());
        } catch (const VARN::UpdateError& error) {
            compat::set_error(PyExc_ValueError, error.what());
        } catch (const VARN::SaveError& error) {
            set_save_error(error);
        }
        return nullptr;
    });
}

// The node of a tree argument as it is now, or null with the TypeErrors of
// KelmModule's methods: "Failed to resolve object as KelmModule" for an
// object not exactly of type KelmModule, "KelmModule was not properly
// initialised" for an empty one.  Valid until Python code may run.
inline KelmModule* node_of(PyObject* tree) { return C_API::node_or_type_error(kelm_module_api.get_kelm_module, tree); }

// The argument `root` of a function that takes nothing else; `held` keeps
// what was parsed.
inline bool parse_root(PyObject* args, PyObject* kwds, const char* format, PyRef& held, PyObject*& root) {
    static const char* keywords[] = {"root", nullptr};
    return VARN::PyKelmModule::parse_arguments(args, kwds, held, format, keywords, root);
}

// A new KelmModule owning `tree`, a root no one else holds; null with the
// exception set (the tree deleted) when no wrapper can be made.  Making the
// wrapper runs no Python code.
PyObject* wrap(std::unique_ptr<KelmModule> tree);

// Puts each made object into `tuple` in turn, stopping at the first that
// fails; the tuple takes the references over.
template <typename... Makers>
bool fill_tuple(PyObject* tuple, Makers&&... makers) {
    Py_ssize_t i = 0;
    auto put = [&](PyObject* item) {
        if (item == nullptr) {
            return false;
        }
        PyTuple_SET_ITEM(tuple, i++, item);
        return true;
    };
    return (put(makers()) && ...);
}

// A new tuple of what the makers give, made in order; null with the
// exception set when one fails.
template <typename... Makers>
PyObject* tuple_of(Makers&&... makers) {
    PyRef tuple = PyRef::take_over(PyTuple_New(static_cast<Py_ssize_t>(sizeof...(Makers))));
    if (!tuple || !fill_tuple(tuple.get(), std::forward<Makers>(makers)...)) {
        return nullptr;
    }
    return tuple.release();
}

// A new list of what `make(item)` gives for each item, in order; null with
// the exception set.  The items are C++ values taken before, so the
// allocations here may run any Python code.
template <typename Items, typename Make>
PyObject* list_of(Items&& items, Make&& make) {
    PyRef list = PyRef::take_over(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) {
        return nullptr;
    }
    Py_ssize_t i = 0;
    for (auto&& item : items) {
        PyObject* made = make(item);
        if (made == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), i++, made);
    }
    return list.release();
}

inline PyObject* text(const std::string& value) { return compat::text_to_script(value.c_str()); }
inline PyObject* size_to_script(std::size_t value) { return PyInt_FromSize_t(value); }

// Functions of the module, beside their docstrings in KelmTools.cpp and
// TreeDicts.cpp.
PyObject* to_dict(PyObject* module, PyObject* args, PyObject* kwds) noexcept;
PyObject* from_dict(PyObject* module, PyObject* args, PyObject* kwds) noexcept;
// Made on the first call, from the type table; null when there is no
// memory for it.
const char* to_dict_docstring() noexcept;
extern const char from_dict_docstring[];
// Values.cpp: evaluate, properties, and the mapping `units` (a new
// read-only mapping of every unit's name to its value, made at import;
// null with the exception set).
PyObject* evaluate(PyObject* module, PyObject* args, PyObject* kwds) noexcept;
PyObject* properties_of(PyObject* module, PyObject* args, PyObject* kwds) noexcept;
extern const char evaluate_docstring[];
extern const char properties_docstring[];
PyObject* make_units() noexcept;

}  // namespace kelm_tools

#endif
