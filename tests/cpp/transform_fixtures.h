// Fixtures of the transform tests: a sample around a byte ramp that records,
// and generator states compared by the raw outputs consumed.
#pragma once

#include <cstring>

#include "array_fixtures.h"
#include "sample/buffer.h"
#include "base/rng.h"
#include "sample/sample.h"

namespace kelvo::test {

// Bytes k*37 + 11 in element order, wrapping at 256.
inline Array<uint8_t> byte_ramp(size_t h, size_t w, size_t c) { return ramp<uint8_t>(h, w, c, 37, 11, 256); }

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
