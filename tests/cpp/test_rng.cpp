// The random generator: its seeding, raw outputs and the draws built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/numeric.h"
#include "base/rng.h"

using namespace kelvo;

// Pins the four state words that seed 0 produces and the first three raw outputs, so any change to
// seeding or to the step fails here.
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

TEST(Rng, UniformFirstDraw) {
    Rng r = Rng::seed_from_u64(0);
    EXPECT_EQ(r.uniform(0, 1), 0.3245752680314067);
}

// Each degenerate call, including int_inclusive with lo above hi, returns lo but still takes one
// raw output. b is advanced three times by hand, so a must then match it.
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

// Over the full int64 range the result is lo plus the raw output, wrapping modulo 2^64, so exactly
// one output is used.
TEST(Rng, FullRangeIntegerIsBasePlusRawOutput) {
    Rng a = Rng::seed_from_u64(3), b = Rng::seed_from_u64(3);
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t got = a.int_inclusive(lo, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(static_cast<uint64_t>(got), static_cast<uint64_t>(lo) + b.next_u64());
}

// Here hi - lo overflows to infinity, yet each draw must stay finite and within the bounds; a NaN
// bound gives a NaN result.
TEST(Rng, UniformOverflowingSpanStaysInBounds) {
    Rng r = Rng::seed_from_u64(11);
    for (int i = 0; i < 100; ++i) {
        const double v = r.uniform(-1.7e308, 1.7e308);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, -1.7e308);
        EXPECT_LE(v, 1.7e308);
    }
    EXPECT_TRUE(std::isnan(r.uniform(NAN, 1)));
}

// A one-element vector takes no output. Four elements take three outputs, one per swap from the
// last index down to 1.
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
    // The value of mul_hi64(i + 1, raw) is used as the swap index j, so it must fall in [0, i] for
    // want to stay in range.
    for (uint64_t i = 3; i >= 1; --i) std::swap(want[i], want[mul_hi64(i + 1, d.next_u64())]);
    EXPECT_EQ(four, want);
    EXPECT_EQ(c.next_u64(), d.next_u64());
}
