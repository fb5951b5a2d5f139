#ifndef VARN_BINDING_BINDINGCOMPAT_H
#define VARN_BINDING_BINDINGCOMPAT_H

// What Python 2.7 and Python 3 need done differently in kelm_module itself
// and in no client extension: creating the module and the tail of the type
// record.  Not installed; PyKelmCompat.h holds what clients share.

#include "PyKelmCompat.h"

namespace VARN {
namespace PyKelmModule {
namespace compat {

// --- Module creation ----------------------------------------------------------

// The module that copy and pickle registrations go to.
constexpr const char* copy_registry = IS_PY3 ? "copyreg" : "copy_reg";

// Drops a module whose initialisation failed.  Python 3's initialiser owns
// the module it created until it returns it; 2.7's module table owns it
// from the start.
inline void discard_module(PyObject* module) {
#if IS_PY3
    Py_XDECREF(module);
#else
    (void)module;
#endif
}

// Type record slots that Python 3 added after tp_version_tag, none of them
// used; listed so that the record names every field it has.
#if IS_PY3 && PY_VERSION_HEX >= 0x030C0000
#define KELM_TYPE_SLOTS_ADDED_BY_PYTHON3 nullptr, /* tp_finalize */ nullptr, /* tp_vectorcall */ 0, /* tp_watched */
#elif IS_PY3
#define KELM_TYPE_SLOTS_ADDED_BY_PYTHON3 nullptr, /* tp_finalize */ nullptr, /* tp_vectorcall */
#else
#define KELM_TYPE_SLOTS_ADDED_BY_PYTHON3
#endif

}  // namespace compat
}  // namespace PyKelmModule
}  // namespace VARN

#endif
