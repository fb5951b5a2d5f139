// Test-only extension.  It observes what scripts cannot see (how many nodes
// are alive, parent links) and drives kelm_module's C-level entry points
// from C++ the way a client extension does, through the published C
// pointer objects only.  One source for both interpreters, through py3c.
// Lengths of "#" formats are Py_ssize_t, as Python 3 requires.
#define PY_SSIZE_T_CLEAN
#include "PyKelmModule.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using VARN::KelmModule;
using VARN::PyKelmModule::PyRef;
namespace C_API = VARN::PyKelmModule::C_API;

C_API::Functions api;

// Nodes that a test took out of a wrapper with a null handover; the test
// deletes them when it is done looking.
std::vector<KelmModule*> stash;

KelmModule* new_root(const char* name) {
    KelmModule* mod = new KelmModule();
    mod->name = name;
    return mod;
}

PyObject* live_nodes(PyObject*, PyObject*) { return PyInt_FromLong(KelmModule::liveCount()); }

PyObject* create_empty(PyObject*, PyObject*) { return api.create_empty_module(); }

// (name, parent is null) for a wrapper with a node, None for an empty one;
// the resolve rule's TypeError for anything else.
PyObject* get_node(PyObject*, PyObject* object) {
    KelmModule* mod = api.get_kelm_module(object);
    if (mod == nullptr) {
        if (PyErr_Occurred()) {
            return nullptr;
        }
        Py_RETURN_NONE;
    }
    // Read before building the result: the tuple is tracked by the
    // collector, so making it may run finalizers that delete the node.
    const std::string name = mod->name;
    const bool parentless = mod->parent == nullptr;
    return Py_BuildValue("(sN)", name.c_str(), PyBool_FromLong(parentless));
}

// Hands a fresh root named `name` to the wrapper; returns the entry point's
// result.  A refused node stays ours and is deleted here.
PyObject* set_fresh(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "Os", &object, &name)) {
        return nullptr;
    }
    std::unique_ptr<KelmModule> mod(new_root(name));
    int result = api.set_kelm_module(object, mod.get());
    if (result == 1) {
        mod.release();
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyInt_FromLong(result);
}

// Hands the wrapper the node it already holds.
PyObject* set_same(PyObject*, PyObject* object) {
    KelmModule* mod = api.get_kelm_module(object);
    if (mod == nullptr) {
        return nullptr;
    }
    return PyInt_FromLong(api.set_kelm_module(object, mod));
}

// Empties the wrapper with a null handover; the node it held goes to the
// stash, since the wrapper no longer answers for it.
PyObject* set_null(PyObject*, PyObject* object) {
    KelmModule* held = api.get_kelm_module(object);
    if (held == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    int result = api.set_kelm_module(object, nullptr);
    if (held != nullptr) {
        stash.push_back(held);
    }
    return PyInt_FromLong(result);
}

PyObject* stash_size(PyObject*, PyObject*) { return PyInt_FromSize_t(stash.size()); }

PyObject* stash_clear(PyObject*, PyObject*) {
    for (KelmModule* mod : stash) {
        delete mod;
    }
    stash.clear();
    Py_RETURN_NONE;
}

// Takes a child out of its parent's daughters but leaves its parent link
// set, hands it to the wrapper and reports (result, parent link cleared).
PyObject* set_stale_child(PyObject*, PyObject* object) {
    std::unique_ptr<KelmModule> parent(new_root("stale parent"));
    KelmModule* child = new_root("stale child");
    parent->addDaughter(child);
    parent->removeDaughter(child);
    int result = api.set_kelm_module(object, child);
    if (result != 1) {
        delete child;
        return nullptr;
    }
    return Py_BuildValue("(iN)", result, PyBool_FromLong(child->parent == nullptr));
}

// Offers a child that still sits in its parent's tree to an object that
// should be refused; reports (result, parent link kept, exception type,
// message).
PyObject* set_refused(PyObject*, PyObject* object) {
    std::unique_ptr<KelmModule> parent(new_root("parent"));
    KelmModule* child = new_root("child");
    parent->addDaughter(child);
    int result = api.set_kelm_module(object, child);
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef error_type = PyRef::take_over(type);
    PyRef error_value = PyRef::take_over(value);
    PyRef error_traceback = PyRef::take_over(traceback);
    // The entry point sets its message as a plain string value.
    return Py_BuildValue("(iNOO)", result, PyBool_FromLong(child->parent == parent.get()),
                         type ? type : Py_None, value ? value : Py_None);
}

// The function that the loaded kelm_module at `path` exports as `symbol`,
// or null with RuntimeError set.
template <typename Function>
Function exported(const char* path, const char* symbol) {
    void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "kelm_module not loaded: %s", dlerror());
        return nullptr;
    }
    auto function = reinterpret_cast<Function>(dlsym(library, symbol));
    dlclose(library);
    if (function == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "%s is not exported", symbol);
    }
    return function;
}

