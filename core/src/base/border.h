// Border modes: the rule for pixel indices outside an image.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvo {

enum class BorderMode : uint8_t { Constant = 0, Replicate = 1, Reflect = 2, Wrap = 3, Reflect101 = 4 };

namespace border {

// Non-negative remainder of i modulo p (p > 0).
inline int64_t mod_floor(int64_t i, int64_t p) {
    const int64_t m = i % p;
    return m < 0 ? m + p : m;
}

// The source index that index i of a row of n pixels stands for, or none
// (constant mode outside the row, or an empty row). Every mode folds
// periodically, so any distance outside the row resolves.
inline std::optional<uint64_t> border_index(int64_t i, uint64_t n, BorderMode mode) {
    if (i >= 0 && static_cast<uint64_t>(i) < n) return static_cast<uint64_t>(i);
    if (n == 0) return std::nullopt;
    // Rows longer than 2^62 do not exist (size limits), so the signed periods below cannot overflow.
    const int64_t sn = static_cast<int64_t>(n);
    switch (mode) {
        case BorderMode::Constant: return std::nullopt;
        case BorderMode::Replicate: return i < 0 ? 0 : n - 1;
        case BorderMode::Reflect: {
            const int64_t m = mod_floor(i, 2 * sn);
            return static_cast<uint64_t>(m < sn ? m : 2 * sn - 1 - m);
        }
        case BorderMode::Wrap: return static_cast<uint64_t>(mod_floor(i, sn));
        case BorderMode::Reflect101: {
            if (n == 1) return 0;
            const int64_t m = mod_floor(i, 2 * sn - 2);
            return static_cast<uint64_t>(m < sn ? m : 2 * sn - 2 - m);
        }
    }
    return std::nullopt;
}

// border_index as a plain index, -1 where it gives none; for n below 2^62.
// Indices inside the row, or one fold outside it (where the pixels of warps
// and remaps near the source land), resolve without the division of the
// general rule, which takes the rest: the same index for every input.
inline __attribute__((always_inline)) int64_t fold_index(int64_t i, int64_t n, BorderMode mode) {
    if (static_cast<uint64_t>(i) < static_cast<uint64_t>(n)) return i;
    switch (mode) {
        case BorderMode::Replicate:
            if (n > 0) return i < 0 ? 0 : n - 1;
            break;
        case BorderMode::Reflect:
            if (i < 0 && i >= -n) return -1 - i;
            if (i >= n && i < 2 * n) return 2 * n - 1 - i;
            break;
        case BorderMode::Reflect101:
            if (n > 1 && i < 0 && i > -n) return -i;
            if (n > 1 && i >= n && i <= 2 * n - 2) return 2 * n - 2 - i;
            break;
        case BorderMode::Wrap:
            if (i < 0 && i >= -n) return i + n;
            if (i >= n && i < 2 * n) return i - n;
            break;
        default: break;
    }
    const std::optional<uint64_t> r = border_index(i, n < 0 ? 0 : static_cast<uint64_t>(n), mode);
    return r ? static_cast<int64_t>(*r) : -1;
}

}  // namespace border
}  // namespace kelvo
