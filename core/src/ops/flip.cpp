#include "ops/flip.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/numeric.h"
#include "ops/flip_rows.h"
#include "ops/simd.h"

namespace kelvo::ops::flip {

namespace {

// Pixels move as opaque runs of `pb` bytes. The common sizes get a copy whose
// length is a constant (one or two moves); PB = 0 means the run-time size.
template <size_t PB>
KEL_INLINE void copy_px(uint8_t* d, const uint8_t* s, size_t pb) {
    if constexpr (PB != 0) std::memcpy(d, s, PB);
    else std::memcpy(d, s, pb);
}

template <class F>
void with_pixel_size(size_t pb, F&& f) {
    switch (pb) {
        case 1: f(std::integral_constant<size_t, 1>{}); break;
        case 2: f(std::integral_constant<size_t, 2>{}); break;
        case 3: f(std::integral_constant<size_t, 3>{}); break;
        case 4: f(std::integral_constant<size_t, 4>{}); break;
        case 6: f(std::integral_constant<size_t, 6>{}); break;
        case 8: f(std::integral_constant<size_t, 8>{}); break;
        case 12: f(std::integral_constant<size_t, 12>{}); break;
        case 16: f(std::integral_constant<size_t, 16>{}); break;
        default: f(std::integral_constant<size_t, 0>{}); break;
    }
}

template <size_t PB>
void flip_row_px(const uint8_t* s, uint8_t* d, size_t w, size_t pb) {
    const uint8_t* sp = s + w * pb;
    for (size_t x = 0; x < w; ++x, d += pb) {
        sp -= pb;
        copy_px<PB>(d, sp, pb);
    }
}

using RowFlip = void (*)(const uint8_t*, uint8_t*, size_t, size_t);

// The row mirror for pixels of `pb` bytes: the hand-written AVX2 routine where
// it serves and is allowed, else the fixed-size scalar copy.
RowFlip pick_row_flip(size_t pb) {
    if (rows::hflip_row_supported(pb) && simd::avx2_available()) return &rows::hflip_row;
    RowFlip f = nullptr;
    with_pixel_size(pb, [&](auto PB) { f = &flip_row_px<decltype(PB)::value>; });
    return f;
}

// Output size of a kernel: overflow or a side or element count over the engine's
// limits is a broken invariant (the dispatch checks the limits first).
void check_out_size(const char* kernel, uint64_t h, uint64_t w, uint64_t c) {
    if (!within_size_limits(h, w, c))
        stop(std::string("kelvo: ") + kernel + " output " + std::to_string(h) + "x" + std::to_string(w) + "x" +
             std::to_string(c) + " is over the size limits");
}

// A whole turn: a plain copy.
template <class T>
Array<T> copy_std(const Array<T>& src) {
    auto s = buffer::as_std_slice(src);
    return buffer::from_vec<T>(src.h, src.w, src.c, PixelVec<T>::copy_of(s.data(), s.size()));
}

// Quarter-turn family over 32 x 32 source tiles. Source pixel (y, x) of an
// H x W rectangle goes to output row r(x) and column c(y) of an output W
// pixels high and H wide:
//   Mode 0 (transpose):      r = x,         c = y
//   Mode 1 (ccw turn):       r = W - 1 - x, c = y
//   Mode 2 (anti-transpose): r = W - 1 - x, c = H - 1 - y
//   Mode 3 (cw turn):        r = x,         c = H - 1 - y
// Inside a tile the source is read row by row, left to right.
constexpr size_t kTile = 32;

constexpr bool mirrors_rows(int mode) { return mode == 1 || mode == 2; }
constexpr bool mirrors_cols(int mode) { return mode == 2 || mode == 3; }

template <size_t PB, int Mode>
void turn_tiles(const uint8_t* s, size_t srow_bytes, uint8_t* d, size_t H, size_t W, size_t pb) {
    const size_t drow_bytes = H * pb;
    for (size_t by = 0; by < H; by += kTile) {
        const size_t ey = std::min(by + kTile, H);
        for (size_t bx = 0; bx < W; bx += kTile) {
            const size_t ex = std::min(bx + kTile, W);
            for (size_t y = by; y < ey; ++y) {
                const uint8_t* srow = s + y * srow_bytes;
                const size_t dcol = (mirrors_cols(Mode) ? H - 1 - y : y) * pb;
                for (size_t x = bx; x < ex; ++x) {
                    const size_t drow = mirrors_rows(Mode) ? W - 1 - x : x;
                    copy_px<PB>(d + drow * drow_bytes + dcol, srow + x * pb, pb);
                }
            }
        }
    }
}

// The turn of an h x w rectangle at `s` (rows `stride` bytes apart) into the
// contiguous w x h output at `d`: the AVX2 routine where it serves and is
// allowed, else plain code.
void turn_any(const uint8_t* s, size_t stride, uint8_t* d, size_t h, size_t w, size_t pb, int mode) {
    if (rows::turn_supported(pb) && simd::avx2_available()) rows::turn(s, stride, d, h, w, pb, mode);
    else turn_scalar(s, stride, d, h, w, pb, mode);
}

template <int Mode, class T>
Array<T> turn(const Array<T>& src) {
    auto s = buffer::as_std_slice(src);
    const size_t H = src.h, W = src.w, C = src.c;
    PixelVec<T> out = PixelVec<T>::uninit(s.size());
    const size_t pb = C * sizeof(T);
    if (s.size() != 0)
        turn_any(reinterpret_cast<const uint8_t*>(s.data()), W * pb, reinterpret_cast<uint8_t*>(out.data()), H, W, pb,
                 Mode);
    return buffer::from_vec<T>(W, H, C, std::move(out));
}

// The border columns of `pad` as runs of the column map, found once per call:
// source columns rising by one (one contiguous copy), falling by one (a row
// mirror), one source column repeated, or fill. Every row with a source row
// replays the same runs over that row.
struct Run {
    enum Kind : uint8_t { Rising, Falling, Repeat, Fill };
    size_t n = 0;      // output pixels
    int64_t src = 0;   // source column of the run's first output pixel
    Kind kind = Fill;
};

void add_runs(std::vector<Run>& runs, const std::vector<int64_t>& map, size_t a, size_t b) {
    size_t x = a;
    while (x < b) {
        Run r;
        r.src = map[x];
        r.n = 1;
        if (map[x] < 0) {
            r.kind = Run::Fill;
            while (x + r.n < b && map[x + r.n] < 0) ++r.n;
        } else {
            r.kind = Run::Rising;
            if (x + 1 < b && map[x + 1] >= 0) {
                const int64_t step = map[x + 1] - map[x];
                if (step == 1 || step == -1 || step == 0) {
                    r.kind = step == 1 ? Run::Rising : step == -1 ? Run::Falling : Run::Repeat;
                    while (x + r.n < b && map[x + r.n] >= 0 && map[x + r.n] - map[x + r.n - 1] == step) ++r.n;
                }
            }
        }
        runs.push_back(r);
        x += r.n;
    }
}

// Writes the runs of one output row from source row `srow`; returns the end.
template <size_t PB>
uint8_t* pad_runs(uint8_t* d, const uint8_t* srow, const std::vector<Run>& runs, const uint8_t* fill_row,
                  size_t pb, RowFlip flip_row) {
    for (const Run& r : runs) {
        const size_t bytes = r.n * pb;
        switch (r.kind) {
            case Run::Rising: std::memcpy(d, srow + static_cast<size_t>(r.src) * pb, bytes); break;
            case Run::Falling: flip_row(srow + (static_cast<size_t>(r.src) + 1 - r.n) * pb, d, r.n, pb); break;
            case Run::Repeat:
                for (size_t i = 0; i < r.n; ++i) copy_px<PB>(d + i * pb, srow + static_cast<size_t>(r.src) * pb, pb);
                break;
            case Run::Fill: std::memcpy(d, fill_row, bytes); break;
        }
        d += bytes;
    }
    return d;
}

}  // namespace

void turn_scalar(const uint8_t* s, size_t stride, uint8_t* d, size_t h, size_t w, size_t pb, int mode) {
    with_pixel_size(pb, [&](auto PB) {
        constexpr size_t kPB = decltype(PB)::value;
        switch (mode) {
            case 0: turn_tiles<kPB, 0>(s, stride, d, h, w, pb); break;
            case 1: turn_tiles<kPB, 1>(s, stride, d, h, w, pb); break;
            case 2: turn_tiles<kPB, 2>(s, stride, d, h, w, pb); break;
            case 3: turn_tiles<kPB, 3>(s, stride, d, h, w, pb); break;
            default: stop("kelvo: quarter-turn mode " + std::to_string(mode));
        }
    });
}

void hflip_row_scalar(const uint8_t* s, uint8_t* d, size_t w, size_t pb) {
    with_pixel_size(pb, [&](auto PB) { flip_row_px<decltype(PB)::value>(s, d, w, pb); });
}

template <class T>
T fill_value(double v) {
    return convert_to<T>(v);
}

// Every output row is a mirrored source row: row y itself (a horizontal
// mirror) or row H-1-y (a half turn, the horizontal and then the vertical
// mirror in one pass). Source rows are read from the last to the first: an
// input just written front to back (the caller's copy of the sample) still
// has its end in cache.
template <class T>
Array<T> mirror_rows(const Array<T>& src, bool half_turn) {
    auto s = buffer::as_std_slice(src);
    const size_t H = src.h, W = src.w, C = src.c;
    PixelVec<T> out = PixelVec<T>::uninit(s.size());
    const size_t pb = C * sizeof(T);
    const size_t row = W * pb;
    if (row != 0) {
        const auto* sb = reinterpret_cast<const uint8_t*>(s.data());
        auto* db = reinterpret_cast<uint8_t*>(out.data());
        const RowFlip flip_row = pick_row_flip(pb);
        for (size_t k = 0; k < H; ++k) {
            const size_t sy = H - 1 - k;
            const size_t dy = half_turn ? k : sy;
            flip_row(sb + sy * row, db + dy * row, W, pb);
        }
    }
    return buffer::from_vec<T>(H, W, C, std::move(out));
}

template <class T>
Array<T> hflip(const Array<T>& src) {
    return mirror_rows(src, false);
}

template <class T>
Array<T> vflip(const Array<T>& src) {
    auto s = buffer::as_std_slice(src);
    const size_t H = src.h, W = src.w, C = src.c;
    PixelVec<T> out = PixelVec<T>::uninit(s.size());
    const size_t row = W * C;
    if (row != 0)
        for (size_t y = 0; y < H; ++y) std::memcpy(out.data() + y * row, s.data() + (H - 1 - y) * row, row * sizeof(T));
    return buffer::from_vec<T>(H, W, C, std::move(out));
}

template <class T>
Array<T> transpose(const Array<T>& src) {
    return turn<0>(src);
}

template <class T>
Array<T> rot90(const Array<T>& src, uint8_t k) {
    switch (k & 3) {
        case 0: return copy_std(src);
        case 1: return turn<1>(src);
        case 3: return turn<3>(src);
        default: break;
    }
    return mirror_rows(src, true);
}

// The view's element (y, x, c) is data[offset + y*s0 + x*s1 + c*s2]. When the
// channels are contiguous and both strides are whole pixels, pixel (y, x) is
// pixel number p0 + y*r0 + x*r1 of the store (r0 = s0/C, r1 = s1/C), and:
//   r1 = +1        every output row is one run of the store: one copy
//                  (crops, row mirrors, any mix of them);
//   r1 = -1        every output row is a run read backwards: the row mirror
//                  (column mirrors and half turns, with any crop);
//   r0 = +1 or -1  every output row is a column of the store, read down
//                  (r1 > 0) or up: a turn of the store's rectangle that the
//                  view covers (transpositions and quarter turns, with any
//                  crop); r0 < 0 mirrors the output rows, r1 < 0 the columns.
// Anything else (no view the engine composes) goes element by element.
template <class T>
Array<T> gather(const Array<T>& src) {
    const size_t H = src.h, W = src.w, C = src.c;
    PixelVec<T> out = PixelVec<T>::uninit(H * W * C);
    if (out.empty()) return buffer::from_vec<T>(H, W, C, std::move(out));
    const auto c = static_cast<ptrdiff_t>(C);
    const bool whole_pixels = (C == 1 || src.s2 == 1) && src.s0 % c == 0 && src.s1 % c == 0;
    const size_t pb = C * sizeof(T);
    auto* d = reinterpret_cast<uint8_t*>(out.data());
    // Byte address of the view's pixel (y, x); signed steps, then one offset
    // from the store's start, which the view keeps inside the store.
    const auto* store = reinterpret_cast<const uint8_t*>(src.data.data());
    auto px = [&](ptrdiff_t y, ptrdiff_t x) {
        return store + (src.offset + y * src.s0 + x * src.s1) * static_cast<ptrdiff_t>(sizeof(T));
    };
    if (!whole_pixels) {
        T* o = out.data();
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x)
                for (size_t ch = 0; ch < C; ++ch) *o++ = src.at(y, x, ch);
    } else if (W == 1 || src.s1 == c) {
        for (size_t y = 0; y < H; ++y) std::memcpy(d + y * W * pb, px(static_cast<ptrdiff_t>(y), 0), W * pb);
    } else if (src.s1 == -c) {
        const RowFlip flip_row = pick_row_flip(pb);
        for (size_t y = 0; y < H; ++y)
            flip_row(px(static_cast<ptrdiff_t>(y), static_cast<ptrdiff_t>(W) - 1), d + y * W * pb, W, pb);
    } else if (src.s0 == c || src.s0 == -c) {
        // The store's rectangle: W rows (the view's columns) of H pixels (the
        // view's rows), its top-left pixel the view's pixel at the smallest
        // store row and column.
        const bool rows_back = src.s0 < 0, cols_back = src.s1 < 0;
        const uint8_t* origin = px(rows_back ? static_cast<ptrdiff_t>(H) - 1 : 0,
                                   cols_back ? static_cast<ptrdiff_t>(W) - 1 : 0);
        const size_t stride = static_cast<size_t>(cols_back ? -src.s1 : src.s1) * sizeof(T);
        const int mode = rows_back ? (cols_back ? 2 : 1) : (cols_back ? 3 : 0);
        turn_any(origin, stride, d, W, H, pb, mode);
    } else {
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x)
                std::memcpy(d + (y * W + x) * pb, px(static_cast<ptrdiff_t>(y), static_cast<ptrdiff_t>(x)), pb);
    }
    return buffer::from_vec<T>(H, W, C, std::move(out));
}

