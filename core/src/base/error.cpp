/*
 * Defines the invariant stop and the out-of-memory exception, whose message is built into a fixed
 * buffer when it is constructed.
 */
#include "base/error.h"

#include <cstdio>

namespace kelvo {

void stop(std::string msg) { throw Invariant(std::move(msg)); }

OutOfMemory::OutOfMemory(size_t bytes, size_t sample) : bytes_(bytes), sample_(sample) {
    const int n = bytes != 0 ? std::snprintf(text_, sizeof text_, "cannot allocate %zu bytes", bytes)
                             : std::snprintf(text_, sizeof text_, "cannot allocate memory");
    // The sample suffix is added only if the first part fit, so a truncated message is never
    // extended.
    if (sample != kNoSample && n > 0 && static_cast<size_t>(n) < sizeof text_)
        std::snprintf(text_ + n, sizeof text_ - static_cast<size_t>(n), " for sample %zu", sample);
}

OutOfMemory OutOfMemory::in_sample(const std::bad_alloc& e, size_t sample) {
    const auto* known = dynamic_cast<const OutOfMemory*>(&e);
    // Any other bad_alloc gives 0 bytes, and so the message with no size.
    return OutOfMemory(known ? known->bytes() : 0, sample);
}

}  // namespace kelvo
