/*
 * Converts between numpy arrays and the engine's buffers for the Python module. On input,
 * `ArrIn::extract` accepts only 3-D arrays whose element type matches one of four cached
 * descriptions, `ViewIn::of` records the shape and byte strides, and `ViewIn::read` borrows the
 * numpy memory when it can and copies it into standard layout otherwise. On output, each buffer's
 * allocation becomes the data of a new numpy array, and a capsule set as the array's base frees it
 * and reports its return to the pool's hand-over counts. `init_arrays` must succeed before
 * `extract` or `to_f64_matrix` run, since both compare against the cached descriptions.
 */
#include "arrays.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/pipeline.h"
#include "json/write.h"
#include "np.h"

namespace kelvo::py {

namespace {

// Element-type descriptions in the order ArrIn tries them, and float64.
PyArray_Descr* g_descr_u8 = nullptr;
PyArray_Descr* g_descr_f32 = nullptr;
PyArray_Descr* g_descr_u16 = nullptr;
PyArray_Descr* g_descr_i32 = nullptr;
PyArray_Descr* g_descr_f64 = nullptr;

// Maps an element-type tag to its numpy type number; the final return is reached only for a value
// outside the four enumerators.
constexpr int typenum_of(DType t) {
    switch (t) {
        case DType::U8: return NPY_UINT8;
        case DType::U16: return NPY_UINT16;
        case DType::I32: return NPY_INT32;
        case DType::F32: return NPY_FLOAT32;
    }
    return NPY_UINT8;
}

PyArrayObject* as_array(PyObject* o) { return reinterpret_cast<PyArrayObject*>(o); }

}  // namespace

bool init_arrays() {
    // `g_descr_f64` is set last, so once it is non-null, repeat calls return at once without new
    // lookups.
    if (g_descr_f64) return true;
    g_descr_u8 = PyArray_DescrFromType(NPY_UINT8);
    g_descr_f32 = PyArray_DescrFromType(NPY_FLOAT32);
    g_descr_u16 = PyArray_DescrFromType(NPY_UINT16);
    g_descr_i32 = PyArray_DescrFromType(NPY_INT32);
    g_descr_f64 = PyArray_DescrFromType(NPY_FLOAT64);
    return g_descr_u8 && g_descr_f32 && g_descr_u16 && g_descr_i32 && g_descr_f64;
}

// ---- input ---------------------------------------------------------------------------

ArrIn ArrIn::extract(PyObject* obj, const char* name) {
    // Element types are matched with `PyArray_EquivTypes`, not by pointer identity; the first
    // entry in `order` that matches decides the tag.
    if (PyArray_Check(obj) && PyArray_NDIM(as_array(obj)) == 3) {
        PyArray_Descr* d = PyArray_DESCR(as_array(obj));
        const struct {
            PyArray_Descr* descr;
            DType tag;
        } order[] = {{g_descr_u8, DType::U8}, {g_descr_f32, DType::F32}, {g_descr_u16, DType::U16},
                     {g_descr_i32, DType::I32}};
        for (const auto& o : order)
            if (PyArray_EquivTypes(d, o.descr)) return ArrIn{Ref::borrow(obj), o.tag};
    }
    // Any other object, any other rank, and any other element type all end in this thrown type
    // error.
    throw_type_error(std::string(name) + " must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32");
}

ViewIn ViewIn::of(const ArrIn& a) {
    PyArrayObject* arr = as_array(a.array.get());
    const npy_intp* dims = PyArray_DIMS(arr);
    const npy_intp* strides = PyArray_STRIDES(arr);  // bytes; any sign, any multiple
    ViewIn v;
    v.tag = a.tag;
    v.base = static_cast<const std::byte*>(PyArray_DATA(arr));
    v.h = static_cast<size_t>(dims[0]);
    v.w = static_cast<size_t>(dims[1]);
    v.c = static_cast<size_t>(dims[2]);
    v.bs0 = strides[0];
    v.bs1 = strides[1];
    v.bs2 = strides[2];
    return v;
}

namespace {

template <class T>
View<T> view_as(const ViewIn& v) {
    View<T> view;
    view.base = v.base;
    view.h = v.h;
    view.w = v.w;
    view.c = v.c;
    view.bs0 = v.bs0;
    view.bs1 = v.bs1;
    view.bs2 = v.bs2;
    return view;
}

template <class T>
Buf read_as(const ViewIn& v) {
    const View<T> view = view_as<T>(v);
    // Borrowing needs standard layout, an aligned base and at least one element. For example, a
    // (0, 5, 3) array gives a product of 0, so it goes through `to_standard` and comes back as an
    // owned buffer.
    const bool aligned = reinterpret_cast<uintptr_t>(v.base) % alignof(T) == 0;
    if (view.is_standard() && aligned && v.h * v.w * v.c != 0)
        return Buf::borrow(reinterpret_cast<const T*>(v.base), v.h, v.w, v.c);
    return Buf(buffer::to_standard(view));
}

template <class F>
Buf by_tag(DType tag, F&& f) {
    switch (tag) {
        case DType::U8: return f(uint8_t{});
        case DType::U16: return f(uint16_t{});
        case DType::I32: return f(int32_t{});
        case DType::F32: return f(float{});
    }
    stop("kelvo: unknown element type tag");
}

}  // namespace

Buf ViewIn::read() const {
    // `by_tag` passes a dummy value of the element type, so the generic lambda learns `T` from the
    // tag.
    return by_tag(tag, [&]<class T>(T) { return read_as<T>(*this); });
}

PyObject* to_f64_matrix(PyObject* obj) {
    // Null and None both give nullptr, which callers treat as absent; anything else that is not a
    // 2-D float64 array is thrown as a cast error.
    if (!obj || obj == Py_None) return nullptr;
    if (PyArray_Check(obj)) {
        PyArrayObject* arr = as_array(obj);
        if (PyArray_NDIM(arr) == 2 && PyArray_EquivTypes(PyArray_DESCR(arr), g_descr_f64)) return obj;
        // Say what is required: an array of another element type or rank.
        throw_cast_error(obj, "ndarray[float64, 2-D]");
    }
    throw_cast_error(obj, "ndarray");
}

std::vector<Row4> rows4(PyObject* obj, const char* name) {
    PyArrayObject* arr = as_array(obj);
    const size_t n = static_cast<size_t>(PyArray_DIM(arr, 0));
    const size_t k = static_cast<size_t>(PyArray_DIM(arr, 1));
    // Widths of 2 to 4 columns are accepted. An empty array with fewer columns also passes: (0, 0)
    // is accepted, while (3, 1) is refused. Columns past k stay 0.
    if (k > 4 || (k < 2 && n > 0))
        throw_value_error(std::string(name) + " must have shape (N, 2..4), got (" + std::to_string(n) + ", " +
                          std::to_string(k) + ")");
    const auto* base = static_cast<const std::byte*>(PyArray_DATA(arr));
    const npy_intp s0 = PyArray_STRIDE(arr, 0), s1 = PyArray_STRIDE(arr, 1);
    std::vector<Row4> rows(n, Row4{0.0, 0.0, 0.0, 0.0});
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < k; ++j)
            std::memcpy(&rows[i][j], base + static_cast<npy_intp>(i) * s0 + static_cast<npy_intp>(j) * s1,
                        sizeof(double));
    return rows;
}

