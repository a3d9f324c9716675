// The pipeline: construction and validation, the seed stream, the road of one
// sample with its input checks in their fixed order, and seeded batches.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "sample/buffer.h"
#include "array_fixtures.h"
#include "engine/parallel.h"
#include "engine/pipeline.h"
#include "engine/pool.h"
#include "base/rng.h"
#include "transforms/tree.h"

using namespace kelvo;
namespace tr = kelvo::transforms;

namespace {

using kelvo::test::elements;

// The buffer holds h*w*c elements, all equal to v, which defaults to a value-initialized T (zero
// for the numeric types).
template <class T>
Buf make(size_t h, size_t w, size_t c, T v = T{}) {
    return Buf(buffer::from_vec<T>(h, w, c, PixelVec<T>::filled(h * w * c, v)));
}

// A buffer that only carries its shape (no pixels), for the size checks that
// refuse it before anything reads it.
template <class T>
Buf shape_only(size_t h, size_t w, size_t c) {
    // Only h, w and c are set, so the shape can claim far more elements than could be allocated,
    // such as 46341x46341.
    Array<T> a;
    a.h = h;
    a.w = w;
    a.c = c;
    return Buf(std::move(a));
}

// The fold expression pushes the arguments left to right, so element i of the vector is argument
// i, which is the index the error messages name.
template <class... B>
std::vector<Buf> bufs(B&&... b) {
    std::vector<Buf> v;
    (v.push_back(std::forward<B>(b)), ...);
    return v;
}

Input image_only(Buf img) {
    Input in;
    in.image = std::move(img);
    return in;
}

// A creation error is recorded as a non-fatal failure with its text, and nullptr is returned.
// Callers check the pointer with ASSERT_TRUE where it matters. The default seed 0 makes every test
// deterministic.
std::unique_ptr<Pipeline> build(std::vector<Transform> ts, double p = 1.0, std::optional<BboxParams> bp = {},
                                std::optional<KeypointParams> kp = {}, uint64_t seed = 0) {
    PipelineSpec spec;
    spec.transforms = std::move(ts);
    spec.p = p;
    spec.bbox_params = bp;
    spec.keypoint_params = kp;
    auto r = Pipeline::create(std::move(spec), seed);
    if (!r.ok()) ADD_FAILURE() << r.error().display();
    return r.ok() ? std::move(r).value() : nullptr;
}

// Equal low and high bounds make both the number of holes and the square hole side fixed, so the
// result does not depend on the seed, only on p.
Transform dropout(uint64_t holes, double side, double p = 1.0) {
    tr::CoarseDropout d;
    d.num_holes_range = {holes, holes};
    d.hole_height_range = {side, side};
    d.hole_width_range = {side, side};
    d.p = p;
    return Transform{d};
}

// Compares everything an output carries (buffers byte by byte).
void expect_same(const Output& a, const Output& b) {
    // Buffers must match in element tag and shape before their raw bytes are compared. A failing
    // ASSERT only returns from this lambda, not from expect_same. Because the tags match,
    // y.get<T>() names the same type as x. The empty check keeps memcmp away from the data
    // pointers of empty slices.
    auto same_buf = [](const Buf& x, const Buf& y) {
        ASSERT_EQ(x.tag(), y.tag());
        ASSERT_EQ(x.h(), y.h());
        ASSERT_EQ(x.w(), y.w());
        ASSERT_EQ(x.c(), y.c());
        x.visit([&]<class T>(const Array<T>& ax) {
            const auto sx = buffer::as_std_slice(ax), sy = buffer::as_std_slice(*y.get<T>());
            EXPECT_TRUE(sx.empty() || std::memcmp(sx.data(), sy.data(), sx.size_bytes()) == 0);
        });
    };
    same_buf(a.image, b.image);
    ASSERT_EQ(a.extra_images.size(), b.extra_images.size());
    for (size_t i = 0; i < a.extra_images.size(); ++i) same_buf(a.extra_images[i], b.extra_images[i]);
    ASSERT_EQ(a.masks.size(), b.masks.size());
    for (size_t i = 0; i < a.masks.size(); ++i) same_buf(a.masks[i], b.masks[i]);
    EXPECT_EQ(a.bboxes, b.bboxes);
    EXPECT_EQ(a.bbox_ids, b.bbox_ids);
    EXPECT_EQ(a.keypoints, b.keypoints);
    EXPECT_EQ(a.keypoint_ids, b.keypoint_ids);
    // The applied records must be present or absent together, and when present they are compared
    // entry by entry on name and params.
    ASSERT_EQ(a.applied.has_value(), b.applied.has_value());
    if (a.applied) {
        ASSERT_EQ(a.applied->size(), b.applied->size());
        for (size_t i = 0; i < a.applied->size(); ++i) {
            EXPECT_EQ((*a.applied)[i].name, (*b.applied)[i].name);
            EXPECT_EQ((*a.applied)[i].params, (*b.applied)[i].params);
        }
    }
    EXPECT_EQ(a.seed, b.seed);
}

}  // namespace