template <class T>
Array<T> crop(const Array<T>& src, size_t x0, size_t y0, size_t x1, size_t y1) {
    auto s = buffer::as_std_slice(src);
    const size_t W = src.w, C = src.c;
    if (x0 > x1 || y0 > y1 || x1 > W || y1 > src.h)
        stop("kelvo: crop rectangle [" + std::to_string(x0) + ", " + std::to_string(x1) + ") x [" +
             std::to_string(y0) + ", " + std::to_string(y1) + ") is outside the " + std::to_string(src.h) + "x" +
             std::to_string(W) + " array");
    const size_t oh = y1 - y0, ow = x1 - x0;
    PixelVec<T> out = PixelVec<T>::uninit(oh * ow * C);
    const size_t run = ow * C;
    if (run != 0)
        for (size_t y = 0; y < oh; ++y) {
            const size_t from = ((y0 + y) * W + x0) * C;
            if (from + run > s.size()) stop("kelvo: crop row run reaches past the end of the input");
            std::memcpy(out.data() + y * run, s.data() + from, run * sizeof(T));
        }
    return buffer::from_vec<T>(oh, ow, C, std::move(out));
}

template <class T>
Array<T> pad(const Array<T>& src, size_t top, size_t bottom, size_t left, size_t right, BorderMode mode,
             std::span<const double> fill) {
    auto s = buffer::as_std_slice(src);
    const size_t H = src.h, W = src.w, C = src.c;
    uint64_t out_h = 0, out_w = 0;
    if (__builtin_add_overflow(top, H, &out_h) || __builtin_add_overflow(out_h, bottom, &out_h) ||
        __builtin_add_overflow(left, W, &out_w) || __builtin_add_overflow(out_w, right, &out_w))
        stop("kelvo: pad output size overflows");
    check_out_size("pad", out_h, out_w, C);

    // The fill pixel, converted once.
    std::vector<T> fillpx(C, T{});
    for (size_t ch = 0; ch < C && !fill.empty(); ++ch) fillpx[ch] = fill_value<T>(fill[std::min(ch, fill.size() - 1)]);

    // The column map, once per call: a source column or -1 for the fill pixel.
    std::vector<int64_t> map(out_w);
    for (size_t x = 0; x < out_w; ++x) {
        const auto sx = border::border_index(static_cast<int64_t>(x) - static_cast<int64_t>(left), W, mode);
        map[x] = sx ? static_cast<int64_t>(*sx) : -1;
    }

    PixelVec<T> out = PixelVec<T>::uninit(out_h * out_w * C);
    const size_t pb = C * sizeof(T);
    if (pb != 0 && out_w != 0) {
        // A whole output row of fill pixels, for fill runs and rows without a source row.
        std::vector<uint8_t> fill_row(out_w * pb);
        for (size_t x = 0; x < out_w; ++x) std::memcpy(fill_row.data() + x * pb, fillpx.data(), pb);
        std::vector<Run> left_runs, right_runs;
        add_runs(left_runs, map, 0, left);
        add_runs(right_runs, map, left + W, out_w);
        const RowFlip flip_row = pick_row_flip(pb);

        const auto* sb = reinterpret_cast<const uint8_t*>(s.data());
        auto* d = reinterpret_cast<uint8_t*>(out.data());
        with_pixel_size(pb, [&](auto PB) {
            constexpr size_t kPB = decltype(PB)::value;
            for (size_t y = 0; y < out_h; ++y) {
                const auto sy = border::border_index(static_cast<int64_t>(y) - static_cast<int64_t>(top), H, mode);
                if (!sy) {
                    std::memcpy(d, fill_row.data(), out_w * pb);
                    d += out_w * pb;
                    continue;
                }
                const uint8_t* srow = sb + *sy * W * pb;
                d = pad_runs<kPB>(d, srow, left_runs, fill_row.data(), pb, flip_row);
                if (W != 0) {
                    std::memcpy(d, srow, W * pb);
                    d += W * pb;
                }
                d = pad_runs<kPB>(d, srow, right_runs, fill_row.data(), pb, flip_row);
            }
        });
    }
    return buffer::from_vec<T>(out_h, out_w, C, std::move(out));
}

