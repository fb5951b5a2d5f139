#include "PyKelmModule.h"

#include <structmember.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "BindingCompat.h"
#include "PyKelmProperties.h"

namespace VARN {
namespace PyKelmModule {

namespace {

// The barrier of every function that the interpreter or other code calls
// and that can throw: the methods, _init, _str, the exported functions and
// the copy functions.  The others (_alloc, _free, the C-level entry
// points, refuse_pickle and the module's initialiser) call nothing that
// throws.
template <typename Result, typename Body>
Result barrier(Result failure, Body&& body) noexcept {
    return exception_barrier("kelm_module", failure, std::forward<Body>(body));
}

// Set when a docstring could not be built at load time.  Constant-
// initialised, so it holds before any docstring is built.
bool docstring_failed = false;

// The pieces joined in order.  Docstrings are built while the shared object
// loads, where an exception would abort the process; running out of memory
// there leaves an empty text and fails the import instead.
std::string pieces(std::initializer_list<const char*> parts) noexcept {
    try {
        std::string text;
        for (const char* part : parts) {
            text += part;
        }
        return text;
    } catch (...) {
        docstring_failed = true;
        return std::string();
    }
}

}  // namespace

extern PyTypeObject PyKelmModuleType;

namespace {

bool is_wrapper(PyObject* object) noexcept { return Py_TYPE(object) == &PyKelmModuleType; }

// Deletes `mod` if its wrapper owns it: a node with a parent belongs to the
// parent's tree.
void release_node(KelmModule* mod) noexcept {
    if (mod != nullptr && mod->parent == nullptr) {
        delete mod;
    }
}

}  // namespace

static PyObject* _alloc(PyTypeObject* type, Py_ssize_t item_count) noexcept;

// --- C-level entry points ------------------------------------------------------
//
// Published for other extension modules by initkelm_module; get_children and
// the copy functions make their wrappers through them as well.  None of them
// can throw, so none needs the barrier.

namespace C_API {

// The resolve rule: only an object of exactly our type yields its node.
// Subclass instances are refused, since their records are laid out by the
// interpreter and may not be ours to interpret.
static KelmModule* get_kelm_module(PyObject* object) noexcept {
    if (!is_wrapper(object)) {
        PyErr_SetString(PyExc_TypeError, not_resolved_message);
        return nullptr;
    }
    return reinterpret_cast<PyKelmModule*>(object)->mod;
}

static PyObject* create_empty_module() noexcept {
    return _alloc(&PyKelmModuleType, 0);
}

static int set_kelm_module(PyObject* object, KelmModule* mod) noexcept {
    if (!is_wrapper(object)) {
        PyErr_SetString(PyExc_TypeError, not_resolved_message);
        return 0;
    }
    PyKelmModule* self = reinterpret_cast<PyKelmModule*>(object);
    if (mod != nullptr) {
        if (self->mod != nullptr && self->mod != mod) {
            release_node(self->mod);
        }
        mod->setParent(nullptr);
    }
    self->mod = mod;
    return 1;
}

}  // namespace C_API

// --- Receivers and arguments ---------------------------------------------------

namespace {

// The node of a receiver, or null with TypeError "not properly initialised"
// for any receiver without one, a refused object as well as an empty
// wrapper: _str, get_property and set_property give scripts one message
// for "this object has no node".
KelmModule* node_or_not_initialised(PyObject* self) noexcept {
    KelmModule* mod = C_API::get_kelm_module(self);
    if (mod == nullptr) {
        PyErr_SetString(PyExc_TypeError, not_initialised_message);
    }
    return mod;
}

// The node of a receiver, or null with TypeError: the resolve rule's
// "Failed to resolve object as KelmModule" for a refused object, "not
// properly initialised" for an empty wrapper, as get_name and the children
// methods tell them apart.
KelmModule* node_or_not_resolved(PyObject* self) noexcept {
    return C_API::node_or_type_error(C_API::get_kelm_module, self);
}

// The receiver's node as it is now, for a method that resolved its receiver
// once already.  Parsing arguments, converting values, looking keys up in a
// script's dict and allocating an object the collector tracks can all run
// Python code (a codec, __eq__, __float__, a finalizer, another thread while
// a conversion releases the lock), and that code may re-initialise or empty
// the receiver, deleting the node the first resolution gave.  So a method
// fetches the node again with this after the last such step, just before it
// touches the node; an emptied receiver is reported as never initialised.
KelmModule* node_now(PyObject* self) { return node_or_not_initialised(self); }

// Whether a call is exactly `count` positional arguments and no keywords
// (an empty dict of them, as a call with **{} gives, is none either),
// the first two of them texts that compat::plain_text reads in place; then
// `texts` holds those two.  Nothing of the arguments' is called, so no
// Python code has run since the receiver was resolved and the node it gave
// still stands.  Any other call goes through the argument parser, which
// gives it the conversions and messages of every call.
bool plain_call(PyObject* args, PyObject* kwds, Py_ssize_t count, std::string_view (&texts)[2]) {
    return (kwds == nullptr || PyDict_Size(kwds) == 0) && PyTuple_GET_SIZE(args) == count &&
           compat::plain_text(PyTuple_GET_ITEM(args, 0), texts[0]) &&
           compat::plain_text(PyTuple_GET_ITEM(args, 1), texts[1]);
}

}  // namespace

// --- Lifecycle -----------------------------------------------------------

static PyObject* _alloc(PyTypeObject* type, Py_ssize_t /*item_count*/) noexcept {
    // The type's own size, since a C subtype that inherits this slot has
    // fields after ours; zeroed, so `mod` and those fields start null.
    void* memory = std::calloc(1, static_cast<std::size_t>(type->tp_basicsize));
    if (memory == nullptr) {
        return PyErr_NoMemory();
    }
    PyKelmModule* self = static_cast<PyKelmModule*>(memory);
    // No reference is taken on the type: static types are never freed.
    PyObject_INIT(self, type);
    return reinterpret_cast<PyObject*>(self);
}

static int _init(PyObject* object, PyObject* args, PyObject* kwds) noexcept {
    return barrier(-1, [&]() -> int {
        if (object == nullptr) {
            PyErr_SetString(PyExc_TypeError, "Failed to resolve self as PyKelmModule in __init__");
            return -1;
        }
        PyKelmModule* self = reinterpret_cast<PyKelmModule*>(object);
        // Released before the arguments are looked at, so a failed
        // re-initialisation leaves an empty wrapper rather than a stale node.
        KelmModule* former = self->mod;
        self->mod = nullptr;
        release_node(former);

        static const char* keywords[] = {"file_name", nullptr};
        compat::FileNameArgument file_name;
        PyRef held;
        if (!parse_arguments(args, kwds, held, KELM_FILE_NAME "|", keywords, file_name)) {
            return -1;
        }
        try {
            KelmModule* fresh = new KelmModule(std::string(file_name.c_str()));
            // Parsing can run Python code that initialised this wrapper
            // again; whatever it holds now is released, so no tree is lost.
            KelmModule* held = self->mod;
            self->mod = fresh;
            release_node(held);
        } catch (const std::bad_alloc&) {
            // Not the file's fault: a ValueError would call it a bad file.
            PyErr_NoMemory();
            return -1;
        } catch (const std::exception& error) {
            compat::set_error(PyExc_ValueError, error.what());
            return -1;
        } catch (...) {
            const std::string message =
                std::string("Failed to read module file '") + file_name.c_str() + "': unknown error";
            compat::set_error(PyExc_ValueError, message.c_str());
            return -1;
        }
        return 0;
    });
}

static void _free(PyKelmModule* self) noexcept {
    if (self == nullptr) {
        return;
    }
    release_node(self->mod);
    self->mod = nullptr;
    PyTypeObject* type = Py_TYPE(self);
    if (type == &PyKelmModuleType || type->tp_free == PyKelmModuleType.tp_free) {
        // Made by _alloc, or by a C subtype that inherited it with this slot.
        std::free(self);
    } else {
        // A script subclass's record came from the interpreter's allocator
        // (with garbage-collector support) and must go back there.
        type->tp_free(self);
    }
}

// --- Name and printable form -----------------------------------------------

std::string get_name_docstring = pieces({
    "Get the name of this KelmModule\n\n",
    "  Takes no arguments.\n",
    "Returns a python string containing the module name.",
});

PyObject* get_name(PyObject* self, PyObject* /*args*/, PyObject* /*kwds*/) noexcept {
    return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
        KelmModule* mod = node_or_not_resolved(self);
        if (mod == nullptr) {
            return nullptr;
        }
        std::string name = mod->name;
        return compat::text_to_script(name.c_str());
    });
}