// ---- construction and seeds ----------------------------------------------------------

TEST(PipelineBuild, RootIsComposeWithTheSpecP) {
    // The root built by create is a Compose that wraps the spec's transforms unchanged and takes
    // the spec's p as its own p.
    auto p = build({dropout(1, 2)}, 0.25);
    ASSERT_TRUE(p);
    const auto* root = std::get_if<tr::Compose>(&p->root().v);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->p, 0.25);
    EXPECT_EQ(root->transforms, p->spec().transforms);
}

// Each case's error is compared whole, so create must return the validator's KelError as it is,
// with no prefix or wrapping.
TEST(PipelineBuild, ValidationErrorsComeBackUnchanged) {
    struct Case {
        const char* why;
        PipelineSpec spec;
        KelError expect;
    };
    // These are three independent faults: p above 1, a child Normalize with std 0, and a box
    // min_visibility of 2.0.
    PipelineSpec bad_p;
    bad_p.p = 1.5;
    PipelineSpec bad_child;
    bad_child.transforms.push_back(Transform{tr::Normalize{.std = {0.0}}});
    PipelineSpec bad_boxes;
    bad_boxes.bbox_params = BboxParams{};
    bad_boxes.bbox_params->min_visibility = 2.0;
    Case cases[] = {
        {"the root carries the spec's p", bad_p, KelError::param("Compose.p must be in [0, 1], got 1.5")},
        {"a child's message", bad_child, KelError::param("Normalize: std and max_pixel_value must be non-zero")},
    };
    for (Case& k : cases) {
        auto r = Pipeline::create(k.spec, 1);
        ASSERT_FALSE(r.ok()) << k.why;
        EXPECT_EQ(r.error(), k.expect) << k.why;
    }
    // Box settings are validated too (their message is the box helper's).
    auto r = Pipeline::create(bad_boxes, 1);
    // Only the kind is checked, because the text comes from the box helper rather than from the
    // pipeline.
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KelError::Kind::InvalidParameter);
}

TEST(PipelineSeeds, NextSeedFollowsTheSeedStream) {
    // Two pipelines with seed 7 both reproduce Rng::seed_from_u64(7), so next_seed is just the
    // next next_u64 draw of that generator.
    auto p = build({}, 1.0, {}, {}, 7);
    auto q = build({}, 1.0, {}, {}, 7);
    Rng ref = Rng::seed_from_u64(7);
    for (int i = 0; i < 5; ++i) {
        const uint64_t s = ref.next_u64();
        EXPECT_EQ(p->next_seed(), s);
        EXPECT_EQ(q->next_seed(), s);
    }
    // set_seed restarts the stream exactly as a fresh pipeline with that seed would start.
    p->set_seed(123);
    Rng ref2 = Rng::seed_from_u64(123);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p->next_seed(), ref2.next_u64());
    // Without a seed: entropy; two pipelines practically never agree.
    p->set_seed(std::nullopt);
    // Each pipeline now draws from its own entropy-seeded stream, so equal first draws would mean
    // the seeding is shared.
    q->set_seed(std::nullopt);
    EXPECT_NE(p->next_seed(), q->next_seed());
}

// Runs `draws` in a forked child and returns the values it produced there
// (empty if the child failed or sent nothing).
std::vector<uint64_t> in_child(const std::function<std::vector<uint64_t>()>& draws) {
    // The child runs draws and writes the raw uint64 values into the pipe, and it exits with 0
    // only when the whole write succeeds. _exit skips the child's exit handlers and the test
    // framework's teardown, so the child reports nothing twice. The parent reads 8-byte chunks
    // until EOF.
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);  // nothing buffered for a child to write out again
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        alarm(60);  // a hang ends the child with SIGALRM instead of hanging the suite
        close(fds[0]);
        const std::vector<uint64_t> v = draws();
        const size_t bytes = v.size() * sizeof(uint64_t);
        _exit(write(fds[1], v.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 1);
    }
    // The parent must close its own write end, or read would never see EOF after the child exits.
    close(fds[1]);
    std::vector<uint64_t> out;
    uint64_t x = 0;
    while (read(fds[0], &x, sizeof x) == static_cast<ssize_t>(sizeof x)) out.push_back(x);
    close(fds[0]);
    int status = 0;
    // The result counts only when waitpid reaped this child and the child exited normally with 0.
    // A SIGALRM kill fails WIFEXITED, and the empty vector then makes the callers' size checks
    // fail.
    const bool clean = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(clean) << "child status " << status;
    return clean ? out : std::vector<uint64_t>{};
}

