// Plane geometry: affine composition and the homography of four point pairs.
#include <gtest/gtest.h>

#include <array>

#include "base/geometry.h"

using namespace kelvo;

// Then applies the receiver first: shift.then(scale) sends (0, 0) to (1, 0), then to (2, 0), while
// scale.then(shift) gives (1, 0); the identity on either side keeps all six entries exactly.
TEST(Geometry, ThenComposes) {
    Affine2 shift{{1, 0, 1, 0, 1, 0}};
    Affine2 scale{{2, 0, 0, 0, 2, 0}};
    auto p = shift.then(scale).apply(0, 0);
    EXPECT_EQ(p.first, 2);
    EXPECT_EQ(p.second, 0);
    p = scale.then(shift).apply(0, 0);
    EXPECT_EQ(p.first, 1);
    Affine2 m{{1.5, -2, 3, 0.25, 4, -5}};
    for (const Affine2& r : {m.then(Affine2::identity()), Affine2::identity().then(m)})
        for (int k = 0; k < 6; ++k) EXPECT_EQ(r.m[k], m.m[k]);
}

TEST(Geometry, FromQuad) {
    std::array<Homography::Pt, 4> sq{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    // A square mapped to itself must yield exactly the identity, compared entry by entry.
    auto h = Homography::from_quad(sq, sq);
    ASSERT_TRUE(h.has_value());
    const double want[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(h->h[k], want[k]) << k;

    // Four collinear source points fix no homography, so from_quad returns an empty optional.
    std::array<Homography::Pt, 4> line{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
    EXPECT_FALSE(Homography::from_quad(line, sq).has_value());

    // A real perspective map sends each source corner to its destination.
    std::array<Homography::Pt, 4> dst{{{0.1, 0.2}, {0.9, 0.1}, {1.2, 1.1}, {-0.1, 0.8}}};
    auto g = Homography::from_quad(sq, dst);
    ASSERT_TRUE(g.has_value());
    for (int k = 0; k < 4; ++k) {
        const double x = sq[k].first, y = sq[k].second;
        // Each corner is projected by dividing the first two rows by this third-row weight w.
        const double w = g->h[6] * x + g->h[7] * y + g->h[8];
        EXPECT_NEAR((g->h[0] * x + g->h[1] * y + g->h[2]) / w, dst[k].first, 1e-12);
        EXPECT_NEAR((g->h[3] * x + g->h[4] * y + g->h[5]) / w, dst[k].second, 1e-12);
    }
}