static PyObject* _str(PyObject* self) noexcept {
    return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
        KelmModule* mod = node_or_not_initialised(self);
        if (mod == nullptr) {
            return nullptr;
        }
        // The text printThis writes, without a stream's copies of a text
        // that runs to hundreds of megabytes for large trees.
        // The dump escapes every zero byte, so its size is the whole text
        // and need not be found again by a scan of hundreds of megabytes.
        const std::string text = mod->dumpText();
        return compat::text_to_script(text.data(), text.size());
    });
}

// --- Properties ------------------------------------------------------------

PyObject* hep3vector_to_dict(Hep3Vector vector) noexcept {
    return barrier<PyObject*>(nullptr, [&]() { return properties::vector_to_dict(vector); });
}

bool set_property_hep3vector_one(PyObject* dict, std::string key, double* value) noexcept {
    // Exported for code that calls it outside any method, so it keeps its
    // own barrier: building the message can run out of memory.
    return barrier(false, [&]() { return properties::vector_component(dict, key, *value); });
}

std::string get_property_docstring = pieces({
    "Returns the value of a particular KelmModule property\n\n",
    "  - name (string) name of the property\n",
    "  - type (string) type of the property\n",
    "Returns a value of the appropriate type",
});

static PyObject* get_property(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
        const KelmModule* mod = node_or_not_initialised(self);
        if (mod == nullptr) {
            return nullptr;
        }
        static const char* keywords[] = {"name", "type", nullptr};
        compat::TextArgument name(keywords[0]);
        compat::TextArgument type(keywords[1]);
        PyRef held;
        std::string_view texts[2];
        if (!plain_call(args, kwds, 2, texts)) {
            if (!parse_arguments(args, kwds, held, KELM_TEXT KELM_TEXT "|", keywords, name, type)) {
                return nullptr;
            }
            mod = node_now(self);
            if (mod == nullptr) {
                return nullptr;
            }
            texts[0] = name.c_str();
            texts[1] = type.c_str();
        }
        const std::optional<PropertyType> named = properties::find_property_type(texts[1]);
        if (!named) {
            return nullptr;
        }
        return properties::read(*named, *mod, texts[0]);
    });
}

