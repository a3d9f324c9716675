// ColorJitter, RandomBrightnessContrast, HueSaturationValue and RandomGamma:
// their draws and records, the per-buffer work on u8 and f32 images and
// extra images, and their errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "transforms/apply.h"
#include "array_fixtures.h"
#include "sample/buffer.h"
#include "sample/value.h"
#include "ops/color.h"
#include "ops/hsv.h"
#include "base/rng.h"
#include "sample/sample.h"

using namespace kelvo;
namespace tr = kelvo::transforms;
namespace cl = kelvo::ops::color;
using kelvo::test::array_of;
using kelvo::test::buf_of;
using kelvo::test::elements;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Wraps an image in a Sample whose applied list is present and empty, so each test can read the
// record a transform appends through params().
Sample sample_of(Buf image) {
    Sample s;
    s.image = std::move(image);
    // params() dereferences this optional with ->back(), so it needs at least one record; each
    // caller first asserts that apply succeeded.
    s.applied.emplace();
    return s;
}

// The 256 byte values in one row of one channel: applying a u8 table to it
// shows the whole table.
Buf all_bytes() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
    // Height 1, width 256, one channel, so element i holds the byte i and after a u8 table the
    // result reads directly as T[i].
    return buf_of<uint8_t>(1, 256, 1, v);
}

// Returns the params of the most recent record only, which here is the transform just applied.
const json::Value& params(const Sample& s) { return s.applied->back().params; }

// Compares the raw generator state words byte for byte, so two copies of one seeded Rng match only
// after the same number of raw outputs.
bool same_state(const Rng& a, const Rng& b) { return std::memcmp(a.s, b.s, sizeof a.s) == 0; }

// Returns a copy moved on by n raw 64-bit outputs; matching against it checks how many outputs a
// transform consumed, whatever it did with them.
Rng advanced(Rng r, int n) {
    for (int i = 0; i < n; ++i) (void)r.next_u64();
    return r;
}

}  // namespace

// ---- ColorJitter -----------------------------------------------------------------