// A stream seeded from entropy is seeded again in a forked child; one from an
// explicit seed goes on there as in the parent.
TEST(PipelineSeeds, ForkedChildrenReseedOnlyEntropyStreams) {
#if defined(__SANITIZE_ADDRESS__)
    // As for the pool's fork test: the address sanitizer can hang a child forked
    // from a process with running threads. The plain build runs this test.
    GTEST_SKIP() << "fork with running threads is not reliable under the address sanitizer";
#endif
    // Passing std::nullopt as the seed makes create seed the stream from entropy.
    auto entropy = [] {
        auto r = Pipeline::create(PipelineSpec{}, std::nullopt);
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    };
    // Entropy: two children and the parent all draw different values.
    {
        auto p = entropy();
        // Each child works on its own forked copy of p's memory, so its draws do not advance the
        // parent's stream.
        const auto a = in_child([&] { return std::vector<uint64_t>{p->next_seed(), p->next_seed()}; });
        const auto b = in_child([&] { return std::vector<uint64_t>{p->next_seed(), p->next_seed()}; });
        ASSERT_EQ(a.size(), 2u);
        ASSERT_EQ(b.size(), 2u);
        const uint64_t parent = p->next_seed();
        EXPECT_NE(a[0], b[0]);
        EXPECT_NE(a[0], parent);
        EXPECT_NE(b[0], parent);
        // The child reseeds once, not on every draw, so its two successive draws still differ.
        EXPECT_NE(a[0], a[1]) << "the child's stream goes on after its reseeding";
    }
    // An explicit seed: each child continues the parent's stream.
    {
        // With seed 11 the first parent draw is ref's first value, and copying ref into Rng(ref)
        // yields the second value without advancing ref itself.
        auto p = build({}, 1.0, {}, {}, 11);
        Rng ref = Rng::seed_from_u64(11);
        EXPECT_EQ(p->next_seed(), ref.next_u64());
        const uint64_t expected = Rng(ref).next_u64();
        // Both children must produce that same second value, because an explicit-seed stream is
        // not reseeded after fork.
        EXPECT_EQ(in_child([&] { return std::vector<uint64_t>{p->next_seed()}; }), std::vector<uint64_t>{expected});
        EXPECT_EQ(in_child([&] { return std::vector<uint64_t>{p->next_seed()}; }), std::vector<uint64_t>{expected});
        // The parent's next draw is still the second value, which confirms that the children's
        // draws never touched the parent's state.
        EXPECT_EQ(p->next_seed(), expected);
        // set_seed without a seed makes it an entropy stream again.
        p->set_seed(std::nullopt);
        // After set_seed(std::nullopt), each child reseeds on its own, so two children no longer
        // agree.
        const auto c = in_child([&] { return std::vector<uint64_t>{p->next_seed()}; });
        const auto d = in_child([&] { return std::vector<uint64_t>{p->next_seed()}; });
        ASSERT_EQ(c.size(), 1u);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_NE(c[0], d[0]);
    }
    // A child of a child, forked after the child's own reseeding: all three differ.
    {
        // Inside the child, the grandchild is forked after the child's first draw. Without a
        // reseed of its own, the grandchild would draw the value the child draws next, v[1].
        auto p = entropy();
        const auto v = in_child([&] {
            const uint64_t child = p->next_seed();
            const auto grandchild = in_child([&] { return std::vector<uint64_t>{p->next_seed()}; });
            return std::vector<uint64_t>{child, p->next_seed(), grandchild.empty() ? child : grandchild[0]};
        });
        ASSERT_EQ(v.size(), 3u);
        const uint64_t parent = p->next_seed();
        // If the grandchild fails, v[2] falls back to the child's first value.
        EXPECT_NE(v[2], v[1]) << "the grandchild repeats the child";
        EXPECT_NE(v[2], parent);
        EXPECT_NE(v[0], parent);
    }
}

// ---- one sample ------------------------------------------------------------------------