// Builds root -> middle -> leaf and reports will_circle(a, b) for the named
// pairs, called through the shared object's exported symbol.
PyObject* will_circle_cases(PyObject*, PyObject* args) {
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, "s", &path)) {
        return nullptr;
    }
    using WillCircle = bool (*)(const KelmModule*, const KelmModule*);
    auto will_circle =
        exported<WillCircle>(path, "_ZN4VARN12PyKelmModule11will_circleEPKNS_10KelmModuleES3_");
    if (will_circle == nullptr) {
        return nullptr;
    }
    std::unique_ptr<KelmModule> root(new_root("root"));
    KelmModule* middle = new_root("middle");
    KelmModule* leaf = new_root("leaf");
    root->addDaughter(middle);
    middle->addDaughter(leaf);
    return Py_BuildValue("{s:N,s:N,s:N,s:N,s:N,s:N}",
                         "self", PyBool_FromLong(will_circle(leaf, leaf)),
                         "parent", PyBool_FromLong(will_circle(leaf, middle)),
                         "ancestor", PyBool_FromLong(will_circle(leaf, root.get())),
                         "child", PyBool_FromLong(will_circle(middle, leaf)),
                         "null_first", PyBool_FromLong(will_circle(nullptr, leaf)),
                         "null_second", PyBool_FromLong(will_circle(leaf, nullptr)));
}

// Takes every block the C heap still has, down to the smallest, chained
// through their first bytes; the address-space limit that the caller set
// makes this end.  give_back() returns them.
void* take_heap() {
    void* chain = nullptr;
    auto take = [&chain](std::size_t size) {
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = chain;
            chain = block;
        }
    };
    for (std::size_t size = std::size_t(1) << 20; size > 1024; size /= 2) take(size);
    // Every small size, since the allocator keeps freed blocks by size.
    for (std::size_t size = 1024; size >= sizeof(void*); size -= sizeof(void*)) take(size);
    return chain;
}

void give_back(void* chain) {
    while (chain != nullptr) {
        void* next = *static_cast<void**>(chain);
        std::free(chain);
        chain = next;
    }
}

