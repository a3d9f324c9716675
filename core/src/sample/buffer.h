// A pixel buffer (`Buf`): one array of one of the four element types, with the
// pending layout view and the borrowed store it keeps out of sight.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "base/array.h"

namespace kelvo {

// A pixel buffer: one array of one of the four element types, the variant
// index being the tag.
//
// Two states stay inside the buffer, out of sight of the code that reads and
// writes pixels:
// - a borrowed store (`borrow`): the array reads caller memory in place;
// - a pending layout view (`view_hflip`, ..., `view_crop`): flips,
//   transposition, quarter turns and crops only re-stride the array (its
//   offset and strides), so that a run of them moves no pixel.
// Every accessor hands out pixels in standard layout: the read accessors
// (`get` and `visit` on a const buffer) gather a pending view first, in one
// pass, and read a borrowed store where it is; the write accessors (`get` and
// `visit` on a mutable buffer) also copy a borrowed store into the engine's own
// memory first (copy on write), so nothing can write into caller memory.
// Code that only reads should reach the buffer through a const reference: a
// mutable one pays for the copy of a borrowed store.
class Buf {
public:
    using Arrays = std::variant<Array<uint8_t>, Array<uint16_t>, Array<int32_t>, Array<float>>;

    Buf() = default;
    template <class T>
    Buf(Array<T>&& arr) : a_(std::move(arr)) {}
    // A standard-layout (h, w, c) buffer reading the caller's memory at `p`,
    // which must stay valid and unchanged while the buffer lives.
    template <class T>
    static Buf borrow(const T* p, size_t h, size_t w, size_t c);

    // Tag and sizes need no pixels: they describe the buffer as seen through
    // a pending view.
    DType tag() const { return static_cast<DType>(a_.index()); }
    size_t h() const { return std::visit([](const auto& x) { return x.h; }, a_); }
    size_t w() const { return std::visit([](const auto& x) { return x.w; }, a_); }
    size_t c() const { return std::visit([](const auto& x) { return x.c; }, a_); }

    // Read access: the standard-layout array (a pending view gathered first).
    template <class T>
    const Array<T>* get() const {
        if (!std::holds_alternative<Array<T>>(a_)) return nullptr;
        settle();
        return std::get_if<Array<T>>(&a_);
    }
    template <class F>
    decltype(auto) visit(F&& f) const {
        settle();
        return std::visit(std::forward<F>(f), std::as_const(a_));
    }
    // Write access: standard layout and the engine's own memory.
    template <class T>
    Array<T>* get() {
        if (!std::holds_alternative<Array<T>>(a_)) return nullptr;
        own();
        return std::get_if<Array<T>>(&a_);
    }
    template <class F>
    decltype(auto) visit(F&& f) {
        own();
        return std::visit(std::forward<F>(f), a_);
    }

    // True while the store is caller memory / while a layout view waits.
    bool borrowed() const;
    bool pending() const;

    // Layout steps composed into the pending view; no pixel moves. The crop
    // rectangle [x0, x1) x [y0, y1) must lie inside the buffer (a broken
    // invariant stops the call otherwise).
    void view_hflip();
    void view_vflip();
    void view_transpose();
    void view_crop(size_t x0, size_t y0, size_t x1, size_t y1);

    // The same tag and shape in standard layout; copies only when needed (a
    // borrowed store stays borrowed).
    Buf into_standard() &&;
    // Standard layout in the engine's own memory: what leaves the engine.
    Buf into_owned() &&;
    // Hands the owned standard-layout array, as an rvalue, to `f`.
    template <class F>
    decltype(auto) consume(F&& f) && {
        own();
        return std::visit(std::forward<F>(f), std::move(a_));
    }

private:
    void settle() const;  // gathers a pending view
    void own();           // settles, then copies a borrowed store
    // Mutable: gathering a pending view changes how the pixels are stored,
    // never what they are, so the read accessors may do it.
    mutable Arrays a_;
};

}  // namespace kelvo
