// The data of one call: the caller's input, the working sample the transforms
// change in place, and the output.
#pragma once

#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sample/buffer.h"
#include "sample/value.h"
#include "sample/targets.h"

namespace kelvo {

using Row4 = std::array<double, 4>;

// One record of an applied transform: {"name": ..., "params": ...}.
struct Applied {
    std::string name;
    json::Value params;
};

struct Input {
    Buf image;
    std::vector<Buf> extra_images;
    std::vector<Buf> masks;
    std::vector<Row4> bboxes;     // missing columns are 0
    std::vector<Row4> keypoints;  // likewise
};

struct Sample {
    Buf image;
    std::vector<Buf> extra_images;
    std::vector<Buf> masks;
    std::vector<BBox> bboxes;
    std::vector<Keypoint> keypoints;
    std::optional<std::vector<Applied>> applied;  // present exactly when the call records
    // Whether a geometric step drops the keypoints it moves outside the image
    // (and CoarseDropout's `auto` keypoint handling removes those in holes).
    // Set once per call from the pipeline's keypoint settings, before the
    // tree runs; the transforms only read it.
    bool drop_outside = true;

    // Append the record `make()` returns when the sample records. Without
    // recording `make` is never called, so a call that does not record builds
    // no record at all; `make` therefore only reads values already drawn and
    // computed, never draws or changes anything itself.
    template <std::invocable Make>
    void record(std::string_view name, Make&& make) {
        if (applied) applied->push_back(Applied{std::string(name), json::Value(make())});
    }
    // Run `op(Buf&) -> Status` on the image, then each extra image in order;
    // the first failure is returned (buffers already changed stay changed).
    template <class Op>
    Status for_each_image(Op&& op) {
        KEL_TRY(op(image));
        for (Buf& b : extra_images) KEL_TRY(op(b));
        return {};
    }
};

struct Output {
    Buf image;
    std::vector<Buf> extra_images;
    std::vector<Buf> masks;
    std::vector<Row4> bboxes;
    std::vector<uint64_t> bbox_ids;
    std::vector<Row4> keypoints;
    std::vector<uint64_t> keypoint_ids;
    std::optional<std::vector<Applied>> applied;
    uint64_t seed = 0;
};

}  // namespace kelvo