TEST(PipelineApply, InputChecksInTheirOrder) {
    // Every case builds its input anew through a std::function, so each run gets fresh buffers to
    // move into apply_with_seed. The list fixes the check order. Emptiness comes before the size
    // limit, which comes before the dtype. Each extra image is checked for shape, then channels,
    // then size, then dtype, and all of this is finished before the next extra is looked at.
    // Extras come before masks, and boxes before keypoints.
    BboxParams bp;
    KeypointParams kp;
    auto plain = build({});
    auto with_boxes = build({}, 1.0, bp, kp);
    struct Case {
        const char* why;
        std::function<Input()> in;
        const Pipeline* p;
        std::string message;
    };
    // The reference image is 4x5 with 3 channels, so the shape checks on extras and masks compare
    // against (4, 5).
    auto img = [] { return make<uint8_t>(4, 5, 3); };
    auto with_extras = [&](std::vector<Buf> extras) {
        Input in = image_only(img());
        in.extra_images = std::move(extras);
        return in;
    };
    auto with_masks = [&](std::vector<Buf> masks) {
        Input in = image_only(img());
        in.masks = std::move(masks);
        return in;
    };
    // Worked limits: 1048577 is one pixel over the 1048576 side limit, 46341*46341 = 2147488281
    // exceeds 2147483647 elements, and 4*5*200000000 = 4000000000 exceeds it as well.
    const std::string limit = ", over kelvo's size limit (1048576 px per side, 2147483647 elements)";
    std::vector<Case> cases;
    cases.push_back({"empty image", [] { return image_only(make<uint8_t>(0, 5, 3)); }, plain.get(),
                     "image must be non-empty, got shape (0, 5, 3)"});
    cases.push_back({"empty channels", [] { return image_only(make<uint8_t>(2, 5, 0)); }, plain.get(),
                     "image must be non-empty, got shape (2, 5, 0)"});
    // A uint16 image, which is also a wrong dtype, gets the size message, so the side limit is
    // checked before the dtype.
    cases.push_back({"side limit before dtype", [] { return image_only(shape_only<uint16_t>(1048577, 1, 1)); },
                     plain.get(), "the input image would be 1048577x1x1" + limit});
    cases.push_back({"element limit", [] { return image_only(shape_only<uint8_t>(46341, 46341, 1)); },
                     plain.get(), "the input image would be 46341x46341x1" + limit});
    cases.push_back({"u16 image", [] { return image_only(make<uint16_t>(4, 4, 1)); }, plain.get(),
                     "image dtype must be uint8 or float32, got uint16"});
    cases.push_back({"i32 image", [] { return image_only(make<int32_t>(4, 4, 1)); }, plain.get(),
                     "image dtype must be uint8 or float32, got int32"});
    // An extra that is both the wrong size and channel-less reports its (4, 6) shape, so height
    // and width are compared before channels.
    cases.push_back({"extra: shape before channels", [&] { return with_extras(bufs(make<uint8_t>(4, 6, 0))); }, plain.get(),
                     "additional image 0 has shape (4, 6) but the image is (4, 5)"});
    cases.push_back({"extra: no channels", [&] { return with_extras(bufs(make<float>(4, 5, 0))); }, plain.get(),
                     "additional image 0 has no channels"});
    cases.push_back({"extra: element limit", [&] { return with_extras(bufs(shape_only<uint8_t>(4, 5, 200000000))); },
                     plain.get(), "an additional image would be 4x5x200000000" + limit});
    cases.push_back({"extra: element limit before dtype",
                     [&] { return with_extras(bufs(shape_only<uint16_t>(4, 5, 200000000))); }, plain.get(),
                     "an additional image would be 4x5x200000000" + limit});
    // An int32 image with zero width reports emptiness rather than its dtype.
    cases.push_back({"non-empty before dtype", [] { return image_only(make<int32_t>(3, 0, 1)); }, plain.get(),
                     "image must be non-empty, got shape (3, 0, 1)"});
    // Extra 0 (float, 2 channels) passes every check, and only then is extra 1 rejected for its
    // int32 dtype.
    cases.push_back({"extra 1 checked only after extra 0 passed all",
                     [&] { return with_extras(bufs(make<float>(4, 5, 2), make<int32_t>(4, 5, 1))); }, plain.get(),
                     "additional image 1 dtype must be uint8 or float32, got int32"});
    // Extra 1's 1x1 shape is never reached, because extra 0 already fails on its uint16 dtype.
    cases.push_back({"extra 0's dtype before extra 1's shape",
                     [&] { return with_extras(bufs(make<uint16_t>(4, 5, 1), make<uint8_t>(1, 1, 1))); }, plain.get(),
                     "additional image 0 dtype must be uint8 or float32, got uint16"});
    // The broken 1x1 mask is never reported, because the extra's wrong shape stops the checks
    // first.
    cases.push_back({"extras before masks", [&] {
                         Input in = with_extras(bufs(make<uint8_t>(4, 4, 1)));
                         in.masks.push_back(make<uint8_t>(1, 1, 1));
                         return in;
                     },
                     plain.get(), "additional image 0 has shape (4, 4) but the image is (4, 5)"});
    // Mask 0 is int32 and passes, since masks are not limited to uint8 or float32. Mask 1 fails on
    // its height of 3.
    cases.push_back({"mask shape", [&] { return with_masks(bufs(make<int32_t>(4, 5, 1), make<uint8_t>(3, 5, 1))); },
                     plain.get(), "mask 1 has shape (3, 5) but the image is (4, 5)"});
    cases.push_back({"mask channels", [&] { return with_masks(bufs(make<uint16_t>(4, 5, 0))); }, plain.get(),
                     "mask 0 has no channels"});
    cases.push_back({"mask element limit", [&] { return with_masks(bufs(shape_only<float>(4, 5, 200000000))); },
                     plain.get(), "a mask would be 4x5x200000000" + limit});
    // The plain pipeline has neither box nor keypoint settings, and the box error wins because
    // boxes are checked first.
    cases.push_back({"boxes without settings, before keypoints", [&] {
                         Input in = image_only(img());
                         in.bboxes.push_back({1, 1, 2, 2});
                         in.keypoints.push_back({1, 1, 0, 0});
                         return in;
                     },
                     plain.get(), "bboxes were passed but the pipeline has no bbox_params"});
    cases.push_back({"keypoints without settings", [&] {
                         Input in = image_only(img());
                         in.keypoints.push_back({1, 1, 0, 0});
                         return in;
                     },
                     plain.get(), "keypoints were passed but the pipeline has no keypoint_params"});
    // Every case must fail with an InvalidInput error whose message matches exactly.
    for (Case& k : cases) {
        auto r = k.p->apply_with_seed(k.in(), 1, false);
        ASSERT_FALSE(r.ok()) << k.why;
        EXPECT_EQ(r.error(), KelError::input(k.message)) << k.why;
    }
    // Masks of every element type are accepted.
    auto ok = plain->apply_with_seed(with_masks(bufs(make<uint8_t>(4, 5, 1), make<uint16_t>(4, 5, 2),
                                                     make<int32_t>(4, 5, 1), make<float>(4, 5, 1))),
                                     1, false);
    // Masks also need not match the image's 3 channels: the uint16 mask has 2.
    EXPECT_TRUE(ok.ok());
    // A box conversion error passes through unchanged (an input error).
    Input bad_box = image_only(img());
    // The pipeline with box settings converts the boxes, and the conversion error keeps its own
    // InvalidInput kind, so only the kind is compared.
    bad_box.bboxes.push_back({3, 1, 2, 2});  // x_max < x_min
    auto r = with_boxes->apply_with_seed(std::move(bad_box), 1, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KelError::Kind::InvalidInput);
}

