#include "sample/buffer.h"

#include "ops/flip.h"

namespace kelvo {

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

}  // namespace kelvo
