#include "ops/dropout.h"

#include <algorithm>
#include <type_traits>

#include "base/numeric.h"

namespace kelvo::ops::dropout {

namespace {

// Fill values: channel k takes entry k, a channel beyond the list the last
// entry, an empty list 0; each converted to the element type.
template <class T>
std::vector<T> fill_vector(const std::vector<double>& vals, size_t C) {
    std::vector<T> out(C);
    for (size_t k = 0; k < C; ++k) {
        const double v = vals.empty() ? 0.0 : vals[std::min(k, vals.size() - 1)];
        out[k] = convert_to<T>(v);
    }
    return out;
}

template <class T>
T random_value(Rng& rng) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(rng.uniform(0.0, 1.0));
    } else {
        // Images are u8 or f32; the integer rule serves every integer type.
        return static_cast<T>(rng.int_inclusive(0, 255));
    }
}

}  // namespace

template <class T>
void fill_holes(Array<T>& a, std::span<const Hole> holes, FillMode mode, const std::vector<double>& values,
                Rng& caller_rng) {
    // A local copy of the generator stays in registers: stores through a byte
    // pointer could otherwise alias its state and force a reload per element.
    Rng rng = caller_rng;
    const std::span<T> px = buffer::as_std_slice_mut(a);
    const size_t W = a.w, C = a.c;
    const bool random = mode == FillMode::Random;
    std::vector<T> constant;
    if (mode == FillMode::Values) constant = fill_vector<T>(values, C);
    for (const Hole& h : holes) {
        if (random) {
            // One draw per element, in memory order.
            for (uint64_t y = h.y1; y < h.y2; ++y)
                for (uint64_t x = h.x1; x < h.x2; ++x) {
                    T* p = px.data() + (y * W + x) * C;
                    for (size_t c = 0; c < C; ++c) p[c] = random_value<T>(rng);
                }
            continue;
        }
        if (mode == FillMode::RandomUniform) {
            // One colour per hole, drawn also for an empty hole.
            constant.resize(C);
            for (size_t c = 0; c < C; ++c) constant[c] = random_value<T>(rng);
        }
        if (h.x1 >= h.x2 || h.y1 >= h.y2) continue;
        // One prepared row of the hole, copied into each of its rows.
        std::vector<T> row((h.x2 - h.x1) * C);
        for (size_t x = 0; x < h.x2 - h.x1; ++x) std::copy(constant.begin(), constant.end(), row.begin() + x * C);
        for (uint64_t y = h.y1; y < h.y2; ++y) std::copy(row.begin(), row.end(), px.data() + (y * W + h.x1) * C);
    }
    caller_rng = rng;
}

template void fill_holes<uint8_t>(Array<uint8_t>&, std::span<const Hole>, FillMode, const std::vector<double>&, Rng&);
template void fill_holes<uint16_t>(Array<uint16_t>&, std::span<const Hole>, FillMode, const std::vector<double>&,
                                   Rng&);
template void fill_holes<int32_t>(Array<int32_t>&, std::span<const Hole>, FillMode, const std::vector<double>&, Rng&);
template void fill_holes<float>(Array<float>&, std::span<const Hole>, FillMode, const std::vector<double>&, Rng&);

}  // namespace kelvo::ops::dropout
