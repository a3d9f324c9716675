// Transforms whose pixel work is not in the engine yet: applying one reports
// that plainly instead of doing anything.
#include "apply.h"

namespace kelvo::transforms {

#define KELVO_NOT_BUILT(T)                                                      \
    Status apply(const T&, Sample&, Rng&, const bool&) {                          \
        return error::input(#T " is not built yet");                              \
    }

KELVO_NOT_BUILT(Perspective)
KELVO_NOT_BUILT(ElasticTransform)

#undef KELVO_NOT_BUILT

}  // namespace kelvo::transforms
