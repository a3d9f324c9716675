// Contrast-limited adaptive histogram equalisation of 8-bit images.
//
// A plane is cut into a grid of tiles (padded by reflect101 to a multiple of
// the grid, never materialised); each tile's histogram is clipped, its excess
// spread over all bins, and turned into an equalisation table; every output
// pixel blends the tables of its four nearest tiles bilinearly. Colour images
// are equalised on the lightness L of their 8-bit Lab form; only pixels whose
// L changes are converted back. The per-pixel work has a plain and an AVX2
// build, chosen by the processor (clahe.cpp); both give the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/array.h"

namespace kelvo::ops::clahe {

// The tiling of one H x W plane.
struct Grid {
    size_t gx = 1, gy = 1;    // tiles across and down (a count of 0 becomes 1)
    size_t ph = 0, pw = 0;    // padded height and width: both grow by a whole
                              // grid step as soon as either side does not divide
    size_t th = 0, tw = 0;    // tile height and width
    uint64_t area = 0;        // th * tw
    uint64_t clip = 0;        // bin limit, 0 for none
    bool operator==(const Grid&) const = default;
};
Grid grid(size_t H, size_t W, size_t tiles_across, size_t tiles_down, double clip_limit);

// Padded coordinate g of a side of n >= 1 pixels reads source index map[g]
// (reflect101; a side of one pixel always reads 0).
std::vector<uint32_t> pad_map(size_t padded, size_t n);

// The bins above `clip` are cut to it; the excess E gives every bin E / 256
// more, and the last E % 256 counts go one each to bins 0, step, 2 step, ...
// with step = max(256 / (E % 256), 1).
void clip_histogram(uint64_t* hist, uint64_t clip);

// One plane of H x W bytes (row-major) on a grid of tiles_across x tiles_down
// tiles (0 counts as 1). clip_limit > 0 clips every bin at
// max(1, trunc(clip_limit * tile area / 256)); 0, less or NaN: no clipping.
std::vector<uint8_t> clahe_channel(const uint8_t* plane, size_t H, size_t W, size_t tiles_across,
                                   size_t tiles_down, double clip_limit);

// Channels 0, 1, 2 (red, green, blue) equalised on their L; channels from 3 on
// are copied. C >= 3.
Array<uint8_t> clahe_rgb(const Array<uint8_t>& image, size_t tiles_across, size_t tiles_down, double clip_limit);

// C = 1: the plane itself; C = 2: each channel on its own; C >= 3: clahe_rgb.
Array<uint8_t> clahe_u8(const Array<uint8_t>& image, size_t tiles_across, size_t tiles_down, double clip_limit);

// The colour tables, single-precision values computed in double precision:
//   lab_f[j]     the Lab function of t = j / 4096 (cube root above 0.008856,
//                else 7.787 t + 16/116);
//   to_srgb[j]   the sRGB encoding of min(j / 4096, 1), times 255;
//   to_linear[j] the sRGB decoding of j / 255.
// The 4098-entry tables are read by `lookup`; entry 4097 serves v = 1.
struct Tabs {
    std::array<float, 4098> lab_f;
    std::array<float, 4098> to_srgb;
    std::array<float, 256> to_linear;
};

// Built by the first caller, then only read.
const Tabs& tabs();

// lab_f and to_srgb again as pairs (T[i], T[i + 1]) at 2 i, i = 0..4096, so
// that one interpolated look-up reads one 8-byte pair. Built from tabs() on
// first use.
struct Pairs {
    std::array<float, 2 * 4097> lab_f;
    std::array<float, 2 * 4097> to_srgb;
};
const Pairs& pairs();

// s = clamp(v, 0, 1) * 4096, i = trunc(s): (T[i + 1] - T[i]) * (s - i) + T[i],
// every step in single precision.
float lookup(const std::array<float, 4098>& t, float v);

#ifdef KELVO_TEST_SEAMS
// Test builds only: the per-pixel steps of clahe_rgb and clahe_channel, each
// through the same choice of build as the kernels (so that
// `ops::simd::testing::Override` picks it), on inputs of the test's making.
// to_lab gives each of n pixels of C >= 3 channels its L byte and its chroma
// ca = fx - fy, cb = fy - fz; from_lab rewrites channels 0-2 of the pixels
// whose L2 differs from L; blend_row is one output row of clahe_channel (see
// clahe.cpp).
namespace testing {
void blend_row(const uint8_t* src, size_t W, const uint8_t* upper, const uint8_t* lower, const uint32_t* lo,
               const uint32_t* hi, const float* w_lo, const float* w_hi, float ya1, float ya, uint8_t* dst);
void to_lab(const uint8_t* px, size_t n, size_t C, uint8_t* L, float* ca, float* cb);
void from_lab(const uint8_t* L, const uint8_t* L2, const float* ca, const float* cb, size_t n, size_t C, uint8_t* px);
}  // namespace testing
#endif

}  // namespace kelvo::ops::clahe
