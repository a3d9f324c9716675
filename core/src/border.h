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

}  // namespace border
}  // namespace kelvo