// Calls the exported set_property_hep3vector_one(dict, key), with the C
// heap taken when `starved`, as code outside kelm_module might call it when
// memory runs out, and reports (result, type of the exception it set or
// None).
PyObject* hep3vector_one(PyObject*, PyObject* args) {
    const char* path = nullptr;
    PyObject* dict = nullptr;
    const char* key = nullptr;
    int starved = 0;
    if (!PyArg_ParseTuple(args, "sOsi", &path, &dict, &key, &starved)) {
        return nullptr;
    }
    using One = bool (*)(PyObject*, std::string, double*);
    auto one = exported<One>(path,
                             "_ZN4VARN12PyKelmModule27set_property_hep3vector_oneEP7_objectNSt7__cxx1112basic_"
                             "stringIcSt11char_traitsIcESaIcEEEPd");
    if (one == nullptr) {
        return nullptr;
    }
    std::string name(key);
    double value = 0;
    // The C++ runtime makes its per-thread exception state at the first
    // throw in a thread, from the heap; one throw first, so that taking the
    // heap starves the call and not the runtime.
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    void* taken = starved ? take_heap() : nullptr;
    bool result = one(dict, std::move(name), &value);
    give_back(taken);
    PyObject* type = nullptr;
    PyObject* error = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &error, &traceback);
    PyRef error_type = PyRef::take_over(type);
    PyRef error_value = PyRef::take_over(error);
    PyRef error_traceback = PyRef::take_over(traceback);
    return Py_BuildValue("(NO)", PyBool_FromLong(result), type != nullptr ? type : Py_None);
}

// Gives the wrapper's node a parent that the stash keeps, so the wrapper
// merely borrows it from then on.
PyObject* adopt(PyObject*, PyObject* object) {
    KelmModule* mod = api.get_kelm_module(object);
    if (mod == nullptr) {
        return nullptr;
    }
    std::unique_ptr<KelmModule> parent(new_root("adoptive parent"));
    stash.push_back(parent.get());
    parent.release()->addDaughter(mod);
    Py_RETURN_NONE;
}

// Calls get_children on a wrapper whose node has a null entry after its
// daughters, a state only broken C++ code can make, and takes the entry
// out again before returning whatever the call gave.  The method is looked
// up first: between the push and the pop only get_children runs, which
// stops at the null entry before it runs any Python code, so `mod` is still
// the wrapper's node at the pop.
PyObject* get_children_past_null(PyObject*, PyObject* object) {
    PyRef method = PyRef::take_over(PyObject_GetAttrString(object, "get_children"));
    if (!method) {
        return nullptr;
    }
    KelmModule* mod = api.get_kelm_module(object);
    if (mod == nullptr) {
        return nullptr;
    }
    mod->daughters.push_back(nullptr);
    PyObject* result = PyObject_CallObject(method.get(), nullptr);
    mod->daughters.pop_back();
    return result;
}

// Runs the client's import helper afresh, against kelm_module as it is now;
// True, or the helper's exception.
PyObject* import_api(PyObject*, PyObject*) {
    C_API::Functions fetched;
    if (!C_API::import_kelm_module(fetched)) {
        return nullptr;
    }
    return PyBool_FromLong(fetched.create_empty_module == api.create_empty_module &&
                           fetched.get_kelm_module == api.get_kelm_module &&
                           fetched.set_kelm_module == api.set_kelm_module);
}

// The type's alloc slot with a given item count, as C code may call it.
PyObject* alloc_with_items(PyObject*, PyObject* args) {
    PyObject* type = nullptr;
    Py_ssize_t items = 0;
    if (!PyArg_ParseTuple(args, "On", &type, &items) || !PyType_Check(type)) {
        return nullptr;
    }
    PyTypeObject* as_type = reinterpret_cast<PyTypeObject*>(type);
    return as_type->tp_alloc(as_type, items);
}

// A C subtype with fields of its own after the wrapper record, as another
// extension may define one; it inherits kelm_module's allocator, init and
// deallocation.
struct Extended {
    VARN::PyKelmModule::PyKelmModule base;
    long tag;
    char label[40];
};

PyObject* extended_fields(PyObject* self, PyObject*) {
    const Extended* extended = reinterpret_cast<const Extended*>(self);
    return Py_BuildValue("(ls#)", extended->tag, extended->label, static_cast<Py_ssize_t>(sizeof extended->label));
}

