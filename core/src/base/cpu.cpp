#include "base/cpu.h"

#include <cpuid.h>

#include <cstdint>

namespace kelvo::cpu {
namespace {

struct Features {
    bool avx2 = false;
    bool fma = false;
};

uint64_t read_xcr0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

Features detect() {
    Features f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool osxsave = c & (1u << 27);
    const bool avx = c & (1u << 28);
    const bool fma = c & (1u << 12);
    // XMM and YMM state must both be enabled by the OS (XCR0 bits 1 and 2).
    const bool ymm_ok = osxsave && (read_xcr0() & 0x6) == 0x6;
    if (!ymm_ok || !avx) return f;
    f.fma = fma;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.avx2 = b & (1u << 5);
    }
    return f;
}

const Features& features() {
    static const Features f = detect();
    return f;
}

}  // namespace

bool has_avx2() { return features().avx2; }
bool has_fma() { return features().fma; }

}  // namespace kelvo::cpu
