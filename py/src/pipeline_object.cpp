/*
 * Implements the `_Pipeline` class and the `_validate_transform` function. `__new__` builds an
 * engine pipeline from a JSON spec and stores it with the keypoint column count. `apply` and
 * `apply_batch` convert and check every Python argument while the interpreter lock is held, then
 * build lock-free views of the arrays. They release the lock to run the engine (a thread pool and
 * a signal watch for batches), take it back, and only then turn the outputs into Python tuples.
 * The class object is created lazily from a type spec and kept for the rest of the process.
 */
#include "pipeline_object.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "engine/parallel.h"
#include "engine/pipeline.h"
#include "engine/pool.h"
#include "json/transform_io.h"

namespace kelvo::py {

namespace {

// The native part of every `_Pipeline` instance. Set once by __new__ and only
// read afterwards; the pipeline's generator has its own mutex.
struct PyPipeline {
    // The instance memory is `sizeof(PyPipeline)` bytes from the type's allocator (see `g_spec`),
    // so the Python header must come first.
    PyObject_HEAD
    Pipeline* pipeline;
    // Width of each output keypoint row, taken from the spec's keypoint format, or 2 when the spec
    // has no keypoint settings.
    size_t keypoint_columns;
};

// Valid only for objects of this class; every method here is installed on `_Pipeline` alone.
PyPipeline* rec(PyObject* self) { return reinterpret_cast<PyPipeline*>(self); }

// ---- construction and the small methods ----------------------------------------------

PyObject* pipeline_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return bridge([&]() -> PyObject* {
        static const char* const names[] = {"spec_json", "seed"};
        // Two parameters, the first one required: `seed` may be omitted, and `to_opt_u64` treats
        // omission like None.
        static const Signature sig{"_Pipeline.__new__()", names, 2, 1};
        PyObject* a[2];
        bind(sig, args, kwargs, a);
        const std::string_view text = arg("spec_json", [&] { return to_text(a[0]); });
        const std::optional<uint64_t> seed = arg("seed", [&] { return to_opt_u64(a[1]); });

        // A spec the engine refuses becomes a ValueError carrying the engine's error text
        // (`throw_kel`).
        auto built = Pipeline::from_json(text, seed);
        if (!built.ok()) throw_kel(built.error());
        // The pipeline stays in the `unique_ptr` until the Python object exists, so an allocation
        // failure below frees it during unwinding.
        std::unique_ptr<Pipeline> pipeline = std::move(built).value();
        const std::optional<KeypointParams>& kp = pipeline->spec().keypoint_params;
        const size_t columns = kp ? targets::keypoint_columns(kp->format) : 2;

        // The allocator is read from the type's slot because the class is a heap type made by
        // `PyType_FromSpec`; such an allocation also takes a reference to the type, which
        // `pipeline_dealloc` gives back.
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        PyObject* self = alloc(type, 0);
        // The allocator returned nullptr with a Python error already set; that error is raised as
        // it stands.
        if (!self) throw_set();
        // Ownership moves to the instance only after allocation succeeded, so no path leaks the
        // pipeline or frees it twice.
        rec(self)->pipeline = pipeline.release();
        rec(self)->keypoint_columns = columns;
        return self;
    });
}

// The type is read before `free_fn`, because `self` is gone afterwards and the type reference
// taken at allocation must still be dropped.
void pipeline_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete rec(self)->pipeline;
    rec(self)->pipeline = nullptr;
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

PyObject* pipeline_set_seed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        static const char* const names[] = {"seed"};
        // One optional parameter: `set_seed()` with no argument binds nullptr, which `to_opt_u64`
        // turns into nullopt, just as for None.
        static const Signature sig{"_Pipeline.set_seed()", names, 1, 0};
        PyObject* a[1];
        bind(sig, args, nargs, kwnames, a);
        const std::optional<uint64_t> seed = arg("seed", [&] { return to_opt_u64(a[0]); });
        rec(self)->pipeline->set_seed(seed);
        Py_RETURN_NONE;
    });
}

