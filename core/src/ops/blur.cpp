#include "ops/blur.h"

#include <cmath>

#include "numeric.h"

namespace kelvo::ops::blur {

std::vector<float> gaussian_kernel_1d(size_t ksize, double sigma) {
    const uint64_t k = ksize != 0 ? ksize : 2 * size_from_f64(3.5 * max_num(sigma, 0.0));
    const uint64_t r = k / 2;
    const uint64_t n = 2 * r + 1;
    // A NaN sigma (never passed by the engine) takes the derived one too.
    if (!(sigma > 0)) sigma = ((static_cast<double>(n) - 1) * 0.5 - 1) * 0.3 + 0.8;
    std::vector<double> g(n);
    double sum = 0;
    for (uint64_t j = 0; j < n; ++j) {
        const double i = static_cast<double>(static_cast<int64_t>(j) - static_cast<int64_t>(r));
        const double q = i / sigma;
        g[j] = std::exp(q * q * -0.5);
        sum += g[j];
    }
    std::vector<float> taps(n);
    for (uint64_t j = 0; j < n; ++j) taps[j] = to_f32(g[j] / sum);
    return taps;
}

}  // namespace kelvo::ops::blur
