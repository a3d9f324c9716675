// Small fixtures of the kernel and transform tests: arrays and buffers written
// out in full, deterministic ramps, their elements back as a list for
// comparison, and the count of generator outputs drawn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sample/buffer.h"
#include "base/rng.h"

namespace kelvo::test {

template <class T>
Array<T> array_of(size_t h, size_t w, size_t c, const std::vector<T>& v) {
    return buffer::from_vec<T>(h, w, c, PixelVec<T>::copy_of(v.data(), v.size()));
}

template <class T>
Buf buf_of(size_t h, size_t w, size_t c, const std::vector<T>& v) {
    return Buf(array_of<T>(h, w, c, v));
}

// n values, value k being (k * mul + add) % mod converted to T.
template <class T>
std::vector<T> ramp_values(size_t n, uint64_t mul, uint64_t add, uint64_t mod) {
    std::vector<T> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = static_cast<T>((k * mul + add) % mod);
    return v;
}

// An (h, w, c) array holding ramp_values(h * w * c, mul, add, mod) in element
// order.
template <class T>
Array<T> ramp(size_t h, size_t w, size_t c, uint64_t mul = 37, uint64_t add = 11, uint64_t mod = 251) {
    return array_of<T>(h, w, c, ramp_values<T>(h * w * c, mul, add, mod));
}

template <class T>
std::vector<T> elements(const Array<T>& a) {
    auto s = buffer::as_std_slice(a);
    return std::vector<T>(s.begin(), s.end());
}

// The elements of a buffer of element type T (a test failure for another type).
template <class T>
std::vector<T> elements(const Buf& b) {
    const Array<T>* a = b.get<T>();
    if (!a) {
        ADD_FAILURE() << "buffer holds " << dtype_name(b.tag());
        return {};
    }
    return elements(*a);
}

// How many raw outputs `rng` has advanced past `start` (up to 64; 999 beyond).
inline size_t draws_since(Rng start, const Rng& now) {
    for (size_t n = 0; n <= 64; ++n) {
        if (std::memcmp(start.s, now.s, sizeof start.s) == 0) return n;
        start.next_u64();
    }
    return 999;
}

// n pseudo-random bytes, the same for one seed.
inline std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
    Rng rng = Rng::seed_from_u64(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng.next_u64() >> 56);
    return v;
}

}  // namespace kelvo::test