PyObject* pipeline_next_seed(PyObject* self, PyObject*) {
    // The engine's 64-bit seed becomes a Python int; `release` hands the new reference to the
    // interpreter.
    return bridge([&]() -> PyObject* { return to_py_u64(rec(self)->pipeline->next_seed()).release(); });
}

PyObject* pipeline_to_json(PyObject* self, PyObject*) {
    return bridge([&]() -> PyObject* { return to_py_str(rec(self)->pipeline->to_json()).release(); });
}

// ---- apply -------------------------------------------------------------------------------------

std::vector<ViewIn> views_of(const std::vector<ArrIn>& arrays) {
    // One view per array, in the same order. The views point into the arrays held by `arrays`,
    // which must outlive them.
    std::vector<ViewIn> out;
    out.reserve(arrays.size());
    for (const ArrIn& a : arrays) out.push_back(ViewIn::of(a));
    return out;
}

// The part of `apply` that runs without the interpreter lock.
Result<Output> run_sample(Pipeline& p, const ViewIn& image, const std::vector<ViewIn>& extra_images,
                          const std::vector<ViewIn>& masks, std::vector<Row4>&& bboxes,
                          std::vector<Row4>&& keypoints, std::optional<uint64_t> seed, bool record) {
    // Shapes and element types are judged on the views first, so that an input
    // the engine refuses (a huge broadcast view, say) is never copied. The
    // engine's own refusal would come after an unseeded draw: draw here too.
    if (Status s = check_views(image, extra_images, masks); !s.ok()) {
        if (!seed) (void)p.next_seed();
        return Fail{std::move(s).error()};
    }
    // Reading happens only after the checks pass; each `read` either borrows the caller's memory
    // or makes a standard-layout copy.
    Input in;
    in.image = image.read();
    in.extra_images.reserve(extra_images.size());
    for (const ViewIn& v : extra_images) in.extra_images.push_back(v.read());
    in.masks.reserve(masks.size());
    for (const ViewIn& v : masks) in.masks.push_back(v.read());
    in.bboxes = std::move(bboxes);
    in.keypoints = std::move(keypoints);
    // An explicit seed is used as given and leaves the pipeline's stream untouched; without one,
    // exactly one seed is drawn from the stream.
    const uint64_t s = seed ? *seed : p.next_seed();
    return p.apply_with_seed(std::move(in), s, record);
}

// Seven parameters, only `image` required. Every conversion touching Python objects happens before
// the lock is released.
PyObject* pipeline_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        static const char* const names[] = {"image", "masks", "bboxes", "keypoints", "seed", "record", "extra_images"};
        static const Signature sig{"_Pipeline.apply()", names, 7, 1};
        PyObject* a[7];
        bind(sig, args, nargs, kwnames, a);
        PyObject* image = a[0];
        std::vector<Ref> masks, extra;
        // An omitted `masks` leaves the list empty; None is refused by `check_sequence` as not a
        // Sequence.
        if (a[1]) masks = arg("masks", [&] { return to_items(a[1]); });
        PyObject* bboxes = arg("bboxes", [&] { return to_f64_matrix(a[2]); });
        PyObject* keypoints = arg("keypoints", [&] { return to_f64_matrix(a[3]); });
        const std::optional<uint64_t> seed = arg("seed", [&] { return to_opt_u64(a[4]); });
        const bool record = arg("record", [&] { return to_flag(a[5]); });
        if (a[6]) extra = arg("extra_images", [&] { return to_items(a[6]); });

        // Error messages name each mask array "mask" and each extra image "image".
        const ArrIn image_in = ArrIn::extract(image, "image");
        std::vector<ArrIn> masks_in, extra_in;
        masks_in.reserve(masks.size());
        for (const Ref& m : masks) masks_in.push_back(ArrIn::extract(m.get(), "mask"));
        extra_in.reserve(extra.size());
        for (const Ref& e : extra) extra_in.push_back(ArrIn::extract(e.get(), "image"));
        std::vector<Row4> box_rows = bboxes ? rows4(bboxes, "bboxes") : std::vector<Row4>{};
        std::vector<Row4> kp_rows = keypoints ? rows4(keypoints, "keypoints") : std::vector<Row4>{};
        // Views are built while the lock is held, because reading array extents and strides
        // touches the Python objects.
        const ViewIn image_view = ViewIn::of(image_in);
        const std::vector<ViewIn> mask_views = views_of(masks_in), extra_views = views_of(extra_in);

        Ref keep = Ref::borrow(self);  // the pipeline outlives the unlocked run
        Pipeline& p = *rec(self)->pipeline;
        // The lock is released only for the lambda's run. It is taken back when `unlocked` is
        // destroyed, before any error is raised or any Python object is made.
        Result<Output> result = [&]() -> Result<Output> {
            Unlocked unlocked;
            return run_sample(p, image_view, extra_views, mask_views, std::move(box_rows), std::move(kp_rows), seed,
                              record);
        }();
        if (!result.ok()) throw_kel(result.error());
        // No `made_by` is passed here: this result was not made by a pool's workers.
        return output_tuple(std::move(result).value(), rec(self)->keypoint_columns).release();
    });
}

