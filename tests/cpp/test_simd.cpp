// The vector-code switch: the values of the variable that forces the scalar
// paths.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "base/cpu.h"
#include "ops/simd.h"

using namespace kelvo;

TEST(Simd, ForceScalarValues) {
    using cpu::env_forces_scalar;
    struct Row {
        const char* value;  // nullptr: unset
        bool forces;
    } rows[] = {
        {nullptr, false}, {"", false},    {"0", false},  {"1", true},  {"00", true},
        {" 0", true},     {"false", true}, {"no", true}, {"\xff", false}, {"\xc3\xa9", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(env_forces_scalar(r.value ? std::optional<std::string_view>(r.value) : std::nullopt), r.forces)
            << (r.value ? r.value : "(unset)");
    // Without FMA or AVX2 the routines never run.
    if (!cpu::has_avx2() || !cpu::has_fma()) {
        EXPECT_FALSE(ops::simd::avx2_available());
    }
}
