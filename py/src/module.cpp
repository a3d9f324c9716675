// The extension module `kelvo._kelvo`: multi-phase initialisation with one
// execution step that adds, in order, the class `_Pipeline`, the function
// `_validate_transform` and `__version__`, each also listed in `__all__`.
//
// Sub-interpreters are not supported: the module keeps process-wide state (the
// class object, NumPy's API table, the thread pools) that belongs to the main
// interpreter, and NumPy itself does not support them. Importing it in a
// sub-interpreter fails with ImportError.
#define KELVO_NUMPY_IMPORT 1
#include "np.h"

#include "arrays.h"
#include "pipeline_object.h"
#include "pyutil.h"

namespace {

using kelvo::py::Ref;

// Adds `value` (a new reference, taken over) under `name` and appends the name
// to `__all__`.
int add_public(PyObject* module, const char* name, PyObject* value) {
    Ref owned = Ref::steal(value);
    if (!owned) return -1;
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return -1;
    }
    Ref key = Ref::steal(PyUnicode_FromString(name));
    if (!key || PyList_Append(all.get(), key.get()) < 0) return -1;
    return PyModule_AddObjectRef(module, name, owned.get());
}

int kelvo_exec(PyObject* module) {
    if (!PyModule_Check(module)) {
        Ref none = Ref::steal(kelvo::py::bridge([&]() -> PyObject* { kelvo::py::throw_cast_error(module, "PyModule"); }));
        return -1;
    }
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
        PyErr_SetString(PyExc_ImportError, "kelvo._kelvo does not support sub-interpreters");
        return -1;
    }
    if (PyArray_ImportNumPyAPI() < 0) return -1;
    if (!kelvo::py::init_arrays() || !kelvo::py::init_panic_type()) return -1;

    if (add_public(module, "_Pipeline", kelvo::py::pipeline_type()) < 0) return -1;
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    if (add_public(module, "_validate_transform",
                   PyCFunction_NewEx(kelvo::py::validate_transform_def(), nullptr, module_name.get())) < 0)
        return -1;
    if (add_public(module, "__version__", PyUnicode_FromString("0.1.0")) < 0) return -1;
    return 0;
}

PyModuleDef_Slot kelvo_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(kelvo_exec)},
    {0, nullptr},
};

PyModuleDef kelvo_module = {
    PyModuleDef_HEAD_INIT,
    "_kelvo",
    "",
    0,
    nullptr,
    kelvo_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__kelvo(void) {
    return PyModuleDef_Init(&kelvo_module);
}
