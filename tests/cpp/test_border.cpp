// Border modes: the index an outside coordinate reads.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "base/border.h"

using namespace kelvo;

// Each row is worked by hand for a row of length 5 or 1. Reflect repeats the edge, so -1 reads 0
// and -2 reads 1. Reflect101 does not repeat it, so -1 reads 1 and 5 reads 3. Wrap takes i modulo
// n, so 12 reads 2 and -3 reads 2.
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
            // ASSERT rather than EXPECT stops this row before *got is read from an empty optional.
            ASSERT_TRUE(got.has_value()) << int(r.mode) << " " << r.i;
            EXPECT_EQ(*got, static_cast<uint64_t>(r.want)) << int(r.mode) << " " << r.i;
        }
    }
    // A row of length 0 has no index to read in any of the five modes, not even at i = 0.
    for (int m = 0; m < 5; ++m)
        for (int64_t i : {-1, 0, 1}) EXPECT_FALSE(border::border_index(i, 0, BorderMode(m)).has_value());
    // Far outside still folds into the row.
    EXPECT_EQ(*border::border_index(std::numeric_limits<int64_t>::min(), 5, M::Reflect101), 
              static_cast<uint64_t>(border::mod_floor(std::numeric_limits<int64_t>::min(), 8) < 5
                                        ? border::mod_floor(std::numeric_limits<int64_t>::min(), 8)
                                        : 8 - border::mod_floor(std::numeric_limits<int64_t>::min(), 8)));
}

// fold_index is checked against border_index on signed lengths, with -1 standing for the missing
// index.
TEST(Border, FoldIndexIsTheIndexRuleAsAPlainIndex) {
    // Every mode and short row, indices inside, one fold out and several
    // folds out on both sides, and the extremes.
    for (int m = 0; m < 5; ++m)
        for (int64_t n : {0, 1, 2, 3, 5, 8}) {
            std::vector<int64_t> is{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
            // The range spans four periods and six more on each side: for n = 5 it runs from -26
            // to 26, and for n = 0 from -6 to 6.
            for (int64_t i = -4 * n - 6; i <= 4 * n + 6; ++i) is.push_back(i);
            for (int64_t i : is) {
                const auto want = border::border_index(i, static_cast<uint64_t>(n), BorderMode(m));
                EXPECT_EQ(border::fold_index(i, n, BorderMode(m)), want ? static_cast<int64_t>(*want) : -1)
                    << "mode " << m << " n " << n << " i " << i;
            }
        }
}
