#include "ops/clahe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "base/border.h"
#include "math/crmath.h"
#include "base/numeric.h"
#include "ops/simd.h"

namespace kelvo::ops::clahe {

namespace plain {

typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

KEL_INLINE void gather_pairs8(const float* pairs, const i32x8& idx, f32x8& lo, f32x8& hi) {
    for (int k = 0; k < 8; ++k) {
        lo[k] = pairs[2 * idx[k]];
        hi[k] = pairs[2 * idx[k] + 1];
    }
}

KEL_INLINE void store_rgb8(const i32x8& r, const i32x8& g, const i32x8& b, uint8_t* px) {
    for (int k = 0; k < 8; ++k) {
        px[3 * k] = static_cast<uint8_t>(r[k]);
        px[3 * k + 1] = static_cast<uint8_t>(g[k]);
        px[3 * k + 2] = static_cast<uint8_t>(b[k]);
    }
}

#include "ops/clahe_body.inc"

}  // namespace plain

// The per-pixel work of clahe_channel and clahe_rgb, in two builds: the plain
// one above and the same body compiled for AVX2 (clahe_avx2.cpp), which give
// the same bytes; the plain one serves processors without AVX2.
// The two per-pixel halves of clahe_rgb over n pixels of C >= 3 channels:
// to_lab gives each pixel's L byte and its chroma ca = fx - fy, cb = fy - fz;
// from_lab rewrites channels 0-2 of the pixels whose L2 differs from L.
//
// blend_row: one output row of clahe_channel, each pixel x blending the
// tables at byte offsets lo[x] and hi[x] (tile column * 256) of the upper and
// lower tile rows with weights w_lo[x], w_hi[x] across and ya1, ya down.
// blend_quads_row: the same with the four table bytes of pixel x packed in
// Q[seg[x] + value] (upper-left, upper-right, lower-left, lower-right from the
// low byte up), one read per pixel.
namespace avx2 {
void blend_row(const uint8_t* src, size_t W, const uint8_t* upper, const uint8_t* lower, const uint32_t* lo,
               const uint32_t* hi, const float* w_lo, const float* w_hi, float ya1, float ya, uint8_t* dst);
void blend_quads_row(const uint8_t* src, size_t W, const uint32_t* Q, const uint32_t* seg, const float* w_lo,
                     const float* w_hi, float ya1, float ya, uint8_t* dst);
void to_lab(const uint8_t* px, size_t n, size_t C, uint8_t* L, float* ca, float* cb);
void from_lab(const uint8_t* L, const uint8_t* L2, const float* ca, const float* cb, size_t n, size_t C, uint8_t* px);
}  // namespace avx2

namespace {

Tabs build_tabs() {
    Tabs t;
    const double inv_gamma = 1.0 / 2.4;
    for (size_t j = 0; j < 4098; ++j) {
        const double x = static_cast<double>(j) * 0.000244140625;
        t.lab_f[j] = to_f32(x > 0.008856 ? cr::cbrt(x) : 7.787 * x + 16.0 / 116.0);
        const double s = std::min(x, 1.0);
        t.to_srgb[j] = to_f32(s > 0.0031308 ? (1.055 * cr::pow(s, inv_gamma) - 0.055) * 255.0 : (12.92 * s) * 255.0);
    }
    for (size_t j = 0; j < 256; ++j) {
        const double c = static_cast<double>(j) / 255.0;
        t.to_linear[j] = to_f32(c > 0.04045 ? cr::pow((c + 0.055) / 1.055, 2.4) : c / 12.92);
    }
    return t;
}

// Where one output column (or row) reads its tables and how it blends them.
struct Blend {
    uint32_t lo, hi;  // tile column (row) of the left (upper) and right (lower) table
    float w_lo, w_hi;  // 1 - a and a
};

// cx = x * (1 / tile) - 0.5 in single precision; the weights come from the
// unclamped tile index, so at the borders both tables are the same tile.
std::vector<Blend> blends(size_t n, size_t tile, size_t tiles) {
    std::vector<Blend> b(n);
    const float inv = 1.0f / static_cast<float>(tile);
    for (size_t x = 0; x < n; ++x) {
        const float c = static_cast<float>(x) * inv - 0.5f;
        const float f = std::floor(c);
        const float a = c - f;
        const int64_t t1 = static_cast<int64_t>(f);
        b[x].lo = static_cast<uint32_t>(std::max<int64_t>(t1, 0));
        b[x].hi = static_cast<uint32_t>(std::min<int64_t>(t1 + 1, static_cast<int64_t>(tiles) - 1));
        b[x].w_lo = 1.0f - a;
        b[x].w_hi = a;
    }
    return b;
}

// clamp(round(v), 0, 255) with halves to even. Clamping first gives the same
// byte (the bounds are integers); then adding and taking away 2^23 leaves the
// nearest integer, ties to even, in the default rounding mode, without the
// library call that nearbyintf costs on a baseline x86-64 build.
KEL_INLINE uint8_t byte_half_even(float v) {
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    return static_cast<uint8_t>((v + 8388608.0f) - 8388608.0f);
}


}  // namespace

std::vector<uint32_t> pad_map(size_t padded, size_t n) {
    std::vector<uint32_t> m(padded);
    for (size_t g = 0; g < padded; ++g)
        m[g] = static_cast<uint32_t>(*border::border_index(static_cast<int64_t>(g), n, BorderMode::Reflect101));
    return m;
}

void clip_histogram(uint64_t* hist, uint64_t clip) {
    uint64_t excess = 0;
    for (size_t i = 0; i < 256; ++i) {
        if (hist[i] > clip) {
            excess += hist[i] - clip;
            hist[i] = clip;
        }
    }
    const uint64_t each = excess / 256;
    uint64_t rest = excess % 256;
    for (size_t i = 0; i < 256; ++i) hist[i] += each;
    if (rest != 0) {
        const size_t step = std::max<size_t>(256 / rest, 1);
        for (size_t i = 0; i < 256 && rest > 0; i += step, --rest) ++hist[i];
    }
}

Grid grid(size_t H, size_t W, size_t tiles_across, size_t tiles_down, double clip_limit) {
    Grid g;
    g.gx = std::max<size_t>(tiles_across, 1);
    g.gy = std::max<size_t>(tiles_down, 1);
    g.ph = H;
    g.pw = W;
    if (H % g.gy != 0 || W % g.gx != 0) {
        g.ph = H + g.gy - H % g.gy;
        g.pw = W + g.gx - W % g.gx;
    }
    g.th = g.ph / g.gy;
    g.tw = g.pw / g.gx;
    g.area = static_cast<uint64_t>(g.th) * g.tw;
    // (clip_limit * area) / 256 in double precision, truncated, at least 1.
    if (clip_limit > 0)
        g.clip = std::max<uint64_t>(1, size_from_f64(clip_limit * static_cast<double>(g.area) * 0.00390625));
    return g;
}

const Tabs& tabs() {
    static const Tabs T = build_tabs();
    return T;
}

const Pairs& pairs() {
    static const Pairs P = [] {
        const Tabs& T = tabs();
        Pairs p;
        for (size_t i = 0; i < 4097; ++i) {
            p.lab_f[2 * i] = T.lab_f[i];
            p.lab_f[2 * i + 1] = T.lab_f[i + 1];
            p.to_srgb[2 * i] = T.to_srgb[i];
            p.to_srgb[2 * i + 1] = T.to_srgb[i + 1];
        }
        return p;
    }();
    return P;
}

float lookup(const std::array<float, 4098>& t, float v) {
    const float s = std::min(std::max(v, 0.0f), 1.0f) * 4096.0f;
    const size_t i = static_cast<size_t>(s);
    return (t[i + 1] - t[i]) * (s - static_cast<float>(i)) + t[i];
}

namespace {

// Counts the bytes of tile (ty, tx) of the padded plane into hist.
void tile_histogram(const uint8_t* plane, size_t W, const Grid& g, const std::vector<uint32_t>& rmap,
                    const std::vector<uint32_t>& cmap, size_t ty, size_t tx, uint64_t* hist) {
    const size_t th = g.th, tw = g.tw;
    const size_t c0 = tx * tw, c1 = c0 + tw;
    for (size_t r = ty * th; r < (ty + 1) * th; ++r) {
        const uint8_t* row = plane + static_cast<size_t>(rmap[r]) * W;
        if (c1 <= W) {
            for (size_t c = c0; c < c1; ++c) ++hist[row[c]];  // inside: one contiguous run
        } else {
            for (size_t c = c0; c < c1; ++c) ++hist[row[cmap[c]]];
        }
    }
}

// Every tile's clipped histogram turned into its equalisation table: tile
// (ty, tx) at (ty * gx + tx) * 256.
std::vector<uint8_t> tile_tables(const uint8_t* plane, size_t H, size_t W, const Grid& g) {
    const size_t gx = g.gx, gy = g.gy;
    const uint64_t area = g.area, clip = g.clip;
    const std::vector<uint32_t> rmap = pad_map(g.ph, H), cmap = pad_map(g.pw, W);
    std::vector<uint8_t> lut(gx * gy * 256);
    const float scale = 255.0f / static_cast<float>(area);
    for (size_t ty = 0; ty < gy; ++ty) {
        for (size_t tx = 0; tx < gx; ++tx) {
            uint64_t hist[256] = {};
            tile_histogram(plane, W, g, rmap, cmap, ty, tx, hist);
            if (clip > 0) clip_histogram(hist, clip);
            uint8_t* t = lut.data() + (ty * gx + tx) * 256;
            uint64_t cum = 0;
            for (size_t j = 0; j < 256; ++j) {
                cum += hist[j];
                const float v = static_cast<float>(cum) * scale;
                t[j] = byte_half_even(v);
            }
        }
    }
    return lut;
}

// Every output pixel blends the tables of its four nearest tiles.
std::vector<uint8_t> blend_tables(const uint8_t* plane, size_t H, size_t W, const Grid& g,
                                  const std::vector<uint8_t>& lut) {
    const size_t gx = g.gx, gy = g.gy, th = g.th, tw = g.tw;
    const std::vector<Blend> bx = blends(W, tw, gx), by = blends(H, th, gy);
    // The columns' offsets and weights as separate runs, read eight at a time.
    std::vector<uint32_t> lo(W), hi(W);
    std::vector<float> w_lo(W), w_hi(W);
    for (size_t x = 0; x < W; ++x) {
        lo[x] = bx[x].lo * 256;
        hi[x] = bx[x].hi * 256;
        w_lo[x] = bx[x].w_lo;
        w_hi[x] = bx[x].w_hi;
    }
    const bool avx2 = simd::family() == simd::Build::Avx2;
    std::vector<uint8_t> out(H * W);

    // The tile pairs: columns (and rows) between the same two tile centres
    // blend the same two tables. seg[x] = 256 * the index of column x's pair.
    std::vector<std::pair<uint32_t, uint32_t>> col_pairs;
    std::vector<uint32_t> seg(W);
    for (size_t x = 0; x < W; ++x) {
        if (col_pairs.empty() || col_pairs.back() != std::pair{bx[x].lo, bx[x].hi})
            col_pairs.emplace_back(bx[x].lo, bx[x].hi);
        seg[x] = static_cast<uint32_t>((col_pairs.size() - 1) * 256);
    }
    size_t row_pairs = 0;
    for (size_t y = 0; y < H; ++y) row_pairs += y == 0 || by[y].lo != by[y - 1].lo || by[y].hi != by[y - 1].hi;

    if (col_pairs.size() * row_pairs * 256 <= H * W) {
        // The four table bytes of every (column pair, value) in one quad,
        // rebuilt whenever the row pair changes: one read per pixel instead
        // of four. Taken when building the quads costs less than the pixels.
        const auto row = avx2 ? avx2::blend_quads_row : plain::blend_quads_row;
        std::vector<uint32_t> Q(col_pairs.size() * 256);
        for (size_t y = 0; y < H; ++y) {
            if (y == 0 || by[y].lo != by[y - 1].lo || by[y].hi != by[y - 1].hi) {
                const uint8_t* upper = lut.data() + by[y].lo * gx * 256;
                const uint8_t* lower = lut.data() + by[y].hi * gx * 256;
                for (size_t s = 0; s < col_pairs.size(); ++s) {
                    const uint8_t *ul = upper + col_pairs[s].first * 256, *ur = upper + col_pairs[s].second * 256;
                    const uint8_t *ll = lower + col_pairs[s].first * 256, *lr = lower + col_pairs[s].second * 256;
                    for (size_t v = 0; v < 256; ++v)
                        Q[s * 256 + v] = static_cast<uint32_t>(ul[v]) | static_cast<uint32_t>(ur[v]) << 8 |
                                         static_cast<uint32_t>(ll[v]) << 16 | static_cast<uint32_t>(lr[v]) << 24;
                }
            }
            row(plane + y * W, W, Q.data(), seg.data(), w_lo.data(), w_hi.data(), by[y].w_lo, by[y].w_hi,
                out.data() + y * W);
        }
        return out;
    }
    const auto row = avx2 ? avx2::blend_row : plain::blend_row;
    for (size_t y = 0; y < H; ++y) {
        const uint8_t* upper = lut.data() + by[y].lo * gx * 256;
        const uint8_t* lower = lut.data() + by[y].hi * gx * 256;
        row(plane + y * W, W, upper, lower, lo.data(), hi.data(), w_lo.data(), w_hi.data(), by[y].w_lo, by[y].w_hi,
            out.data() + y * W);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> clahe_channel(const uint8_t* plane, size_t H, size_t W, size_t tiles_across,
                                   size_t tiles_down, double clip_limit) {
    if (H == 0 || W == 0) return {};
    const Grid g = grid(H, W, tiles_across, tiles_down, clip_limit);
    const std::vector<uint8_t> lut = tile_tables(plane, H, W, g);
    return blend_tables(plane, H, W, g, lut);
}

Array<uint8_t> clahe_rgb(const Array<uint8_t>& image, size_t tiles_across, size_t tiles_down, double clip_limit) {
    const size_t H = image.h, W = image.w, C = image.c, N = H * W;
    const std::span<const uint8_t> in = buffer::as_std_slice(image);
    const bool avx2 = simd::family() == simd::Build::Avx2;
    // Every element is written before it is read: no zeroing.
    PixelVec<uint8_t> L = PixelVec<uint8_t>::uninit(N);
    PixelVec<float> ca = PixelVec<float>::uninit(N), cb = PixelVec<float>::uninit(N);  // fx - fy, fy - fz
    if (avx2) avx2::to_lab(in.data(), N, C, L.data(), ca.data(), cb.data());
    else plain::to_lab(in.data(), N, C, L.data(), ca.data(), cb.data());
    const std::vector<uint8_t> L2 = clahe_channel(L.data(), H, W, tiles_across, tiles_down, clip_limit);
    PixelVec<uint8_t> out = PixelVec<uint8_t>::copy_of(in.data(), in.size());
    if (avx2) avx2::from_lab(L.data(), L2.data(), ca.data(), cb.data(), N, C, out.data());
    else plain::from_lab(L.data(), L2.data(), ca.data(), cb.data(), N, C, out.data());
    return buffer::from_vec<uint8_t>(H, W, C, std::move(out));
}

Array<uint8_t> clahe_u8(const Array<uint8_t>& image, size_t tiles_across, size_t tiles_down, double clip_limit) {
    const size_t H = image.h, W = image.w, C = image.c;
    const std::span<const uint8_t> in = buffer::as_std_slice(image);
    if (image.empty()) return buffer::from_vec<uint8_t>(H, W, C, PixelVec<uint8_t>::copy_of(in.data(), in.size()));
    if (C >= 3) return clahe_rgb(image, tiles_across, tiles_down, clip_limit);
    if (C == 1) {
        std::vector<uint8_t> out = clahe_channel(in.data(), H, W, tiles_across, tiles_down, clip_limit);
        return buffer::from_vec<uint8_t>(H, W, 1, PixelVec<uint8_t>::copy_of(out.data(), out.size()));
    }
    PixelVec<uint8_t> out = PixelVec<uint8_t>::copy_of(in.data(), in.size());
    std::vector<uint8_t> plane(H * W);
    for (size_t c = 0; c < C; ++c) {
        for (size_t p = 0; p < H * W; ++p) plane[p] = in[p * C + c];
        const std::vector<uint8_t> eq = clahe_channel(plane.data(), H, W, tiles_across, tiles_down, clip_limit);
        for (size_t p = 0; p < H * W; ++p) out[p * C + c] = eq[p];
    }
    return buffer::from_vec<uint8_t>(H, W, C, std::move(out));
}

#ifdef KELVO_TEST_SEAMS
namespace testing {

void blend_row(const uint8_t* src, size_t W, const uint8_t* upper, const uint8_t* lower, const uint32_t* lo,
               const uint32_t* hi, const float* w_lo, const float* w_hi, float ya1, float ya, uint8_t* dst) {
    const auto row = simd::family() == simd::Build::Avx2 ? avx2::blend_row : plain::blend_row;
    row(src, W, upper, lower, lo, hi, w_lo, w_hi, ya1, ya, dst);
}

void to_lab(const uint8_t* px, size_t n, size_t C, uint8_t* L, float* ca, float* cb) {
    const auto step = simd::family() == simd::Build::Avx2 ? avx2::to_lab : plain::to_lab;
    step(px, n, C, L, ca, cb);
}

void from_lab(const uint8_t* L, const uint8_t* L2, const float* ca, const float* cb, size_t n, size_t C, uint8_t* px) {
    const auto step = simd::family() == simd::Build::Avx2 ? avx2::from_lab : plain::from_lab;
    step(L, L2, ca, cb, n, C, px);
}

}  // namespace testing
#endif

}  // namespace kelvo::ops::clahe