#define KELVO_FLIP_INSTANTIATE(T)                                                                              \
    template Array<T> hflip<T>(const Array<T>&);                                                               \
    template Array<T> vflip<T>(const Array<T>&);                                                               \
    template Array<T> transpose<T>(const Array<T>&);                                                           \
    template Array<T> rot90<T>(const Array<T>&, uint8_t);                                                      \
    template Array<T> crop<T>(const Array<T>&, size_t, size_t, size_t, size_t);                                \
    template Array<T> pad<T>(const Array<T>&, size_t, size_t, size_t, size_t, BorderMode,                     \
                             std::span<const double>);                                                         \
    template T fill_value<T>(double);                                                                          \
    template Array<T> gather<T>(const Array<T>&);
KELVO_FLIP_INSTANTIATE(uint8_t)
KELVO_FLIP_INSTANTIATE(uint16_t)
KELVO_FLIP_INSTANTIATE(int32_t)
KELVO_FLIP_INSTANTIATE(float)
#undef KELVO_FLIP_INSTANTIATE

#ifdef KELVO_TEST_SEAMS
namespace testing {
void hflip_row(const uint8_t* s, uint8_t* d, size_t w, size_t pb) { pick_row_flip(pb)(s, d, w, pb); }
void turn(const uint8_t* s, size_t stride, uint8_t* d, size_t h, size_t w, size_t pb, int mode) {
    turn_any(s, stride, d, h, w, pb, mode);
}
bool hflip_row_routine(size_t pb) { return rows::hflip_row_supported(pb); }
bool turn_routine(size_t pb) { return rows::turn_supported(pb); }
}  // namespace testing
#endif

}  // namespace kelvo::ops::flip

namespace kelvo::ops::flip::rows {
bool hflip_row_supported(size_t pb) { return pb == 1 || pb == 3 || pb == 4; }
bool turn_supported(size_t pb) { return pb >= 1 && pb <= 4; }
}  // namespace kelvo::ops::flip::rows
