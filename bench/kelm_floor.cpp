// The floors under kelm_module's property methods, as a type Floor.  They
// stand for the call alone: no module file is read and no node is held, so
// no part of the format is theirs (module_floors.cpp has the load and dump
// floors, on the dump subset of the format).
//
// - get_property and set_property are registered and parse their
//   arguments exactly as KelmModule's do (METH_VARARGS | METH_KEYWORDS,
//   "ss|" and "ssO|", the same static keyword lists) and then return None.
//   What a call to them costs is what the calling convention and the
//   standard parse cost; anything a real method spends above that is its
//   own work.
// - get_bool, get_int, get_string, get_double and get_hep3vector parse the
//   same way and then build a result of their type, as get_property hands
//   it out, from the value the Floor was made with: the fair floor of a
//   getter that must make its result (for a 3-vector a fresh dict of three
//   floats, under keys made once).
// - get_fast takes two exact str arguments and no keywords without the
//   parser and falls back to the standard parse for everything else: the
//   floor of a positional fast path.
//
// Texts go through the same format units and converters as KelmModule's,
// under either interpreter.  Built for the benchmarks only.
#include "PyKelmModule.h"
#include "BindingCompat.h"

#include <cstring>

namespace {

namespace compat = VARN::PyKelmModule::compat;
using VARN::PyKelmModule::PyRef;

// The values the getters hand out, as Floor(bool, int, str, float, (x, y, z))
// gives them; zeros and an empty text by default.
struct Floor {
    PyObject_HEAD
    int boolean;
    int integer;
    double real;
    double vector[3];
    char text[64];
};

// The keys of a 3-vector's dict, made once.
PyObject* vector_keys[3];

int floor_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"bool", "int", "string", "double", "hep3vector", nullptr};
    Floor& floor = *reinterpret_cast<Floor*>(self);
    const char* text = "";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|iisd(ddd)", const_cast<char**>(keywords), &floor.boolean,
                                     &floor.integer, &text, &floor.real, &floor.vector[0], &floor.vector[1],
                                     &floor.vector[2])) {
        return -1;
    }
    if (std::strlen(text) >= sizeof floor.text) {
        PyErr_SetString(PyExc_ValueError, "the floor's text holds at most 63 bytes");
        return -1;
    }
    std::strcpy(floor.text, text);
    return 0;
}

// The standard parse of (name, type), as KelmModule's get_property has it.
inline bool parse_get(PyObject* args, PyObject* kwds, compat::TextArgument& name, compat::TextArgument& type) {
    static const char* keywords[] = {"name", "type", nullptr};
    return compat::parse_tuple_and_keywords(args, kwds, KELM_TEXT KELM_TEXT "|", keywords, name, type);
}

PyObject* get_property(PyObject* /*self*/, PyObject* args, PyObject* kwds) {
    compat::TextArgument name("name");
    compat::TextArgument type("type");
    if (!parse_get(args, kwds, name, type)) {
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

// The text of an exact str without a zero byte, which the standard parse
// would take as it is; null for anything else, which then goes through
// the standard parse for its result or its error.
inline const char* exact_text(PyObject* object) {
#if IS_PY3
    if (!PyUnicode_CheckExact(object)) {
        return nullptr;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) {
        // Escaped bytes need the converter's copy.
        PyErr_Clear();
        return nullptr;
    }
#else
    if (!PyString_CheckExact(object)) {
        return nullptr;
    }
    Py_ssize_t size = PyString_GET_SIZE(object);
    const char* text = PyString_AS_STRING(object);
#endif
    return std::strlen(text) == static_cast<std::size_t>(size) ? text : nullptr;
}

PyObject* get_fast(PyObject* self, PyObject* args, PyObject* kwds) {
    if (kwds == nullptr && PyTuple_GET_SIZE(args) == 2 && exact_text(PyTuple_GET_ITEM(args, 0)) != nullptr &&
        exact_text(PyTuple_GET_ITEM(args, 1)) != nullptr) {
        Py_RETURN_NONE;
    }
    return get_property(self, args, kwds);
}

// Results as KelmModule's get_property makes them.
PyObject* bool_result(const Floor& floor) { return PyInt_FromLong(floor.boolean ? 1 : 0); }
PyObject* int_result(const Floor& floor) { return PyInt_FromLong(floor.integer); }
PyObject* string_result(const Floor& floor) { return compat::text_to_script(floor.text); }
PyObject* double_result(const Floor& floor) { return PyFloat_FromDouble(floor.real); }
PyObject* vector_result(const Floor& floor) {
    PyRef dict = PyRef::take_over(PyDict_New());
    if (!dict) {
        return nullptr;
    }
    for (int i = 0; i < 3; ++i) {
        PyRef component = PyRef::take_over(PyFloat_FromDouble(floor.vector[i]));
        if (!component || PyDict_SetItem(dict.get(), vector_keys[i], component.get()) < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

template <PyObject* (*Result)(const Floor&)>
PyObject* get_result(PyObject* self, PyObject* args, PyObject* kwds) {
    compat::TextArgument name("name");
    compat::TextArgument type("type");
    if (!parse_get(args, kwds, name, type)) {
        return nullptr;
    }
    return Result(*reinterpret_cast<Floor*>(self));
}

template <typename Slot, typename Function>
Slot slot_cast(Function function) {
    return reinterpret_cast<Slot>(reinterpret_cast<void (*)()>(function));
}

constexpr int method_flags = METH_VARARGS | METH_KEYWORDS;

PyMethodDef floor_methods[] = {
    {"get_property", slot_cast<PyCFunction>(get_property), method_flags, "Parses (name, type); returns None."},
    {"set_property", slot_cast<PyCFunction>(set_property), method_flags, "Parses (name, type, value); returns None."},
    {"get_fast", slot_cast<PyCFunction>(get_fast), method_flags,
     "Takes two exact str arguments without the parser, anything else as get_property; returns None."},
    {"get_bool", slot_cast<PyCFunction>(get_result<bool_result>), method_flags,
     "Parses (name, type); returns the Floor's bool as get_property does."},
    {"get_int", slot_cast<PyCFunction>(get_result<int_result>), method_flags,
     "Parses (name, type); returns the Floor's int."},
    {"get_string", slot_cast<PyCFunction>(get_result<string_result>), method_flags,
     "Parses (name, type); returns the Floor's text."},
    {"get_double", slot_cast<PyCFunction>(get_result<double_result>), method_flags,
     "Parses (name, type); returns the Floor's float."},
    {"get_hep3vector", slot_cast<PyCFunction>(get_result<vector_result>), method_flags,
     "Parses (name, type); returns a new dict {x, y, z} of the Floor's 3-vector."},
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
    "Property methods that parse their arguments and make at most a result.",  // tp_doc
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
    floor_init,          // tp_init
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
    const char* const key_texts[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        vector_keys[i] = compat::text_to_script(key_texts[i]);
        if (vector_keys[i] == nullptr) {
            return nullptr;
        }
    }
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
