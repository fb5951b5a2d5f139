// A minimal client extension: hands a node it builds to scripts and reads
// the node inside a wrapper, through kelm_module's C-level entry points.
// One source for Python 2.7 and Python 3: PyKelmModule.h brings py3c.
#include <PyKelmModule.h>

namespace {

using VARN::KelmModule;
namespace C_API = VARN::PyKelmModule::C_API;

C_API::Functions kelm_module_api;

PyObject* make_detector(PyObject*, PyObject* args) {
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s", &name)) {
        return nullptr;
    }
    PyObject* wrapper = kelm_module_api.create_empty_module();
    if (wrapper == nullptr) {
        return nullptr;
    }
    KelmModule* detector = new KelmModule();
    detector->name = name;
    detector->setProperty<double>("Length", 1500.0);
    KelmModule* layer = new KelmModule();
    layer->name = "Layer0";
    detector->addDaughter(layer);
    kelm_module_api.set_kelm_module(wrapper, detector);  // the wrapper owns it now
    return wrapper;
}

PyObject* node_name(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O", &object)) {
        return nullptr;
    }
    KelmModule* mod = kelm_module_api.get_kelm_module(object);
    if (mod == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ValueError, "empty KelmModule");
        }
        return nullptr;
    }
    return PyStr_FromString(mod->name.c_str());
}

PyMethodDef methods[] = {
    {"make_detector", make_detector, METH_VARARGS, "A new KelmModule built in C++."},
    {"node_name", node_name, METH_VARARGS, "The name of the node inside a KelmModule."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "kelm_client", "A client of kelm_module.", -1, methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

MODULE_INIT_FUNC(kelm_client) {
    if (!C_API::import_kelm_module(kelm_module_api)) {
        return nullptr;  // the helper's exception fails the import
    }
    return PyModule_Create(&definition);
}
