#include "ops/simd.h"

#include <atomic>
#include <cstdlib>

#include "base/cpu.h"

namespace kelvo::ops::simd {
namespace {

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
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

bool cpu_has_avx2() { return cpu::has_avx2(); }
bool cpu_has_fma() { return cpu::has_fma(); }

bool env_forces_scalar(std::optional<std::string_view> value) {
    if (!value) return false;
    if (!valid_utf8(*value)) return false;
    return !value->empty() && *value != "0";
}

namespace {

// -1: no override; else bit 0 the build (1 = AVX2), bit 1 the routines.
#ifdef KELVO_TEST_SEAMS
std::atomic<int> g_override{-1};
#endif

bool env_scalar() {
    // Read once, on first use; concurrent first callers wait for the one that
    // reads the environment (function-local static).
    static const bool ENV_SCALAR = [] {
        const char* v = std::getenv("KELVO_FORCE_SCALAR");
        return env_forces_scalar(v ? std::optional<std::string_view>(v) : std::nullopt);
    }();
    return ENV_SCALAR;
}

bool processor_routines() { return cpu::has_avx2() && cpu::has_fma(); }

}  // namespace

Build family() {
    bool avx2 = cpu::has_avx2();
#ifdef KELVO_TEST_SEAMS
    if (const int o = g_override.load(std::memory_order_relaxed); o >= 0) avx2 = avx2 && (o & 1);
#endif
    return avx2 ? Build::Avx2 : Build::Plain;
}

Build hsv() {
    bool avx2 = cpu::has_avx2() && cpu::has_fma();
#ifdef KELVO_TEST_SEAMS
    if (const int o = g_override.load(std::memory_order_relaxed); o >= 0) avx2 = avx2 && (o & 1);
#endif
    return avx2 ? Build::Avx2 : Build::Plain;
}

bool avx2_available() {
#ifdef KELVO_TEST_SEAMS
    if (const int o = g_override.load(std::memory_order_relaxed); o >= 0) return processor_routines() && (o & 2);
#endif
    return processor_routines() && !env_scalar();
}

#ifdef KELVO_TEST_SEAMS
namespace testing {

Override::Override(Build build, bool routines)
    : saved_(g_override.exchange((build == Build::Avx2 ? 1 : 0) | (routines ? 2 : 0))) {}
Override::~Override() { g_override.store(saved_); }

}  // namespace testing
#endif

}  // namespace kelvo::ops::simd