TEST(ColorJitter, SevenDrawsOneRecordOnePermutationForEveryBuffer) {
    // Four RGB pixels (saturated, dark, gray 128,128,128, mixed) so each of the four steps has
    // something to change.
    const std::vector<uint8_t> px{250, 10, 30, 20, 200, 90, 128, 128, 128, 5, 60, 255};
    // Twelve seeds give different factors and orders, so several step permutations are exercised.
    for (uint64_t seed = 0; seed < 12; ++seed) {
        Sample s = sample_of(buf_of<uint8_t>(2, 2, 3, px));
        s.extra_images.push_back(buf_of<uint8_t>(2, 2, 3, px));
        s.masks.push_back(buf_of<uint8_t>(2, 2, 1, {1, 2, 3, 4}));
        Rng rng = Rng::seed_from_u64(seed);
        // Copy taken before apply; it replays the draws afterwards to rebuild the factors and
        // order the transform should have used.
        Rng replay = rng;
        const tr::ColorJitter t{{0.5, 1.5}, {0.5, 1.5}, {0.0, 2.0}, {-0.5, 0.5}, 1.0};
        ASSERT_TRUE(tr::apply(t, s, rng).ok());
        // Seven outputs cover the four factor draws and the shuffle together; the replay below
        // consumes them in the same sequence.
        EXPECT_TRUE(same_state(rng, advanced(replay, 7))) << "seven raw outputs";

        // Draw order is brightness, contrast, saturation, hue, then the shuffle; any other order
        // would give different values and the record check would fail.
        const double b = replay.uniform(0.5, 1.5), c = replay.uniform(0.5, 1.5);
        const double sat = replay.uniform(0.0, 2.0), h = replay.uniform(-0.5, 0.5);
        // Step ids as the hand loop reads them: 0 brightness, 1 contrast, 2 saturation, 3 hue.
        std::vector<uint64_t> order{0, 1, 2, 3};
        replay.shuffle(order);
        std::vector<uint64_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        // The shuffle must yield a permutation, so every step runs exactly once.
        EXPECT_EQ(sorted, (std::vector<uint64_t>{0, 1, 2, 3}));
        ASSERT_EQ(s.applied->size(), 1u);
        EXPECT_EQ(s.applied->back().name, "ColorJitter");
        // The record holds the drawn factors as they are and the order as a JSON array of step
        // ids.
        EXPECT_EQ(params(s), json::Value(json::Object{{"brightness", b},
                                                      {"contrast", c},
                                                      {"saturation", sat},
                                                      {"hue", h},
                                                      {"order", json::Array(order.begin(), order.end())}}));

        // The same steps by hand, in the recorded order.
        Array<uint8_t> want = array_of<uint8_t>(2, 2, 3, px);
        for (uint64_t op : order) {
            if (op == 0) {
                cl::Lut lut;
                // Brightness table rounds half up by adding 0.5 before truncation and caps at 255,
                // e.g. b = 1.5, i = 3: 4.5 + 0.5 = 5.
                for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(std::min(255.0, i * b + 0.5));
                cl::lut_apply(want, lut);
            } else if (op == 1) {
                cl::contrast_u8(want, c);
            } else if (op == 2) {
                cl::saturation_u8(want, sat);
            } else {
                ops::hsv::HsvEdit e;
                e.keep_gray = true;
                e.hue_lut.emplace();
                for (int i = 0; i < 256; ++i) {
                    // Shifts each hue by h * 180 on the 0..180 scale; fmod keeps the sign, so
                    // negatives get 180 added, e.g. h = -0.5, i = 10: 10 - 90 = -80, then 100.
                    double v = std::fmod(i + h * 180.0, 180.0);
                    (*e.hue_lut)[i] = static_cast<uint8_t>(v < 0 ? v + 180.0 : v);
                }
                ops::hsv::hsv_edit_u8(want, e);
            }
        }
        // The image and the extra image must match the same expectation, so one set of draws and
        // one order serve every image buffer.
        EXPECT_EQ(elements<uint8_t>(s.image), elements(want)) << "seed " << seed;
        EXPECT_EQ(elements<uint8_t>(s.extra_images[0]), elements(want)) << "seed " << seed;
        // Masks are not touched by colour steps.
        EXPECT_EQ(elements<uint8_t>(s.masks[0]), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

TEST(ColorJitter, IdentityFactorsOnU8AndF32) {
    // Single-point ranges fix every draw at its identity value.
    const tr::ColorJitter ident{{1, 1}, {1, 1}, {1, 1}, {0, 0}, 1.0};
    // u8: brightness 1 and hue 0 are left out, contrast and saturation 1 change nothing.
    Sample u = sample_of(buf_of<uint8_t>(1, 2, 3, {1, 2, 3, 250, 0, 7}));
    Rng rng = Rng::seed_from_u64(3);
    ASSERT_TRUE(tr::apply(ident, u, rng).ok());
    EXPECT_EQ(elements<uint8_t>(u.image), (std::vector<uint8_t>{1, 2, 3, 250, 0, 7}));
    // f32: the brightness (and contrast, saturation) steps still clamp at 1.
    Sample f = sample_of(buf_of<float>(1, 2, 3, {1.5f, -0.5f, 0.25f, 0.5f, 2.0f, 0.0f}));
    ASSERT_TRUE(tr::apply(ident, f, rng).ok());
    // 1.5 and 2.0 clamp to 1, -0.5 to 0; values already in [0,1] pass unchanged.
    EXPECT_EQ(elements<float>(f.image), (std::vector<float>{1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 0.0f}));
}

TEST(ColorJitter, U8BrightnessAndHueTables) {
    // Brightness 1.5: T[1] = trunc(1.5 + 0.5) = 2, T[200] = 255.
    Sample s = sample_of(all_bytes());
    Rng rng = Rng::seed_from_u64(1);
    // Only brightness differs from identity, so the output is exactly the brightness table.
    ASSERT_TRUE(tr::apply(tr::ColorJitter{{1.5, 1.5}, {1, 1}, {1, 1}, {0, 0}, 1.0}, s, rng).ok());
    const std::vector<uint8_t> t = elements<uint8_t>(s.image);
    EXPECT_EQ(t[1], 2);
    EXPECT_EQ(t[3], 5);  // 4.5 + 0.5
    // 200 * 1.5 = 300, capped at 255.
    EXPECT_EQ(t[200], 255);

    // Hue 0.5: hue 0 (red) goes to 90 (cyan), hue 100 to 10.
    const tr::ColorJitter half{{1, 1}, {1, 1}, {1, 1}, {0.5, 0.5}, 1.0};
    // Hue 0.5 shifts by 90 on the 180 scale, so red's hue 0 becomes 90.
    Sample red = sample_of(buf_of<uint8_t>(1, 1, 3, {255, 0, 0}));
    ASSERT_TRUE(tr::apply(half, red, rng).ok());
    EXPECT_EQ(elements<uint8_t>(red.image), (std::vector<uint8_t>{0, 255, 255}));
    ops::hsv::HsvEdit to10;
    to10.hue_lut.emplace();
    // The expected result maps only hue 100 to 10, i.e. (100 + 90) mod 180; all other hues stay
    // put.
    for (int i = 0; i < 256; ++i) (*to10.hue_lut)[i] = i == 100 ? 10 : static_cast<uint8_t>(i);
    Array<uint8_t> want = array_of<uint8_t>(1, 1, 3, {0, 170, 255});  // hue 100 (200 degrees)
    Sample h100 = sample_of(buf_of<uint8_t>(1, 1, 3, {0, 170, 255}));
    ops::hsv::hsv_edit_u8(want, to10);
    // Guards that the pixel really changes, so the equality below is not met trivially.
    EXPECT_NE(elements(want), (std::vector<uint8_t>{0, 170, 255}));
    ASSERT_TRUE(tr::apply(half, h100, rng).ok());
    EXPECT_EQ(elements<uint8_t>(h100.image), elements(want));
    // One or two channels: the hue step does nothing.
    Sample two = sample_of(buf_of<uint8_t>(1, 1, 2, {200, 9}));
    ASSERT_TRUE(tr::apply(half, two, rng).ok());
    EXPECT_EQ(elements<uint8_t>(two.image), (std::vector<uint8_t>{200, 9}));
}

TEST(ColorJitter, WideIntegerBuffersFailAfterTheRecord) {
    Sample s = sample_of(buf_of<uint8_t>(1, 1, 3, {1, 2, 3}));
    s.extra_images.push_back(buf_of<uint16_t>(1, 1, 3, {1, 2, 3}));
    Rng rng = Rng::seed_from_u64(1);
    // Brightness 2 on u8: 1, 2, 3 become trunc(2i + 0.5) = 2, 4, 6 before the uint16 extra image
    // is reached.
    const Status st = tr::apply(tr::ColorJitter{{2, 2}, {1, 1}, {1, 1}, {0, 0}, 1.0}, s, rng);
    EXPECT_EQ(st.error(), KelError::input("ColorJitter: unsupported image dtype uint16"));
    // The record is appended before the buffers are processed, so it survives the failure, and the
    // main image, handled first, keeps its change.
    EXPECT_EQ(s.applied->size(), 1u);
    EXPECT_EQ(elements<uint8_t>(s.image), (std::vector<uint8_t>{2, 4, 6})) << "the image before it changed";
}

// ---- RandomBrightnessContrast -----------------------------------------------------------

TEST(RandomBrightnessContrast, DrawsContrastFirst) {
    // Brightness range (-0.3, 0.1) comes first and contrast (0, 0.5) second; the third flag
    // selects the additive term by max and the fourth is the safe range, off here.
    const tr::RandomBrightnessContrast t{{-0.3, 0.1}, {0.0, 0.5}, true, false, 1.0};
    Rng rng = Rng::seed_from_u64(9);
    Rng replay = rng;
    Sample s = sample_of(all_bytes());
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    // Two outputs: contrast is drawn before brightness, whatever the field order.
    EXPECT_TRUE(same_state(rng, advanced(replay, 2)));
    const double c = replay.uniform(0.0, 0.5), beta = replay.uniform(-0.3, 0.1);
    EXPECT_EQ(s.applied->back().name, "RandomBrightnessContrast");
    // Alpha is recorded as 1 plus the drawn contrast, beta as drawn.
    EXPECT_EQ(params(s), json::Value(json::Object{{"alpha", 1.0 + c}, {"beta", beta}}));
    const std::vector<uint8_t> got = elements<uint8_t>(s.image);
    // With by max on u8 the additive term is beta * 255; the table entry is i * alpha + that term
    // in float, clamped to [0,255] and truncated.
    const float fa = static_cast<float>(1.0 + c), fb = static_cast<float>(beta * 255.0);
    for (int i = 0; i < 256; ++i) {
        const float v = static_cast<float>(i) * fa + fb;
        ASSERT_EQ(got[i], static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f))) << i;
    }
}

TEST(RandomBrightnessContrast, U8TablesWithSafeRange) {
    struct Case {
        double alpha, beta;
        bool by_max, safe;
        std::vector<std::pair<int, int>> entries;  // (i, T[i])
    };
    const Case cases[] = {
        // b = 51, alpha = min(1.2, 204/255) = 0.8: T[i] = trunc(0.8 i + 51).
        {1.2, 0.2, true, true, {{0, 51}, {100, 131}, {255, 255}}},
        // Without the safe range: 1.2 i + 51, clamped.
        {1.2, 0.2, true, false, {{0, 51}, {100, 171}, {255, 255}}},
        // alpha <= 0: b = min(b, 255); alpha = max(alpha, -b/255) = -0.2.
        {-0.5, 0.2, true, true, {{0, 51}, {100, 31}, {255, 0}}},
        // Truncation, not rounding: 0.5 * 3 = 1.5 -> 1.
        {0.5, 0.0, true, false, {{3, 1}, {255, 127}}},
    };
    for (const Case& k : cases) {
        Sample s = sample_of(all_bytes());
        Rng rng = Rng::seed_from_u64(1);
        // Single-point ranges: beta fixed at k.beta, the contrast range at k.alpha - 1 so alpha
        // comes out as k.alpha.
        const tr::RandomBrightnessContrast t{{k.beta, k.beta}, {k.alpha - 1.0, k.alpha - 1.0}, k.by_max, k.safe, 1.0};
        ASSERT_TRUE(tr::apply(t, s, rng).ok());
        const std::vector<uint8_t> got = elements<uint8_t>(s.image);
        // Only the listed entries are checked against each case.
        for (auto [i, v] : k.entries) EXPECT_EQ(got[i], v) << "alpha " << k.alpha << " entry " << i;
    }
}

TEST(RandomBrightnessContrast, EachBufferUsesItsOwnMean) {
    // beta 0.5 relative to the mean: the image (mean 100) gets +50, the extra
    // image (mean 20) +10; the f32 extra image (mean 0.25) gets +0.125.
    const tr::RandomBrightnessContrast t{{0.5, 0.5}, {0.0, 0.0}, false, false, 1.0};
    Sample s = sample_of(buf_of<uint8_t>(1, 2, 1, {50, 150}));
    s.extra_images.push_back(buf_of<uint8_t>(1, 2, 1, {10, 30}));
    s.extra_images.push_back(buf_of<float>(1, 2, 1, {0.0f, 0.5f}));
    s.masks.push_back(buf_of<uint8_t>(1, 2, 1, {50, 150}));
    Rng rng = Rng::seed_from_u64(1);
    // The mask holds the same values as the image and must come back unchanged.
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    EXPECT_EQ(elements<uint8_t>(s.image), (std::vector<uint8_t>{100, 200}));
    EXPECT_EQ(elements<uint8_t>(s.extra_images[0]), (std::vector<uint8_t>{20, 40}));
    EXPECT_EQ(elements<float>(s.extra_images[1]), (std::vector<float>{0.125f, 0.625f}));
    EXPECT_EQ(elements<uint8_t>(s.masks[0]), (std::vector<uint8_t>{50, 150}));
}

TEST(RandomBrightnessContrast, F32AndWideTypes) {
    // alpha 1.5, beta 0.1 (by max 1): x * 1.5 + 0.1 in double, clamped, NaN kept.
    const tr::RandomBrightnessContrast t{{0.1, 0.1}, {0.5, 0.5}, true, false, 1.0};
    Sample f = sample_of(buf_of<float>(1, 4, 1, {0.2f, 0.9f, -1.0f, kNaN}));
    Rng rng = Rng::seed_from_u64(1);
    ASSERT_TRUE(tr::apply(t, f, rng).ok());
    const std::vector<float> got = elements<float>(f.image);
    // 0.2 * 1.5 + 0.1 is done in double and then narrowed, so the expectation is built the same
    // way to match bit for bit.
    EXPECT_EQ(got[0], static_cast<float>(static_cast<double>(0.2f) * 1.5 + 0.1));
    // 0.9 * 1.5 + 0.1 = 1.45 clamps to 1; -1 * 1.5 + 0.1 = -1.4 clamps to 0.
    EXPECT_EQ(got[1], 1.0f);
    EXPECT_EQ(got[2], 0.0f);
    EXPECT_TRUE(std::isnan(got[3]));
    // Brightness by the mean of an f32 image holding NaN: the mean is NaN.
    // Without the safe range every element becomes NaN; the safe range
    // ignores the NaN (additive term 0, alpha min(1.5, 1) = 1).
    const std::vector<float> with_nan{0.2f, 0.9f, kNaN};
    Sample raw = sample_of(buf_of<float>(1, 3, 1, with_nan));
    // The same rng is reused; single-point ranges make its state irrelevant to the values.
    ASSERT_TRUE(tr::apply(tr::RandomBrightnessContrast{{0.1, 0.1}, {0.5, 0.5}, false, false, 1.0}, raw, rng).ok());
    for (float v : elements<float>(raw.image)) EXPECT_TRUE(std::isnan(v));
    Sample safe = sample_of(buf_of<float>(1, 3, 1, with_nan));
    ASSERT_TRUE(tr::apply(tr::RandomBrightnessContrast{{0.1, 0.1}, {0.5, 0.5}, false, true, 1.0}, safe, rng).ok());
    const std::vector<float> kept = elements<float>(safe.image);
    EXPECT_EQ(kept[0], 0.2f);
    EXPECT_EQ(kept[1], 0.9f);
    EXPECT_TRUE(std::isnan(kept[2]));

    Sample w = sample_of(buf_of<int32_t>(1, 1, 1, {3}));
    // The message carries the transform name as a prefix.
    EXPECT_EQ(tr::apply(t, w, rng).error(),
              KelError::input("RandomBrightnessContrast: unsupported image dtype int32"));
}

// ---- HueSaturationValue -------------------------------------------------------------------

TEST(HueSaturationValue, ZeroDrawsLeaveTheImageBitForBit) {
    const tr::HueSaturationValue zero{{0, 0}, {0, 0}, {0, 0}, 1.0};
    Sample f = sample_of(buf_of<float>(1, 2, 3, {0.3f, 1.7f, -2.0f, kNaN, 0.123456f, 0.5f}));
    Rng rng = Rng::seed_from_u64(1);
    Rng replay = rng;
    ASSERT_TRUE(tr::apply(zero, f, rng).ok());
    // Three outputs, one per shift, even though every range is zero.
    EXPECT_TRUE(same_state(rng, advanced(replay, 3)));
    EXPECT_EQ(f.applied->back().name, "HueSaturationValue");
    EXPECT_EQ(params(f), json::Value(json::Object{{"hue_shift", 0.0}, {"sat_shift", 0.0}, {"val_shift", 0.0}}));
    // Out-of-range values, NaN and a value off the 1/255 grid all come back as they were, unlike
    // the quantising round trip in the next test.
    const std::vector<float> got = elements<float>(f.image);
    EXPECT_EQ(got[1], 1.7f);
    EXPECT_EQ(got[2], -2.0f);
    EXPECT_TRUE(std::isnan(got[3]));
    EXPECT_EQ(got[4], 0.123456f);
}

TEST(HueSaturationValue, SmallDrawsStillRunTheKernel) {
    // h = 0.4 only: a table mapping every hue to itself (0.4 truncates away),
    // shifts 0; the pixels still take the conversion round trip, and an f32
    // image comes back quantised to multiples of 1/255.
    const tr::HueSaturationValue tiny{{0.4, 0.4}, {0.9, 0.9}, {-0.9, -0.9}, 1.0};
    Sample u = sample_of(buf_of<uint8_t>(1, 1, 3, {10, 20, 30}));
    Rng rng = Rng::seed_from_u64(1);
    ASSERT_TRUE(tr::apply(tiny, u, rng).ok());
    // The hue table is the identity and the shifts truncate to 0, so this u8 pixel survives the
    // round trip unchanged.
    EXPECT_EQ(elements<uint8_t>(u.image), (std::vector<uint8_t>{10, 20, 30}));
    Sample f = sample_of(buf_of<float>(1, 1, 3, {0.5f, 0.2f, 1.3f}));
    ASSERT_TRUE(tr::apply(tiny, f, rng).ok());
    ASSERT_EQ(f.image.tag(), DType::F32);
    for (float v : elements<float>(f.image)) {
        // Each output sits on the 1/255 grid, and the 1.3 input comes back no higher than 1.
        EXPECT_EQ(std::round(v * 255.0f) / 255.0f, v);
        EXPECT_LE(v, 1.0f);
    }
    // One channel with h != 0 and s = v = 0: the kernel runs without a table,
    // so the f32 image is quantised and nothing else.
    const tr::HueSaturationValue hue_only{{30, 30}, {0, 0}, {0, 0}, 1.0};
    Sample g = sample_of(buf_of<float>(1, 3, 1, {0.5f, 0.1f, 2.0f}));
    ASSERT_TRUE(tr::apply(hue_only, g, rng).ok());
    // 0.5 * 255 = 127.5 rounds to 128, 0.1 * 255 = 25.5 to 26, and 2.0 clamps to 255, i.e. 1.0.
    EXPECT_EQ(elements<float>(g.image), (std::vector<float>{128.0f / 255.0f, 26.0f / 255.0f, 1.0f}));
}

TEST(HueSaturationValue, ShiftsAreTruncatedAndGrayImagesTakeOnlyTheValue) {
    // s = 2.9 -> 2 and v = -3.9 -> -3; on one channel only v acts.
    const tr::HueSaturationValue t{{45, 45}, {2.9, 2.9}, {-3.9, -3.9}, 1.0};
    Sample g = sample_of(buf_of<uint8_t>(1, 2, 1, {100, 2}));
    Rng rng = Rng::seed_from_u64(1);
    ASSERT_TRUE(tr::apply(t, g, rng).ok());
    // One channel: hue and saturation do nothing, so 100 - 3 = 97 and 2 - 3 clamps to 0.
    EXPECT_EQ(elements<uint8_t>(g.image), (std::vector<uint8_t>{97, 0}));
    // Three channels: the same as the kernel with a table of +45 and shifts 2, -3.
    const std::vector<uint8_t> px{200, 100, 50, 7, 7, 7};
    Sample c = sample_of(buf_of<uint8_t>(1, 2, 3, px));
    ASSERT_TRUE(tr::apply(t, c, rng).ok());
    ops::hsv::HsvEdit e{2, -3, std::nullopt, true};
    e.hue_lut.emplace();
    // Hue table +45 wrapping at 180, e.g. 150 becomes 15.
    for (int i = 0; i < 256; ++i) (*e.hue_lut)[i] = static_cast<uint8_t>((i + 45) % 180);
    Array<uint8_t> want = array_of<uint8_t>(1, 2, 3, px);
    ops::hsv::hsv_edit_u8(want, e);
    EXPECT_EQ(elements<uint8_t>(c.image), elements(want));
    // Pixel 7,7,7 is gray, so only the value shift acts: 7 - 3 = 4.
    EXPECT_EQ(elements<uint8_t>(c.image)[3], 4) << "gray stays gray, V - 3";
}

TEST(HueSaturationValue, ChannelCountIsCheckedBeforeTheType) {
    const tr::HueSaturationValue t{{10, 10}, {0, 0}, {0, 0}, 1.0};
    Sample four = sample_of(buf_of<uint8_t>(1, 1, 3, {10, 20, 30}));
    four.extra_images.push_back(buf_of<uint16_t>(1, 1, 4, {1, 2, 3, 4}));
    Rng rng = Rng::seed_from_u64(1);
    // The 4-channel uint16 extra image fails on channel count, not on type, so channels are
    // checked across the buffers before any type check.
    EXPECT_EQ(tr::apply(t, four, rng).error(),
              KelError::input("HueSaturationValue expects 1- or 3-channel images, got 4 channels"));
    // No buffer was changed, yet the record was already appended.
    EXPECT_EQ(elements<uint16_t>(four.extra_images[0]), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(four.applied->size(), 1u);
    Sample wide = sample_of(buf_of<uint16_t>(1, 1, 3, {1, 2, 3}));
    // This type error carries no transform-name prefix, unlike the other transforms' messages.
    EXPECT_EQ(tr::apply(t, wide, rng).error(), KelError::input("unsupported image dtype uint16"));
}

// ---- RandomGamma --------------------------------------------------------------------------

TEST(RandomGamma, F32Values) {
    struct Case {
        // The limit is in percent; the recorded gamma is limit / 100.
        double limit;  // percent
        float in, want;
    };
    // 0.25^0.5 = 0.5; -0.1 clamps to 0; NaN gives powf(0, g) = 0; 2^2 = 4, with no upper clamp.
    const Case cases[] = {
        {50, 0.25f, 0.5f},
        {50, -0.1f, 0.0f},
        {50, kNaN, 0.0f},  // NaN becomes powf(0, g)
        {200, 2.0f, 4.0f},  // no clamp above 1
    };
    for (const Case& k : cases) {
        Sample s = sample_of(buf_of<float>(1, 1, 1, {k.in}));
        Rng rng = Rng::seed_from_u64(1);
        ASSERT_TRUE(tr::apply(tr::RandomGamma{{k.limit, k.limit}, 1.0}, s, rng).ok());
        EXPECT_EQ(elements<float>(s.image), std::vector<float>{k.want}) << k.in;
        EXPECT_EQ(params(s), json::Value(json::Object{{"gamma", k.limit / 100.0}}));
    }
}

TEST(RandomGamma, U8TableAtGammaOneIsNotTheIdentity) {
    // pow(i * k, 1) * 255 with k the double nearest 1/255 falls just below i
    // for 24 entries, which truncate to i - 1 (33 -> 32).
    Sample s = sample_of(all_bytes());
    s.extra_images.push_back(all_bytes());
    Rng rng = Rng::seed_from_u64(1);
    Rng replay = rng;
    ASSERT_TRUE(tr::apply(tr::RandomGamma{{100, 100}, 1.0}, s, rng).ok());
    // One raw output for the single gamma draw.
    EXPECT_TRUE(same_state(rng, advanced(replay, 1)));
    const std::vector<uint8_t> t = elements<uint8_t>(s.image);
    int lower = 0;
    for (int i = 0; i < 256; ++i) {
        // Every entry is i or i - 1, never further off.
        ASSERT_TRUE(t[i] == i || t[i] == i - 1) << i;
        lower += t[i] != i;
    }
    EXPECT_EQ(lower, 24);
    EXPECT_EQ(t[33], 32);
    EXPECT_EQ(t[255], 255);
    // The extra image gets the same table as the image.
    EXPECT_EQ(elements<uint8_t>(s.extra_images[0]), t);
    // Gamma 2: 128 -> trunc((128/255)^2 * 255) = 64.
    Sample g = sample_of(all_bytes());
    ASSERT_TRUE(tr::apply(tr::RandomGamma{{200, 200}, 1.0}, g, rng).ok());
    // (128/255)^2 * 255 = 64.25, truncated to 64; for input 1 the result is about 0.004, which
    // truncates to 0.
    EXPECT_EQ(elements<uint8_t>(g.image)[128], 64);
    EXPECT_EQ(elements<uint8_t>(g.image)[1], 0);
    Sample w = sample_of(buf_of<uint16_t>(1, 1, 1, {3}));
    EXPECT_EQ(tr::apply(tr::RandomGamma{{100, 100}, 1.0}, w, rng).error(),
              KelError::input("RandomGamma: unsupported image dtype uint16"));
}
