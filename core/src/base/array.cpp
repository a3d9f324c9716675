/*
 * Backs the pixel-array header: it names element types, sends every allocation through the
 * 64-byte-aligned allocator (mimalloc or the C library), gathers caller views into owned
 * standard-layout arrays and checks shapes against the size limits. from_vec is where every
 * standard array is assembled; to_standard and the uninit/zeros helpers all end in it, so its
 * length check covers them. The templates are instantiated here for the four element types only.
 */
#include "base/array.h"

#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>

#if KELVO_USE_MIMALLOC
#include <mimalloc.h>
#else
#include <malloc.h>
#endif

namespace kelvo {

const char* dtype_name(DType t) {
    switch (t) {
        case DType::U8: return "uint8";
        case DType::U16: return "uint16";
        case DType::I32: return "int32";
        case DType::F32: return "float32";
    }
    // Reached only for a value outside the four enumerators, such as a stray byte cast to DType.
    return "unknown";
}

namespace mem {

void* alloc(size_t bytes) {
    // Zero-byte requests become one byte, so an empty array gets a real block rather than a
    // possible null that the check below would report as out of memory.
    if (bytes == 0) bytes = 1;
#if KELVO_USE_MIMALLOC
    void* p = mi_malloc_aligned(bytes, kAlign);
#else
    // aligned_alloc wants a size that is a multiple of the alignment, so the request is rounded
    // up: 100 bytes become 128.
    void* p = std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
#endif
    if (!p) throw OutOfMemory(bytes);
    return p;
}

void* alloc_zeroed(size_t bytes) {
    if (bytes == 0) bytes = 1;
#if KELVO_USE_MIMALLOC
    void* p = mi_zalloc_aligned(bytes, kAlign);
#else
    void* p = std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
    // Only the requested bytes are cleared; the rounding padding is left unwritten.
    if (p) std::memset(p, 0, bytes);
#endif
    if (!p) throw OutOfMemory(bytes);
    return p;
}

void release(void* p) noexcept {
#if KELVO_USE_MIMALLOC
    mi_free(p);
#else
    std::free(p);
#endif
}

void trim() noexcept {
#if KELVO_USE_MIMALLOC
    mi_collect(true);
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's allocator serves every block; the C library's heap is
    // unused, and trimming it from a worker upsets its per-thread accounting
    // (an assertion when the thread exits).
#else
    malloc_trim(0);
#endif
}

}  // namespace mem

namespace buffer {

template <class T>
Array<T> to_standard(const View<T>& v) {
    const size_t n = v.h * v.w * v.c;
    if (n == 0) return from_vec<T>(v.h, v.w, v.c, PixelVec<T>{});
    PixelVec<T> out = PixelVec<T>::uninit(n);
    if (v.is_standard()) {
        std::memcpy(out.data(), v.base, n * sizeof(T));
    } else {
        // Gather in logical order, copying the longest contiguous run the
        // strides allow: whole rows (e.g. rows flipped by slicing), whole
        // pixels (e.g. a channel slice of a wider image), or single elements.
        const ptrdiff_t e = sizeof(T);
        // px_contig means a pixel's channels sit back to back, and row_contig also needs each
        // pixel to follow the last. A 3-channel slice of a 4-channel uint8 image has bs2 = 1 and
        // bs1 = 4, so each pixel is copied whole (3 bytes), but rows are not.
        const bool px_contig = v.c == 1 || v.bs2 == e;
        const bool row_contig = px_contig && (v.w == 1 || v.bs1 == static_cast<ptrdiff_t>(v.c) * e);
        T* dst = out.data();
        for (size_t y = 0; y < v.h; ++y) {
            const std::byte* row = v.base + static_cast<ptrdiff_t>(y) * v.bs0;
            if (row_contig) {
                std::memcpy(dst, row, v.w * v.c * sizeof(T));
                dst += v.w * v.c;
                continue;
            }
            for (size_t x = 0; x < v.w; ++x) {
                const std::byte* px = row + static_cast<ptrdiff_t>(x) * v.bs1;
                if (px_contig) {
                    std::memcpy(dst, px, v.c * sizeof(T));
                    dst += v.c;
                } else {
                    for (size_t ch = 0; ch < v.c; ++ch)
                        std::memcpy(dst++, px + static_cast<ptrdiff_t>(ch) * v.bs2, sizeof(T));
                }
            }
        }
    }
    return from_vec<T>(v.h, v.w, v.c, std::move(out));
}

template <class T>
std::span<const T> as_std_slice(const Array<T>& a) {
    if (!a.is_standard()) stop("kelvo: array must be in standard layout");
    return {a.data.data(), a.len()};
}

template <class T>
std::span<T> as_std_slice_mut(Array<T>& a) {
    if (!a.is_standard()) stop("kelvo: array must be in standard layout");
    return {a.data.data(), a.len()};
}

template <class T>
Array<T> from_vec(size_t h, size_t w, size_t c, PixelVec<T>&& v) {
    uint64_t hw = 0, n = 0;
    // The element count is formed with overflow checks, so a shape whose product wraps round to
    // the vector's length is still refused.
    if (mul_overflows(h, w, &hw) || mul_overflows(hw, c, &n) || n != v.size())
        stop("kelvo: shape/vec length mismatch: shape (" + std::to_string(h) + ", " + std::to_string(w) + ", " +
             std::to_string(c) + ") needs " + std::to_string(h * w * c) + " elements, got " +
             std::to_string(v.size()));
    Array<T> a;
    a.data = std::move(v);
    a.h = h;
    a.w = w;
    a.c = c;
    a.offset = 0;
    // Strides are in elements for row-major order: a (2, 3, 4) array gets s0 = 12, s1 = 4, s2 = 1.
    a.s2 = 1;
    a.s1 = static_cast<ptrdiff_t>(c);
    a.s0 = static_cast<ptrdiff_t>(w * c);
    return a;
}

#define KELVO_INSTANTIATE(T)                                                   \
    template Array<T> to_standard<T>(const View<T>&);                          \
    template std::span<const T> as_std_slice<T>(const Array<T>&);              \
    template std::span<T> as_std_slice_mut<T>(Array<T>&);                      \
    template Array<T> from_vec<T>(size_t, size_t, size_t, PixelVec<T>&&);
KELVO_INSTANTIATE(uint8_t)
KELVO_INSTANTIATE(uint16_t)
KELVO_INSTANTIATE(int32_t)
KELVO_INSTANTIATE(float)
#undef KELVO_INSTANTIATE

}  // namespace buffer

bool within_size_limits(uint64_t h, uint64_t w, uint64_t c) {
    uint64_t hw = 0, n = 0;
    // Overflow is tested before the limits, so a wrapped product cannot pass as small. 1048576 x
    // 1048576 x 3 has each side in range but 3 * 2^40 elements, so it fails.
    return !(mul_overflows(h, w, &hw) || mul_overflows(hw, c, &n) || h > kMaxSide || w > kMaxSide ||
             n > kMaxElements);
}

Fail over_size_limit(std::string_view subject, uint64_t h, uint64_t w, uint64_t c) {
    return error::input(std::string(subject) + " would be " + std::to_string(h) + "x" + std::to_string(w) + "x" +
                        std::to_string(c) + ", over kelvo's size limit (" + std::to_string(kMaxSide) +
                        " px per side, " + std::to_string(kMaxElements) + " elements)");
}

Status check_size(std::string_view subject, uint64_t h, uint64_t w, uint64_t c) {
    if (within_size_limits(h, w, c)) return {};
    return over_size_limit(subject, h, w, c);
}

}  // namespace kelvo
