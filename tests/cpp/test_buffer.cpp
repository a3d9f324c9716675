// Buffers: a non-standard array made standard, and the preconditions of the
// standard-layout accessors.
#include <gtest/gtest.h>

#include <array>

#include "base/error.h"
#include "sample/buffer.h"

using namespace kelvo;

TEST(Buffer, IntoStandardAndPreconditions) {
    // A transposed owned array (non-standard) becomes standard in logical order.
    Array<int32_t> t;
    t.data = PixelVec<int32_t>::copy_of(std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}.data(), 6);
    t.h = 3; t.w = 2; t.c = 1; t.s0 = 1; t.s1 = 3; t.s2 = 1;
    ASSERT_FALSE(t.is_standard());
    Buf b = Buf(std::move(t)).into_standard();
    EXPECT_EQ(b.tag(), DType::I32);
    auto s = buffer::as_std_slice(*b.get<int32_t>());
    const int32_t want[6] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], want[i]);

    Array<int32_t> odd = std::move(*b.get<int32_t>());
    odd.s0 = 7;
    EXPECT_THROW((void)buffer::as_std_slice(odd), Invariant);
    EXPECT_THROW(buffer::from_vec<uint8_t>(2, 2, 1, PixelVec<uint8_t>::zeroed(3)), Invariant);
}
