// Perspective and ElasticTransform: each draws its map, records it and hands
// one non-affine geometric operation to the dispatch, which remaps every
// buffer and moves the boxes and keypoints through the same map.
#include "transforms/remap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "transforms/affine.h"
#include "transforms/apply.h"
#include "math/crmath.h"
#include "geo/geo.h"
#include "base/geometry.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "ops/blur.h"
#include "ops/noise.h"
#include "ops/resize.h"
#include "base/rng.h"
#include "sample/sample.h"

namespace kelvo::transforms {

namespace {

// A corner jitter: the cosine branch of Box-Muller (two raw outputs, u1 then
// u2) scaled by sigma and folded below 0.32 of the image size.
double jitter(Rng& rng, double sigma) {
    const double u1 = rng.unit();
    const double u2 = rng.unit();
    const double r = std::sqrt(cr::log(1.0 - u1) * -2.0);
    const double z = cr::cos(u2 * 6.283185307179586) * r;
    return std::fmod(std::fabs(z * sigma), 0.32);
}

// A side length as a size: at least 2 (NaN counts as 2), truncated.
double side(double len) { return len >= 2.0 ? len : 2.0; }

json::Value point_list(const std::array<Homography::Pt, 4>& q) {
    json::Array a;
    a.reserve(4);
    for (const auto& [x, y] : q) a.emplace_back(json::Array{x, y});
    return json::Value(std::move(a));
}

}  // namespace

Result<std::array<double, 9>> perspective_map(const std::array<Homography::Pt, 4>& quad, uint64_t w, uint64_t h) {
    const double wf = static_cast<double>(w), hf = static_cast<double>(h);
    const std::optional<Homography> hm = Homography::from_quad(
        quad, {Homography::Pt{0, 0}, Homography::Pt{wf, 0}, Homography::Pt{wf, hf}, Homography::Pt{0, hf}});
    if (!hm) return error::input("Perspective: degenerate quadrilateral");
    std::array<double, 9> m;
    std::copy(std::begin(hm->h), std::end(hm->h), m.begin());
    return m;
}

Status apply(const Perspective& t, Sample& s, Rng& rng) {
    const uint64_t H = s.image.h(), W = s.image.w();
    const double Hf = static_cast<double>(H), Wf = static_cast<double>(W);

    // Seventeen raw outputs whatever the spread: one for it, two per jitter.
    const double sigma = rng.uniform(t.scale.lo, t.scale.hi);
    double j[8];
    for (double& v : j) v = jitter(rng, sigma);
    const std::array<Homography::Pt, 4> quad{Homography::Pt{j[0] * Wf, j[1] * Hf},
                                             Homography::Pt{(1 - j[2]) * Wf, j[3] * Hf},
                                             Homography::Pt{(1 - j[4]) * Wf, (1 - j[5]) * Hf},
                                             Homography::Pt{j[6] * Wf, (1 - j[7]) * Hf}};
    const auto len = [](const Homography::Pt& a, const Homography::Pt& b) {
        return cr::hypot(b.first - a.first, b.second - a.second);
    };
    uint64_t w = std::max<uint64_t>(1, size_from_f64(std::max(side(len(quad[0], quad[1])), side(len(quad[3], quad[2])))));
    uint64_t h = std::max<uint64_t>(1, size_from_f64(std::max(side(len(quad[1], quad[2])), side(len(quad[0], quad[3])))));
    KEL_ASSIGN(auto m, perspective_map(quad, w, h));

    if (t.fit_output) {
        const FittedPerspective f = fit_perspective(m, H, W, h, w);
        m = f.matrix;
        h = f.h;
        w = f.w;
    }
    uint64_t out_h = h, out_w = w;
    if (t.keep_size) {
        const double sx = Wf / static_cast<double>(w), sy = Hf / static_cast<double>(h);
        for (int c = 0; c < 3; ++c) {
            m[c] = m[c] * sx;
            m[3 + c] = m[3 + c] * sy;
        }
        out_h = H;
        out_w = W;
    }

    s.record("Perspective", [&] {
        json::Array matrix;
        matrix.reserve(9);
        for (double v : m) matrix.emplace_back(v);
        json::Object rec;
        rec["height"] = json::Value(out_h);
        rec["matrix"] = json::Value(std::move(matrix));
        rec["points"] = point_list(quad);
        rec["width"] = json::Value(out_w);
        return rec;
    });
    Geo::Perspective g;
    g.sampling = t.sampling;
    g.matrix = m;
    g.out_h = out_h;
    g.out_w = out_w;
    return geo::apply_geo(s, Geo{std::move(g)});
}

ElasticPlan elastic_plan(const ElasticTransform& t, uint64_t h, uint64_t w) {
    ElasticPlan p;
    // Past a smoothing radius of 8 the exact mode draws on a grid 4/sigma as
    // fine, where the radius is 4 cells, and enlarges the smoothed field.
    p.g = (t.approximate || t.sigma <= 8) ? 1.0 : t.sigma * 0.25;
    p.gh = std::max<uint64_t>(1, size_from_f64(std::ceil(static_cast<double>(h) / p.g)));
    p.gw = std::max<uint64_t>(1, size_from_f64(std::ceil(static_cast<double>(w) / p.g)));
    p.grid_sigma = t.sigma / p.g;
    uint64_t k = t.approximate ? 17 : (size_from_f64(round_half_away(8 * p.grid_sigma + 1)) | 1);
    // Never wider than twice the grid.
    const uint64_t cap = 2 * std::max(p.gh, p.gw) + 1;
    p.ksize = static_cast<size_t>(std::min(k, cap));
    p.scale = static_cast<float>(std::clamp(t.alpha / p.g, -1e9, 1e9));
    return p;
}

std::vector<float> upsample_plane(const std::vector<float>& plane, uint64_t gh, uint64_t gw, uint64_t h, uint64_t w) {
    const Array<float> grid = buffer::from_vec<float>(gh, gw, 1, PixelVec<float>::copy_of(plane.data(), plane.size()));
    const Array<float> big = ops::resize::resize<float>(grid, 0, 0, gw, gh, h, w, Interp::Linear);
    const auto v = buffer::as_std_slice(big);
    return std::vector<float>(v.begin(), v.end());
}

namespace {

// One plane of gh x gw noise values: standard normal from the quantile table
// (one raw output per four values), or uniform in [-1, 1) in steps of 2^-23
// (one raw output per value, its top 24 bits).
std::vector<float> noise_plane(uint64_t gh, uint64_t gw, NoiseDistribution dist, Rng& rng) {
    std::vector<float> p(gh * gw, 0.0f);
    if (dist == NoiseDistribution::Gaussian) {
        ops::noise::fill_normal(rng, std::span<float>(p), 0.0f, 1.0f);
    } else {
        // A local copy of the generator keeps its state in registers.
        Rng g = rng;
        for (float& v : p) v = static_cast<float>(g.next_u64() >> 40) * 0x1.0p-24f * 2.0f + -1.0f;
        rng = g;
    }
    return p;
}

// The largest magnitude in `v`, at least `m` (NaN values are passed over):
// the same value as folding max_num(m, |v[i]|) over the list in order, since
// the largest of a set does not depend on the order it is taken in. Four
// lanes, each keeping the largest of its own elements.
float max_magnitude(const std::vector<float>& v, float m) {
    typedef float f32x4 __attribute__((vector_size(16)));
    typedef uint32_t u32x4 __attribute__((vector_size(16)));
    f32x4 lanes = {m, m, m, m};
    size_t i = 0;
    for (; i + 4 <= v.size(); i += 4) {
        f32x4 x;
        std::memcpy(&x, v.data() + i, sizeof x);
        const f32x4 a = reinterpret_cast<f32x4>(reinterpret_cast<u32x4>(x) & 0x7fffffffu);
        // A NaN compares false and leaves the lane as it was.
        lanes = a > lanes ? a : lanes;
    }
    for (int j = 0; j < 4; ++j) m = max_num(m, lanes[j]);
    for (; i < v.size(); ++i) m = max_num(m, std::fabs(v[i]));
    return m;
}

}  // namespace

DispField elastic_field(const ElasticTransform& t, uint64_t h, uint64_t w, Rng& rng) {
    const ElasticPlan p = elastic_plan(t, h, w);
    const std::vector<float> kernel = ops::blur::gaussian_kernel_1d(p.ksize, p.grid_sigma);
    std::vector<std::vector<float>> planes;
    planes.push_back(noise_plane(p.gh, p.gw, t.noise_distribution, rng));
    if (!t.same_dxdy) planes.push_back(noise_plane(p.gh, p.gw, t.noise_distribution, rng));
    // Smoothed and scaled on the grid, then brought to the image size.
    ops::blur::PlaneSteps steps;
    steps.scale = true;
    steps.factor = p.scale;
    if (t.noise_distribution == NoiseDistribution::Gaussian) {
        // Normalised to span [-1, 1] unless it is (nearly) all zeros; the
        // division happens as the blur reads the plane.
        float m = 0.0f;
        for (const auto& pl : planes) m = max_magnitude(pl, m);
        steps.divide = m > 1e-6f;
        steps.divisor = m;
    }
    for (auto& pl : planes) {
        ops::blur::blur_plane(pl.data(), p.gh, p.gw, kernel, steps);
        if (p.gh != h || p.gw != w) pl = upsample_plane(pl, p.gh, p.gw, h, w);
    }
    DispField f;
    f.dx = std::move(planes[0]);
    f.dy = t.same_dxdy ? f.dx : std::move(planes[1]);
    f.h = h;
    f.w = w;
    return f;
}

Status apply(const ElasticTransform& t, Sample& s, Rng& rng) {
    Geo::Displace g;
    g.field = elastic_field(t, s.image.h(), s.image.w(), rng);
    g.sampling = t.sampling;
    s.record("ElasticTransform", [&] { return json::Object{{"alpha", t.alpha}, {"sigma", t.sigma}}; });
    return geo::apply_geo(s, Geo{std::move(g)});
}

}  // namespace kelvo::transforms
