// Dropout holes: rectangles of an array overwritten with fixed values or with
// values drawn from a generator.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/array.h"
#include "base/rng.h"

namespace kelvo::ops::dropout {

// The rectangle [x1, x2) x [y1, y2) of an array; 0 <= x1 <= x2 <= W and
// 0 <= y1 <= y2 <= H. May be empty.
struct Hole {
    uint64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const Hole&) const = default;
};

// What goes into the holes.
enum class FillMode : uint8_t {
    Values,         // the fill values, no draw
    Random,         // one draw per element, in memory order
    RandomUniform,  // one draw per channel per hole, also for an empty hole
};

// Writes the holes into `a` in place, in their order. With FillMode::Values
// channel k takes values[k], a channel beyond the list the last value, an
// empty list 0, each converted to the element type; the random modes draw
// from `rng` (f32: a uniform value in [0, 1); the integer types: an integer
// in 0..255) and ignore `values`.
template <class T>
void fill_holes(Array<T>& a, std::span<const Hole> holes, FillMode mode, const std::vector<double>& values,
                Rng& rng);

extern template void fill_holes<uint8_t>(Array<uint8_t>&, std::span<const Hole>, FillMode, const std::vector<double>&,
                                        Rng&);
extern template void fill_holes<uint16_t>(Array<uint16_t>&, std::span<const Hole>, FillMode,
                                          const std::vector<double>&, Rng&);
extern template void fill_holes<int32_t>(Array<int32_t>&, std::span<const Hole>, FillMode, const std::vector<double>&,
                                         Rng&);
extern template void fill_holes<float>(Array<float>&, std::span<const Hole>, FillMode, const std::vector<double>&,
                                       Rng&);

}  // namespace kelvo::ops::dropout
