/*
 * Raises a broken-invariant failure by throwing Invariant with the message.
 */
#include "error.h"

namespace kelvo {

void stop(std::string msg) { throw Invariant(std::move(msg)); }

}  // namespace kelvo