TEST(PipelineApply, OutputCarriesSeedRecordsAndEmptyTargetLists) {
    // The pipeline has box settings but no keypoint settings. Seed 77 and record = true ask for
    // the list of applied transforms.
    auto p = build({dropout(2, 1)}, 1.0, BboxParams{}, std::nullopt);
    auto a = p->apply_with_seed(image_only(make<uint8_t>(6, 7, 3, 9)), 77, true);
    ASSERT_TRUE(a.ok());
    // The output echoes the seed passed in, not a derived one.
    EXPECT_EQ(a->seed, 77u);
    ASSERT_TRUE(a->applied.has_value());
    ASSERT_EQ(a->applied->size(), 1u);
    EXPECT_EQ((*a->applied)[0].name, "CoarseDropout");
    // With no boxes or keypoints in the input, the target lists come back empty rather than
    // failing.
    EXPECT_TRUE(a->bboxes.empty());
    EXPECT_TRUE(a->bbox_ids.empty());
    EXPECT_TRUE(a->keypoints.empty());
    // Same input, pipeline and seed: the same output.
    auto b = p->apply_with_seed(image_only(make<uint8_t>(6, 7, 3, 9)), 77, true);
    ASSERT_TRUE(b.ok());
    // Equal input, pipeline and seed must give byte-identical buffers and equal records.
    expect_same(*a, *b);
    // Without recording there is no list; with a p = 0 pipeline the list is empty.
    auto c = p->apply_with_seed(image_only(make<uint8_t>(6, 7, 3, 9)), 77, false);
    // With record = false the applied list is absent rather than empty.
    EXPECT_FALSE(c->applied.has_value());
    // With a root p of 0 the Compose is skipped, so the list exists but is empty, and the image
    // keeps its value 9 in all 6*7*3 = 126 elements.
    auto off = build({dropout(2, 1)}, 0.0);
    auto d = off->apply_with_seed(image_only(make<uint8_t>(6, 7, 3, 9)), 77, true);
    ASSERT_TRUE(d->applied.has_value());
    EXPECT_TRUE(d->applied->empty());
    EXPECT_EQ(elements<uint8_t>(d->image), std::vector<uint8_t>(6 * 7 * 3, 9));
}

