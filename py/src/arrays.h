// NumPy arrays in and out of the engine: caller arrays as read-only handles
// and strided views, box and keypoint rows, the input checks made on views
// before anything is copied, and the result tuple whose pixel arrays take over
// the engine's buffers without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sample/buffer.h"
#include "engine/pool.h"
#include "pyutil.h"
#include "sample/sample.h"

namespace kelvo::py {

// Fills the cached element-type descriptions; call once NumPy's API is imported.
bool init_arrays();

// A caller array of three dimensions and one of the four element types. Keeps
// the array alive; copies nothing.
struct ArrIn {
    Ref array;
    DType tag = DType::U8;

    // Tries uint8, float32, uint16, int32 in that order (any layout); anything
    // else raises TypeError "{name} must be a 3-D (H, W, C) numpy array of
    // uint8, uint16, int32 or float32".
    static ArrIn extract(PyObject* obj, const char* name);
};

// The element type, extents and byte strides of an `ArrIn`, built while the
// interpreter lock is held and read after it is released.
struct ViewIn {
    DType tag = DType::U8;
    const std::byte* base = nullptr;
    size_t h = 0, w = 0, c = 0;
    ptrdiff_t bs0 = 0, bs1 = 0, bs2 = 0;

    static ViewIn of(const ArrIn& a);
    // The buffer the engine works on: the caller's memory read in place
    // (borrowed) when the array is in standard layout and aligned to its
    // element, else an owned standard-layout copy. A borrowed buffer needs the
    // array alive and unchanged until the engine is done: the caller's
    // `ArrIn` holds the reference for the whole call.
    Buf read() const;
};

// The converter of `bboxes` / `keypoints`: None or omitted gives nullptr;
// a NumPy array of two dimensions whose element type is equivalent to float64
// is returned (borrowed); anything else raises the cast TypeError.
PyObject* to_f64_matrix(PyObject* obj);

// The rows of a float64 (N, k) array: k values of each row followed by 4 - k
// zeros. Raises ValueError "{name} must have shape (N, 2..4), got ({N}, {k})"
// when k > 4, or k < 2 with rows present.
std::vector<Row4> rows4(PyObject* array, const char* name);

// The engine's checks of a sample that need only shapes and element types
// (check_input_shapes, engine/pipeline.h), made on the views so that no copy
// is attempted of an input the engine would refuse.
Status check_views(const ViewIn& image, const std::vector<ViewIn>& extra_images, const std::vector<ViewIn>& masks);

// The 9-tuple (image, masks, bboxes, bbox_ids, keypoints, keypoint_ids,
// applied_json, seed, extra_images); consumes the output. `made_by`: the
// hand-over counts of the pool whose workers made the output's buffers, if any.
Ref output_tuple(Output&& out, size_t keypoint_columns, const std::shared_ptr<pool::HandOver>* made_by = nullptr);

// A new float64 (rows, columns) array holding the first `columns` values of each row.
Ref rows_to_py(const std::vector<Row4>& rows, size_t columns);

}  // namespace kelvo::py
