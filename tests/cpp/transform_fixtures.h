// Fixtures of the transform tests: a sample around a byte ramp that records,
// and generator states compared by the raw outputs consumed.
#pragma once

#include <cstring>

#include "sample/buffer.h"
#include "base/rng.h"
#include "sample/sample.h"

namespace kelvo::test {

// Bytes k*37 + 11 in element order.
inline Array<uint8_t> byte_ramp(size_t h, size_t w, size_t c) {
    auto a = buffer::uninit<uint8_t>(h, w, c);
    for (size_t k = 0; k < a.len(); ++k) a.data[k] = static_cast<uint8_t>(k * 37 + 11);
    return a;
}

// A sample whose image is byte_ramp(h, w, c), with recording on.
inline Sample sample_of(size_t h, size_t w, size_t c = 3) {
    Sample s;
    s.image = Buf(byte_ramp(h, w, c));
    s.applied.emplace();
    return s;
}

// A copy of `r` advanced by n raw outputs.
inline Rng advanced(Rng r, int n) {
    for (int i = 0; i < n; ++i) r.next_u64();
    return r;
}

inline bool same_state(const Rng& a, const Rng& b) { return std::memcmp(a.s, b.s, sizeof a.s) == 0; }

}  // namespace kelvo::test
