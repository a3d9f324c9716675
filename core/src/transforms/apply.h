// The applying functions of the 26 transforms that are not compositions: each
// draws its parameters from `rng`, appends its record to the sample (built
// only when the sample records), then changes the sample.
// `Transform::apply_forced` dispatches to them.
#pragma once

#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/tree.h"

namespace kelvo::transforms {

Status apply(const HorizontalFlip& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const VerticalFlip& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const Transpose& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const RandomRotate90& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const RandomCrop& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const CenterCrop& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const RandomResizedCrop& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const Resize& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const LongestMaxSize& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const SmallestMaxSize& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const PadIfNeeded& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const Rotate& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const Affine& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const ShiftScaleRotate& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const Perspective& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const ElasticTransform& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const ColorJitter& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const RandomBrightnessContrast& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const HueSaturationValue& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const RandomGamma& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const CLAHE& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const GaussNoise& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const ToGray& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const CoarseDropout& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const Normalize& t, Sample& s, Rng& rng, const bool& drop_outside);
Status apply(const GaussianBlur& t, Sample& s, Rng& rng, const bool& drop_outside);

}  // namespace kelvo::transforms