// ---- apply_batch ------------------------------------------------------------------------------

// `masks` / `extra_images` of a batch: a sequence of sequences. The entries
// are read here; their items only once their number is known to be right, so
// that a huge sequence in the wrong place is refused without being read.
std::optional<std::vector<Ref>> to_nested_items(PyObject* obj) {
    // Absent or None gives nullopt, which differs from an empty sequence; an empty sequence must
    // then match a batch of zero images.
    if (!obj || obj == Py_None) return std::nullopt;
    std::vector<Ref> entries = to_items(obj);
    // Each entry is only checked to be a non-str sequence; its items are read later, in
    // `per_sample_lists`.
    for (const Ref& entry : entries) check_sequence(entry.get());
    return entries;
}

// `bboxes` / `keypoints` of a batch: a sequence of None or float64 2-D arrays.
std::optional<std::vector<Ref>> to_optional_matrices(PyObject* obj) {
    // None or omitted gives nullopt, just as in `to_nested_items`.
    if (!obj || obj == Py_None) return std::nullopt;
    std::vector<Ref> entries = to_items(obj);
    for (Ref& e : entries)
        if (e.get() != Py_None) (void)to_f64_matrix(e.get());
    return entries;
}

// For example, ("masks", 3, 2) gives "masks has 3 entries but there are 2 images".
std::string count_message(const char* name, size_t entries, size_t n) {
    return std::string(name) + " has " + std::to_string(entries) + " entries but there are " + std::to_string(n) +
           " images";
}

// Absent gives `n` empty lists. A count other than `n` is a ValueError raised before any entry's
// items are read.
std::vector<std::vector<ArrIn>> per_sample_lists(const std::optional<std::vector<Ref>>& value, size_t n,
                                                 const char* name) {
    std::vector<std::vector<ArrIn>> out(n);
    if (!value) return out;
    if (value->size() != n) throw_value_error(count_message(name, value->size(), n));
    for (size_t i = 0; i < n; ++i) {
        const std::vector<Ref> items = arg(name, [&] { return to_items((*value)[i].get()); });
        out[i].reserve(items.size());
        // The parameter name ("masks" or "extra_images") names each item in its TypeError.
        for (const Ref& item : items) out[i].push_back(ArrIn::extract(item.get(), name));
    }
    return out;
}

// Absent gives `n` empty row lists; a None entry gives no rows for that sample only.
std::vector<std::vector<Row4>> per_sample_rows(const std::optional<std::vector<Ref>>& value, size_t n,
                                               const char* name) {
    std::vector<std::vector<Row4>> out(n);
    if (!value) return out;
    if (value->size() != n) throw_value_error(count_message(name, value->size(), n));
    for (size_t i = 0; i < n; ++i)
        if ((*value)[i].get() != Py_None) out[i] = rows4((*value)[i].get(), name);
    return out;
}

