// Running the transform tree: the probability draw of `Transform::run`, the
// dispatch of `Transform::apply_forced`, and the four compositions.
//
// Every random decision of a sample comes from its one generator in a fixed
// order, so the number of draws each step takes is part of the behaviour:
//   run          one raw output, for every transform it enters (also p = 0);
//   OneOf        one uniform draw when it has a positive total weight;
//   SomeOf       n integer draws with replacement, len - 1 (the shuffle)
//                without;
//   Compose, Sequential   none of their own.
#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

#include "transforms/apply.h"
#include "sample/value.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/tree.h"

namespace kelvo {
namespace {

// Compose and Sequential: every child with its own probability draw; the first
// error stops the loop.
Status run_all(const std::vector<Transform>& children, Sample& s, Rng& rng) {
    for (const Transform& child : children) KEL_TRY(child.run(s, rng));
    return {};
}

// One child chosen by weight (its p), applied without a second probability draw.
Status one_of(const transforms::OneOf& t, Sample& s, Rng& rng) {
    const std::vector<Transform>& children = t.transforms;
    if (children.empty()) return {};
    double total = 0;
    for (const Transform& c : children) total += c.p();
    if (!(total > 0)) return {};  // all weights 0 (or NaN): no draw
    double u = rng.uniform(0.0, total);
    const Transform* chosen = &children.back();  // rounding can leave u past the last weight
    for (const Transform& c : children) {
        if (c.p() > u) {
            chosen = &c;
            break;
        }
        u -= c.p();
    }
    return chosen->apply_forced(s, rng);
}

// n children by index, sorted ascending, each run with its own probability draw.
Status some_of(const transforms::SomeOf& t, Sample& s, Rng& rng) {
    const std::vector<Transform>& children = t.transforms;
    const size_t len = children.size();
    if (len == 0) return {};
    std::vector<uint64_t> idx;
    if (t.replace) {
        idx.reserve(static_cast<size_t>(t.n));
        for (uint64_t k = 0; k < t.n; ++k)
            idx.push_back(static_cast<uint64_t>(rng.int_inclusive(0, static_cast<int64_t>(len) - 1)));
    } else {
        idx.resize(len);
        for (size_t i = 0; i < len; ++i) idx[i] = i;
        rng.shuffle(idx);  // len - 1 draws, also when n is 0
        idx.resize(static_cast<size_t>(std::min<uint64_t>(t.n, len)));
    }
    std::sort(idx.begin(), idx.end());
    s.record("SomeOf", [&] { return json::Object{{"indices", json::Value(json::Array(idx.begin(), idx.end()))}}; });
    for (uint64_t i : idx) KEL_TRY(children[static_cast<size_t>(i)].run(s, rng));
    return {};
}

}  // namespace

Status Transform::run(Sample& s, Rng& rng) const {
    // The same value as rng.uniform(0, 1): the top 53 bits as a fraction.
    const double u = rng.unit();
    if (p() > u) return apply_forced(s, rng);  // false for NaN p
    return {};
}

Status Transform::apply_forced(Sample& s, Rng& rng) const {
    return std::visit(
        [&](const auto& t) -> Status {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, transforms::Compose> || std::is_same_v<T, transforms::Sequential>) {
                return run_all(t.transforms, s, rng);
            } else if constexpr (std::is_same_v<T, transforms::OneOf>) {
                return one_of(t, s, rng);
            } else if constexpr (std::is_same_v<T, transforms::SomeOf>) {
                return some_of(t, s, rng);
            } else {
                return transforms::apply(t, s, rng);
            }
        },
        v);
}

}  // namespace kelvo
