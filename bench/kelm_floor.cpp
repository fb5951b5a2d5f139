// The floor under kelm_module's property methods: a type whose
// get_property and set_property are registered and parse their arguments
// exactly as KelmModule's do (METH_VARARGS | METH_KEYWORDS, "ss|" and
// "ssO|", the same static keyword lists) and then return a constant.  What
// a call to it costs is what the calling convention costs; anything a real
// method spends above that is its own work.  Texts go through the same
// format units and converters as KelmModule's, under either interpreter.
// Built for the benchmarks only.
#define KELM_BINDING_INTERNALS
#include "PyKelmCompat.h"

namespace {

struct Floor {
    PyObject_HEAD
};

namespace compat = VARN::PyKelmModule::compat;

PyObject* get_property(PyObject* /*self*/, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"name", "type", nullptr};
    compat::TextArgument name(keywords[0]);
    compat::TextArgument type(keywords[1]);
    if (!compat::parse_tuple_and_keywords(args, kwds, KELM_TEXT KELM_TEXT "|", keywords, name, type)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* set_property(PyObject* /*self*/, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"name", "type", "value", nullptr};
    compat::TextArgument name(keywords[0]);
    compat::TextArgument type(keywords[1]);
    PyObject* value = nullptr;
    if (!compat::parse_tuple_and_keywords(args, kwds, KELM_TEXT KELM_TEXT "O|", keywords, name, type, value)) {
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
    0,                   // tp_print (2.7), tp_vectorcall_offset (3)
    nullptr,             // tp_getattr
    nullptr,             // tp_setattr
    nullptr,             // tp_compare (2.7), tp_as_async (3)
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
    KELM_TYPE_SLOTS_ADDED_BY_PYTHON3
};

void floor_dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "kelm_floor", "Calling-convention floor for the benchmarks.", -1, module_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

MODULE_INIT_FUNC(kelm_floor) {
    FloorType.tp_dealloc = floor_dealloc;
    if (PyType_Ready(&FloorType) < 0) {
        return nullptr;
    }
    PyObject* module = PyModule_Create(&definition);
    if (module == nullptr) {
        return nullptr;
    }
    Py_INCREF(&FloorType);
    PyModule_AddObject(module, "Floor", reinterpret_cast<PyObject*>(&FloorType));
    return module;
}