// Kept for the methods that report a module's place in the global frame;
// no method is registered for them.
std::string get_global_position_docstring = pieces({
    "Returns the position of the KelmModule in the global (top\n",
    "level) coordinates\n\n",
    "Takes no arguments. Returns a dict like {'x':x, 'y':y, 'z':z}\n",
    "corresponding to the global position of the module.",
});

std::string get_global_rotation_docstring = pieces({
    "Returns the rotation of the KelmModule in the global (top\n",
    "level) coordinates\n\n",
    "Takes no arguments. Returns a dict like\n",
    "{'x':x, 'y':y, 'z':z, 'angle':angle} where x,y,z is the axis\n",
    "of rotation and angle is the angle of rotation [radians], in \n",
    "the global (top level) coordinate system.",
});

std::string set_property_docstring = pieces({
    "Sets the value of a particular KelmModule property\n\n",
    "  - name (string) name of the property\n",
    "  - type (string) type of the property\n",
    "  - value (type) value to be set - should be convertible to\n",
    "    the appropriate type\n",
    "Returns None",
});

static PyObject* set_property(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
        if (node_or_not_initialised(self) == nullptr) {
            return nullptr;
        }
        static const char* keywords[] = {"name", "type", "value", nullptr};
        compat::TextArgument name(keywords[0]);
        compat::TextArgument type(keywords[1]);
        PyObject* value = nullptr;
        PyRef held;
        std::string_view texts[2];
        if (plain_call(args, kwds, 3, texts)) {
            value = PyTuple_GET_ITEM(args, 2);
        } else {
            if (!parse_arguments(args, kwds, held, KELM_TEXT KELM_TEXT "O|", keywords, name, type, value)) {
                return nullptr;
            }
            texts[0] = name.c_str();
            texts[1] = type.c_str();
        }
        std::string property(texts[0]);
        const std::optional<PropertyType> named = properties::find_property_type(texts[1]);
        // Converted first and stored only then, so a failed call leaves the
        // node as it was; the conversion can run Python code, so the node is
        // fetched only after it.
        properties::Value converted;
        if (!named || !properties::script_type(*named).from_script(value, converted)) {
            return nullptr;
        }
        KelmModule* mod = node_now(self);
        if (mod == nullptr) {
            return nullptr;
        }
        properties::store(*mod, std::move(property), std::move(converted));
        Py_RETURN_NONE;
    });
}

