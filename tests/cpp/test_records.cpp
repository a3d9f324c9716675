// Records of applied transforms: built only when the sample records, and a
// sample that does not record runs every transform to the same pixels and the
// same generator state as one that does.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "array_fixtures.h"
#include "sample/buffer.h"
#include "sample/value.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transform_fixtures.h"
#include "transforms/tree.h"

using namespace kelvo;
namespace tr = kelvo::transforms;

namespace {

// One transform of each of the 30 types, p 1, with the sizes the crops and
// resizes require; the compositions hold two of the others.
std::vector<Transform> one_of_each() {
    // flip and gamma serve both as standalone entries and as the two children of each composition,
    // so the compositions always have something to record.
    const Transform flip{tr::HorizontalFlip{.p = 1.0}}, gamma{tr::RandomGamma{.p = 1.0}};
    tr::RandomCrop crop;
    // RandomCrop's 5 x 6 fits inside the 8 x 10 sample the second test builds.
    crop.height = 5;
    crop.width = 6;
    tr::CenterCrop center;
    center.height = 9;
    center.width = 12;
    // pad_if_needed lets this crop be larger than the image it is given.
    center.pad_if_needed = true;
    tr::RandomResizedCrop rrc;
    rrc.height = 7;
    rrc.width = 5;
    tr::LongestMaxSize longest;
    longest.max_size = {9, 13};
    tr::SmallestMaxSize smallest;
    smallest.max_size = {8};
    tr::PadIfNeeded pad;
    pad.min_height = 11;
    pad.min_width = 10;
    tr::CoarseDropout dropout;
    dropout.num_holes_range = {1, 3};
    dropout.p = 1.0;
    // Entry i must be the type with index i, which the second test checks with index(), so
    // reordering this list or adding a type here breaks it.
    return {
        Transform{tr::Compose{{flip, gamma}, 1.0}},
        Transform{tr::OneOf{{flip, gamma}, 1.0}},
        Transform{tr::SomeOf{{flip, gamma}, 1, false, 1.0}},
        Transform{tr::Sequential{{flip, gamma}, 1.0}},
        flip,
        Transform{tr::VerticalFlip{.p = 1.0}},
        Transform{tr::Transpose{.p = 1.0}},
        Transform{tr::RandomRotate90{.p = 1.0}},
        Transform{crop},
        Transform{center},
        Transform{rrc},
        Transform{tr::Resize{.height = 6, .width = 9}},
        Transform{longest},
        Transform{smallest},
        Transform{pad},
        Transform{tr::Rotate{.p = 1.0}},
        Transform{tr::Affine{.rotate = {-20, 20}, .p = 1.0}},
        Transform{tr::ShiftScaleRotate{.p = 1.0}},
        Transform{tr::Perspective{.p = 1.0}},
        Transform{tr::ElasticTransform{.alpha = 5.0, .sigma = 3.0, .p = 1.0}},
        Transform{tr::ColorJitter{.p = 1.0}},
        Transform{tr::RandomBrightnessContrast{.p = 1.0}},
        Transform{tr::HueSaturationValue{.p = 1.0}},
        gamma,
        Transform{tr::CLAHE{.p = 1.0}},
        Transform{tr::GaussNoise{.p = 1.0}},
        Transform{tr::ToGray{.p = 1.0}},
        Transform{dropout},
        Transform{tr::Normalize{}},
        Transform{tr::GaussianBlur{.p = 1.0}},
    };
}

}  // namespace

TEST(Records, BuiltOnlyWhenTheSampleRecords) {
    for (const bool recording : {false, true}) {
        Sample s = test::sample_of(2, 2);
        // Emptying the optional applied turns recording off for this sample.
        if (!recording) s.applied.reset();
        int built = 0;
        // The builder counts its calls, so a quiet sample that still built the params would show
        // up as built == 1.
        s.record("Step", [&] {
            ++built;
            return json::Object{{"k", 3}};
        });
        EXPECT_EQ(built, recording ? 1 : 0) << recording;
        ASSERT_EQ(s.applied.has_value(), recording);
        if (recording) {
            ASSERT_EQ(s.applied->size(), 1u);
            EXPECT_EQ((*s.applied)[0].name, "Step");
            EXPECT_EQ((*s.applied)[0].params, json::Value(json::Object{{"k", 3}}));
        }
    }
}

TEST(Records, EveryTransformRunsTheSameWithoutRecording) {
    const std::vector<Transform> all = one_of_each();
    // Checking the size against kNumTypes makes the test fail when a new transform type is added
    // but not listed in one_of_each.
    ASSERT_EQ(all.size(), tr::kNumTypes);
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i].index(), i);
        ASSERT_TRUE(all[i].validate_at(0).ok()) << all[i].name();
        Sample loud = test::sample_of(8, 10);
        Sample quiet = test::sample_of(8, 10);
        quiet.applied.reset();
        // b is a copy of a, so both runs start from the same generator state; same_state below
        // then shows recording neither takes nor skips any random draws.
        Rng a = Rng::seed_from_u64(40 + i), b = a;
        ASSERT_TRUE(all[i].run(loud, a).ok()) << all[i].name();
        ASSERT_TRUE(all[i].run(quiet, b).ok()) << all[i].name();
        EXPECT_FALSE(quiet.applied.has_value()) << all[i].name();
        ASSERT_TRUE(loud.applied.has_value());
        // Even a composition must leave at least one record in the loud sample.
        EXPECT_FALSE(loud.applied->empty()) << all[i].name();
        EXPECT_TRUE(test::same_state(a, b)) << all[i].name();
        EXPECT_EQ(quiet.image.tag(), loud.image.tag()) << all[i].name();
        EXPECT_EQ(quiet.image.h(), loud.image.h()) << all[i].name();
        EXPECT_EQ(quiet.image.w(), loud.image.w()) << all[i].name();
        EXPECT_EQ(quiet.image.c(), loud.image.c()) << all[i].name();
        // visit calls the lambda with the image's element type, so the pixels of both samples are
        // compared as that type; as_const selects the const visit.
        std::as_const(quiet.image).visit([&]<class T>(const Array<T>&) {
            EXPECT_EQ(test::elements<T>(quiet.image), test::elements<T>(loud.image)) << all[i].name();
        });
    }
}
