// Transforms whose pixel work is not in the engine yet: applying one reports
// that plainly instead of doing anything.
#include "apply.h"

namespace kelvo::transforms {

#define KELVO_NOT_BUILT(T)                                                      \
    Status apply(const T&, Sample&, Rng&, const bool&) {                          \
        return error::input(#T " is not built yet");                              \
    }

KELVO_NOT_BUILT(Rotate)
KELVO_NOT_BUILT(Affine)
KELVO_NOT_BUILT(ShiftScaleRotate)
KELVO_NOT_BUILT(ColorJitter)
KELVO_NOT_BUILT(RandomBrightnessContrast)
KELVO_NOT_BUILT(HueSaturationValue)
KELVO_NOT_BUILT(RandomGamma)
KELVO_NOT_BUILT(CLAHE)
KELVO_NOT_BUILT(GaussNoise)
KELVO_NOT_BUILT(ToGray)
KELVO_NOT_BUILT(GaussianBlur)

#undef KELVO_NOT_BUILT

}  // namespace kelvo::transforms
