/*
 * Builds a Pipeline from a JSON description or a parsed spec, checking everything before seeding,
 * and runs samples through it. One sample goes through shape and dtype checks and target
 * conversion into a Sample, then the root Compose with a generator seeded for that sample, then
 * conversion back with the new image size and a copy of the pixels into engine-owned buffers.
 * Unseeded calls take their seeds from a mutex-guarded stream, which reseeds from entropy once a
 * fork is seen through pool::fork_generation. A batch draws one base seed and derives each item's
 * seed from it and the item's index. It runs the items through par::for_each, using the default
 * pool when no executor is current, and each result goes into its own slot.
 */
#include "engine/pipeline.h"

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "sample/buffer.h"
#include "engine/parallel.h"
#include "engine/pool.h"
#include "json/document.h"
#include "sample/targets.h"

namespace kelvo {

// The result depends only on base and index, so a seeded batch gives each item the same seed
// whatever thread runs it and however many threads there are.
uint64_t derive_sample_seed(uint64_t base, uint64_t index) {
    uint64_t z = (base ^ 0xa0761d6478bd642fULL) + kGolden;
    z = splitmix_mix(z);
    z = (z ^ (index * 0xe7037ed1a0b428dbULL)) + kGolden;
    return splitmix_mix(z);
}

// ---- construction ------------------------------------------------------------

Result<std::unique_ptr<Pipeline>> Pipeline::from_json(std::string_view text, std::optional<uint64_t> seed) {
    // A reading error returns here, so create only ever sees a parsed spec.
    KEL_ASSIGN(PipelineSpec spec, read_pipeline_spec_param(text));
    return create(std::move(spec), seed);
}

Result<std::unique_ptr<Pipeline>> Pipeline::create(PipelineSpec spec, std::optional<uint64_t> seed) {
    // The spec is moved into the Pipeline afterwards, so to_json writes the description, not this
    // root.
    Transform root{transforms::Compose{spec.transforms, spec.p}};
    KEL_TRY(root.validate_at(0));
    if (spec.bbox_params) KEL_TRY(targets::validate_bbox_params(*spec.bbox_params));
    // Validation first: a failed build never touches the OS random source.
    return std::unique_ptr<Pipeline>(new Pipeline(std::move(spec), std::move(root), SeedStream::make(seed)));
}

std::string Pipeline::to_json() const { return json::pipeline_spec_to_json(spec_); }

// ---- seeds -----------------------------------------------------------------------

Pipeline::SeedStream Pipeline::SeedStream::make(std::optional<uint64_t> seed) {
    // With an explicit seed the generation stays 0 and is never read, because next_seed checks it
    // only for entropy streams.
    if (seed) return {Rng::seed_from_u64(*seed), false, 0};
    // The generation is read first: a fork between the two steps then reseeds
    // once more in the child rather than not at all.
    const uint64_t generation = pool::fork_generation();
    return {Rng::from_entropy(), true, generation};
}

void Pipeline::set_seed(std::optional<uint64_t> seed) {
    // The new stream is built before the lock is taken, so reading entropy never holds up draws on
    // other threads.
    const SeedStream fresh = SeedStream::make(seed);
    std::lock_guard<std::mutex> lock(mu_);
    seeds_ = fresh;
}

uint64_t Pipeline::next_seed() {
    std::lock_guard<std::mutex> lock(mu_);
    // For example, a stream seeded from entropy at generation 0 is drawn in a child after one
    // fork. The generation is then 1, so the stream reseeds and records 1, and later draws in that
    // child go on from the new stream.
    if (seeds_.from_entropy) {
        const uint64_t generation = pool::fork_generation();
        if (generation != seeds_.fork_generation) {
            seeds_.rng = Rng::from_entropy();
            seeds_.fork_generation = generation;
        }
    }
    return seeds_.rng.next_u64();
}

// ---- one sample ----------------------------------------------------------------------

namespace {

// For example, ("mask", 2, a 10×20 shape, 32, 32) gives "mask 2 has shape (10, 20) but the image
// is (32, 32)".
std::string shape_mismatch(const char* what, size_t i, const InputShape& a, size_t H, size_t W) {
    return std::string(what) + " " + std::to_string(i) + " has shape (" + std::to_string(a.h) + ", " +
           std::to_string(a.w) + ") but the image is (" + std::to_string(H) + ", " + std::to_string(W) + ")";
}

bool u8_or_f32(const InputShape& a) { return a.tag == DType::U8 || a.tag == DType::F32; }

// The checks an extra image or a mask takes against the image: shape, then
// channels, then the element limit.
Status check_companion(const char* what, const char* subject, size_t i, const InputShape& a, size_t H, size_t W) {
    // The shape is checked first, so a mismatched array reports its shape even when it also has no
    // channels.
    if (a.h != H || a.w != W) return error::input(shape_mismatch(what, i, a, H, W));
    if (a.c == 0) return error::input(std::string(what) + " " + std::to_string(i) + " has no channels");
    return check_size(subject, H, W, a.c);
}

InputShape shape_of(const Buf& b) { return InputShape{b.tag(), b.h(), b.w(), b.c()}; }

}  // namespace

Status check_input_shapes(const InputShape& image, std::span<const InputShape> extra_images,
                          std::span<const InputShape> masks) {
    const size_t H = image.h, W = image.w, C = image.c;
    // Empty extents are rejected before the size limit and dtype checks.
    if (H == 0 || W == 0 || C == 0)
        return error::input("image must be non-empty, got shape (" + std::to_string(H) + ", " + std::to_string(W) +
                            ", " + std::to_string(C) + ")");
    KEL_TRY(check_size("the input image", H, W, C));
    if (!u8_or_f32(image))
        return error::input(std::string("image dtype must be uint8 or float32, got ") + dtype_name(image.tag));
    for (size_t i = 0; i < extra_images.size(); ++i) {
        const InputShape& a = extra_images[i];
        KEL_TRY(check_companion("additional image", "an additional image", i, a, H, W));
        if (!u8_or_f32(a))
            return error::input("additional image " + std::to_string(i) + " dtype must be uint8 or float32, got " +
                                dtype_name(a.tag));
    }
    // Masks get no dtype check, unlike additional images.
    for (size_t i = 0; i < masks.size(); ++i) KEL_TRY(check_companion("mask", "a mask", i, masks[i], H, W));
    return {};
}

Result<Output> Pipeline::apply_with_seed(Input in, uint64_t seed, bool record) const {
    // Only shapes are read here, so bad input returns before any buffer is converted or moved.
    KEL_TRY(check_input_shapes(shape_of(in.image), input_shapes(in.extra_images, shape_of),
                               input_shapes(in.masks, shape_of)));
    const size_t H = in.image.h(), W = in.image.w();

    Sample s;
    // Boxes without bbox_params are an error, but bbox_params without boxes is fine. Boxes are
    // read against the input's H and W, before any transform changes them.
    if (!in.bboxes.empty()) {
        if (!spec_.bbox_params) return error::input("bboxes were passed but the pipeline has no bbox_params");
        KEL_ASSIGN(s.bboxes, targets::boxes_in(in.bboxes, *spec_.bbox_params, H, W));
    }
    if (!in.keypoints.empty()) {
        if (!spec_.keypoint_params)
            return error::input("keypoints were passed but the pipeline has no keypoint_params");
        KEL_ASSIGN(s.keypoints, targets::keypoints_in(in.keypoints, *spec_.keypoint_params));
    }
    s.image = std::move(in.image).into_standard();
    s.extra_images.reserve(in.extra_images.size());
    for (Buf& b : in.extra_images) s.extra_images.push_back(std::move(b).into_standard());
    s.masks.reserve(in.masks.size());
    for (Buf& b : in.masks) s.masks.push_back(std::move(b).into_standard());
    // The applied record is engaged only when asked for; otherwise out.applied stays empty.
    if (record) s.applied.emplace();

    // Without keypoint settings no keypoints can be present; true then.
    s.drop_outside = spec_.keypoint_params ? spec_.keypoint_params->remove_invisible : true;
    // A fresh generator is made on every call, and the method is const and leaves the seed stream
    // alone, so batch items can run it at the same time.
    Rng rng = Rng::seed_from_u64(seed);
    KEL_TRY(root_.run(s, rng));

    // Transforms may resize the image, so targets are converted back with the output size, not the
    // input size.
    const size_t H2 = s.image.h(), W2 = s.image.w();
    Output out;
    // This runs whenever bbox_params is set, even for a sample passed without boxes.
    if (spec_.bbox_params) std::tie(out.bboxes, out.bbox_ids) = targets::boxes_out(s.bboxes, *spec_.bbox_params, H2, W2);
    if (spec_.keypoint_params)
        std::tie(out.keypoints, out.keypoint_ids) = targets::keypoints_out(s.keypoints, *spec_.keypoint_params, H2, W2);
    // The pixels leave in standard layout and in the engine's own memory: a
    // pending view is gathered now, and a buffer that still reads the
    // caller's memory (nothing moved it) is copied, so that no output shares
    // memory with an input.
    out.image = std::move(s.image).into_owned();
    out.extra_images.reserve(s.extra_images.size());
    for (Buf& b : s.extra_images) out.extra_images.push_back(std::move(b).into_owned());
    out.masks.reserve(s.masks.size());
    for (Buf& b : s.masks) out.masks.push_back(std::move(b).into_owned());
    out.applied = std::move(s.applied);
    out.seed = seed;
    return out;
}

// ---- batches ----------------------------------------------------------------------------

std::vector<Result<Output>> Pipeline::apply_batch_with(size_t n, std::optional<uint64_t> seed, bool record,
                                                       const std::function<Input(size_t)>& build,
                                                       const std::atomic<bool>* interrupted) {
    // Drawing even when n is 0 makes every unseeded call advance the stream by exactly one draw.
    const uint64_t base = seed ? *seed : next_seed();  // drawn also when n is 0
    // The items run on the pool the call runs in; outside any, on the
    // process-wide default pool (serially should it not start).
    std::shared_ptr<pool::ThreadPool> default_pool;
    std::optional<par::ScopedExecutor> scope;
    // With n of 0 or 1, or when an executor is already current, no pool is taken. If the default
    // pool fails to start, scope stays empty and the items run serially.
    if (n > 1 && !par::current()) {
        auto d = pool::default_pool();
        if (d.ok()) {
            // default_pool is declared before scope, so scope is destroyed first: the previous
            // executor is restored before this reference to the pool is dropped.
            default_pool = std::move(d).value();
            scope.emplace(default_pool.get());
        }
    }
    // Result has no empty state: each slot is filled by its own item.
    std::vector<std::optional<Result<Output>>> slots(n);
    par::for_each(n, [&](size_t i) {
        // The flag is read once, at the start of each item, so an item already running is never
        // cut short.
        if (interrupted && interrupted->load(std::memory_order_relaxed)) {
            slots[i].emplace(KelError::input("the batch was interrupted before sample " + std::to_string(i)));
            return;
        }
        try {
            Input in = build(i);
            slots[i].emplace(apply_with_seed(std::move(in), derive_sample_seed(base, i), record));
        } catch (const std::bad_alloc& e) {
            throw OutOfMemory::in_sample(e, i);
        }
    });
    std::vector<Result<Output>> results;
    results.reserve(n);
    for (auto& slot : slots) {
        // Every item either fills its slot or throws, and a throw never reaches this loop, so an
        // empty slot means a broken invariant.
        if (!slot) stop("kelvo: batch item left without a result");
        results.push_back(std::move(*slot));
    }
    return results;
}

}  // namespace kelvo