// The pool of a batch: a cached pool of `num_threads` workers, or the default
// pool when the count is absent or 0.
std::shared_ptr<pool::ThreadPool> batch_pool(std::optional<uint64_t> num_threads) {
    // For example, `num_threads=4` asks for the cached four-worker pool, while None or 0 use the
    // default pool. A failure to get a pool becomes a ValueError carrying the pool's message.
    auto got = (num_threads && *num_threads != 0) ? pool::cached(static_cast<size_t>(*num_threads)) : pool::default_pool();
    if (!got.ok()) throw_value_error(got.error().message);
    return std::move(got).value();
}

// Parallel per-sample lists: `apply_batch` fills each with exactly one entry per image, in image
// order.
struct BatchViews {
    std::vector<ViewIn> images;
    std::vector<std::vector<ViewIn>> masks, extra_images;
    std::vector<std::vector<Row4>> bboxes, keypoints;
};

// How often a thread waiting for a batch looks for signals (Ctrl-C).
constexpr std::chrono::milliseconds kSignalCheckInterval{50};

// After an allocation failure in a batch: the memory its samples freed waits in
// the allocator of the worker that allocated it; every worker hands it back.
void hand_back_memory(pool::ThreadPool& workers) { workers.on_each_worker([] { mem::trim(); }); }

// The part of `apply_batch` that runs without the interpreter lock. While the
// batch runs, the calling thread checks for signals; once a handler raises, no
// further sample starts, the running ones finish and no result is returned
// (the exception is kept in `signals`).
std::vector<Result<Output>> run_batch(Pipeline& p, pool::ThreadPool& workers, const BatchViews& in,
                                      std::optional<uint64_t> seed, bool record, SignalWatch& signals) {
    const size_t n = in.images.size();
    // Each sample's shapes and element types are judged on its views before
    // any copy; a refused sample gets an empty input and its refusal below.
    std::vector<std::optional<KelError>> refused(n);
    // Every sample is checked before any worker starts, so no copy is made for a refused sample.
    for (size_t i = 0; i < n; ++i)
        if (Status s = check_views(in.images[i], in.extra_images[i], in.masks[i]); !s.ok())
            refused[i] = std::move(s).error();

    // The engine calls this once per sample index. It touches only views and row vectors, never
    // Python objects; rows are copied because `in` is const.
    const std::function<Input(size_t)> batch_input = [&](size_t i) -> Input {
        Input item;
        // A refused sample still yields an input, an empty one, so the engine still runs one
        // sample per index; its result is replaced below.
        if (refused[i]) return item;
        item.image = in.images[i].read();
        for (const ViewIn& v : in.extra_images[i]) item.extra_images.push_back(v.read());
        for (const ViewIn& v : in.masks[i]) item.masks.push_back(v.read());
        item.bboxes = in.bboxes[i];
        item.keypoints = in.keypoints[i];
        return item;
    };
    std::vector<Result<Output>> results;
    // Shared with the engine's batch run: set on the calling thread when a signal handler raises,
    // read by the engine to stop starting samples.
    std::atomic<bool> interrupted{false};
    const std::function<void()> check_signals = [&] {
        if (signals.check()) interrupted.store(true, std::memory_order_relaxed);
    };
    try {
        workers.run_inside(
            [&] {
                par::ScopedExecutor use(&workers);
                results = p.apply_batch_with(n, seed, record, batch_input, &interrupted);
            },
            check_signals, kSignalCheckInterval);
    } catch (const std::bad_alloc&) {
        hand_back_memory(workers);
        throw;
    }
    // An interrupted batch returns no results at all; `apply_batch` raises the kept exception
    // before reading them.
    if (interrupted.load()) return {};
    // Any count other than one result per sample stops the call as a broken invariant (`stop`).
    if (results.size() != n) stop("kelvo: the batch returned " + std::to_string(results.size()) + " results for " +
                                  std::to_string(n) + " samples");
    // A refused sample's result is its refusal, overwriting whatever the engine returned for the
    // empty input.
    for (size_t i = 0; i < n; ++i)
        if (refused[i]) results[i] = Result<Output>(std::move(*refused[i]));
    return results;
}

