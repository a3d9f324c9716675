// Field tables of the compositions and of the flips and quarter turns.
#include "json/fields.h"

namespace kelvo::json {
using namespace kelvo::transforms;

// Each entry binds a JSON key to a member of the transform through a form. Compose, OneOf and
// Sequential share the same two keys, and SomeOf adds n and replace ahead of p. The flips,
// Transpose and RandomRotate90 carry p alone. read_variant in transform_io.cpp runs these tables
// on an object or array from which the "type" tag has already been taken out.
KELVO_JSON_TABLE(Compose,
    req<form::Transforms>("transforms", &Compose::transforms),
    opt<form::Number>("p", &Compose::p))

KELVO_JSON_TABLE(OneOf,
    req<form::Transforms>("transforms", &OneOf::transforms),
    opt<form::Number>("p", &OneOf::p))

KELVO_JSON_TABLE(SomeOf,
    req<form::Transforms>("transforms", &SomeOf::transforms),
    opt<form::Integer>("n", &SomeOf::n),
    opt<form::Boolean>("replace", &SomeOf::replace),
    opt<form::Number>("p", &SomeOf::p))

KELVO_JSON_TABLE(Sequential,
    req<form::Transforms>("transforms", &Sequential::transforms),
    opt<form::Number>("p", &Sequential::p))

KELVO_JSON_TABLE(HorizontalFlip, opt<form::Number>("p", &HorizontalFlip::p))
KELVO_JSON_TABLE(VerticalFlip, opt<form::Number>("p", &VerticalFlip::p))
KELVO_JSON_TABLE(Transpose, opt<form::Number>("p", &Transpose::p))
KELVO_JSON_TABLE(RandomRotate90, opt<form::Number>("p", &RandomRotate90::p))

}  // namespace kelvo::json