PyObject* extended_set_fields(PyObject* self, PyObject* args) {
    Extended* extended = reinterpret_cast<Extended*>(self);
    long tag = 0;
    const char* label = nullptr;
    Py_ssize_t length = 0;
    if (!PyArg_ParseTuple(args, "ls#", &tag, &label, &length)) {
        return nullptr;
    }
    if (length != static_cast<Py_ssize_t>(sizeof extended->label)) {
        PyErr_SetString(PyExc_ValueError, "label must have exactly 40 bytes");
        return nullptr;
    }
    extended->tag = tag;
    std::memcpy(extended->label, label, sizeof extended->label);
    Py_RETURN_NONE;
}

PyMethodDef extended_methods[] = {
    {"fields", extended_fields, METH_NOARGS, "(tag, label): the subtype's own fields."},
    {"set_fields", extended_set_fields, METH_VARARGS, "set_fields(tag, label of 40 bytes)."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject extended_type{};

// Readies Extended as a subtype of kelm_module.KelmModule.
bool ready_extended_type() {
    PyRef module = PyRef::take_over(PyImport_ImportModule("kelm_module"));
    PyRef base = module ? PyRef::take_over(PyObject_GetAttrString(module.get(), "KelmModule")) : PyRef();
    if (!base) {
        return false;
    }
    Py_INCREF(&extended_type);  // from zero: static, never freed
    extended_type.tp_name = "kelm_testing.Extended";
    extended_type.tp_basicsize = sizeof(Extended);
    extended_type.tp_flags = Py_TPFLAGS_DEFAULT;
    extended_type.tp_doc = "A C subtype of KelmModule with fields of its own.";
    extended_type.tp_methods = extended_methods;
    // The type keeps its base for the life of the process.
    extended_type.tp_base = reinterpret_cast<PyTypeObject*>(base.release());
    return PyType_Ready(&extended_type) == 0;
}

PyMethodDef methods[] = {
    {"adopt", adopt, METH_O, "Gives the wrapper's node a parent kept in the stash."},
    {"get_children_past_null", get_children_past_null, METH_O, "get_children with a null daughter entry."},
    {"alloc_with_items", alloc_with_items, METH_VARARGS, "type.tp_alloc(type, items)."},
    {"import_api", import_api, METH_NOARGS, "import_kelm_module() again: True if it finds the same functions."},
    {"live_nodes", live_nodes, METH_NOARGS, "Number of KelmModule nodes alive in the process."},
    {"create_empty", create_empty, METH_NOARGS, "create_empty_module()"},
    {"get_node", get_node, METH_O, "get_kelm_module(obj): None, or (name, parent is null)."},
    {"set_fresh", set_fresh, METH_VARARGS, "set_kelm_module(obj, new root named name)."},
    {"set_same", set_same, METH_O, "set_kelm_module(obj, node obj already holds)."},
    {"set_null", set_null, METH_O, "set_kelm_module(obj, null); the former node is stashed."},
    {"stash_size", stash_size, METH_NOARGS, "Nodes stashed by set_null."},
    {"stash_clear", stash_clear, METH_NOARGS, "Deletes the stashed nodes."},
    {"set_stale_child", set_stale_child, METH_O, "Hands over a node whose parent link is still set."},
    {"set_refused", set_refused, METH_O, "Offers a node with a parent to an object to be refused."},
    {"will_circle_cases", will_circle_cases, METH_VARARGS, "will_circle on a three-level chain."},
    {"hep3vector_one", hep3vector_one, METH_VARARGS,
     "set_property_hep3vector_one(dict, key), the C heap taken if starved."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "kelm_testing", "Test-only views of kelm_module.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

MODULE_INIT_FUNC(kelm_testing) {
    if (!C_API::import_kelm_module(api) || !ready_extended_type()) {
        return nullptr;
    }
    PyObject* module = PyModule_Create(&definition);
    if (module == nullptr) {
        return nullptr;
    }
    Py_INCREF(&extended_type);
    PyModule_AddObject(module, "Extended", reinterpret_cast<PyObject*>(&extended_type));
    return module;
}
