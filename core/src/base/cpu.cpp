/*
 * Detects AVX2 and FMA once per process through CPUID and XCR0, and combines them with
 * KELVO_FORCE_SCALAR to decide whether vector routines may run. features caches what detect finds
 * in a function-local static, and routines_allowed caches its own answer the same way, so later
 * changes to the environment are not seen.
 */
#include "base/cpu.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>

namespace kelvo::cpu {
namespace {

struct Features {
    bool avx2 = false;
    bool fma = false;
};

uint64_t read_xcr0() {
    uint32_t lo, hi;
    // xgetbv with ECX = 0 reads XCR0. It runs only after OSXSAVE is seen, because the && in detect
    // evaluates its left side first.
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
    // Without AVX and OS-saved YMM state, FMA and AVX2 are reported absent even if CPUID lists
    // them.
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

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (b < 0x80) { ++i; continue; }
        else if ((b & 0xe0) == 0xc0) { len = 2; cp = b & 0x1f; }
        else if ((b & 0xf0) == 0xe0) { len = 3; cp = b & 0x0f; }
        else if ((b & 0xf8) == 0xf0) { len = 4; cp = b & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cb & 0x3f);
        }
        // Refuses overlong forms, surrogates and code points past U+10FFFF. For example, C0 80
        // decodes to 0 with len 2, which is below 0x80, so it fails.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

bool has_avx2() { return features().avx2; }
bool has_fma() { return features().fma; }

bool env_forces_scalar(std::optional<std::string_view> value) {
    if (!value) return false;
    // A value that is not valid UTF-8 counts as not forcing, so vector routines stay on.
    if (!valid_utf8(*value)) return false;
    return !value->empty() && *value != "0";
}

bool routines_allowed() {
    // The variable is read once, on first use; concurrent first callers wait
    // for the one that reads it (function-local static).
    static const bool allowed = [] {
        const char* v = std::getenv("KELVO_FORCE_SCALAR");
        return has_avx2() && has_fma() && !env_forces_scalar(v ? std::optional<std::string_view>(v) : std::nullopt);
    }();
    return allowed;
}

}  // namespace kelvo::cpu
