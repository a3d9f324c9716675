#include "sample/buffer.h"

#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>

#if KELVO_USE_MIMALLOC
#include <mimalloc.h>
#else
#include <malloc.h>
#endif

#include "ops/flip.h"

namespace kelvo {

const char* dtype_name(DType t) {
    switch (t) {
        case DType::U8: return "uint8";
        case DType::U16: return "uint16";
        case DType::I32: return "int32";
        case DType::F32: return "float32";
    }
    return "unknown";
}

namespace mem {

void* alloc(size_t bytes) {
    if (bytes == 0) bytes = 1;
#if KELVO_USE_MIMALLOC
    void* p = mi_malloc_aligned(bytes, kAlign);
#else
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

// ---- Buf ---------------------------------------------------------------------------

template <class T>
Buf Buf::borrow(const T* p, size_t h, size_t w, size_t c) {
    return Buf(buffer::from_vec<T>(h, w, c, PixelVec<T>::borrow(p, h * w * c)));
}
template Buf Buf::borrow<uint8_t>(const uint8_t*, size_t, size_t, size_t);
template Buf Buf::borrow<uint16_t>(const uint16_t*, size_t, size_t, size_t);
template Buf Buf::borrow<int32_t>(const int32_t*, size_t, size_t, size_t);
template Buf Buf::borrow<float>(const float*, size_t, size_t, size_t);

bool Buf::borrowed() const {
    return std::visit([](const auto& x) { return x.data.borrowed(); }, a_);
}

// A view is pending unless the array is standard and its store holds exactly
// its elements (a crop of the top rows is standard but leaves rows behind).
bool Buf::pending() const {
    return std::visit([](const auto& x) { return !x.is_standard() || x.data.size() != x.len(); }, a_);
}

// The view steps change the offset and strides only, in elements, so that
// element (y, x, c) of the new view is the element the step would have moved
// there: a mirror starts at the far end and walks back, a transposition swaps
// the two axes, a crop moves the origin.
void Buf::view_hflip() {
    std::visit(
        [](auto& x) {
            if (x.w > 0) x.offset += static_cast<ptrdiff_t>(x.w - 1) * x.s1;
            x.s1 = -x.s1;
        },
        a_);
}

void Buf::view_vflip() {
    std::visit(
        [](auto& x) {
            if (x.h > 0) x.offset += static_cast<ptrdiff_t>(x.h - 1) * x.s0;
            x.s0 = -x.s0;
        },
        a_);
}

void Buf::view_transpose() {
    std::visit(
        [](auto& x) {
            std::swap(x.h, x.w);
            std::swap(x.s0, x.s1);
        },
        a_);
}

void Buf::view_crop(size_t x0, size_t y0, size_t x1, size_t y1) {
    std::visit(
        [&](auto& x) {
            if (x0 > x1 || y0 > y1 || x1 > x.w || y1 > x.h)
                stop("kelvo: crop rectangle [" + std::to_string(x0) + ", " + std::to_string(x1) + ") x [" +
                     std::to_string(y0) + ", " + std::to_string(y1) + ") is outside the " + std::to_string(x.h) +
                     "x" + std::to_string(x.w) + " buffer");
            x.offset += static_cast<ptrdiff_t>(y0) * x.s0 + static_cast<ptrdiff_t>(x0) * x.s1;
            x.h = y1 - y0;
            x.w = x1 - x0;
        },
        a_);
}

void Buf::settle() const {
    if (!pending()) return;
    std::visit([](auto& x) { x = ops::flip::gather(x); }, a_);
}

void Buf::own() {
    settle();
    std::visit(
        [](auto& x) {
            using T = std::remove_cvref_t<decltype(x.data[0])>;
            if (x.data.borrowed()) x = buffer::from_vec<T>(x.h, x.w, x.c, PixelVec<T>::copy_of(x.data.data(), x.len()));
        },
        a_);
}

Buf Buf::into_standard() && {
    settle();
    return std::move(*this);
}

Buf Buf::into_owned() && {
    own();
    return std::move(*this);
}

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

Status check_size(std::string_view subject, uint64_t h, uint64_t w, uint64_t c) {
    uint64_t hw = 0, n = 0;
    const bool bad = mul_overflows(h, w, &hw) || mul_overflows(hw, c, &n) || h > kMaxSide || w > kMaxSide ||
                     n > kMaxElements;
    if (!bad) return {};
    return error::input(std::string(subject) + " would be " + std::to_string(h) + "x" + std::to_string(w) + "x" +
                        std::to_string(c) + ", over kelvo's size limit (" + std::to_string(kMaxSide) +
                        " px per side, " + std::to_string(kMaxElements) + " elements)");
}

}  // namespace kelvo
