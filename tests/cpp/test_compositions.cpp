// Running the tree: the probability draw of every transform, the four
// compositions, their draws counted in raw generator outputs, and the records
// they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sample/buffer.h"
#include "sample/value.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/tree.h"

using namespace kelvo;
namespace tr = kelvo::transforms;

namespace {

// Two children that record without touching the generator's count in a way
// that hides a draw: Normalize draws nothing; CoarseDropout with no holes
// draws exactly 2 (the hole count and the fill seed).
Transform norm(double p) { return Transform{tr::Normalize{.p = p}}; }
Transform drop0(double p) {
    tr::CoarseDropout d;
    d.num_holes_range = {0, 0};
    d.p = p;
    return Transform{d};
}
// Normalize that fails on a 3-channel image (2 mean values).
Transform bad_norm() { return Transform{tr::Normalize{.mean = {0.5, 0.5}, .p = 1.0}}; }

Transform compose(std::vector<Transform> c, double p = 1.0) { return Transform{tr::Compose{std::move(c), p}}; }
Transform sequential(std::vector<Transform> c, double p = 1.0) { return Transform{tr::Sequential{std::move(c), p}}; }
Transform one_of(std::vector<Transform> c, double p = 1.0) { return Transform{tr::OneOf{std::move(c), p}}; }
Transform some_of(std::vector<Transform> c, uint64_t n, bool replace, double p = 1.0) {
    return Transform{tr::SomeOf{std::move(c), n, replace, p}};
}

Sample small_sample() {
    Sample s;
    s.image = Buf(buffer::zeros<uint8_t>(2, 2, 3));
    s.applied.emplace();
    return s;
}

size_t draws_since(Rng start, const Rng& now) {
    for (size_t k = 0; k < 10000; ++k) {
        if (std::memcmp(start.s, now.s, sizeof start.s) == 0) return k;
        start.next_u64();
    }
    return SIZE_MAX;
}

std::vector<std::string> names(const Sample& s) {
    std::vector<std::string> out;
    for (const Applied& a : *s.applied) out.push_back(a.name);
    return out;
}

json::Value indices(std::vector<uint64_t> v) {
    json::Array a;
    for (uint64_t i : v) a.emplace_back(i);
    return json::Object{{"indices", json::Value(std::move(a))}};
}

}  // namespace

TEST(TreeRun, DrawsAndRecordsPerComposition) {
    struct Case {
        const char* why;
        Transform t;
        size_t draws;
        std::vector<std::string> records;
    };
    const std::vector<std::string> none;
    const Case cases[] = {
        {"p = 0 still draws", norm(0), 1, none},
        {"p = 1 applies", norm(1), 1, {"Normalize"}},
        {"dropout without holes: 1 + 2", drop0(1), 3, {"CoarseDropout"}},
        {"root with p = 0: one draw, nothing else", compose({norm(1), drop0(1)}, 0), 1, none},
        {"Compose runs every child with its own draw", compose({norm(0), drop0(1), norm(1)}), 1 + 1 + 3 + 1,
         {"CoarseDropout", "Normalize"}},
        {"Sequential is Compose", sequential({norm(0), drop0(1), norm(1)}), 6, {"CoarseDropout", "Normalize"}},
        {"OneOf weights 0, 0, 0.5: the third, no probability draw for it", one_of({norm(0), norm(0), drop0(0.5)}),
         1 + 1 + 2, {"CoarseDropout"}},
        {"OneOf with all weights 0 draws nothing", one_of({norm(0), drop0(0)}), 1, none},
        {"OneOf without children", one_of({}), 1, none},
        {"SomeOf n = 2 of 3: shuffle (2) + two runs", some_of({norm(1), norm(1), norm(1)}, 2, false), 1 + 2 + 2,
         {"SomeOf", "Normalize", "Normalize"}},
        {"SomeOf n = 0 still shuffles", some_of({norm(1), norm(1), norm(1)}, 0, false), 1 + 2, {"SomeOf"}},
        {"SomeOf n = 5 of 3 without replace: cut to all three", some_of({norm(1), norm(1), norm(1)}, 5, false),
         1 + 2 + 3, {"SomeOf", "Normalize", "Normalize", "Normalize"}},
        {"OneOf applies a chosen Compose without its probability draw; its children draw",
         one_of({compose({norm(1), norm(0)}, 0.5)}), 1 + 1 + 2, {"Normalize"}},
        {"SomeOf with replace: n draws, n runs", some_of({norm(1), norm(1), norm(1)}, 3, true), 1 + 3 + 3,
         {"SomeOf", "Normalize", "Normalize", "Normalize"}},
        {"SomeOf with replace and one child: draws still spent", some_of({norm(1)}, 2, true), 1 + 2 + 2,
         {"SomeOf", "Normalize", "Normalize"}},
        {"SomeOf without children: no draw, no record", some_of({}, 2, true), 1, none},
        {"SomeOf with p = 0: not entered", some_of({norm(1)}, 1, false, 0), 1, none},
    };
    for (const Case& k : cases) {
        Sample s = small_sample();
        Rng rng = Rng::seed_from_u64(21);
        const Rng start = rng;
        ASSERT_TRUE(k.t.run(s, rng).ok()) << k.why;
        EXPECT_EQ(draws_since(start, rng), k.draws) << k.why;
        EXPECT_EQ(names(s), k.records) << k.why;
    }
}

