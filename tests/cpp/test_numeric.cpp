// Numeric conversions and the number forms of messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/numeric.h"

using namespace kelvo;

TEST(Numeric, Conversions) {
    // Each to_* conversion rounds halves away from zero, clamps to the target type's range and
    // turns NaN into 0: 254.4 gives 254, 254.5 gives 255, -3.0 gives 0 and 1e30 gives 255.
    EXPECT_EQ(to_u8(254.4), 254);
    EXPECT_EQ(to_u8(254.5), 255);
    EXPECT_EQ(to_u8(-3.0), 0);
    EXPECT_EQ(to_u8(1e30), 255);
    EXPECT_EQ(to_u8(NAN), 0);
    EXPECT_EQ(to_u16(65534.6f), 65535);
    EXPECT_EQ(to_i32(2.5), 3);
    EXPECT_EQ(to_i32(-2.5), -3);
    // 16777217 is 2^24 + 1, the first integer a float cannot hold, so the exact result shows that
    // no float step sits inside to_i32.
    EXPECT_EQ(to_i32(16777217.0), 16777217);
    EXPECT_EQ(to_i32(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(to_i32(-1e12), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(to_i32(NAN), 0);
    // size_from_f64 truncates (7.9 gives 7), maps negatives and NaN to 0 and saturates at the
    // uint64 maximum.
    EXPECT_EQ(size_from_f64(-1.0), 0u);
    EXPECT_EQ(size_from_f64(NAN), 0u);
    EXPECT_EQ(size_from_f64(1e30), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(size_from_f64(7.9), 7u);
    // Ties go to the even neighbour in round_half_even (2.5 gives 2, 3.5 gives 4) and away from
    // zero in round_half_away (2.5 gives 3).
    EXPECT_EQ(round_half_even(2.5), 2.0);
    EXPECT_EQ(round_half_even(3.5), 4.0);
    EXPECT_EQ(round_half_away(2.5), 3.0);
    // max_num and min_num drop a NaN operand and return the other one, while clamp_keep_nan lets a
    // NaN through unchanged.
    EXPECT_EQ(max_num(double(NAN), 0.0), 0.0);
    EXPECT_EQ(min_num(1.0, double(NAN)), 1.0);
    EXPECT_TRUE(std::isnan(clamp_keep_nan(double(NAN), 0.0, 1.0)));
}

// The debug form adds ".0" to integral values and uses exponents from 1e16 up and below 1e-4. The
// plain form never uses exponents: 1e15 gives "1000000000000000.0" in debug, 1e16 gives "1e16",
// 1e-4 stays "0.0001" and 1e-5 becomes "1e-5".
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
    for (const Row& r : rows) {
        EXPECT_EQ(fmt::plain(r.v), r.plain) << r.plain;
        EXPECT_EQ(fmt::debug(r.v), r.debug) << r.debug;
    }
    // The float 0.1f prints as "0.1", so floats get their own shortest digits and are not widened
    // to double first.
    EXPECT_EQ(fmt::plain(0.1f), "0.1");
    // Pairs and lists use the debug form for their elements.
    EXPECT_EQ(fmt::pair(1, 0.5), "(1.0, 0.5)");
    EXPECT_EQ(fmt::list(std::vector<double>{1, 2.5}), "[1.0, 2.5]");
    EXPECT_EQ(fmt::list(std::vector<double>{}), "[]");
    EXPECT_EQ(fmt::quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
}
