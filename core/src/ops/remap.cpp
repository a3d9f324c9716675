// The remap kernel: one algorithm for four element types, its pixel loops
// specialised by channel count (1, 3, 4 and any other), all giving the same
// values. With AVX2, the 8-bit bilinear positions are rounded four at a time
// and 3-channel 8-bit rows go through the affine warp's block routine, both
// giving the scalar bytes. Then the coordinate producers.
#include "ops/remap.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/numeric.h"
#include "ops/flip.h"
#include "ops/simd.h"
#include "ops/warp.h"

namespace kelvo::ops::remap {

// ---- hand-written AVX2 routines (remap_avx2.cpp) -----------------------------------
//
// Call them only when simd::avx2_available() holds. Each does the scalar
// code's double-precision operations in the same order, four positions per
// register and without fused multiply-add, so every value equals the scalar
// one. The position routines handle the largest multiple of 4 of their n
// positions and return that count; the caller's scalar loop takes the rest.

// The remap's 8-bit bilinear positions: for every i below the returned count,
// out[i] = round_half_away(256 * clamp(s[i], -2e6, 2e6)) + 2^29, a NaN s[i]
// counting as -2e6 (the 24.8 form biased by 2^21 pixels).
size_t remap_fixed_positions(const double* s, size_t n, int32_t* out);

// Nearest sampling's source offsets: with the guarded positions gx and gy,
// ix = floor(gx + 0.5) and iy = floor(gy + 0.5); out[i] = (iy*W + ix)*C when
// 0 <= ix < W and 0 <= iy < H, else -1. The caller guarantees H*W*C < 2^31.
size_t remap_nearest_offsets(const double* sx, const double* sy, size_t n, int64_t W, int64_t H, size_t C,
                             int32_t* out);

// The remap's 8-bit bilinear sampling of a 1-channel source, 8 pixels per
// block from the 24.8 positions xs and ys (as remap_fixed_positions makes
// them), on consecutive blocks from the first while each is accepted; returns
// the number of blocks done. A block is refused, writing nothing, when
// len < W + 4 or any pixel has i0 < 0, i0 >= W - 1, j0 < 0, j0 >= H - 1 or an
// offset j0*W + i0 >= min(len - W - 3, 2^31 - 1).
size_t remap_bilinear_gray8_run(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs,
                                const int32_t* ys, size_t blocks, uint8_t* dst);

// The remap's f32 bilinear sampling of a 3-channel source, 8 pixels per block
// straight from the double positions sx and sy (guarded as the kernel does),
// on consecutive blocks from the first while each is accepted; returns the
// number of blocks done. A block is refused, writing nothing, when any pixel
// has floor(gx) or floor(gy) outside [0, W - 2] or [0, H - 2], or a tap offset
// 3(floor(gy) W + floor(gx)) >= len - 3W - 6 (its 4-float loads). The caller
// guarantees len < 2^31.
size_t remap_bilinear_rgbf_run(const float* src, size_t len, int64_t W, int64_t H, const double* sx,
                               const double* sy, size_t blocks, float* dst);

// homography_coords for columns 0 .. count - 1 of row y: with X = x + 0.5 and
// Y = y + 0.5, d = (m6 X + m7 Y) + m8, sx = ((m0 X + m1 Y) + m2) / d - 0.5 and
// sy = ((m3 X + m4 Y) + m5) / d - 0.5, both NaN where d <= kHorizon.
size_t homography_row(const std::array<double, 9>& m, uint64_t y, size_t n, double* sx, double* sy);

// field_coords for columns 0 .. count - 1 of row y: sx = x + dx[x] and
// sy = y + dy[x], the f32 displacements widened to f64.
size_t field_row(const float* dx, const float* dy, uint64_t y, size_t n, double* sx, double* sy);

namespace {

// NaN counts as far outside on the low side; infinities become +-kFar. The
// first comparison is false for NaN, so it also takes NaN to -kFar; written
// so, each line is one max / min instruction and the loop has no branch.
KEL_INLINE double guard(double v) {
    v = v > -kFar ? v : -kFar;
    return v < kFar ? v : kFar;
}

// What every pixel of one call reads.
template <class T>
struct Src {
    const T* s;
    size_t len;  // elements of the source
    int64_t w, h;
    size_t c;
    BorderMode mode;
    const T* fill_px;     // the fill converted to T
    const float* fill_f;  // the same values as f32: bilinear taps without a source pixel
    // max(w - 1, 0) and max(h - 1, 0): a footprint starting at (x0, y0) lies
    // inside when x0 and y0, taken unsigned, are below them.
    uint64_t w_last, h_last;
};

// The source pixel at (x, y) resolved by the border mode, or nullptr.
template <class T>
KEL_INLINE const T* pixel_at(const Src<T>& c, int64_t x, int64_t y) {
    const int64_t cx = border::fold_index(x, c.w, c.mode), cy = border::fold_index(y, c.h, c.mode);
    if (cx < 0 || cy < 0) return nullptr;
    return c.s + (static_cast<uint64_t>(cy) * static_cast<uint64_t>(c.w) + static_cast<uint64_t>(cx)) * c.c;
}

template <class T>
KEL_INLINE bool inside(const Src<T>& c, int64_t x, int64_t y) {
    return x >= 0 && x < c.w && y >= 0 && y < c.h;
}

template <class T, size_t CC>
KEL_INLINE void copy_px(T* d, const T* p, size_t C) {
    const size_t n = CC ? CC : C;
#pragma GCC unroll 4
    for (size_t k = 0; k < n; ++k) d[k] = p[k];
}

// Nearest: halves round upward on both axes (2.5 -> 3, -0.5 -> 0).
template <class T, size_t CC>
KEL_INLINE void nearest_px(const Src<T>& c, double gx, double gy, T* d) {
    const int64_t x = floor_i64(gx + 0.5), y = floor_i64(gy + 0.5);
    const T* p = inside(c, x, y) ? c.s + (static_cast<size_t>(y) * static_cast<size_t>(c.w) + static_cast<size_t>(x)) * c.c
                                 : pixel_at(c, x, y);
    copy_px<T, CC>(d, p ? p : c.fill_px, c.c);
}

// The constant mode needs no taps when the 2 x 2 footprint at (x0, y0) misses
// the source entirely.
template <class T>
KEL_INLINE bool footprint_outside(const Src<T>& c, int64_t x0, int64_t y0) {
    return c.mode == BorderMode::Constant && (x0 < -1 || x0 >= c.w || y0 < -1 || y0 >= c.h);
}

// Bilinear in single precision (f32, i32, u16): fractions from the double
// position, taps as f32, two horizontal blends then one vertical.
template <class T, size_t CC>
KEL_INLINE void linear_px(const Src<T>& c, double gx, double gy, T* d) {
    const size_t C = CC ? CC : c.c;
    const int64_t x0 = floor_i64(gx), y0 = floor_i64(gy);
    const float fx = static_cast<float>(gx - static_cast<double>(x0));
    const float fy = static_cast<float>(gy - static_cast<double>(y0));
    if (footprint_outside(c, x0, y0)) return copy_px<T, CC>(d, c.fill_px, C);
    auto blend = [&](float p00, float p01, float p10, float p11) {
        const float top = (p01 - p00) * fx + p00;
        const float bottom = (p11 - p10) * fx + p10;
        return convert_to<T>((bottom - top) * fy + top);
    };
    if (static_cast<uint64_t>(x0) < c.w_last && static_cast<uint64_t>(y0) < c.h_last) {
        const T* r0 = c.s + (static_cast<size_t>(y0) * static_cast<size_t>(c.w) + static_cast<size_t>(x0)) * C;
        const T* r1 = r0 + static_cast<size_t>(c.w) * C;
#pragma GCC unroll 4
        for (size_t k = 0; k < C; ++k)
            d[k] = blend(static_cast<float>(r0[k]), static_cast<float>(r0[C + k]), static_cast<float>(r1[k]),
                         static_cast<float>(r1[C + k]));
        return;
    }
    const T* t00 = pixel_at(c, x0, y0);
    const T* t01 = pixel_at(c, x0 + 1, y0);
    const T* t10 = pixel_at(c, x0, y0 + 1);
    const T* t11 = pixel_at(c, x0 + 1, y0 + 1);
    auto tap = [&](const T* t, size_t k) { return t ? static_cast<float>(t[k]) : c.fill_f[k]; };
    for (size_t k = 0; k < C; ++k) d[k] = blend(tap(t00, k), tap(t01, k), tap(t10, k), tap(t11, k));
}

// Bilinear for u8 in fixed point: the position is rounded to 1/256 pixel
// (halves away from zero), its high bits give the footprint and its low 8 bits
// the fractions. The four weights sum to 65536, so (s + 32768) >> 16 rounds
// the weighted sum of bytes to a byte.
//
// A row's positions are rounded in one pass before its pixels are sampled,
// and held as 24.8 values biased by 2^21 pixels (bits 8 and up: index + 2^21,
// low byte: fraction): a guarded position times 256 lies within +-5.12e8, so
// the biased value is positive and below 2^31. This is the position form of
// the 8-bit affine warp, whose rows share the weights below.

KEL_INLINE int32_t fixed_256(double g) {
    return static_cast<int32_t>(round_half_away_i64(256.0 * g)) + kBias * 256;
}

template <size_t CC>
KEL_INLINE void linear_px_u8(const Src<uint8_t>& c, int32_t xi, int32_t yi, uint8_t* d) {
    const size_t C = CC ? CC : c.c;
    const int64_t x0 = (xi >> 8) - kBias, y0 = (yi >> 8) - kBias;
    const int32_t fx = xi & 255, fy = yi & 255;
    const int32_t w00 = (256 - fx) * (256 - fy), w01 = fx * (256 - fy), w10 = (256 - fx) * fy, w11 = fx * fy;
    auto blend = [&](int32_t p00, int32_t p01, int32_t p10, int32_t p11) {
        return static_cast<uint8_t>((p00 * w00 + p01 * w01 + p10 * w10 + p11 * w11 + 32768) >> 16);
    };
    // Footprint inside the source: taps read directly (most pixels).
    if (static_cast<uint64_t>(x0) < c.w_last && static_cast<uint64_t>(y0) < c.h_last) {
        const uint8_t* r0 = c.s + (static_cast<size_t>(y0) * static_cast<size_t>(c.w) + static_cast<size_t>(x0)) * C;
        const uint8_t* r1 = r0 + static_cast<size_t>(c.w) * C;
#pragma GCC unroll 4
        for (size_t k = 0; k < C; ++k) d[k] = blend(r0[k], r0[C + k], r1[k], r1[C + k]);
        return;
    }
    if (footprint_outside(c, x0, y0)) return copy_px<uint8_t, CC>(d, c.fill_px, C);
    const uint8_t* t00 = pixel_at(c, x0, y0);
    const uint8_t* t01 = pixel_at(c, x0 + 1, y0);
    const uint8_t* t10 = pixel_at(c, x0, y0 + 1);
    const uint8_t* t11 = pixel_at(c, x0 + 1, y0 + 1);
    auto tap = [&](const uint8_t* t, size_t k) { return static_cast<int32_t>(t ? t[k] : c.fill_px[k]); };
    for (size_t k = 0; k < C; ++k) d[k] = blend(tap(t00, k), tap(t01, k), tap(t10, k), tap(t11, k));
}

// One row of 24.8 positions: the vector routine takes what it can, the scalar
// rule the rest (the same values).
KEL_INLINE void fixed_row(const std::vector<double>& s, std::vector<int32_t>& out, bool simd) {
    size_t x = simd ? remap_fixed_positions(s.data(), s.size(), out.data()) : 0;
    for (; x < s.size(); ++x) out[x] = fixed_256(guard(s[x]));
}

// A row in blocks of n pixels: `run(b, count)` does consecutive blocks from
// block b while it accepts them and returns how many it did; the scalar
// `px(x)` takes a refused block, the run goes on from the next, and the scalar
// code takes the row's tail.
template <class Run, class Px>
KEL_INLINE void in_blocks(size_t out_w, size_t n, Run run, Px px) {
    const size_t blocks = out_w / n;
    for (size_t b = 0; b < blocks; ++b) {
        b += run(b, blocks - b);
        if (b == blocks) break;
        for (size_t p = n * b; p < n * b + n; ++p) px(p);
    }
    for (size_t x = n * blocks; x < out_w; ++x) px(x);
}

// One row of 1-, 3- or 4-channel 8-bit bilinear pixels in blocks of 8 by
// AVX2 routines (the affine warp's for 3 and 4 channels, whose position form
// is this kernel's): for a 2 x 2 footprint inside the source their integer
// blend is the one above; they refuse a block with any other pixel (or one too
// close to the end of the source for their loads).
template <size_t CC>
void bilinear_row_u8_simd(const Src<uint8_t>& c, const int32_t* xi, const int32_t* yi, size_t out_w, uint8_t* d) {
    static_assert(CC == 1 || CC == 3 || CC == 4);
    constexpr auto run = CC == 1   ? remap_bilinear_gray8_run
                         : CC == 3 ? warp::warp_bilinear_rgb8_run
                                   : warp::warp_bilinear_rgba8_run;
    const int32_t W = static_cast<int32_t>(c.w), H = static_cast<int32_t>(c.h);
    in_blocks(
        out_w, 8,
        [&](size_t b, size_t count) { return run(c.s, c.len, W, H, xi + 8 * b, yi + 8 * b, count, d + 8 * CC * b); },
        [&](size_t x) { linear_px_u8<CC>(c, xi[x], yi[x], d + CC * x); });
}

// One row of 3-channel f32 bilinear pixels in blocks of 8 by the AVX2
// routine, which does the scalar operations of linear_px for footprints
// inside the source.
void bilinear_row_rgbf_simd(const Src<float>& c, const double* sx, const double* sy, size_t out_w, float* d) {
    in_blocks(
        out_w, 8,
        [&](size_t b, size_t count) {
            return remap_bilinear_rgbf_run(c.s, c.len, c.w, c.h, sx + 8 * b, sy + 8 * b, count, d + 24 * b);
        },
        [&](size_t x) { linear_px<float, 3>(c, guard(sx[x]), guard(sy[x]), d + 3 * x); });
}

// One row of nearest pixels: the vector routine finds the source offsets of
// the pixels that land inside the source (-1 for the others), which are
// copied here; the scalar rule takes the others and the row's tail.
template <class T, size_t CC>
void nearest_row_simd(const Src<T>& c, const std::vector<double>& sx, const std::vector<double>& sy,
                      std::vector<int32_t>& off, T* d) {
    const size_t C = CC ? CC : c.c, n = sx.size();
    const size_t done = remap_nearest_offsets(sx.data(), sy.data(), n, c.w, c.h, C, off.data());
    for (size_t x = 0; x < done; ++x, d += C) {
        if (off[x] >= 0) copy_px<T, CC>(d, c.s + off[x], C);
        else nearest_px<T, CC>(c, guard(sx[x]), guard(sy[x]), d);
    }
    for (size_t x = done; x < n; ++x, d += C) nearest_px<T, CC>(c, guard(sx[x]), guard(sy[x]), d);
}

template <class T, size_t CC>
void run_rows(const Src<T>& c, T* out, size_t out_h, size_t out_w, bool nearest, bool allow_simd,
              RowCoords coords) {
    std::vector<double> sx(out_w), sy(out_w);
    std::vector<int32_t> xi, yi;
    if (nearest || std::is_same_v<T, uint8_t>) xi.resize(out_w);
    if (!nearest && std::is_same_v<T, uint8_t>) yi.resize(out_w);
    const size_t C = CC ? CC : c.c;
    // The nearest and f32 routines' offsets are 32-bit; the 8-bit block
    // routines' need CW and the source rows well inside int32. A source of
    // one row or column never has a bilinear footprint inside.
    const bool near_simd = allow_simd && c.len < (size_t(1) << 31);
    const bool has_inside = c.w >= 2 && c.h >= 2;
    const bool block_simd = allow_simd && has_inside && c.w <= INT32_MAX / 4 && c.h <= INT32_MAX;
    const bool f32_simd = near_simd && has_inside;
    for (size_t y = 0; y < out_h; ++y) {
        coords(y, std::span<double>(sx), std::span<double>(sy));
        T* d = out + y * out_w * C;
        if (nearest) {
            if (near_simd) {
                nearest_row_simd<T, CC>(c, sx, sy, xi, d);
                continue;
            }
            for (size_t x = 0; x < out_w; ++x, d += C) nearest_px<T, CC>(c, guard(sx[x]), guard(sy[x]), d);
        } else if constexpr (std::is_same_v<T, uint8_t>) {
            fixed_row(sx, xi, allow_simd);
            fixed_row(sy, yi, allow_simd);
            if constexpr (CC == 1 || CC == 3 || CC == 4) {
                if (block_simd) {
                    bilinear_row_u8_simd<CC>(c, xi.data(), yi.data(), out_w, d);
                    continue;
                }
            }
            for (size_t x = 0; x < out_w; ++x, d += C) linear_px_u8<CC>(c, xi[x], yi[x], d);
        } else {
            if constexpr (std::is_same_v<T, float> && CC == 3) {
                if (f32_simd) {
                    bilinear_row_rgbf_simd(c, sx.data(), sy.data(), out_w, d);
                    continue;
                }
            }
            for (size_t x = 0; x < out_w; ++x, d += C) linear_px<T, CC>(c, guard(sx[x]), guard(sy[x]), d);
        }
    }
}

}  // namespace

template <class T>
Array<T> remap(const Array<T>& src, size_t out_h, size_t out_w, Interp interp, BorderMode mode,
               std::span<const double> fill, RowCoords coords) {
    const bool allow_simd = simd::avx2_available();
    const auto s = buffer::as_std_slice(src);
    const size_t C = src.c;
    // The fill pixel is converted from the f64 values; the f32 taps are made
    // from the converted pixel, not from the f64 values.
    std::vector<T> fill_px(C, T{});
    std::vector<float> fill_f(C, 0.0f);
    for (size_t k = 0; k < C; ++k) {
        const double v = fill.empty() ? 0.0 : fill[std::min(k, fill.size() - 1)];
        fill_px[k] = ops::flip::fill_value<T>(v);
        fill_f[k] = static_cast<float>(fill_px[k]);
    }
    const Src<T> c{s.data(),      s.size(),     static_cast<int64_t>(src.w), static_cast<int64_t>(src.h),
                   C,             mode,         fill_px.data(),              fill_f.data(),
                   src.w > 0 ? src.w - 1 : 0, src.h > 0 ? src.h - 1 : 0};
    PixelVec<T> out = PixelVec<T>::uninit(out_h * out_w * C);
    const bool nearest = interp == Interp::Nearest;
    switch (C) {
        case 1: run_rows<T, 1>(c, out.data(), out_h, out_w, nearest, allow_simd, coords); break;
        case 3: run_rows<T, 3>(c, out.data(), out_h, out_w, nearest, allow_simd, coords); break;
        case 4: run_rows<T, 4>(c, out.data(), out_h, out_w, nearest, allow_simd, coords); break;
        default: run_rows<T, 0>(c, out.data(), out_h, out_w, nearest, allow_simd, coords); break;
    }
    return buffer::from_vec<T>(out_h, out_w, C, std::move(out));
}

#define KELVO_REMAP_INSTANCE(T)                                                                           \
    template Array<T> remap<T>(const Array<T>&, size_t, size_t, Interp, BorderMode, std::span<const double>, \
                               RowCoords);
KELVO_REMAP_INSTANCE(uint8_t)
KELVO_REMAP_INSTANCE(uint16_t)
KELVO_REMAP_INSTANCE(int32_t)
KELVO_REMAP_INSTANCE(float)
#undef KELVO_REMAP_INSTANCE

// ---- coordinate producers -----------------------------------------------------------

void homography_coords(const std::array<double, 9>& inv, uint64_t y, std::span<double> sx, std::span<double> sy) {
    const double* m = inv.data();
    const double Y = static_cast<double>(y) + 0.5;
    // The products of Y are the same for the whole row.
    const double ry = m[7] * Y, ux = m[1] * Y, vy = m[4] * Y;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The vector routine does the same operations on four columns at once.
    size_t x = simd::avx2_available() ? homography_row(inv, y, sx.size(), sx.data(), sy.data()) : 0;
    for (; x < sx.size(); ++x) {
        const double X = static_cast<double>(x) + 0.5;
        const double d = (m[6] * X + ry) + m[8];
        // Computed for every pixel and then selected, so the loop has no branch.
        const double px = ((m[0] * X + ux) + m[2]) / d - 0.5;
        const double py = ((m[3] * X + vy) + m[5]) / d - 0.5;
        sx[x] = d <= kHorizon ? nan : px;
        sy[x] = d <= kHorizon ? nan : py;
    }
}

void field_coords(std::span<const float> dx, std::span<const float> dy, uint64_t w, uint64_t y,
                  std::span<double> sx, std::span<double> sy) {
    const size_t n = sx.size();
    if (n == 0) return;
    // The row's last index bounds all the others.
    uint64_t base = 0;
    if (mul_overflows(y, w, &base) || n > dx.size() || n > dy.size() || base > dx.size() - n ||
        base > dy.size() - n)
        stop("kelvo: displacement field does not cover output row " + std::to_string(y));
    const float* px = dx.data() + base;
    const float* py = dy.data() + base;
    const double Y = static_cast<double>(y);
    size_t x = simd::avx2_available() ? field_row(px, py, y, n, sx.data(), sy.data()) : 0;
    for (; x < n; ++x) {
        sx[x] = static_cast<double>(x) + static_cast<double>(px[x]);
        sy[x] = Y + static_cast<double>(py[x]);
    }
}

}  // namespace kelvo::ops::remap
