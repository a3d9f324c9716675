// Pixel arrays: owned (height, width, channels) arrays of one of four element
// types, caller views with byte strides, and the size-limit check.
//
// Storage comes from the engine's allocator (mimalloc unless the build turns it
// off), 64-byte aligned, and can be released to a new owner (the binding hands
// it to NumPy without copying).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/numeric.h"

namespace kelvo {

// ---- element types ---------------------------------------------------------
enum class DType : uint8_t { U8 = 0, U16 = 1, I32 = 2, F32 = 3 };

// "uint8", "uint16", "int32", "float32"
const char* dtype_name(DType t);

template <class T> struct dtype_of_t;
template <> struct dtype_of_t<uint8_t> { static constexpr DType value = DType::U8; };
template <> struct dtype_of_t<uint16_t> { static constexpr DType value = DType::U16; };
template <> struct dtype_of_t<int32_t> { static constexpr DType value = DType::I32; };
template <> struct dtype_of_t<float> { static constexpr DType value = DType::F32; };
template <class T> inline constexpr DType dtype_of = dtype_of_t<T>::value;

// ---- raw memory --------------------------------------------------------------
namespace mem {
inline constexpr size_t kAlign = 64;
// Aligned allocation; throws OutOfMemory (a std::bad_alloc naming the size)
// when the memory cannot be had.
void* alloc(size_t bytes);
void* alloc_zeroed(size_t bytes);
void release(void* p) noexcept;
// Hands the calling thread's free memory back to the system: the allocator
// keeps freed pages for reuse, and other threads' frees of this thread's
// blocks wait for it to collect them (see ThreadPool::on_each_worker).
void trim() noexcept;
}  // namespace mem

// A fixed-length run of elements: owned, from the engine's allocator, or
// borrowed, a caller's memory read in place (never written through, never
// freed). Only `Buf` makes borrowed runs, and it copies one into an owned run
// before it lets anything write (see `Buf`).
template <class T>
class PixelVec {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PixelVec() = default;
    // Uninitialised storage for n elements.
    static PixelVec uninit(size_t n) { return PixelVec(static_cast<T*>(mem::alloc(n * sizeof(T))), n, true); }
    static PixelVec zeroed(size_t n) { return PixelVec(static_cast<T*>(mem::alloc_zeroed(n * sizeof(T))), n, true); }
    static PixelVec filled(size_t n, T v) {
        PixelVec out = uninit(n);
        for (size_t i = 0; i < n; ++i) out.p_[i] = v;
        return out;
    }
    static PixelVec copy_of(const T* src, size_t n) {
        PixelVec out = uninit(n);
        if (n) std::memcpy(out.p_, src, n * sizeof(T));
        return out;
    }
    // The n elements at `src`, read in place; `src` must outlive the run.
    static PixelVec borrow(const T* src, size_t n) { return PixelVec(const_cast<T*>(src), n, false); }

