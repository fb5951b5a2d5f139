// The floor under kelm_module's property methods: a type whose
// get_property and set_property are registered and parse their arguments
// exactly as KelmModule's do (METH_VARARGS | METH_KEYWORDS, "ss|" and
// "ssO|", the same static keyword lists) and then return a constant.  What
// a call to it costs is what the calling convention costs; anything a real
// method spends above that is its own work.  Built for the benchmarks only.
#include <Python.h>

namespace {

struct Floor {
    PyObject_HEAD
};

PyObject* get_property(PyObject* /*self*/, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"name", "type", nullptr};
    const char* name = nullptr;
    const char* type = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ss|", const_cast<char**>(keywords), &name, &type)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* set_property(PyObject* /*self*/, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"name", "type", "value", nullptr};
    const char* name = nullptr;
    const char* type = nullptr;
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ssO|", const_cast<char**>(keywords), &name, &type, &value)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

template <typename Slot, typename Function>
Slot slot_cast(Function function) {
    return reinterpret_cast<Slot>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef floor_methods[] = {
    {"get_property", slot_cast<PyCFunction>(get_property), METH_VARARGS | METH_KEYWORDS, "Parses (name, type); returns None."},
    {"set_property", slot_cast<PyCFunction>(set_property), METH_VARARGS | METH_KEYWORDS,
     "Parses (name, type, value); returns None."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef module_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject FloorType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "kelm_floor.Floor",  // tp_name
    sizeof(Floor),       // tp_basicsize
    0,                   // tp_itemsize
    nullptr,             // tp_dealloc: filled in below
    nullptr,             // tp_print
    nullptr,             // tp_getattr
    nullptr,             // tp_setattr
    nullptr,             // tp_compare
    nullptr,             // tp_repr
    nullptr,             // tp_as_number
    nullptr,             // tp_as_sequence
    nullptr,             // tp_as_mapping
    nullptr,             // tp_hash
    nullptr,             // tp_call
    nullptr,             // tp_str
    nullptr,             // tp_getattro: generic, as KelmModule's
    nullptr,             // tp_setattro
    nullptr,             // tp_as_buffer
    Py_TPFLAGS_DEFAULT,  // tp_flags
    "Property methods that only parse their arguments.",  // tp_doc
    nullptr,             // tp_traverse
    nullptr,             // tp_clear
    nullptr,             // tp_richcompare
    0,                   // tp_weaklistoffset
    nullptr,             // tp_iter
    nullptr,             // tp_iternext
    floor_methods,       // tp_methods
    nullptr,             // tp_members
    nullptr,             // tp_getset
    nullptr,             // tp_base
    nullptr,             // tp_dict
    nullptr,             // tp_descr_get
    nullptr,             // tp_descr_set
    0,                   // tp_dictoffset: no instance dict, as KelmModule
    nullptr,             // tp_init
    nullptr,             // tp_alloc
    PyType_GenericNew,   // tp_new
    nullptr,             // tp_free
    nullptr,             // tp_is_gc
    nullptr,             // tp_bases
    nullptr,             // tp_mro
    nullptr,             // tp_cache
    nullptr,             // tp_subclasses
    nullptr,             // tp_weaklist
    nullptr,             // tp_del
    0,                   // tp_version_tag
};

void floor_dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

}  // namespace

extern "C" PyMODINIT_FUNC initkelm_floor() {
    FloorType.tp_dealloc = floor_dealloc;
    if (PyType_Ready(&FloorType) < 0) {
        return;
    }
    PyObject* module = Py_InitModule3("kelm_floor", module_methods, "Calling-convention floor for the benchmarks.");
    if (module == nullptr) {
        return;
    }
    Py_INCREF(&FloorType);
    PyModule_AddObject(module, "Floor", reinterpret_cast<PyObject*>(&FloorType));
}