TEST(TreeRun, ProbabilityDrawIsTopBitsOfOneOutput) {
    // p is compared strictly with u = (x >> 11) * 2^-53 of the first output.
    Rng ref = Rng::seed_from_u64(3);
    const double u = static_cast<double>(ref.next_u64() >> 11) * 0x1.0p-53;
    for (double p : {u, std::nextafter(u, 2.0)}) {
        Sample s = small_sample();
        Rng rng = Rng::seed_from_u64(3);
        ASSERT_TRUE(norm(p).run(s, rng).ok());
        EXPECT_EQ(s.applied->size(), p > u ? 1u : 0u) << p;
    }
}

TEST(TreeRun, OneOfPicksByCumulativeWeight) {
    // Weights 0.2, 0.3, 0.5 (total 1): the child is the first whose weight
    // exceeds what is left of u.
    for (uint64_t seed = 0; seed < 40; ++seed) {
        Rng ref = Rng::seed_from_u64(seed);
        ref.next_u64();  // OneOf's own probability draw (p = 1)
        double u = ref.uniform(0, 1.0);
        const double w[3] = {0.2, 0.3, 0.5};
        size_t expect = 2;
        for (size_t i = 0; i < 3; ++i) {
            if (w[i] > u) {
                expect = i;
                break;
            }
            u -= w[i];
        }
        std::vector<Transform> c{norm(0.2), drop0(0.3), some_of({}, 0, false, 0.5)};
        Sample s = small_sample();
        Rng rng = Rng::seed_from_u64(seed);
        ASSERT_TRUE(one_of(c).run(s, rng).ok());
        const std::vector<std::string> want[3] = {{"Normalize"}, {"CoarseDropout"}, {}};
        EXPECT_EQ(names(s), want[expect]) << "seed " << seed;
    }
}

TEST(TreeRun, SomeOfRecordsSortedIndicesAndRunsRepeats) {
    // With replacement: indices from n integer draws, sorted; duplicates stay
    // and their child runs once per occurrence.
    bool saw_repeat = false;
    for (uint64_t seed = 0; seed < 30; ++seed) {
        Rng ref = Rng::seed_from_u64(seed);
        ref.next_u64();
        std::vector<uint64_t> idx;
        for (int k = 0; k < 3; ++k) idx.push_back(static_cast<uint64_t>(ref.int_inclusive(0, 2)));
        std::sort(idx.begin(), idx.end());
        saw_repeat |= idx[0] == idx[1] || idx[1] == idx[2];
        Sample s = small_sample();
        Rng rng = Rng::seed_from_u64(seed);
        ASSERT_TRUE(some_of({norm(1), drop0(1), drop0(1)}, 3, true).run(s, rng).ok());
        ASSERT_EQ(s.applied->size(), 4u);
        EXPECT_EQ((*s.applied)[0].params, indices(idx)) << "seed " << seed;
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ((*s.applied)[k + 1].name, idx[k] == 0 ? "Normalize" : "CoarseDropout") << "seed " << seed;
    }
    EXPECT_TRUE(saw_repeat);
    // Without replacement: the first n entries of the shuffled list, sorted.
    Rng ref = Rng::seed_from_u64(4);
    ref.next_u64();
    std::vector<uint64_t> all{0, 1, 2, 3};
    ref.shuffle(all);
    std::vector<uint64_t> idx(all.begin(), all.begin() + 2);
    std::sort(idx.begin(), idx.end());
    Sample s = small_sample();
    Rng rng = Rng::seed_from_u64(4);
    ASSERT_TRUE(some_of({norm(1), norm(1), norm(1), norm(1)}, 2, false).run(s, rng).ok());
    EXPECT_EQ((*s.applied)[0].params, indices(idx));
    EXPECT_LT(idx[0], idx[1]);
    // n = 0 records an empty list.
    Sample e = small_sample();
    ASSERT_TRUE(some_of({norm(1)}, 0, false).run(e, rng).ok());
    EXPECT_EQ((*e.applied)[0].params, indices({}));
}

TEST(TreeRun, ErrorStopsTheCompositionAndKeepsEarlierChanges) {
    // The first child converts the image to f32 and records; the second fails
    // after recording; the third is never entered (no draw).
    Sample s = small_sample();
    Rng rng = Rng::seed_from_u64(9);
    const Rng start = rng;
    const Status st = compose({norm(1), bad_norm(), drop0(1)}).run(s, rng);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), KelError::param("Normalize: mean has 2 values but the image has 3 channels"));
    EXPECT_EQ(names(s), (std::vector<std::string>{"Normalize", "Normalize"}));
    EXPECT_EQ(s.image.tag(), DType::F32);
    EXPECT_EQ(draws_since(start, rng), 3u);
    // Through OneOf and SomeOf the error passes unchanged.
    Sample t = small_sample();
    const Status st2 = one_of({some_of({bad_norm()}, 1, false)}).run(t, rng);
    EXPECT_EQ(st2.error(), st.error());
}