// Eight parameters, only `images` required. All conversion and checking is done with the lock
// held, before the pool is picked.
PyObject* pipeline_apply_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return bridge([&]() -> PyObject* {
        static const char* const params[] = {"images", "masks",       "bboxes", "keypoints",
                                             "seed",   "num_threads", "record", "extra_images"};
        static const Signature sig{"_Pipeline.apply_batch()", params, 8, 1};
        PyObject* a[8];
        bind(sig, args, nargs, kwnames, a);
        const std::vector<Ref> images = arg("images", [&] { return to_items(a[0]); });
        const auto masks = arg("masks", [&] { return to_nested_items(a[1]); });
        const auto bboxes = arg("bboxes", [&] { return to_optional_matrices(a[2]); });
        const auto keypoints = arg("keypoints", [&] { return to_optional_matrices(a[3]); });
        const std::optional<uint64_t> seed = arg("seed", [&] { return to_opt_u64(a[4]); });
        const std::optional<uint64_t> num_threads = arg("num_threads", [&] { return to_opt_u64(a[5]); });
        const bool record = arg("record", [&] { return to_flag(a[6]); });
        const auto extra = arg("extra_images", [&] { return to_nested_items(a[7]); });

        std::vector<ArrIn> images_in;
        images_in.reserve(images.size());
        // The batch size `n` is the number of images read, and every other per-sample argument
        // must match it.
        for (const Ref& item : images) images_in.push_back(ArrIn::extract(item.get(), "image"));
        const size_t n = images_in.size();
        const auto masks_in = per_sample_lists(masks, n, "masks");
        const auto extra_in = per_sample_lists(extra, n, "extra_images");

        BatchViews in;
        in.bboxes = per_sample_rows(bboxes, n, "bboxes");
        in.keypoints = per_sample_rows(keypoints, n, "keypoints");
        in.images = views_of(images_in);
        for (size_t i = 0; i < n; ++i) {
            in.masks.push_back(views_of(masks_in[i]));
            in.extra_images.push_back(views_of(extra_in[i]));
        }
        // The `shared_ptr` keeps the pool alive through the run and through the result tuples that
        // refer to its hand-over counts.
        const std::shared_ptr<pool::ThreadPool> workers = batch_pool(num_threads);

        Ref keep = Ref::borrow(self);
        Pipeline& p = *rec(self)->pipeline;
        std::vector<Result<Output>> results;
        // Created with the lock held; it keeps any exception a signal handler raises during the
        // unlocked run until `rethrow_if_raised`.
        SignalWatch signals;
        {
            Unlocked unlocked;
            results = run_batch(p, *workers, in, seed, record, signals);
        }
        // A signal handler's exception, such as KeyboardInterrupt, takes precedence over any
        // sample error.
        signals.rethrow_if_raised();
        // The first failing sample raises a ValueError, for example "sample 2: …", and no list is
        // returned, so a batch yields either all results or none.
        for (size_t i = 0; i < n; ++i)
            if (!results[i].ok()) throw_value_error("sample " + std::to_string(i) + ": " + results[i].error().display());
        // `PyList_SetItem` takes over each tuple's reference into the list's fresh, empty slots.
        Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(n)));
        const size_t columns = rec(self)->keypoint_columns;
        for (size_t i = 0; i < n; ++i)
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                           output_tuple(std::move(results[i]).value(), columns, &workers->hand_over()).release());
        return list.release();
    });
}

// ---- _validate_transform ---------------------------------------------------------------------

PyObject* validate_transform(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Raises instead of reporting through an out-parameter: reading errors and validation errors
    // both become ValueError, the reading ones with a fixed prefix.
    return bridge([&]() -> PyObject* {
        static const char* const names[] = {"spec_json"};
        static const Signature sig{"_validate_transform()", names, 1, 1};
        PyObject* a[1];
        bind(sig, args, nargs, kwnames, a);
        const std::string_view text = arg("spec_json", [&] { return to_text(a[0]); });
        // One transform alone (only whitespace may follow it), validated as a root.
        auto read = json::read_lone_transform(text);
        if (!read.ok()) {
            const std::string reader_error = read.error().display();
            // A reader failure without text is treated as a broken invariant, never shown as an
            // empty ValueError message.
            if (reader_error.empty()) stop("kelvo: a reader error without a message");
            throw_value_error("invalid transform parameters: " + reader_error);
        }
        const Status valid = read.value().validate_at(0);
        if (!valid.ok()) throw_kel(valid.error());
        Py_RETURN_NONE;
    });
}

