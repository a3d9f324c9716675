// Borrowed stores and pending layout views of `Buf`: reads in place, copies
// before any write, the one-pass gather of every orientation with crops, and
// runs of transforms that give the same bytes whatever the mix of borrowed,
// owned and pending buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "array_fixtures.h"
#include "sample/buffer.h"
#include "geo/geo.h"
#include "base/cpu.h"
#include "ops/flip.h"
#include "ops/simd.h"
#include "simd_paths.h"
#include "engine/pipeline.h"
#include "sample/sample.h"

using namespace kelvo;
namespace flip = kelvo::ops::flip;
using kelvo::test::elements;
using kelvo::test::ramp;
using kelvo::test::with_routines;

namespace {

// ---- borrowed stores ---------------------------------------------------------------

TEST(BorrowedBuf, ReadsInPlaceAndCopiesBeforeTheFirstWrite) {
    std::vector<uint8_t> caller = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Buf b = Buf::borrow(caller.data(), 2, 3, 2);
    const Buf& reader = b;
    EXPECT_TRUE(b.borrowed());
    EXPECT_EQ(reader.get<uint8_t>()->data.data(), caller.data());  // read where it is
    EXPECT_EQ(reader.get<float>(), nullptr);
    EXPECT_TRUE(b.borrowed());
    EXPECT_EQ(b.get<float>(), nullptr);  // another type: nothing to write, nothing copied
    EXPECT_TRUE(b.borrowed());

    Array<uint8_t>* a = b.get<uint8_t>();  // write access: the engine's own copy first
    EXPECT_FALSE(b.borrowed());
    EXPECT_NE(a->data.data(), caller.data());
    a->data[0] = 99;
    EXPECT_EQ(caller[0], 1);
    EXPECT_EQ(elements<uint8_t>(b), (std::vector<uint8_t>{99, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(BorrowedBuf, MutableVisitCopiesAndConstVisitDoesNot) {
    std::vector<float> caller = {0.5f, 1.5f, 2.5f, 3.5f};
    Buf b = Buf::borrow(caller.data(), 2, 2, 1);
    std::as_const(b).visit([&](const auto& a) { EXPECT_EQ(static_cast<const void*>(a.data.data()), caller.data()); });
    EXPECT_TRUE(b.borrowed());
    b.visit([](auto& a) {
        for (auto& v : a.data) v = 0;
    });
    EXPECT_FALSE(b.borrowed());
    EXPECT_EQ(caller, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(elements<float>(b), (std::vector<float>{0, 0, 0, 0}));
}

TEST(BorrowedBuf, LeavesTheEngineAsAnOwnedCopy) {
    std::vector<uint16_t> caller = {1, 2, 3, 4, 5, 6};
    Buf kept = Buf::borrow(caller.data(), 1, 3, 2).into_standard();  // standard already: still borrowed
    EXPECT_TRUE(kept.borrowed());
    Buf out = std::move(kept).into_owned();
    EXPECT_FALSE(out.borrowed());
    EXPECT_NE(out.get<uint16_t>()->data.data(), caller.data());
    EXPECT_EQ(elements<uint16_t>(out), caller);
    // The binding's hand-over: the owned array's memory can be released.
    std::move(out).consume([](auto&& a) { mem::release(a.data.release()); });
}

TEST(BorrowedBuf, ViewOfABorrowedStoreIsGatheredIntoOwnedMemory) {
    std::vector<int32_t> caller = {1, 2, 3, 4, 5, 6};  // 2 x 3 x 1
    Buf b = Buf::borrow(caller.data(), 2, 3, 1);
    b.view_hflip();
    EXPECT_TRUE(b.pending());
    EXPECT_EQ(elements<int32_t>(b), (std::vector<int32_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_FALSE(b.pending());
    EXPECT_FALSE(b.borrowed());
    EXPECT_EQ(caller, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// ---- pending views ---------------------------------------------------------------------

// A rectangle inside an h x w image, drawn with `g`.
struct Rect {
    size_t x0, y0, x1, y1;
};
Rect some_rect(std::mt19937& g, size_t h, size_t w) {
    auto span = [&](size_t n) {
        const size_t a = std::uniform_int_distribution<size_t>(0, n - 1)(g);
        return std::pair{a, std::uniform_int_distribution<size_t>(a + 1, n)(g)};
    };
    auto [x0, x1] = span(w);
    auto [y0, y1] = span(h);
    return Rect{x0, y0, x1, y1};
}

// Orientation bits: 1 transpose, 2 mirror the columns, 4 mirror the rows.
// The views and, as the reference, the layout kernels one after the other.
template <class T>
void check_view(size_t h, size_t w, size_t c, int orient, std::mt19937& g) {
    SCOPED_TRACE(::testing::Message() << h << "x" << w << "x" << c << " " << dtype_name(dtype_of<T>) << " orient "
                                      << orient);
    Buf view(ramp<T>(h, w, c, 7, static_cast<uint32_t>(orient)));
    Array<T> ref = ramp<T>(h, w, c, 7, static_cast<uint32_t>(orient));
    const Rect a = some_rect(g, h, w);
    view.view_crop(a.x0, a.y0, a.x1, a.y1);
    ref = flip::crop(ref, a.x0, a.y0, a.x1, a.y1);
    if (orient & 1) {
        view.view_transpose();
        ref = flip::transpose(ref);
    }
    if (orient & 2) {
        view.view_hflip();
        ref = flip::hflip(ref);
    }
    if (orient & 4) {
        view.view_vflip();
        ref = flip::vflip(ref);
    }
    const Rect b = some_rect(g, view.h(), view.w());
    view.view_crop(b.x0, b.y0, b.x1, b.y1);
    ref = flip::crop(ref, b.x0, b.y0, b.x1, b.y1);
    ASSERT_EQ(view.h(), ref.h);
    ASSERT_EQ(view.w(), ref.w);
    ASSERT_EQ(elements<T>(view), elements(ref));
}

TEST(PendingView, EveryOrientationWithCropsGivesTheKernelsBytes) {
    // Heights and widths 1 to 40, each of the eight orientations between two
    // crops; the element type and the channel count (1 to 5) cycle with the
    // shape, so that every pair meets partial and whole blocks.
    std::mt19937 g(7);
    for (size_t h = 1; h <= 40; ++h)
        for (size_t w = 1; w <= 40; ++w) {
            const size_t k = h * 41 + w;
            const size_t c = 1 + (k / 4) % 5;
            for (int orient = 0; orient < 8; ++orient) switch (k % 4) {
                    case 0: check_view<uint8_t>(h, w, c, orient, g); break;
                    case 1: check_view<uint16_t>(h, w, c, orient, g); break;
                    case 2: check_view<int32_t>(h, w, c, orient, g); break;
                    default: check_view<float>(h, w, c, orient, g); break;
                }
        }
}

TEST(PendingView, LargeTurnsCoverWholeTiles) {
    // Several whole 128- and 32-pixel tiles, with crops that leave fringes.
    std::mt19937 g(11);
    for (int orient = 0; orient < 8; ++orient) {
        check_view<uint8_t>(300, 270, 1, orient, g);
        check_view<uint8_t>(140, 150, 3, orient, g);
        check_view<uint16_t>(90, 131, 1, orient, g);
        check_view<float>(70, 66, 1, orient, g);
    }
}

TEST(PendingView, SizesFollowTheViewWithoutMovingPixels) {
    Buf b(ramp<uint8_t>(4, 6, 3, 7, 0));
    const void* store = std::as_const(b).get<uint8_t>()->data.data();
    b.view_transpose();
    b.view_crop(1, 0, 3, 5);
    EXPECT_EQ(b.h(), 5u);
    EXPECT_EQ(b.w(), 2u);
    EXPECT_EQ(b.c(), 3u);
    EXPECT_TRUE(b.pending());
    EXPECT_NE(std::as_const(b).get<uint8_t>()->data.data(), store);  // gathered on the read
    EXPECT_FALSE(b.pending());
}

TEST(PendingView, ATopCropStillGathersToAnExactStore) {
    // Rows 0..1 of 4: standard strides, but the store holds rows the view left.
    Buf b(ramp<uint8_t>(4, 3, 1, 7, 0));
    b.view_crop(0, 0, 3, 2);
    EXPECT_TRUE(b.pending());
    const Array<uint8_t>* a = std::as_const(b).get<uint8_t>();
    EXPECT_EQ(a->data.size(), 6u);
    EXPECT_EQ(elements(*a), (std::vector<uint8_t>{0, 7, 14, 21, 28, 35}));
}

// ---- the turn routines on strided sources -----------------------------------------

TEST(TurnKernels, AvxTurnsOfStridedRectanglesGiveTheScalarBytes) {
    if (!(cpu::has_avx2() && cpu::has_fma())) GTEST_SKIP() << "no AVX2 on this processor";
    // Every height and width to 40 and a few beyond a 128-pixel tile, in a
    // store 5 pixels wider than the rectangle; guard bytes catch stray stores.
    constexpr size_t kGuard = 64;
    std::vector<std::pair<size_t, size_t>> shapes;
    for (size_t h = 1; h <= 40; ++h)
        for (size_t w = 1; w <= 40; ++w) shapes.emplace_back(h, w);
    for (auto hw : {std::pair<size_t, size_t>{130, 129}, {256, 48}, {33, 300}}) shapes.push_back(hw);
    for (size_t pb : {1, 2, 3, 4}) {
        ASSERT_TRUE(flip::testing::turn_routine(pb));
        for (auto [h, w] : shapes) {
            const size_t stride = (w + 5) * pb;
            std::vector<uint8_t> src(h * stride);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 29 + h + 3 * w);
            for (int mode = 0; mode < 4; ++mode) {
                std::vector<uint8_t> a(h * w * pb + 2 * kGuard, 0x3C), b(a.size(), 0x3C);
                with_routines(false, [&] { flip::testing::turn(src.data(), stride, a.data() + kGuard, h, w, pb, mode); });
                with_routines(true, [&] { flip::testing::turn(src.data(), stride, b.data() + kGuard, h, w, pb, mode); });
                ASSERT_EQ(a, b) << "pb " << pb << " " << h << "x" << w << " mode " << mode;
            }
        }
    }
}

// ---- runs of transforms -----------------------------------------------------------------

// One spec of each transform that applies to a 12 x 14 sample (a composition
// holds layout steps, so that runs of them occur inside compositions too).
const char* const kSpecs[] = {
    R"({"type":"Compose","transforms":[{"type":"HorizontalFlip","p":1},{"type":"Transpose","p":1}]})",
    R"({"type":"OneOf","transforms":[{"type":"VerticalFlip","p":1},{"type":"RandomRotate90","p":1}]})",
    R"({"type":"SomeOf","n":2,"transforms":[{"type":"HorizontalFlip","p":1},{"type":"Transpose","p":1},)"
    R"({"type":"CenterCrop","height":4,"width":5,"p":1}]})",
    R"({"type":"Sequential","transforms":[{"type":"RandomCrop","height":6,"width":5,"p":1},{"type":"VerticalFlip","p":1}]})",
    R"({"type":"HorizontalFlip","p":1})",
    R"({"type":"VerticalFlip","p":1})",
    R"({"type":"Transpose","p":1})",
    R"({"type":"RandomRotate90","p":1})",
    R"({"type":"RandomCrop","height":5,"width":4,"pad_if_needed":true,"p":1})",
    R"({"type":"CenterCrop","height":3,"width":4,"pad_if_needed":true,"p":1})",
    R"({"type":"RandomResizedCrop","height":7,"width":6,"p":1})",
    R"({"type":"Resize","height":9,"width":10,"p":1})",
    R"({"type":"LongestMaxSize","max_size":9,"p":1})",
    R"({"type":"SmallestMaxSize","max_size":13,"p":1})",
    R"({"type":"PadIfNeeded","min_height":15,"min_width":16,"border_mode":"reflect101","p":1})",
    R"({"type":"Rotate","p":1})",
    R"({"type":"Affine","p":1})",
    R"({"type":"ShiftScaleRotate","p":1})",
    R"({"type":"Perspective","p":1})",
    R"({"type":"ElasticTransform","p":1})",
    R"({"type":"ColorJitter","p":1})",
    R"({"type":"RandomBrightnessContrast","p":1})",
    R"({"type":"HueSaturationValue","p":1})",
    R"({"type":"RandomGamma","p":1})",
    R"({"type":"CLAHE","p":1})",
    R"({"type":"GaussNoise","p":1})",
    R"({"type":"ToGray","p":1})",
    R"({"type":"CoarseDropout","num_holes_range":[1,3],"fill_mask":[4],"p":1})",
    R"({"type":"Normalize","p":1})",
    R"({"type":"GaussianBlur","p":1})",
};

// The sample: a u8 RGB image, an f32 RGB extra image and masks of two types,
// read in place from the store or owned copies of it (the extra image always
// the other way round, so that every run mixes the two).
struct Store {
    std::vector<uint8_t> image, mask;
    std::vector<float> extra;
    std::vector<int32_t> mask32;
    static constexpr size_t H = 12, W = 14;
    Store() {
        for (size_t i = 0; i < H * W * 3; ++i) image.push_back(static_cast<uint8_t>(i * 37 + 11));
        for (size_t i = 0; i < H * W; ++i) mask.push_back(static_cast<uint8_t>(i % 5));
        for (size_t i = 0; i < H * W * 3; ++i) extra.push_back(static_cast<float>(i % 17) * 0.25f);
        for (size_t i = 0; i < H * W; ++i) mask32.push_back(static_cast<int32_t>(i) - 40);
    }
    template <class T>
    static Buf make(const std::vector<T>& v, size_t c, bool borrow) {
        if (borrow) return Buf::borrow(v.data(), H, W, c);
        return Buf(buffer::from_vec<T>(H, W, c, PixelVec<T>::copy_of(v.data(), v.size())));
    }
    Input input(bool borrow) const {
        Input in;
        in.image = make(image, 3, borrow);
        in.extra_images.push_back(make(extra, 3, !borrow));  // the other kind, for a mix
        in.masks.push_back(make(mask, 1, borrow));
        in.masks.push_back(make(mask32, 1, borrow));
        return in;
    }
};

struct Pixels {
    std::vector<uint8_t> image;
    std::vector<float> image_f, extra;
    std::vector<uint8_t> mask;
    std::vector<int32_t> mask32;
    size_t h = 0, w = 0;
    bool operator==(const Pixels&) const = default;
};

Pixels pixels_of(const Buf& image, const std::vector<Buf>& extra, const std::vector<Buf>& masks) {
    Pixels p;
    p.h = image.h();
    p.w = image.w();
    if (image.tag() == DType::U8) p.image = elements<uint8_t>(image);
    else p.image_f = elements<float>(image);
    p.extra = elements<float>(extra.at(0));
    p.mask = elements<uint8_t>(masks.at(0));
    p.mask32 = elements<int32_t>(masks.at(1));
    return p;
}

std::string pipeline_json(const std::vector<size_t>& chain) {
    std::string doc = R"({"transforms":[)";
    for (size_t i = 0; i < chain.size(); ++i) doc += (i ? "," : "") + std::string(kSpecs[chain[i]]);
    return doc + "]}";
}

// The run as the pipeline makes it: inputs borrowed or owned, and the layout
// steps composed into pending views or (`eager`, the reference) moved at once
// by one kernel each.
Result<Pixels> run_pipeline(const std::vector<size_t>& chain, const Store& st, bool borrow, uint64_t seed,
                            bool eager = false) {
    std::optional<geo::testing::EagerLayoutScope> scope;
    if (eager) scope.emplace();
    KEL_ASSIGN(auto p, Pipeline::from_json(pipeline_json(chain), 0));
    KEL_ASSIGN(Output out, p->apply_with_seed(st.input(borrow), seed, false));
    for (const Buf* b : {&out.image, &out.extra_images[0], &out.masks[0], &out.masks[1]}) {
        EXPECT_FALSE(b->borrowed());
        EXPECT_FALSE(b->pending());
    }
    return pixels_of(out.image, out.extra_images, out.masks);
}

bool not_built(const KelError& e) { return e.message.find("is not built yet") != std::string::npos; }

TEST(ViewRuns, EveryTransformAndRandomChainsGiveTheSameBytes) {
    const Store st;
    // The transforms that apply now; the others report that they are not built.
    std::vector<size_t> usable;
    for (size_t i = 0; i < std::size(kSpecs); ++i) {
        auto r = run_pipeline({i}, st, false, 1);
        if (r.ok() || !not_built(r.error())) usable.push_back(i);
    }
    ASSERT_GE(usable.size(), 17u);
    std::vector<std::vector<size_t>> chains;
    for (size_t i : usable) chains.push_back({i});
    std::mt19937 g(3);
    for (int n = 0; n < 300; ++n) {
        std::vector<size_t> chain(1 + g() % 6);
        for (size_t& i : chain) i = usable[g() % usable.size()];
        chains.push_back(chain);
    }
    size_t applied = 0, refused = 0;
    for (const auto& chain : chains)
        for (uint64_t seed : {5ull, 77ull}) {
            SCOPED_TRACE(pipeline_json(chain) + " seed " + std::to_string(seed));
            const Store fresh;
            auto owned = run_pipeline(chain, st, false, seed);
            auto borrowed = run_pipeline(chain, st, true, seed);
            auto eager = run_pipeline(chain, st, false, seed, true);
            ASSERT_EQ(owned.ok(), borrowed.ok());
            ASSERT_EQ(owned.ok(), eager.ok());
            if (!owned.ok()) {
                EXPECT_EQ(owned.error().display(), borrowed.error().display());
                EXPECT_EQ(owned.error().display(), eager.error().display());
                ++refused;
                continue;
            }
            ++applied;
            EXPECT_TRUE(owned.value() == borrowed.value());
            EXPECT_TRUE(owned.value() == eager.value());
            // The borrowed inputs were only read.
            EXPECT_EQ(st.image, fresh.image);
            EXPECT_EQ(st.mask, fresh.mask);
            EXPECT_EQ(st.mask32, fresh.mask32);
            EXPECT_EQ(st.extra, fresh.extra);
        }
    // Most runs apply (a crop larger than what an earlier step left refuses).
    EXPECT_GT(applied, 2 * refused);
}

}  // namespace
