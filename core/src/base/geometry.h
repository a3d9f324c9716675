// Plane geometry: 2x3 affine matrices and 3x3 perspective matrices.
#pragma once

#include <array>
#include <optional>
#include <utility>

namespace kelvo {

// [m0 m1 m2; m3 m4 m5]: (x, y) -> (m0 x + m1 y + m2, m3 x + m4 y + m5).
struct Affine2 {
    double m[6] = {1, 0, 0, 0, 1, 0};

    static Affine2 identity() { return {}; }
    // The map that applies *this first and `o` second (o ∘ this). Each entry sums
    // its two products first and adds the translation last.
    Affine2 then(const Affine2& o) const {
        const double* s = m;
        const double* p = o.m;
        Affine2 r;
        r.m[0] = p[0] * s[0] + p[1] * s[3];
        r.m[1] = p[0] * s[1] + p[1] * s[4];
        r.m[2] = (p[0] * s[2] + p[1] * s[5]) + p[2];
        r.m[3] = p[3] * s[0] + p[4] * s[3];
        r.m[4] = p[3] * s[1] + p[4] * s[4];
        r.m[5] = (p[3] * s[2] + p[4] * s[5]) + p[5];
        return r;
    }
    std::pair<double, double> apply(double x, double y) const {
        return {m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]};
    }
};

// [h0 h1 h2; h3 h4 h5; h6 h7 h8], rows in order.
struct Homography {
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    using Pt = std::pair<double, double>;
    // The matrix mapping src[k] to dst[k], by Gauss-Jordan elimination with
    // partial pivoting on the 8x9 system; none when a pivot is below 1e-12.
    static std::optional<Homography> from_quad(const std::array<Pt, 4>& src, const std::array<Pt, 4>& dst);
};

}  // namespace kelvo