// --- Children ----------------------------------------------------------------

bool will_circle(const KelmModule* a, const KelmModule* b) noexcept {
    for (const KelmModule* c = a; c != nullptr; c = c->parent) {
        if (c == b) {
            return true;
        }
    }
    return false;
}

std::string get_children_docstring = pieces({
    "Get child modules of this KelmModule\n\n",
    "  Takes no arguments.\n",
    "Returns a python list containing a deep copy of all child\n",
    "KelmModules.",
});

static PyObject* get_children(PyObject* self, PyObject* /*args*/, PyObject* /*kwds*/) noexcept {
    return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
        const KelmModule* mod = node_or_not_resolved(self);
        if (mod == nullptr) {
            return nullptr;
        }
        // Every copy is made before the list: allocating it can start a
        // collection whose finalizers may re-initialise the receiver and
        // delete the daughters.  Copies made before a null entry are
        // deleted with this vector.
        std::vector<std::unique_ptr<KelmModule>> copies;
        copies.reserve(mod->daughters.size());
        for (const KelmModule* daughter : mod->daughters) {
            if (daughter == nullptr) {
                PyErr_SetString(PyExc_RuntimeError, "Could not find KelmModule");
                return nullptr;
            }
            copies.emplace_back(KelmModule::deepCopy(*daughter, false));
        }
        PyRef list = PyRef::take_over(PyList_New(static_cast<Py_ssize_t>(copies.size())));
        if (!list) {
            return nullptr;
        }
        for (std::size_t i = 0; i < copies.size(); ++i) {
            PyRef wrapper = PyRef::take_over(C_API::create_empty_module());
            if (!wrapper) {
                return nullptr;
            }
            // The wrapper owns the copy from here on, and the list the
            // wrapper, so a failure further on releases both.
            C_API::set_kelm_module(wrapper.get(), copies[i].release());
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), wrapper.release());
        }
        return list.release();
    });
}

std::string set_children_docstring = pieces({
    "Set child modules of this KelmModule\n\n",
    "  - children (list) list of KelmModule objects. The existing\n",
    "  children will be replaced by deep copies of those in the\n",
    "  list. The parent module of the children is updated to this\n",
    "  KelmModule.\n",
    "Returns None.",
});

static PyObject* set_children(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
        if (node_or_not_resolved(self) == nullptr) {
            return nullptr;
        }
        static const char* keywords[] = {"children", nullptr};
        PyObject* children = nullptr;
        PyRef held;
        if (!parse_arguments(args, kwds, held, "O|", keywords, children)) {
            return nullptr;
        }
        // Nothing after this runs Python code.
        KelmModule* mod = node_now(self);
        if (mod == nullptr) {
            return nullptr;
        }
        if (!PyList_Check(children)) {
            PyErr_SetString(PyExc_TypeError, "Argument should be a list");
            return nullptr;
        }
        // Every item is tested and copied before the receiver is touched;
        // copies made before a bad item are deleted with this vector.
        const Py_ssize_t count = PyList_Size(children);
        std::vector<std::unique_ptr<KelmModule>> copies;
        copies.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* item = PyList_GetItem(children, i);
            if (!is_wrapper(item)) {
                // The resolve rule's refusal, replaced at once by the message scripts are given.
                PyErr_SetString(PyExc_TypeError, not_resolved_message);
                PyErr_SetString(PyExc_TypeError, "List object was not a KelmModule");
                return nullptr;
            }
            const KelmModule* source = reinterpret_cast<PyKelmModule*>(item)->mod;
            if (source == nullptr) {
                PyErr_SetString(PyExc_TypeError, "List object was not a KelmModule");
                return nullptr;
            }
            copies.emplace_back(KelmModule::deepCopy(*source, false));
        }
        // Room for the new daughters is made while failing still changes
        // nothing, so the attach pass cannot run out of memory half way.
        // The former children leave the receiver all at once, in order:
        // taking them out of the front one by one would cost time quadratic
        // in their number, and once detached no destructor can reach the
        // receiver's list anyway.
        std::vector<KelmModule*> former;
        former.reserve(copies.size());
        former.swap(mod->daughters);
        for (KelmModule* child : former) {
            child->setParent(nullptr);
            delete child;
        }
        for (std::unique_ptr<KelmModule>& copy : copies) {
            mod->addDaughter(copy.release());
        }
        Py_RETURN_NONE;
    });
}