TEST(PipelineApply, DropoutReachesImagesMasksBoxesAndKeypoints) {
    // One hole covering the whole 4x4 image.
    tr::CoarseDropout d;
    // The single 4x4 hole covers the whole 4x4 image, so every pixel and every target lies in it.
    d.num_holes_range = {1, 1};
    d.hole_height_range = {4, 4};
    d.hole_width_range = {4, 4};
    d.fill = tr::DropoutFill::values({5});
    d.fill_mask = std::vector<double>{1};
    d.p = 1;
    // The same input is run with remove_invisible both off and on.
    for (bool remove_invisible : {false, true}) {
        KeypointParams kp;
        kp.remove_invisible = remove_invisible;
        auto p = build({Transform{d}}, 1.0, BboxParams{}, kp);
        Input in = image_only(make<uint8_t>(4, 4, 3));
        in.extra_images.push_back(make<float>(4, 4, 1));
        in.masks.push_back(make<int32_t>(4, 4, 1));
        in.bboxes.push_back({1, 1, 2, 2});
        in.keypoints.push_back({1, 1, 0, 0});
        auto r = p->apply_with_seed(std::move(in), 3, false);
        ASSERT_TRUE(r.ok()) << r.error().display();
        // All 4*4*3 = 48 image elements take the fill value 5.
        EXPECT_EQ(elements<uint8_t>(r->image), std::vector<uint8_t>(48, 5));
        // The extra float image gets the image fill of 5 as well, while the mask gets fill_mask's
        // 1.
        EXPECT_EQ(elements<float>(r->extra_images[0]), std::vector<float>(16, 5.0f));
        EXPECT_EQ(elements<int32_t>(r->masks[0]), std::vector<int32_t>(16, 1));
        EXPECT_TRUE(r->bboxes.empty()) << "a box wholly in the hole is removed";
        // "auto" keypoint handling follows remove_invisible.
        EXPECT_EQ(r->keypoints.size(), remove_invisible ? 0u : 1u);
    }
}

// ---- batches ----------------------------------------------------------------------------

TEST(PipelineBatch, DerivedSeedVectors) {
    // These fixed values pin derive_sample_seed, so any change to it, which would change every
    // seeded batch, fails here.
    EXPECT_EQ(derive_sample_seed(0, 0), 0xb1a6d212199b7394ULL);
    EXPECT_EQ(derive_sample_seed(0, 1), 0xd2462bda4c7da90eULL);
    EXPECT_EQ(derive_sample_seed(42, 0), 0x7408e0ecfc32712cULL);
}

namespace {

// Ranged hole counts and sizes, a random fill and p = 0.7 make the output depend on the seed, so
// equal outputs show that equal seeds were used.
Transform random_dropout() {
    tr::CoarseDropout d;
    d.num_holes_range = {1, 4};
    d.hole_height_range = {1, 5};
    d.hole_width_range = {1, 5};
    d.fill = tr::DropoutFill::mode("random");
    d.p = 0.7;
    return Transform{d};
}

// Sample i: a 9x11 RGB image of value i (item 2 gets a broken extra image).
Input batch_item(size_t i) {
    // The value i is cast to uint8_t. Item 2's 1x1 extra image fails the shape check against 9x11.
    Input in = image_only(make<uint8_t>(9, 11, 3, static_cast<uint8_t>(i)));
    if (i == 2) in.extra_images.push_back(make<uint8_t>(1, 1, 1));
    return in;
}

}  // namespace

TEST(PipelineBatch, ItemIsApplyWithDerivedSeedOnAnyThreadCount) {
    auto p = build({random_dropout(), random_dropout()});
    const size_t n = 12;
    // Item 2 fails in its own slot and the other items still run. Every successful item must equal
    // a single apply_with_seed with derive_sample_seed(99, i), including the recorded applied
    // list.
    auto serial = p->apply_batch_with(n, 99, true, batch_item);
    ASSERT_EQ(serial.size(), n);
    for (size_t i = 0; i < n; ++i) {
        if (i == 2) {
            ASSERT_FALSE(serial[i].ok());
            EXPECT_EQ(serial[i].error(), KelError::input("additional image 0 has shape (1, 1) but the image is (9, 11)"));
            continue;
        }
        ASSERT_TRUE(serial[i].ok());
        auto one = p->apply_with_seed(batch_item(i), derive_sample_seed(99, i), true);
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(serial[i]->seed, derive_sample_seed(99, i));
        expect_same(*serial[i], *one);
    }
    // Under ScopedExecutor the batch runs on the pool. One thread and eight threads must both
    // reproduce the serial results, so each item's output depends only on its index and the batch
    // seed, not on the schedule.
    for (size_t threads : {1, 8}) {
        auto pool = pool::ThreadPool::create(threads, "kelvo-t-");
        ASSERT_TRUE(pool.ok());
        par::ScopedExecutor scope(pool->get());
        auto par_results = p->apply_batch_with(n, 99, true, batch_item);
        ASSERT_EQ(par_results.size(), n);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(par_results[i].ok(), serial[i].ok()) << threads << " threads, item " << i;
            if (serial[i].ok()) expect_same(*par_results[i], *serial[i]);
        }
    }
}

