// Deliberately faulty extension, built only in the sanitizer tree.  Each
// call commits one fault of a kind the sanitizer run must catch; the
// harness tests call them in child interpreters and expect a report.  If
// one of them ever runs clean, the harness has gone blind.  Built for both
// interpreters, through py3c.
#include <py3c.h>

#include "KelmModule.h"

namespace {

using VARN::KelmModule;

// A node that nothing owns: LeakSanitizer must report it at exit.
PyObject* leak_node(PyObject*, PyObject*) {
    KelmModule* mod = new KelmModule();
    mod->name = "leaked by kelm_faulty";
    // Keeps the pointer out of every register and stack slot the leak
    // scan could still find it in.
    KelmModule* volatile lost = mod;
    lost = nullptr;
    (void)lost;
    Py_RETURN_NONE;
}

// Reads a node after deleting it: AddressSanitizer must stop the process.
PyObject* read_freed(PyObject*, PyObject*) {
    KelmModule* mod = new KelmModule();
    mod->name = "freed";
    // The volatile copy hides the use after free from the compiler, which
    // would otherwise refuse to build this file.
    KelmModule* volatile alias = mod;
    delete mod;
    return PyInt_FromSize_t(alias->name.size());
}

// One reference to None too many on every call: only the refcount-growth
// check can see this.
PyObject* incref_none(PyObject*, PyObject*) {
    Py_INCREF(Py_None);
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"leak_node", leak_node, METH_NOARGS, "Leaks one node."},
    {"read_freed", read_freed, METH_NOARGS, "Reads a deleted node."},
    {"incref_none", incref_none, METH_NOARGS, "Leaks a reference to None."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "kelm_faulty", "Faults the sanitizer run must catch.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

MODULE_INIT_FUNC(kelm_faulty) { return PyModule_Create(&definition); }