namespace {

InputShape shape_of(const ViewIn& v) { return InputShape{v.tag, v.h, v.w, v.c}; }

}  // namespace

Status check_views(const ViewIn& image, const std::vector<ViewIn>& extra_images, const std::vector<ViewIn>& masks) {
    return check_input_shapes(shape_of(image), input_shapes(extra_images, shape_of), input_shapes(masks, shape_of));
}

// ---- output --------------------------------------------------------------------------

namespace {

const char kOwnerName[] = "kelvo._kelvo.buffer";

using HandOverRef = std::shared_ptr<pool::HandOver>;

// The capsule's context, when set, holds the hand-over counts of the pool
// whose worker made the block.
void release_owned(PyObject* capsule) {
    // If a context is set, it is the heap copy of the `shared_ptr` made in `array_from`.
    // `came_back` balances the earlier `handed_over`, and deleting the copy drops this capsule's
    // share of the counts.
    mem::release(PyCapsule_GetPointer(capsule, kOwnerName));
    if (auto* made_by = static_cast<HandOverRef*>(PyCapsule_GetContext(capsule))) {
        (*made_by)->came_back();
        delete made_by;
    }
}

// The buffer's memory becomes the array's data; a capsule owning the
// allocation is the array's base and frees it with the last reference.
template <class T>
Ref array_from(Array<T>&& arr, const HandOverRef* made_by) {
    // A non-standard buffer is compacted first, so the strides below can describe C-contiguous
    // data.
    if (!arr.is_standard()) arr = std::move(*Buf(std::move(arr)).into_standard().template get<T>());
    npy_intp dims[3] = {static_cast<npy_intp>(arr.h), static_cast<npy_intp>(arr.w), static_cast<npy_intp>(arr.c)};
    const int typenum = typenum_of(dtype_of<T>);
    // An empty buffer gets a fresh zero-size numpy array, and its own memory stays with `arr`.
    if (arr.len() == 0) return Ref::check(PyArray_ZEROS(3, dims, typenum, 0));
    npy_intp strides[3] = {static_cast<npy_intp>(arr.w * arr.c * sizeof(T)), static_cast<npy_intp>(arr.c * sizeof(T)),
                           static_cast<npy_intp>(sizeof(T))};
    // From here on, the capsule owns the block; if the capsule cannot be made, the block is freed
    // here before the Python error is raised.
    T* data = arr.data.release();
    Ref owner = Ref::steal(PyCapsule_New(data, kOwnerName, &release_owned));
    if (!owner) {
        mem::release(data);
        throw_set();
    }
    if (made_by) {
        // The heap copy keeps the pool's counts alive for as long as the capsule lives, even after
        // the caller's `shared_ptr` is gone.
        auto* context = new HandOverRef(*made_by);
        (*made_by)->handed_over();  // the capsule now reports the block's return
        PyCapsule_SetContext(owner.get(), context);
    }
    // `PyArray_NewFromDescr` steals this reference, so it is not released here.
    PyArray_Descr* descr = PyArray_DescrFromType(typenum);  // reference taken over below
    Ref out = Ref::check(PyArray_NewFromDescr(&PyArray_Type, descr, 3, dims, strides, data, NPY_ARRAY_CARRAY, nullptr));
    // `PyArray_SetBaseObject` steals the capsule reference, so `owner` gives it up. After that,
    // the array's last reference frees the data through `release_owned`.
    if (PyArray_SetBaseObject(as_array(out.get()), owner.release()) < 0) throw_set();
    return out;
}

Ref buf_to_py(Buf&& b, const HandOverRef* made_by) {
    return std::move(b).consume([&](auto&& arr) { return array_from(std::move(arr), made_by); });
}

Ref bufs_to_list(std::vector<Buf>&& bufs, const HandOverRef* made_by) {
    Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(bufs.size())));
    for (size_t i = 0; i < bufs.size(); ++i)
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), buf_to_py(std::move(bufs[i]), made_by).release());
    return list;
}