    PixelVec(PixelVec&& o) noexcept
        : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)), owned_(std::exchange(o.owned_, true)) {}
    PixelVec& operator=(PixelVec&& o) noexcept {
        if (this != &o) {
            free_();
            p_ = std::exchange(o.p_, nullptr);
            n_ = std::exchange(o.n_, 0);
            owned_ = std::exchange(o.owned_, true);
        }
        return *this;
    }
    PixelVec(const PixelVec&) = delete;
    PixelVec& operator=(const PixelVec&) = delete;
    ~PixelVec() { free_(); }

    T* data() { return p_; }
    const T* data() const { return p_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    // True for a run of caller memory.
    bool borrowed() const { return !owned_; }
    T& operator[](size_t i) { return p_[i]; }
    const T& operator[](size_t i) const { return p_[i]; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    const T* begin() const { return p_; }
    const T* end() const { return p_ + n_; }
    // Give up ownership; the caller frees the pointer with mem::release. A
    // borrowed run has nothing to give: that is a broken invariant.
    T* release() {
        if (!owned_) stop("kelvo: release of a borrowed pixel run");
        n_ = 0;
        return std::exchange(p_, nullptr);
    }

private:
    PixelVec(T* p, size_t n, bool owned) : p_(p), n_(n), owned_(owned) {}
    void free_() {
        if (owned_) mem::release(p_);
    }
    T* p_ = nullptr;
    size_t n_ = 0;
    bool owned_ = true;
};

// ---- owned arrays ----------------------------------------------------------------
// Element (y, x, c) lies at data[offset + y*s0 + x*s1 + c*s2] (strides in
// elements). Arrays the kernels build and read are always in standard layout
// (row-major, contiguous, offset 0); other offsets and strides only occur
// inside a `Buf`, as its pending layout view, and are gathered before any
// kernel sees the array.
template <class T>
struct Array {
    PixelVec<T> data;
    size_t h = 0, w = 0, c = 0;
    ptrdiff_t offset = 0;
    ptrdiff_t s0 = 0, s1 = 0, s2 = 1;

    size_t len() const { return h * w * c; }
    bool empty() const { return h == 0 || w == 0 || c == 0; }
    // Standard layout: empty, or every axis longer than 1 has the row-major stride.
    bool is_standard() const {
        if (empty()) return true;
        if (c > 1 && s2 != 1) return false;
        if (w > 1 && s1 != static_cast<ptrdiff_t>(c)) return false;
        if (h > 1 && s0 != static_cast<ptrdiff_t>(w * c)) return false;
        return offset == 0;
    }
    const T& at(size_t y, size_t x, size_t ch) const {
        return data[static_cast<size_t>(offset + static_cast<ptrdiff_t>(y) * s0 +
                                        static_cast<ptrdiff_t>(x) * s1 + static_cast<ptrdiff_t>(ch) * s2)];
    }
};

// ---- caller views ------------------------------------------------------------------
// A borrowed, read-only (H, W, C) view with byte strides, as NumPy gives them:
// strides may be negative or zero and need not be multiples of sizeof(T).
template <class T>
struct View {
    const std::byte* base = nullptr;  // element (0, 0, 0)
    size_t h = 0, w = 0, c = 0;
    ptrdiff_t bs0 = 0, bs1 = 0, bs2 = 0;

    T at(size_t y, size_t x, size_t ch) const {
        T v;
        std::memcpy(&v, base + static_cast<ptrdiff_t>(y) * bs0 + static_cast<ptrdiff_t>(x) * bs1 +
                            static_cast<ptrdiff_t>(ch) * bs2,
                    sizeof(T));
        return v;
    }
    bool is_standard() const {
        if (h == 0 || w == 0 || c == 0) return true;
        const ptrdiff_t e = sizeof(T);
        if (c > 1 && bs2 != e) return false;
        if (w > 1 && bs1 != static_cast<ptrdiff_t>(c) * e) return false;
        if (h > 1 && bs0 != static_cast<ptrdiff_t>(w * c) * e) return false;
        return true;
    }
};

namespace buffer {

// Always copies into a new standard-layout array: one block copy for a standard
// view, an element-by-element gather in logical order otherwise.
template <class T> Array<T> to_standard(const View<T>& v);

// The elements of a standard-layout array in row-major order; any other
// layout stops the call ("kelvo: array must be in standard layout").
template <class T> std::span<const T> as_std_slice(const Array<T>& a);
template <class T> std::span<T> as_std_slice_mut(Array<T>& a);

// A standard (h, w, c) array taking over `v`; a length other than h*w*c stops
// the call ("kelvo: shape/vec length mismatch: ...").
template <class T> Array<T> from_vec(size_t h, size_t w, size_t c, PixelVec<T>&& v);

// Uninitialised / zeroed standard arrays.
template <class T> Array<T> uninit(size_t h, size_t w, size_t c) {
    return from_vec<T>(h, w, c, PixelVec<T>::uninit(h * w * c));
}
template <class T> Array<T> zeros(size_t h, size_t w, size_t c) {
    return from_vec<T>(h, w, c, PixelVec<T>::zeroed(h * w * c));
}

}  // namespace buffer

// ---- size limits ---------------------------------------------------------------------
inline constexpr uint64_t kMaxSide = 1048576;        // 2^20 pixels per side
inline constexpr uint64_t kMaxElements = 2147483647;  // 2^31 - 1 elements per buffer

// Whether an h x w x c array is within the limits: no side over kMaxSide and
// at most kMaxElements elements (products that overflow are over).
bool within_size_limits(uint64_t h, uint64_t w, uint64_t c);

// "{subject} would be {H}x{W}x{C}, over kelvo's size limit (1048576 px per side,
// 2147483647 elements)" as an input error.
Fail over_size_limit(std::string_view subject, uint64_t h, uint64_t w, uint64_t c);

// over_size_limit unless within_size_limits, else success.
Status check_size(std::string_view subject, uint64_t h, uint64_t w, uint64_t c);

}  // namespace kelvo
