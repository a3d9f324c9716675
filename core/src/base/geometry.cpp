/*
 * Solves for the perspective matrix that carries four source points onto four destination points.
 * It builds the linear system in place and reduces it by Gauss-Jordan elimination, returning
 * nothing when a pivot is too small.
 */
#include "base/geometry.h"

#include <cmath>

namespace kelvo {

std::optional<Homography> Homography::from_quad(const std::array<Pt, 4>& src, const std::array<Pt, 4>& dst) {
    double a[8][9];
    // Each correspondence gives two rows. They come from u (h6 x + h7 y + 1) = h0 x + h1 y + h2,
    // and likewise for v with h3..h5, with h8 fixed at 1; column 8 holds the right-hand side.
    for (int k = 0; k < 4; ++k) {
        const double x = src[k].first, y = src[k].second, u = dst[k].first, v = dst[k].second;
        double* r0 = a[2 * k];
        double* r1 = a[2 * k + 1];
        r0[0] = x; r0[1] = y; r0[2] = 1; r0[3] = 0; r0[4] = 0; r0[5] = 0;
        r0[6] = -x * u; r0[7] = -y * u; r0[8] = u;
        r1[0] = 0; r1[1] = 0; r1[2] = 0; r1[3] = x; r1[4] = y; r1[5] = 1;
        r1[6] = -x * v; r1[7] = -y * v; r1[8] = v;
    }
    for (int c = 0; c < 8; ++c) {
        // Largest magnitude wins; on ties the later row; NaN beats any number.
        int piv = c;
        double best = std::fabs(a[c][c]);
        for (int r = c + 1; r < 8; ++r) {
            const double m = std::fabs(a[r][c]);
            const bool at_least = std::isnan(m) || (!std::isnan(best) && m >= best);
            if (at_least) {
                piv = r;
                best = m;
            }
        }
        if (best < 1e-12) return std::nullopt;
        if (piv != c)
            for (int j = 0; j < 9; ++j) std::swap(a[piv][j], a[c][j]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            if (f == 0) continue;
            for (int j = c; j < 9; ++j) a[r][j] = a[r][j] - a[c][j] * f;
        }
    }
    Homography out;
    // After elimination every row keeps only its diagonal and right-hand side, so each unknown is
    // that ratio; h8 is the fixed scale of 1.
    for (int k = 0; k < 8; ++k) out.h[k] = a[k][8] / a[k][k];
    out.h[8] = 1;
    return out;
}

}  // namespace kelvo