TEST(PipelineBatch, SeedStreamAdvancesOnceWithoutASeed) {
    // Draw trace on the seed-5 stream: draw 1 is this batch's base, draws 2 and 3 go to the
    // next_seed checks, draw 4 goes to the empty seedless batch and draw 5 to the final check.
    auto p = build({random_dropout()}, 1.0, {}, {}, 5);
    Rng ref = Rng::seed_from_u64(5);
    const uint64_t base = ref.next_u64();
    auto r = p->apply_batch_with(3, std::nullopt, false, [](size_t) { return image_only(make<uint8_t>(3, 3, 1)); });
    ASSERT_EQ(r.size(), 3u);
    // Without a batch seed, the items derive their seeds from the one base value drawn from the
    // stream.
    EXPECT_EQ(r[1]->seed, derive_sample_seed(base, 1));
    // The check gets draw 2, so the batch took exactly one draw and not one per item.
    EXPECT_EQ(p->next_seed(), ref.next_u64()) << "one draw per batch";
    // With an explicit seed of 8 the stream is untouched, so the following check gets draw 3.
    auto s = p->apply_batch_with(3, 8, false, [](size_t) { return image_only(make<uint8_t>(3, 3, 1)); });
    EXPECT_EQ(p->next_seed(), ref.next_u64()) << "a given seed leaves the stream alone";
    // Both empty batches return no results, but only the seedless one still takes draw 4.
    EXPECT_TRUE(p->apply_batch_with(0, 8, false, batch_item).empty());
    EXPECT_TRUE(p->apply_batch_with(0, std::nullopt, false, batch_item).empty());
    // The comma operator evaluates both draws left to right and yields the second, which is draw
    // 5.
    EXPECT_EQ(p->next_seed(), (ref.next_u64(), ref.next_u64())) << "an empty batch without a seed draws too";
}

TEST(PipelineBatch, BrokenInvariantInAnItemIsRethrownAfterTheJoin) {
    // stop raises Invariant. Item 1 throws it, yet apply_batch_with rethrows only after all six
    // items have finished.
    auto p = build({});
    std::vector<int> ran(6, 0);
    EXPECT_THROW(p->apply_batch_with(6, 1, false,
                                     [&](size_t i) {
                                         ran[i] = 1;
                                         if (i == 1) stop("builder index out of range");
                                         return image_only(make<uint8_t>(2, 2, 1));
                                     }),
                 Invariant);
    EXPECT_EQ(ran, std::vector<int>(6, 1)) << "every item ran to its end";
}

// Items run in index order on a one-worker pool; item 3's builder raises the
// flag: the items after it do not start and say so in their slots.
TEST(PipelineBatch, InterruptedBatchStartsNoFurtherItems) {
    // A one-worker pool runs the items one at a time in index order, so the flag set by item 3's
    // builder is seen before item 4 starts.
    auto p = build({});
    auto one = pool::ThreadPool::create(1, "kelvo-int-");
    ASSERT_TRUE(one.ok());
    std::atomic<bool> interrupted{false};
    std::vector<int> built(8, 0);
    std::vector<Result<Output>> results;
    (*one)->run_inside([&] {
        // The batch is started from inside the single pool worker through run_inside, with that
        // pool as the executor.
        par::ScopedExecutor scope(one->get());
        results = p->apply_batch_with(
            8, 1, false,
            [&](size_t i) {
                built[i] = 1;
                if (i == 3) interrupted.store(true);
                return image_only(make<uint8_t>(2, 2, 1));
            },
            &interrupted);
    });
    ASSERT_EQ(results.size(), 8u);
    // Item 3 itself still completes and succeeds, because the flag is read before an item starts,
    // not while it runs.
    EXPECT_EQ(built, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}));
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(results[i].ok()) << i;
    ASSERT_FALSE(results[4].ok());
    // Only the first skipped slot is checked here, and it names sample 4.
    EXPECT_EQ(results[4].error(), KelError::input("the batch was interrupted before sample 4"));
}

// An allocation failure in an item comes back after the join naming the
// lowest failing sample, with the size when it is known.
TEST(PipelineBatch, AllocationFailureNamesTheSample) {
    // Items 6 and c.failing both throw, and the reported sample is the lower index, not the last
    // to fail. 6 << 30 = 6442450944 bytes.
    const struct {
        size_t failing;
        bool size_known;
        const char* text;
    } cases[] = {
        {2, true, "cannot allocate 6442450944 bytes for sample 2"},
        {5, false, "cannot allocate memory for sample 5"},  // a plain std::bad_alloc, from a container say
    };
    auto p = build({});
    for (const auto& c : cases) {
        std::vector<int> ran(7, 0);
        try {
            (void)p->apply_batch_with(7, 1, false, [&](size_t i) {
                ran[i] = 1;
                // Only OutOfMemory is caught, so the plain std::bad_alloc case passes only if it
                // comes back converted to OutOfMemory, with the generic memory text.
                if (i == c.failing || i == 6) {
                    if (c.size_known) throw OutOfMemory(size_t{6} << 30);
                    throw std::bad_alloc();
                }
                return image_only(make<uint8_t>(2, 2, 1));
            });
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const OutOfMemory& e) {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.sample(), c.failing);
        }
        EXPECT_EQ(ran, std::vector<int>(7, 1)) << "every item ran to its end";
    }
    // An OutOfMemory built without a sample gives a message that has no sample part.
    EXPECT_STREQ(OutOfMemory(64).what(), "cannot allocate 64 bytes");
}

