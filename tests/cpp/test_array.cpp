// Pixel arrays: the size limits and strided views gathered into standard layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/array.h"

using namespace kelvo;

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
    Status s = check_size("the input image", 46341, 46341, 1);
    EXPECT_EQ(s.error().display(),
              "invalid input: the input image would be 46341x46341x1, over kelvo's size limit "
              "(1048576 px per side, 2147483647 elements)");
}

TEST(Buffer, StridedViewsCopyInLogicalOrder) {
    // A 2x3x2 u16 source; views over it with negative and zero strides.
    uint16_t src[12];
    for (int i = 0; i < 12; ++i) src[i] = static_cast<uint16_t>(100 + i);
    const auto* base = reinterpret_cast<const std::byte*>(src);

    View<uint16_t> flipped{base + 2 * 6, 2, 3, 2, -12, 2 * 2, 2};  // rows reversed
    Array<uint16_t> a = buffer::to_standard(flipped);
    ASSERT_TRUE(a.is_standard());
    const uint16_t want_flip[12] = {106, 107, 108, 109, 110, 111, 100, 101, 102, 103, 104, 105};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(a.data[i], want_flip[i]);

    View<uint16_t> broadcast{base, 3, 2, 1, 0, 2, 0};  // every row is src[0..2)
    Array<uint16_t> b = buffer::to_standard(broadcast);
    const uint16_t want_bc[6] = {100, 101, 100, 101, 100, 101};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b.data[i], want_bc[i]);

    // Byte strides that are not multiples of the element size.
    alignas(4) unsigned char raw[16] = {};
    float f0 = 1.5f, f1 = -2.25f;
    std::memcpy(raw + 1, &f0, 4);
    std::memcpy(raw + 6, &f1, 4);
    View<float> odd{reinterpret_cast<const std::byte*>(raw + 1), 1, 2, 1, 0, 5, 4};
    Array<float> c = buffer::to_standard(odd);
    EXPECT_EQ(c.data[0], 1.5f);
    EXPECT_EQ(c.data[1], -2.25f);

    // Channel slice of a 4-channel image: whole pixels are contiguous, rows are not.
    uint16_t rgba[2 * 2 * 4];
    for (int i = 0; i < 16; ++i) rgba[i] = static_cast<uint16_t>(i);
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
