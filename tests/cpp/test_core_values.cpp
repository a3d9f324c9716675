// Core values: generator, size limits, border modes, plane geometry, the
// vector-code switch, buffers and the number forms of messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/border.h"
#include "base/cpu.h"
#include "sample/buffer.h"
#include "base/geometry.h"
#include "base/numeric.h"
#include "ops/simd.h"
#include "base/rng.h"

using namespace kelvo;

// Pins the state that seed 0 produces and the first three outputs, compared exactly, so any change
// to seeding or to the step of next_u64 shows up here before it shifts every seeded draw
// elsewhere.
TEST(Rng, SeedZeroStateAndOutputs) {
    Rng r = Rng::seed_from_u64(0);
    EXPECT_EQ(r.s[0], 0xe220a8397b1dcdafULL);
    EXPECT_EQ(r.s[1], 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(r.s[2], 0x06c45d188009454fULL);
    EXPECT_EQ(r.s[3], 0xf88bb8a8724c81ecULL);
    EXPECT_EQ(r.next_u64(), 0x53175d61490b23dfULL);
    EXPECT_EQ(r.next_u64(), 0x61da6f3dc380d507ULL);
    EXPECT_EQ(r.next_u64(), 0x5c0fdf91ec9a7bfcULL);
}

// Exact equality, not a tolerance: the mapping from one raw output to a double in [0, 1) must not
// change, or recorded draw results change with it.
TEST(Rng, UniformFirstDraw) {
    Rng r = Rng::seed_from_u64(0);
    EXPECT_EQ(r.uniform(0, 1), 0.3245752680314067);
}

// Empty and reversed ranges return lo but still spend one output each: the three calls on a
// advance it exactly as the three next_u64 calls advance b. This keeps draw counts independent of
// parameter values.
TEST(Rng, DegenerateDrawsStillConsumeOneOutput) {
    Rng a = Rng::seed_from_u64(7), b = Rng::seed_from_u64(7);
    EXPECT_EQ(a.uniform(2.5, 2.5), 2.5);
    EXPECT_EQ(a.int_inclusive(3, 3), 3);
    EXPECT_EQ(a.int_inclusive(5, 2), 5);
    b.next_u64();
    b.next_u64();
    b.next_u64();
    EXPECT_EQ(a.next_u64(), b.next_u64());
}

// The full int64 span has 2^64 values, so no reduction applies: the result is lo plus the raw
// output, compared as wrapping uint64 addition. A raw output of 0 would give INT64_MIN.
TEST(Rng, FullRangeIntegerIsBasePlusRawOutput) {
    Rng a = Rng::seed_from_u64(3), b = Rng::seed_from_u64(3);
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t got = a.int_inclusive(lo, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(static_cast<uint64_t>(got), static_cast<uint64_t>(lo) + b.next_u64());
}

// hi - lo here is about 3.4e308, beyond the largest double, so a plain lo + u * (hi - lo) would
// give infinity; the test requires finite results within the bounds on each of 100 draws.
TEST(Rng, UniformOverflowingSpanStaysInBounds) {
    Rng r = Rng::seed_from_u64(11);
    for (int i = 0; i < 100; ++i) {
        const double v = r.uniform(-1.7e308, 1.7e308);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, -1.7e308);
        EXPECT_LE(v, 1.7e308);
    }
    // A NaN bound gives NaN rather than a clamped value.
    EXPECT_TRUE(std::isnan(r.uniform(NAN, 1)));
}

// A one-element shuffle draws nothing: afterwards a and b give the same next output.
TEST(Rng, ShuffleConsumesOnePerElementAfterFirst) {
    Rng a = Rng::seed_from_u64(5), b = Rng::seed_from_u64(5);
    std::vector<int> one{1};
    a.shuffle(one);
    EXPECT_EQ(a.next_u64(), b.next_u64());

    Rng c = Rng::seed_from_u64(9), d = Rng::seed_from_u64(9);
    std::vector<int> four{0, 1, 2, 3};
    c.shuffle(four);
    // Replay: j for i = 3, 2, 1.
    std::vector<int> want{0, 1, 2, 3};
    // Replays the shuffle by hand: for i from 3 down to 1 the partner is mul_hi64(i + 1, x), the
    // high 64 bits of (i + 1) * x, which lies in [0, i]. For example x = 2^63 with i = 3 gives
    // 2^65 >> 64 = 2. Four elements spend three outputs.
    for (uint64_t i = 3; i >= 1; --i) std::swap(want[i], want[mul_hi64(i + 1, d.next_u64())]);
    EXPECT_EQ(four, want);
    // Both generators must stand at the same point, so the shuffle drew no output beyond the three
    // replayed.
    EXPECT_EQ(c.next_u64(), d.next_u64());
}

// The limits are 1048576 per side and 2147483647 elements in H*W*C: 46340^2 = 2147395600 passes
// and 46341^2 = 2147488281 fails. The 2^33 by 2^33 row needs a product that wraps past 64 bits to
// be rejected, not read as small.
TEST(CheckSize, Limits) {
    struct Row {
        uint64_t h, w, c;
        bool ok;
    } rows[] = {
        {1048576, 2, 1, true},
        {1048577, 1, 1, false},             // side limit
        {1, 1048577, 1, false},
        {46341, 46341, 1, false},           // 2147488281 elements
        {46340, 46340, 1, true},
        {1ULL << 33, 1ULL << 33, 1, false},  // H*W overflows 64 bits
        {1, 1, 2147483647, true},
        {1, 1, 2147483648ULL, false},
    };
    for (const Row& r : rows) EXPECT_EQ(check_size("x", r.h, r.w, r.c).ok(), r.ok) << r.h << "x" << r.w << "x" << r.c;
    // The message names the caller's subject, gives the shape as HxWxC and states both limits.
    Status s = check_size("the input image", 46341, 46341, 1);
    EXPECT_EQ(s.error().display(),
              "invalid input: the input image would be 46341x46341x1, over kelvo's size limit "
              "(1048576 px per side, 2147483647 elements)");
}

// Rows of length 5: Reflect repeats the edge (-1 to 0, -2 to 1) with period 2n = 10; Reflect101
// skips it (-1 to 1, 5 to 3) with period 2n - 2 = 8, so 8 goes to 0 and -3 goes to 3; Wrap is i
// mod n; Constant has no index outside [0, n).
TEST(Border, IndexTable) {
    using M = BorderMode;
    struct Row {
        M mode;
        int64_t i;
        uint64_t n;
        int64_t want;  // -1: none
    } rows[] = {
        {M::Replicate, -3, 5, 0}, {M::Replicate, 7, 5, 4},
        {M::Reflect, -1, 5, 0},   {M::Reflect, -2, 5, 1},   {M::Reflect, 5, 5, 4},
        {M::Reflect, 10, 5, 0},   {M::Reflect, -12, 5, 1},
        {M::Wrap, -1, 5, 4},      {M::Wrap, 12, 5, 2},      {M::Wrap, -3, 5, 2},
        {M::Reflect101, -1, 5, 1}, {M::Reflect101, 5, 5, 3}, {M::Reflect101, 8, 5, 0},
        {M::Reflect101, 9, 5, 1}, {M::Reflect101, -3, 5, 3},
        {M::Constant, -1, 5, -1}, {M::Constant, 5, 5, -1},  {M::Constant, 2, 5, 2},
        // n = 1: every mode but constant gives 0
        {M::Replicate, -7, 1, 0}, {M::Reflect, 9, 1, 0},    {M::Wrap, -4, 1, 0},
        {M::Reflect101, 3, 1, 0}, {M::Constant, 1, 1, -1},  {M::Constant, 0, 1, 0},
    };
    for (const Row& r : rows) {
        auto got = border::border_index(r.i, r.n, r.mode);
        if (r.want < 0) {
            EXPECT_FALSE(got.has_value()) << int(r.mode) << " " << r.i;
        } else {
            ASSERT_TRUE(got.has_value()) << int(r.mode) << " " << r.i;
            EXPECT_EQ(*got, static_cast<uint64_t>(r.want)) << int(r.mode) << " " << r.i;
        }
    }
    // An empty row has no valid index in any of the five modes, not even for i = 0.
    for (int m = 0; m < 5; ++m)
        for (int64_t i : {-1, 0, 1}) EXPECT_FALSE(border::border_index(i, 0, BorderMode(m)).has_value());
    // Far outside still folds into the row.
    EXPECT_EQ(*border::border_index(std::numeric_limits<int64_t>::min(), 5, M::Reflect101), 
              static_cast<uint64_t>(border::mod_floor(std::numeric_limits<int64_t>::min(), 8) < 5
                                        ? border::mod_floor(std::numeric_limits<int64_t>::min(), 8)
                                        : 8 - border::mod_floor(std::numeric_limits<int64_t>::min(), 8)));
}

// fold_index must equal border_index everywhere, with -1 standing for no index.
TEST(Border, FoldIndexIsTheIndexRuleAsAPlainIndex) {
    // Every mode and short row, indices inside, one fold out and several
    // folds out on both sides, and the extremes.
    for (int m = 0; m < 5; ++m)
        for (int64_t n : {0, 1, 2, 3, 5, 8}) {
            // INT64_MIN and INT64_MAX catch overflow in the folding arithmetic.
            std::vector<int64_t> is{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
            // Sweeps several periods past each end; for n = 0 this is -6 through 6.
            for (int64_t i = -4 * n - 6; i <= 4 * n + 6; ++i) is.push_back(i);
            for (int64_t i : is) {
                const auto want = border::border_index(i, static_cast<uint64_t>(n), BorderMode(m));
                EXPECT_EQ(border::fold_index(i, n, BorderMode(m)), want ? static_cast<int64_t>(*want) : -1)
                    << "mode " << m << " n " << n << " i " << i;
            }
        }
}

// The receiver is applied first: shift.then(scale) takes (0, 0) to (1, 0) and then to (2, 0),
// while scale.then(shift) leaves it at (1, 0).
TEST(Geometry, ThenComposes) {
    Affine2 shift{{1, 0, 1, 0, 1, 0}};
    Affine2 scale{{2, 0, 0, 0, 2, 0}};
    auto p = shift.then(scale).apply(0, 0);
    EXPECT_EQ(p.first, 2);
    EXPECT_EQ(p.second, 0);
    p = scale.then(shift).apply(0, 0);
    EXPECT_EQ(p.first, 1);
    Affine2 m{{1.5, -2, 3, 0.25, 4, -5}};
    // Identity on either side must leave all six entries bitwise equal, with no rounding drift.
    for (const Affine2& r : {m.then(Affine2::identity()), Affine2::identity().then(m)})
        for (int k = 0; k < 6; ++k) EXPECT_EQ(r.m[k], m.m[k]);
}

TEST(Geometry, FromQuad) {
    std::array<Homography::Pt, 4> sq{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    // A square mapped to itself must give the exact identity matrix, compared without tolerance.
    auto h = Homography::from_quad(sq, sq);
    ASSERT_TRUE(h.has_value());
    const double want[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(h->h[k], want[k]) << k;

    std::array<Homography::Pt, 4> line{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
    // Four collinear points determine no homography, so no value is returned.
    EXPECT_FALSE(Homography::from_quad(line, sq).has_value());

    // A real perspective map sends each source corner to its destination.
    std::array<Homography::Pt, 4> dst{{{0.1, 0.2}, {0.9, 0.1}, {1.2, 1.1}, {-0.1, 0.8}}};
    auto g = Homography::from_quad(sq, dst);
    ASSERT_TRUE(g.has_value());
    for (int k = 0; k < 4; ++k) {
        const double x = sq[k].first, y = sq[k].second;
        // The map is projective: x and y are divided by the third row's result w before comparing
        // with each destination corner.
        const double w = g->h[6] * x + g->h[7] * y + g->h[8];
        EXPECT_NEAR((g->h[0] * x + g->h[1] * y + g->h[2]) / w, dst[k].first, 1e-12);
        EXPECT_NEAR((g->h[3] * x + g->h[4] * y + g->h[5]) / w, dst[k].second, 1e-12);
    }
}

TEST(Simd, ForceScalarValues) {
    using ops::simd::env_forces_scalar;
    struct Row {
        const char* value;  // nullptr: unset
        bool forces;
    } rows[] = {
        {nullptr, false}, {"", false},    {"0", false},  {"1", true},  {"00", true},
        {" 0", true},     {"false", true}, {"no", true}, {"\xff", false}, {"\xc3\xa9", true},
    };
    // Only an unset variable, an empty string or exactly "0" leave vector code enabled; variants
    // such as "00", " 0" or "false" force scalar, so the value is not parsed as a number or a
    // boolean.
    for (const Row& r : rows)
        EXPECT_EQ(env_forces_scalar(r.value ? std::optional<std::string_view>(r.value) : std::nullopt), r.forces)
            << (r.value ? r.value : "(unset)");
    // Without FMA or AVX2 the routines never run.
    if (!cpu::has_avx2() || !cpu::has_fma()) {
        // Vector code needs both AVX2 and FMA; lacking either, it must report unavailable.
        EXPECT_FALSE(ops::simd::avx2_available());
    }
}

TEST(Buffer, StridedViewsCopyInLogicalOrder) {
    // A 2x3x2 u16 source; views over it with negative and zero strides.
    uint16_t src[12];
    for (int i = 0; i < 12; ++i) src[i] = static_cast<uint16_t>(100 + i);
    const auto* base = reinterpret_cast<const std::byte*>(src);

    // View takes the pointer, then h, w, c, then byte strides for rows, pixels and channels. The
    // start is row 1 (one row is 3 pixels of 2 channels, 12 bytes), and the row stride of -12
    // walks back to row 0.
    View<uint16_t> flipped{base + 2 * 6, 2, 3, 2, -12, 2 * 2, 2};  // rows reversed
    Array<uint16_t> a = buffer::to_standard(flipped);
    ASSERT_TRUE(a.is_standard());
    const uint16_t want_flip[12] = {106, 107, 108, 109, 110, 111, 100, 101, 102, 103, 104, 105};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(a.data[i], want_flip[i]);

    // A row stride of 0 reads the same bytes for every row; with c = 1 and a pixel stride of 2
    // bytes, each row is src[0], src[1].
    View<uint16_t> broadcast{base, 3, 2, 1, 0, 2, 0};  // every row is src[0..2)
    Array<uint16_t> b = buffer::to_standard(broadcast);
    const uint16_t want_bc[6] = {100, 101, 100, 101, 100, 101};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b.data[i], want_bc[i]);

    // Byte strides that are not multiples of the element size.
    alignas(4) unsigned char raw[16] = {};
    float f0 = 1.5f, f1 = -2.25f;
    std::memcpy(raw + 1, &f0, 4);
    std::memcpy(raw + 6, &f1, 4);
    // Both floats sit at odd offsets with a 5-byte pixel stride, so they are misaligned;
    // to_standard must still return both values unchanged.
    View<float> odd{reinterpret_cast<const std::byte*>(raw + 1), 1, 2, 1, 0, 5, 4};
    Array<float> c = buffer::to_standard(odd);
    EXPECT_EQ(c.data[0], 1.5f);
    EXPECT_EQ(c.data[1], -2.25f);

    // Channel slice of a 4-channel image: whole pixels are contiguous, rows are not.
    uint16_t rgba[2 * 2 * 4];
    for (int i = 0; i < 16; ++i) rgba[i] = static_cast<uint16_t>(i);
    // Row stride 16 and pixel stride 8 cover all four channels, but c = 3 drops the last, so 3, 7,
    // 11 and 15 are skipped.
    View<uint16_t> rgb{reinterpret_cast<const std::byte*>(rgba), 2, 2, 3, 16, 8, 2};
    Array<uint16_t> d = buffer::to_standard(rgb);
    const uint16_t want_rgb[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(d.data[i], want_rgb[i]);

    // Columns reversed: pixels contiguous, walked backwards.
    View<uint16_t> mirrored{base + 2 * 4, 2, 3, 2, 12, -4, 2};
    Array<uint16_t> m = buffer::to_standard(mirrored);
    const uint16_t want_mirror[12] = {104, 105, 102, 103, 100, 101, 110, 111, 108, 109, 106, 107};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m.data[i], want_mirror[i]);

    // An axis of length 1 with an odd stride is still standard: one block copy.
    View<uint16_t> tall{base, 1, 3, 2, 9999, 4, 2};
    EXPECT_TRUE(tall.is_standard());

    // Zero-sized views give empty arrays.
    View<uint16_t> empty{base, 0, 5, 3, 30, 6, 2};
    Array<uint16_t> e = buffer::to_standard(empty);
    EXPECT_EQ(e.h, 0u);
    EXPECT_EQ(e.w, 5u);
    EXPECT_EQ(e.len(), 0u);
}

TEST(Buffer, IntoStandardAndPreconditions) {
    // A transposed owned array (non-standard) becomes standard in logical order.
    Array<int32_t> t;
    t.data = PixelVec<int32_t>::copy_of(std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}.data(), 6);
    // Array strides are counted in elements: s0 = 1, s1 = 3 put element (i, j) at i + 3j, so row 0
    // is 1, 4, which is the order want expects.
    t.h = 3; t.w = 2; t.c = 1; t.s0 = 1; t.s1 = 3; t.s2 = 1;
    ASSERT_FALSE(t.is_standard());
    Buf b = Buf(std::move(t)).into_standard();
    EXPECT_EQ(b.tag(), DType::I32);
    auto s = buffer::as_std_slice(*b.get<int32_t>());
    const int32_t want[6] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], want[i]);

    Array<int32_t> odd = std::move(*b.get<int32_t>());
    odd.s0 = 7;
    // A stride that breaks the standard layout makes as_std_slice throw Invariant instead of
    // returning data in the wrong order.
    EXPECT_THROW((void)buffer::as_std_slice(odd), Invariant);
    // from_vec throws when the buffer's 3 elements do not match 2 * 2 * 1 = 4.
    EXPECT_THROW(buffer::from_vec<uint8_t>(2, 2, 1, PixelVec<uint8_t>::zeroed(3)), Invariant);
}

// Rounding is half away from zero (254.5 to 255, -2.5 to -3), results saturate at the type's
// range, and NaN maps to 0. 16777217 = 2^24 + 1 has no exact float form, so it checks that to_i32
// keeps double precision.
TEST(Numeric, Conversions) {
    EXPECT_EQ(to_u8(254.4), 254);
    EXPECT_EQ(to_u8(254.5), 255);
    EXPECT_EQ(to_u8(-3.0), 0);
    EXPECT_EQ(to_u8(1e30), 255);
    EXPECT_EQ(to_u8(NAN), 0);
    EXPECT_EQ(to_u16(65534.6f), 65535);
    EXPECT_EQ(to_i32(2.5), 3);
    EXPECT_EQ(to_i32(-2.5), -3);
    EXPECT_EQ(to_i32(16777217.0), 16777217);
    EXPECT_EQ(to_i32(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(to_i32(-1e12), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(to_i32(NAN), 0);
    // size_from_f64 truncates toward zero and maps negatives and NaN to 0.
    EXPECT_EQ(size_from_f64(-1.0), 0u);
    EXPECT_EQ(size_from_f64(NAN), 0u);
    EXPECT_EQ(size_from_f64(1e30), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(size_from_f64(7.9), 7u);
    EXPECT_EQ(round_half_even(2.5), 2.0);
    EXPECT_EQ(round_half_even(3.5), 4.0);
    EXPECT_EQ(round_half_away(2.5), 3.0);
    // max_num and min_num return the operand that is not NaN, while clamp_keep_nan lets NaN
    // through.
    EXPECT_EQ(max_num(double(NAN), 0.0), 0.0);
    EXPECT_EQ(min_num(1.0, double(NAN)), 1.0);
    EXPECT_TRUE(std::isnan(clamp_keep_nan(double(NAN), 0.0, 1.0)));
}

TEST(Numeric, MessageForms) {
    struct Row {
        double v;
        const char* plain;
        const char* debug;
    } rows[] = {
        {2, "2", "2.0"},
        {0.5, "0.5", "0.5"},
        {-1, "-1", "-1.0"},
        {0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {NAN, "NaN", "NaN"},
        {INFINITY, "inf", "inf"},
        {-INFINITY, "-inf", "-inf"},
        {1e16, "10000000000000000", "1e16"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {1e-5, "0.00001", "1e-5"},
        {1e-4, "0.0001", "0.0001"},
        {1.5e-7, "0.00000015", "1.5e-7"},
        {0.1, "0.1", "0.1"},
        {123.456, "123.456", "123.456"},
        {1.8446744073709552e19, "18446744073709552000", "1.8446744073709552e19"},
    };
    // plain never uses exponent form and pads the shortest digits with zeros
    // (1.8446744073709552e19 prints as 18446744073709552000). debug appends ".0" to integral
    // values and switches to exponent form from 1e16 up and below 1e-4.
    for (const Row& r : rows) {
        EXPECT_EQ(fmt::plain(r.v), r.plain) << r.plain;
        EXPECT_EQ(fmt::debug(r.v), r.debug) << r.debug;
    }
    // A float prints with its own shortest digits, not those of the widened double.
    EXPECT_EQ(fmt::plain(0.1f), "0.1");
    EXPECT_EQ(fmt::pair(1, 0.5), "(1.0, 0.5)");
    EXPECT_EQ(fmt::list(std::vector<double>{1, 2.5}), "[1.0, 2.5]");
    EXPECT_EQ(fmt::list(std::vector<double>{}), "[]");
    EXPECT_EQ(fmt::quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
}
