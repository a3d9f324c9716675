// The u8 round trip of the 8-bit-only kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "array_fixtures.h"
#include "sample/buffer.h"
#include "transforms/u8io.h"

using namespace kelvo;
using kelvo::test::buf_of;
using kelvo::test::elements;

// An f32 value reaches the kernel as round(v·255), rounded half away from zero and clamped to
// 0..255, with NaN giving 0. It comes back as that byte / 255. For example, 0.5 becomes 127.5,
// then 128, then 128/255.
TEST(U8RoundTrip, F32ValuesQuantiseToMultiplesOf255th) {
    struct Case {
        float in;
        uint8_t as_u8;
    };
    const Case cases[] = {
        {0.5f, 128},                                          // 127.5 rounds away from zero
        {1.2f, 255},                                          // clamped above
        {-0.3f, 0},                                           // clamped below
        {std::numeric_limits<float>::quiet_NaN(), 0},         // NaN gives 0
        {std::numeric_limits<float>::infinity(), 255},
        {0.00196f, 0},                                        // 0.4998 rounds down
        {1.0f, 255},
    };
    for (const Case& k : cases) {
        // A 1×1 image with one channel holding the case's value.
        Buf b = buf_of<float>(1, 1, 1, {k.in});
        std::vector<uint8_t> seen;
        // The kernel only records the byte it was given. The round trip alone determines what is
        // written back.
        ASSERT_TRUE(transforms::with_u8_io(b, [&](Array<uint8_t>& a) { seen = elements(a); }).ok());
        EXPECT_EQ(seen, std::vector<uint8_t>{k.as_u8}) << k.in;
        // The buffer keeps its f32 type after the u8 pass.
        ASSERT_EQ(b.tag(), DType::F32);
        // An exact float comparison: the value written back must be the same float as byte /
        // 255.0f, so 0.00196 returns as exactly 0.
        EXPECT_EQ(elements<float>(b), std::vector<float>{static_cast<float>(k.as_u8) / 255.0f}) << k.in;
    }
}

TEST(U8RoundTrip, InPlaceAndReturningKernels) {
    // u8: the kernel works on the buffer's own array.
    Buf u = buf_of<uint8_t>(1, 2, 1, {10, 20});
    // For a u8 buffer there is no conversion, so the kernel's write lands directly in the buffer's
    // data.
    ASSERT_TRUE(transforms::with_u8_io(u, [](Array<uint8_t>& a) { a.data[0] = 99; }).ok());
    EXPECT_EQ(elements<uint8_t>(u), (std::vector<uint8_t>{99, 20}));

    // A returned array replaces the buffer's; f32 comes back as f32 of the same shape.
    Buf f = buf_of<float>(1, 2, 2, {0.0f, 0.25f, 0.5f, 1.0f});
    // This kernel returns a new array instead of editing its argument. The returned array replaces
    // the buffer's own.
    const auto invert = [](const Array<uint8_t>& a) {
        Array<uint8_t> out = buffer::uninit<uint8_t>(a.h, a.w, a.c);
        for (size_t i = 0; i < a.len(); ++i) out.data[i] = static_cast<uint8_t>(255 - a.data[i]);
        return out;
    };
    // The four values become bytes 0, 64, 128 and 255. The kernel inverts them to 255, 191, 127
    // and 0, and they return divided by 255.
    ASSERT_TRUE(transforms::with_u8_io(f, invert).ok());
    ASSERT_EQ(f.tag(), DType::F32);
    EXPECT_EQ(f.h(), 1u);
    EXPECT_EQ(f.w(), 2u);
    EXPECT_EQ(f.c(), 2u);
    // 0.25 -> 63.75 -> 64 -> 191
    EXPECT_EQ(elements<float>(f), (std::vector<float>{1.0f, 191.0f / 255.0f, 127.0f / 255.0f, 0.0f}));
}

// u16 and i32 buffers are refused before the kernel is called, with an input error naming the
// dtype.
TEST(U8RoundTrip, WideIntegerBuffersAreRefused) {
    bool ran = false;
    Buf w = buf_of<uint16_t>(1, 1, 1, {7});
    auto r = transforms::with_u8_io(w, [&](Array<uint8_t>&) { ran = true; });
    EXPECT_EQ(r.error(), KelError::input("unsupported image dtype uint16"));
    Buf i = buf_of<int32_t>(1, 1, 1, {7});
    EXPECT_EQ(transforms::with_u8_io(i, [&](Array<uint8_t>&) { ran = true; }).error(),
              KelError::input("unsupported image dtype int32"));
    // Neither kernel ran.
    EXPECT_FALSE(ran);
    // The refused buffer keeps its type and its value.
    EXPECT_EQ(elements<uint16_t>(w), std::vector<uint16_t>{7});
}
