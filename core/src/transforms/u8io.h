// The u8 round trip: kernels that work on 8-bit pixels only (the HSV edit,
// CLAHE) run on f32 buffers through a temporary u8 copy.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sample/buffer.h"
#include "base/error.h"
#include "ops/convert.h"

namespace kelvo::transforms {

// The input error "unsupported image dtype {}" of the pixel transforms, after
// "{who}: " when the transform names itself.
inline Fail unsupported_dtype(const Buf& buf, std::string_view who = {}) {
    std::string msg = who.empty() ? std::string() : std::string(who) + ": ";
    return error::input(msg + "unsupported image dtype " + dtype_name(buf.tag()));
}

// Runs `kernel` on the buffer's pixels as u8. The kernel either edits the
// array in place (`void(Array<uint8_t>&)`) or returns a new one
// (`Array<uint8_t>(const Array<uint8_t>&)`), which replaces the buffer's.
//   u8:        the buffer's own array;
//   f32:       a u8 copy (ops::convert::u8_from_unit_f32), converted back
//              by unit_f32_from_u8 and put in the buffer's place, so the buffer
//              comes back quantised to multiples of 1/255 within [0, 1];
//   u16, i32:  the input error "unsupported image dtype {}".
template <class Kernel>
Status with_u8_io(Buf& buf, Kernel&& kernel) {
    constexpr bool kInPlace = std::is_void_v<std::invoke_result_t<Kernel&, Array<uint8_t>&>>;
    const auto run = [&](Array<uint8_t>& a) {
        if constexpr (kInPlace) kernel(a);
        else a = kernel(static_cast<const Array<uint8_t>&>(a));
    };
    // A kernel that returns a new array reads through const access, so that a
    // borrowed input is read where it is instead of copied first.
    if constexpr (!kInPlace) {
        if (const Array<uint8_t>* a = std::as_const(buf).get<uint8_t>()) {
            buf = Buf(kernel(*a));
            return {};
        }
    }
    if (Array<uint8_t>* a = buf.get<uint8_t>()) {
        run(*a);
        return {};
    }
    if (const Array<float>* f = std::as_const(buf).get<float>()) {
        Array<uint8_t> tmp = ops::convert::u8_from_unit_f32(*f);
        run(tmp);
        buf = Buf(ops::convert::unit_f32_from_u8(tmp));
        return {};
    }
    return unsupported_dtype(buf);
}

}  // namespace kelvo::transforms
