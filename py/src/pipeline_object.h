// The class `_Pipeline` and the function `_validate_transform`.
#pragma once

#include "pyutil.h"

namespace kelvo::py {

// The class object, created from its type specification on first use and then
// reused (new reference); nullptr with a Python error set on failure.
PyObject* pipeline_type();

// The definition of `_validate_transform`.
PyMethodDef* validate_transform_def();

}  // namespace kelvo::py
