// NumPy's C API for the module: one API table shared by every file, filled by
// the module's execution step (`PyArray_ImportNumPyAPI`).
#pragma once

#include "pyutil.h"

#define PY_ARRAY_UNIQUE_SYMBOL kelvo_numpy_api
#ifndef KELVO_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
