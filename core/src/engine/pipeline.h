// A built pipeline: its description, the root Compose built from it, and the
// seed stream for samples that come without a seed; the road of one sample
// and of a seeded batch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/array.h"
#include "base/error.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/pipeline_spec.h"
#include "transforms/tree.h"

namespace kelvo {

// The seed of batch item `index`: two SplitMix64 finalisers over the base seed
// and the index, independent of the thread that runs the item.
uint64_t derive_sample_seed(uint64_t base, uint64_t index);

// The element type and extents of one input array.
struct InputShape {
    DType tag = DType::U8;
    size_t h = 0, w = 0, c = 0;
};

// The checks of a sample that need only shapes and element types, in this
// order: the image non-empty, within the size limits, of u8 or f32; then each
// additional image (its height and width those of the image, at least one
// channel, the size limits, u8 or f32) and each mask (the same but of any
// element type). The first failure is returned as an input error. The
// pipeline makes them on every sample; the binding makes them on the caller's
// arrays before it copies any.
Status check_input_shapes(const InputShape& image, std::span<const InputShape> extra_images,
                          std::span<const InputShape> masks);

// The shapes of `arrays`, `shape_of(a)` giving each one's.
template <class A, class F>
std::vector<InputShape> input_shapes(const std::vector<A>& arrays, F&& shape_of) {
    std::vector<InputShape> out;
    out.reserve(arrays.size());
    for (const A& a : arrays) out.push_back(shape_of(a));
    return out;
}

class Pipeline {
public:
    // Reads the description; a reading error becomes the parameter error
    // "bad pipeline spec: {reader message at line L column C}".
    static Result<std::unique_ptr<Pipeline>> from_json(std::string_view text, std::optional<uint64_t> seed);
    // Builds the root Compose over a copy of the transforms with the
    // description's p, validates the tree and the box settings, then seeds the
    // generator (from entropy without a seed).
    static Result<std::unique_ptr<Pipeline>> create(PipelineSpec spec, std::optional<uint64_t> seed);

    // The description (not the root) as compact JSON.
    std::string to_json() const;

    // Replaces the seed stream; one draw from it. A stream seeded from entropy
    // belongs to the process that seeded it: in a process forked after that
    // seeding, the first draw seeds it from entropy again, so that forked
    // workers do not repeat each other's (and their parent's) draws. A stream
    // from an explicit seed goes on unchanged in a child.
    void set_seed(std::optional<uint64_t> seed);
    uint64_t next_seed();

    // One sample: input checks in a fixed order, the tree run with a generator
    // seeded from `seed`, boxes and keypoints converted back.
    Result<Output> apply_with_seed(Input in, uint64_t seed, bool record) const;

    // n samples on the current parallel executor, item i with
    // derive_sample_seed(base, i); base is `seed` or one next_seed(). Every
    // item runs; each failure stays in its own slot. Once `*interrupted` is
    // set, items not yet started do not run (their slots hold an input error);
    // those running finish. An allocation failure in item i is rethrown after
    // the join as OutOfMemory naming sample i.
    std::vector<Result<Output>> apply_batch_with(size_t n, std::optional<uint64_t> seed, bool record,
                                                 const std::function<Input(size_t)>& build,
                                                 const std::atomic<bool>* interrupted = nullptr);

    const PipelineSpec& spec() const { return spec_; }
    const Transform& root() const { return root_; }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

private:
    // The seed stream and where it came from.
    struct SeedStream {
        Rng rng;
        bool from_entropy;
        uint64_t fork_generation;  // pool::fork_generation() when seeded from entropy
        static SeedStream make(std::optional<uint64_t> seed);
    };

    Pipeline(PipelineSpec spec, Transform root, SeedStream seeds)
        : spec_(std::move(spec)), root_(std::move(root)), seeds_(seeds) {}

    PipelineSpec spec_;
    Transform root_;  // a Compose; only read after construction
    std::mutex mu_;   // guards seeds_
    SeedStream seeds_;
};

}  // namespace kelvo
