// The applying functions of the 26 transforms that are not compositions
// (KELVO_LEAF_TRANSFORMS): each draws its parameters from `rng`, appends its
// record to the sample (built only when the sample records), then changes the
// sample. `Transform::apply_forced` dispatches to them.
#pragma once

#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/tree.h"

namespace kelvo::transforms {

#define KELVO_APPLY_DECLARE_(T) Status apply(const T& t, Sample& s, Rng& rng);
KELVO_LEAF_TRANSFORMS(KELVO_APPLY_DECLARE_)
#undef KELVO_APPLY_DECLARE_

}  // namespace kelvo::transforms