// --- Copying and pickling ----------------------------------------------------

namespace {

const char pickle_refused_message[] =
    "KelmModule objects cannot be pickled: save a tree as text with str(module) and read it back with "
    "KelmModule(file_name)";

// A new wrapper holding a deep copy of the object's node, or an empty one for
// an empty wrapper.  A copy sharing the node cannot exist, since a node has
// one owner, so copy.copy gives a deep copy too.
PyObject* copy_of(PyObject* object) {
    if (!is_wrapper(object)) {
        PyErr_SetString(PyExc_TypeError, not_resolved_message);
        return nullptr;
    }
    const KelmModule* mod = reinterpret_cast<PyKelmModule*>(object)->mod;
    std::unique_ptr<KelmModule> copy(mod != nullptr ? KelmModule::deepCopy(*mod, false) : nullptr);
    PyRef wrapper = PyRef::take_over(C_API::create_empty_module());
    if (!wrapper) {
        return nullptr;
    }
    if (copy) {
        C_API::set_kelm_module(wrapper.get(), copy.release());
    }
    return wrapper.release();
}

PyObject* copy_module(PyObject* /*unused*/, PyObject* object) noexcept {
    return barrier<PyObject*>(nullptr, [&]() { return copy_of(object); });
}

// copy.deepcopy's copier: (object, memo); the memo is copy's own business.
PyObject* deepcopy_module(PyObject* /*unused*/, PyObject* args) noexcept {
    return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* object = nullptr;
        PyObject* memo = nullptr;
        if (!PyArg_ParseTuple(args, "O|O", &object, &memo)) {
            return nullptr;
        }
        return copy_of(object);
    });
}

// Pickling would store an empty object and lose the tree.
PyObject* refuse_pickle(PyObject* /*unused*/, PyObject* /*object*/) noexcept {
    PyErr_SetString(PyExc_TypeError, pickle_refused_message);
    return nullptr;
}

// Reached only through the interpreter's copy and pickle registries, never
// as attributes of the module or the type.
PyMethodDef _copy_methods[] = {
    {"copy_module", copy_module, METH_O, "copy.copy of a KelmModule: a deep copy."},
    {"deepcopy_module", deepcopy_module, METH_VARARGS, "copy.deepcopy of a KelmModule."},
    {"refuse_pickle", refuse_pickle, METH_O, "Refuses to pickle a KelmModule."},
    {nullptr, nullptr, 0, nullptr},
};

// Sets table[type] = function for a dict attribute of the module.
bool register_in(PyObject* module, const char* table, PyObject* type, PyMethodDef* function) {
    PyRef dispatch = PyRef::take_over(PyObject_GetAttrString(module, table));
    PyRef callable = PyRef::take_over(PyCFunction_NewEx(function, nullptr, nullptr));
    if (!dispatch || !callable) {
        return false;
    }
    if (!PyDict_Check(dispatch.get())) {
        PyErr_Format(PyExc_TypeError, "copy.%s is not a dict", table);
        return false;
    }
    return PyDict_SetItem(dispatch.get(), type, callable.get()) == 0;
}

// copy.copy and copy.deepcopy look a type up in the copy module's own
// tables before anything else, and every pickle protocol of pickle (and
// cPickle on 2.7) looks it up in the copy registry's dispatch table
// (copy_reg, copyreg on Python 3) first; registering there routes both
// without adding methods to the type.
bool register_copy_and_pickle(PyObject* type) {
    PyRef copy = PyRef::take_over(PyImport_ImportModule("copy"));
    if (!copy || !register_in(copy.get(), "_copy_dispatch", type, &_copy_methods[0]) ||
        !register_in(copy.get(), "_deepcopy_dispatch", type, &_copy_methods[1])) {
        return false;
    }
    PyRef copy_reg = PyRef::take_over(PyImport_ImportModule(compat::copy_registry));
    PyRef reducer = PyRef::take_over(PyCFunction_NewEx(&_copy_methods[2], nullptr, nullptr));
    if (!copy_reg || !reducer) {
        return false;
    }
    PyRef done = PyRef::take_over(
        PyObject_CallMethod(copy_reg.get(), const_cast<char*>("pickle"), const_cast<char*>("OO"), type, reducer.get()));
    return static_cast<bool>(done);
}

}  // namespace

