// The extension module `kelvo._kelvo`: multi-phase initialisation with one
// execution step that registers the module's attributes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int kelvo_exec(PyObject* module) {
    if (PyModule_AddStringConstant(module, "__version__", "0.1.0") < 0) return -1;
    return 0;
}

PyModuleDef_Slot kelvo_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(kelvo_exec)},
    {0, nullptr},
};

PyModuleDef kelvo_module = {
    PyModuleDef_HEAD_INIT,
    "_kelvo",
    "Native engine of kelvo.",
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