// ---- the class ---------------------------------------------------------------------------------

template <class F>
PyCFunction as_cfunction(F f) {
    // Passing through a generic function pointer lets one helper cast every signature; the method
    // flags tell the interpreter the real calling convention.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// The null entry ends the table. The FASTCALL|KEYWORDS methods get a vector of arguments plus
// keyword names, the form handled by the vector overload of `bind`.
PyMethodDef g_methods[] = {
    {"set_seed", as_cfunction(&pipeline_set_seed), METH_FASTCALL | METH_KEYWORDS,
     "set_seed($self, seed=None)\n--\n\nReset the random stream (`None` = reseed from entropy)."},
    {"next_seed", as_cfunction(&pipeline_next_seed), METH_NOARGS, "next_seed($self)\n--\n\n"},
    {"to_json", as_cfunction(&pipeline_to_json), METH_NOARGS, "to_json($self)\n--\n\n"},
    {"apply", as_cfunction(&pipeline_apply), METH_FASTCALL | METH_KEYWORDS,
     "apply($self, image, masks=..., bboxes=None, keypoints=None, seed=None, record=False, extra_images=...)\n"
     "--\n\n"
     "Augment one sample. The interpreter lock is released while the engine runs.\n"
     "Returns (image, masks, bboxes, bbox_ids, keypoints, keypoint_ids, applied_json, seed, extra_images)."},
    {"apply_batch", as_cfunction(&pipeline_apply_batch), METH_FASTCALL | METH_KEYWORDS,
     "apply_batch($self, images, masks=None, bboxes=None, keypoints=None, seed=None, num_threads=None, "
     "record=False, extra_images=None)\n"
     "--\n\n"
     "Augment a batch in parallel with the interpreter lock released. Sample i uses a seed\n"
     "derived from (seed, i), so the results do not depend on `num_threads`."},
    {nullptr, nullptr, 0, nullptr},
};

// The zero entry ends the slot list; the text in `Py_tp_doc` becomes the class docstring and its
// signature.
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&pipeline_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&pipeline_dealloc)},
    {Py_tp_methods, g_methods},
    {Py_tp_doc, const_cast<char*>("_Pipeline(spec_json, seed=None)\n--\n\nLow-level pipeline. Use `kelvo.Compose` instead.")},
    {0, nullptr},
};

// Basic size `sizeof(PyPipeline)`, item size 0: instances have a fixed size.
PyType_Spec g_spec = {
    "kelvo._kelvo._Pipeline",
    sizeof(PyPipeline),
    0,
    // No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    g_slots,
};

PyObject* g_type = nullptr;  // created once, kept for the rest of the process

// Installed as a module-level function with no `self` object, so `validate_transform` ignores its
// first argument.
PyMethodDef g_validate_def = {
    "_validate_transform", as_cfunction(&validate_transform), METH_FASTCALL | METH_KEYWORDS,
    "_validate_transform(spec_json)\n--\n\n"
    "Validate one transform's spec (JSON, as built by the Python classes). Raises `ValueError`\n"
    "naming the transform and the offending parameter. Called by every transform constructor, so\n"
    "invalid parameters fail where the transform is created."};

}  // namespace

// If creation fails, `g_type` stays nullptr and the next call tries again. Each success returns a
// new reference, while `g_type` keeps its own.
PyObject* pipeline_type() {
    if (!g_type) {
        g_type = PyType_FromSpec(&g_spec);
        if (!g_type) return nullptr;
    }
    Py_INCREF(g_type);
    return g_type;
}

// The definition is static and lasts for the process, as a function object made from it requires.
PyMethodDef* validate_transform_def() { return &g_validate_def; }

}  // namespace kelvo::py