// ---- the JSON envelope -------------------------------------------------------------------

TEST(PipelineJson, ReadAndWriteBack) {
    // The written form is compact, with the keys in a fixed order, p written with a fraction as
    // 1.0, and both param settings written as null when absent.
    const std::string empty = R"({"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null})";
    struct Case {
        const char* text;
        std::string written;
    };
    // Reading accepts a positional array with transforms first and whitespace around the text,
    // including \r and \t. It skips unknown keys whatever their nesting. A p of integer 0 is
    // written back as 0.0.
    const Case cases[] = {
        {R"({"transforms": []})", empty},
        {"[[]]", empty},
        {"  {\"transforms\": [], \"bbox_params\": null}\n\r\t ", empty},
        {R"({"x": {"deep": [1, {"y": null}]}, "transforms": [], "z": "w"})", empty},
        {R"({"transforms": [], "p": 0})",
         R"({"transforms":[],"p":0.0,"bbox_params":null,"keypoint_params":null})"},
    };
    for (const Case& k : cases) {
        auto p = Pipeline::from_json(k.text, 1);
        ASSERT_TRUE(p.ok()) << k.text << ": " << p.error().display();
        EXPECT_EQ((*p)->to_json(), k.written) << k.text;
        const auto* root = std::get_if<tr::Compose>(&(*p)->root().v);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->transforms.empty());
    }
    // What reading filled in from defaults is written too, and reads back the same.
    auto p = Pipeline::from_json(R"({"transforms":[{"type":"CoarseDropout"}],"p":0.5})", 1);
    // The transform defaults that reading fills in appear in to_json, and reading that text again
    // gives an equal spec and identical text.
    ASSERT_TRUE(p.ok()) << p.error().display();
    auto q = Pipeline::from_json((*p)->to_json(), 1);
    ASSERT_TRUE(q.ok()) << q.error().display();
    EXPECT_EQ((*q)->spec(), (*p)->spec());
    EXPECT_EQ((*q)->to_json(), (*p)->to_json());
}

// Reading errors are InvalidParameter, and their message starts with "bad pipeline spec: "
// followed by the reader's own text and position.
TEST(PipelineJson, ReadingErrorsAreWrapped) {
    struct Case {
        const char* text;
        std::string starts;  // the message after "bad pipeline spec: "
    };
    const Case cases[] = {
        {"[]", "invalid length 0, expected struct PipelineSpec with 4 elements at line 1 column "},
        {R"({"transforms": [], "transforms": []})", "duplicate field `transforms` at line 1 column "},
        {R"({"p": 0.5})", "missing field `transforms` at line 1 column "},
        {R"({"transforms": []} {})", "trailing characters at line 1 column "},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
    };
    for (const Case& k : cases) {
        auto p = Pipeline::from_json(k.text, 1);
        ASSERT_FALSE(p.ok()) << k.text;
        EXPECT_EQ(p.error().kind, KelError::Kind::InvalidParameter) << k.text;
        // rfind with position 0 can match only at index 0, which makes this a starts-with test.
        EXPECT_EQ(p.error().message.rfind("bad pipeline spec: " + k.starts, 0), 0u) << p.error().message;
    }
    // Nested deeper than the reader allows: a reading error, before validation.
    std::string deep = R"({"transforms":[)";
    // 200 Compose levels are opened and never closed. The reported error is the recursion limit
    // rather than EOF, so the depth limit trips before the reader reaches the end of the text.
    for (int i = 0; i < 200; ++i) deep += R"({"type":"Compose","transforms":[)";
    auto d = Pipeline::from_json(deep, 1);
    ASSERT_FALSE(d.ok());
    EXPECT_NE(d.error().message.find("bad pipeline spec: recursion limit exceeded"), std::string::npos)
        << d.error().message;
}

TEST(PipelineJson, ValidationErrorsHaveNoReadingPrefix) {
    // Text that reads cleanly but fails validation gives the validator's error exactly as create
    // does, without the reading prefix.
    auto a = Pipeline::from_json(R"({"transforms": [], "p": 1.5})", 1);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), KelError::param("Compose.p must be in [0, 1], got 1.5"));
    auto b = Pipeline::from_json(R"({"transforms": [{"type": "Normalize", "std": [0]}]})", 1);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), KelError::param("Normalize: std and max_pixel_value must be non-zero"));
}