Ref ids_to_list(const std::vector<uint64_t>& ids) {
    Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(ids.size())));
    for (size_t i = 0; i < ids.size(); ++i)
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), to_py_u64(ids[i]).release());
    return list;
}

}  // namespace

Ref rows_to_py(const std::vector<Row4>& rows, size_t columns) {
    npy_intp dims[2] = {static_cast<npy_intp>(rows.size()), static_cast<npy_intp>(columns)};
    // Builds a zeroed (N, columns) float64 matrix and fills it row-major from the first `columns`
    // entries of each row. For example, with `columns` = 2, only x and y of each keypoint row are
    // kept.
    Ref out = Ref::check(PyArray_ZEROS(2, dims, NPY_FLOAT64, 0));
    auto* dst = static_cast<double*>(PyArray_DATA(as_array(out.get())));
    for (const Row4& r : rows)
        for (size_t j = 0; j < columns; ++j) *dst++ = r[j];
    return out;
}

// The tuple order differs from the build order: image, masks, bboxes, bbox_ids, keypoints,
// keypoint_ids, applied, seed, extra_images. Bboxes always have 4 columns.
Ref output_tuple(Output&& out, size_t keypoint_columns, const std::shared_ptr<pool::HandOver>* made_by) {
    Ref image = buf_to_py(std::move(out.image), made_by);
    Ref masks = bufs_to_list(std::move(out.masks), made_by);
    Ref bboxes = rows_to_py(out.bboxes, 4);
    Ref keypoints = rows_to_py(out.keypoints, keypoint_columns);
    Ref extra = bufs_to_list(std::move(out.extra_images), made_by);
    // The writer has no failure of its own; running out of memory surfaces as
    // MemoryError, never as an empty text.
    Ref applied = out.applied ? to_py_str(json::applied_to_json(*out.applied)) : Ref::borrow(Py_None);
    Ref bbox_ids = ids_to_list(out.bbox_ids);
    Ref keypoint_ids = ids_to_list(out.keypoint_ids);
    Ref seed = to_py_u64(out.seed);
    // `PyTuple_Pack` takes new references, so the local Refs drop their own when the function
    // returns.
    return Ref::check(PyTuple_Pack(9, image.get(), masks.get(), bboxes.get(), bbox_ids.get(), keypoints.get(),
                                   keypoint_ids.get(), applied.get(), seed.get(), extra.get()));
}

}  // namespace kelvo::py