// --- Module registration -----------------------------------------------------

const char* module_docstring = "kelm_module for geometry and field definitions including KelmModule class";

std::string class_docstring_str = pieces({
    "KelmModule provides bindings for defining geometries.\n\n",
    "\n",
    "KelmModules are representations of the VARN geometry and.\n",
    "fields. They are structured as a tree; for now the tree is\n",
    "mono-directional. Each level of the tree holds properties that\n",
    "reflect the geometry objects at that level and child modules\n",
    "that can be used to access lower level geometry objects. \n",
    "\n",
    "See VARN documentation chapter \"How to Define a Geometry\".\n",
    "\n",
    "__init__(file_name)\n",
    "  Constructor for a new KelmModule.\n",
    "    - file_name (string) name of the file from which to read\n",
    "    the KelmModule file. Either a path relative to the current\n",
    "    directory or relative to the",
    "         ${KELMFILES}/Models/Configurations/\n",
    "    environment variable\n",
    "  Returns a KelmModule object\n",
});

char* class_docstring = nullptr;

namespace {

// The interpreter calls each function with the signature its slot or flag
// says; the table's field type is only a common carrier.
template <typename Slot, typename Function>
Slot slot_cast(Function function) {
    return reinterpret_cast<Slot>(reinterpret_cast<void (*)()>(function));
}

// Documentation pointers are filled in at load time, once the strings above
// exist.
PyMethodDef _methods[] = {
    {"get_name", slot_cast<PyCFunction>(get_name), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"set_children", slot_cast<PyCFunction>(set_children), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"get_children", slot_cast<PyCFunction>(get_children), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"get_property", slot_cast<PyCFunction>(get_property), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"set_property", slot_cast<PyCFunction>(set_property), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef _members[] = {
    {nullptr, 0, 0, 0, nullptr},
};

// The module itself has no functions.
PyMethodDef _keywdarg_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject PyKelmModuleType = {
    PyVarObject_HEAD_INIT(nullptr, 0)          // refcount 1, type set when readied
    "kelm_module.KelmModule",                  // tp_name: module and type name for scripts
    sizeof(PyKelmModule),                      // tp_basicsize: header plus the node pointer
    0,                                         // tp_itemsize: fixed size
    slot_cast<destructor>(_free),              // tp_dealloc: deletes an owned node
    0,                                         // tp_print (2.7), tp_vectorcall_offset (3): none
    nullptr,                                   // tp_getattr
    nullptr,                                   // tp_setattr
    nullptr,                                   // tp_compare (2.7): identity; tp_as_async (3): none
    _str,                                      // tp_repr: the dump, as for str
    nullptr,                                   // tp_as_number
    nullptr,                                   // tp_as_sequence
    nullptr,                                   // tp_as_mapping
    nullptr,                                   // tp_hash: identity
    nullptr,                                   // tp_call
    _str,                                      // tp_str: the dump
    nullptr,                                   // tp_getattro: generic
    nullptr,                                   // tp_setattro: generic, no instance dict
    nullptr,                                   // tp_as_buffer
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,  // tp_flags: scripts may subclass
    nullptr,                                   // tp_doc: class_docstring, set at load time
    nullptr,                                   // tp_traverse: no garbage-collector support
    nullptr,                                   // tp_clear
    nullptr,                                   // tp_richcompare
    0,                                         // tp_weaklistoffset: no weak references
    nullptr,                                   // tp_iter
    nullptr,                                   // tp_iternext
    _methods,                                  // tp_methods
    _members,                                  // tp_members: none
    nullptr,                                   // tp_getset
    nullptr,                                   // tp_base: object, once readied
    nullptr,                                   // tp_dict
    nullptr,                                   // tp_descr_get
    nullptr,                                   // tp_descr_set
    0,                                         // tp_dictoffset: no instance dict
    _init,                                     // tp_init: reads the module file
    _alloc,                                    // tp_alloc: record from the C heap
    PyType_GenericNew,                         // tp_new: calls tp_alloc
    slot_cast<freefunc>(_free),                // tp_free: as tp_dealloc
    nullptr,                                   // tp_is_gc
    nullptr,                                   // tp_bases
    nullptr,                                   // tp_mro
    nullptr,                                   // tp_cache
    nullptr,                                   // tp_subclasses
    nullptr,                                   // tp_weaklist
    nullptr,                                   // tp_del
    0,                                         // tp_version_tag
    KELM_TYPE_SLOTS_ADDED_BY_PYTHON3
};

namespace {

// Points the type record and the method table at the docstrings.  Runs at
// load time, after the strings above are built (definition order).
bool install_docstrings() noexcept {
    class_docstring = &class_docstring_str[0];
    PyKelmModuleType.tp_doc = class_docstring;
    const std::string* docs[] = {&get_name_docstring, &set_children_docstring, &get_children_docstring,
                                 &get_property_docstring, &set_property_docstring};
    for (std::size_t i = 0; i < sizeof docs / sizeof docs[0]; ++i) {
        _methods[i].ml_doc = docs[i]->c_str();
    }
    return !docstring_failed;
}

const bool docstrings_installed = install_docstrings();

// The module definition that Python 3 creates the module from, and that
// py3c's PyModule_Create hands to Py_InitModule4 on 2.7.
PyModuleDef _module_definition = {
    PyModuleDef_HEAD_INIT,
    "kelm_module",      // m_name
    module_docstring,   // m_doc
    0,                  // m_size: no per-module state, and initialised in every interpreter
    _keywdarg_methods,  // m_methods: none
    nullptr,            // m_slots
    nullptr,            // m_traverse
    nullptr,            // m_clear
    nullptr,            // m_free
};

// initkelm_module on 2.7, PyInit_kelm_module on Python 3 (MODULE_INIT_FUNC
// below): readies the type, makes the keys of vector dicts, creates the
// module, adds the type, registers copying and pickling and publishes the
// C-level entry points.  Returns the module, or null with the exception set.
// Python 3 runs it in every interpreter that imports the module (m_size is
// not -1, which would copy the first interpreter's module instead): each
// subinterpreter has copy and copyreg modules of its own to register in.
PyObject* create_module() noexcept {
    if (!docstrings_installed) {
        return PyErr_NoMemory();
    }
    if (PyType_Ready(&PyKelmModuleType) < 0 || !properties::make_vector_keys()) {
        return nullptr;
    }
    PyObject* module = PyModule_Create(&_module_definition);
    if (module == nullptr) {
        return nullptr;
    }
    Py_INCREF(&PyKelmModuleType);
    PyModule_AddObject(module, "KelmModule", reinterpret_cast<PyObject*>(&PyKelmModuleType));
    if (!register_copy_and_pickle(reinterpret_cast<PyObject*>(&PyKelmModuleType))) {
        compat::discard_module(module);
        return nullptr;
    }

    PyObject* names = PyModule_GetDict(module);
    PyRef create = PyRef::take_over(compat::new_c_pointer(reinterpret_cast<void*>(&C_API::create_empty_module),
                                                          C_API::create_empty_module_capsule));
    PyRef get = create ? PyRef::take_over(compat::new_c_pointer(reinterpret_cast<void*>(&C_API::get_kelm_module),
                                                                C_API::get_kelm_module_capsule))
                       : PyRef();
    PyRef set = get ? PyRef::take_over(compat::new_c_pointer(reinterpret_cast<void*>(&C_API::set_kelm_module),
                                                             C_API::set_kelm_module_capsule))
                    : PyRef();
    if (!set) {
        compat::discard_module(module);
        return nullptr;
    }
    PyDict_SetItemString(names, C_API::create_empty_module_attribute, create.get());
    PyDict_SetItemString(names, C_API::get_kelm_module_attribute, get.get());
    PyDict_SetItemString(names, C_API::set_kelm_module_attribute, set.get());
    if (PyErr_Occurred()) {
        // A store that failed leaves its exception, which fails the import.
        compat::discard_module(module);
        return nullptr;
    }
    return module;
}

}  // namespace

}  // namespace PyKelmModule
}  // namespace VARN

MODULE_INIT_FUNC(kelm_module) { return VARN::PyKelmModule::create_module(); }
