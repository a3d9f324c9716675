// powf on four floats at a time, for powf_array (crmath.h): the first
// evaluation of powf (crmath_pow.cpp, powf_positive) with the same IEEE
// double operations in the same order, one lane per element, so every lane
// gets the bits the scalar code gives. Lanes the scalar code would not finish
// on its fast path (special or subnormal inputs, overflow, underflow, a float
// result near a rounding boundary) are recomputed by the scalar powf.
// Everything after the push_options is compiled for AVX2 and runs only when
// `cpu::routines_allowed()` allows it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "math/crmath.h"
#include "math/crmath_exp_tables.h"
#include "math/crmath_explog.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace kelvo::cr::detail {

size_t powf_array_avx2(const float* x, float* out, size_t n, float y) {
    namespace tb = tables;
    const __m256d yv = _mm256_set1_pd(static_cast<double>(y));
    const __m256d one = _mm256_set1_pd(1.0), shift = _mm256_set1_pd(0x1.8p52);
    const __m256d k0 = _mm256_set1_pd(kPowfLog2K256[0]), k1 = _mm256_set1_pd(kPowfLog2K256[1]);
    const __m256d k2 = _mm256_set1_pd(kPowfLog2K256[2]), k3 = _mm256_set1_pd(kPowfLog2K256[3]);
    const __m256d k4 = _mm256_set1_pd(kPowfLog2K256[4]), k5 = _mm256_set1_pd(kPowfLog2K256[5]);
    const __m256d c0 = _mm256_set1_pd(kPowfExp2U[0]), c1 = _mm256_set1_pd(kPowfExp2U[1]);
    const __m256d c2 = _mm256_set1_pd(kPowfExp2U[2]), c3 = _mm256_set1_pd(kPowfExp2U[3]);
    const __m256d s256 = _mm256_set1_pd(256.0);
    const double* log2c = &tb::kLog2fC[0][0];  // row i at 2i
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        alignas(16) float xs[4];  // kept: out may be x
        std::memcpy(xs, x + i, sizeof xs);
        const __m128i ix = _mm_load_si128(reinterpret_cast<const __m128i*>(xs));
        // x positive, normal and finite: bits in [0x00800000, 0x7f800000).
        const __m128i ok_x = _mm_and_si128(_mm_cmpgt_epi32(ix, _mm_set1_epi32(0x007fffff)),
                                           _mm_cmplt_epi32(ix, _mm_set1_epi32(0x7f800000)));
        const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(static_cast<int>(tb::kLog2fOff)));
        const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(tmp, 16), _mm_set1_epi32(127)), 1);
        const __m128i e = _mm_srai_epi32(tmp, 23);
        const __m128i iz = _mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000U))));
        const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
        // Table rows by plain loads: gathers are slow on some processors.
        alignas(16) int32_t rows[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(rows), row);
        const __m256d invc = _mm256_set_pd(log2c[rows[3]], log2c[rows[2]], log2c[rows[1]], log2c[rows[0]]);
        const __m256d logc =
            _mm256_set_pd(log2c[rows[3] + 1], log2c[rows[2] + 1], log2c[rows[1] + 1], log2c[rows[0] + 1]);
        const __m256d r = _mm256_sub_pd(_mm256_mul_pd(z, invc), one);
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d hi = _mm256_add_pd(_mm256_add_pd(k2, _mm256_mul_pd(k3, r)),
                                         _mm256_mul_pd(r2, _mm256_add_pd(k4, _mm256_mul_pd(k5, r))));
        const __m256d p = _mm256_mul_pd(r, _mm256_add_pd(_mm256_add_pd(k0, _mm256_mul_pd(k1, r)), _mm256_mul_pd(r2, hi)));
        // l = 256 log2(x), t = 256 y log2(x), u = 256 f (see powf_positive).
        const __m256d l = _mm256_add_pd(
            _mm256_add_pd(_mm256_cvtepi32_pd(_mm_slli_epi32(e, 8)), _mm256_mul_pd(logc, s256)), p);
        const __m256d t = _mm256_mul_pd(yv, l);
        const __m256d ok_t = _mm256_and_pd(_mm256_cmp_pd(t, _mm256_set1_pd(129.0 * 256), _CMP_LT_OQ),
                                           _mm256_cmp_pd(t, _mm256_set1_pd(-151.0 * 256), _CMP_GT_OQ));
        const __m256d kt = _mm256_add_pd(t, shift);
        const __m256i k = _mm256_sub_epi64(_mm256_castpd_si256(kt), _mm256_castpd_si256(shift));
        const __m256d f = _mm256_sub_pd(t, _mm256_sub_pd(kt, shift));
        const __m256d f2 = _mm256_mul_pd(f, f);
        const __m256d q = _mm256_mul_pd(
            f, _mm256_add_pd(_mm256_add_pd(c0, _mm256_mul_pd(c1, f)),
                             _mm256_mul_pd(f2, _mm256_add_pd(c2, _mm256_mul_pd(c3, f)))));
        alignas(32) int64_t js[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(js), _mm256_and_si256(k, _mm256_set1_epi64x(255)));
        const __m256d tj = _mm256_set_pd(tb::kExp2N[js[3]][0], tb::kExp2N[js[2]][0], tb::kExp2N[js[1]][0], tb::kExp2N[js[0]][0]);
        const __m256d m = _mm256_add_pd(tj, _mm256_mul_pd(tj, q));
        // (k >> 8) << 52 without a 64-bit arithmetic shift: k << 44 with the
        // low 52 bits cleared.
        const __m256i ebits =
            _mm256_and_si256(_mm256_slli_epi64(k, 44), _mm256_set1_epi64x(static_cast<int64_t>(0xfff0000000000000ULL)));
        const __m256d d = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(m), ebits));
        // The rounding test: a normal float result whose 29 extra bits lie
        // more than 4096 from the midpoint 0x10000000.
        const __m256d ok_d = _mm256_cmp_pd(d, _mm256_set1_pd(0x1p-126), _CMP_GE_OQ);
        const __m256i u = _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(d), _mm256_set1_epi64x(0x1fffffff)),
                                           _mm256_set1_epi64x(0x10000000 - 4096));
        const __m256i near = _mm256_andnot_si256(_mm256_cmpgt_epi64(u, _mm256_set1_epi64x(8192)),
                                                 _mm256_cmpgt_epi64(u, _mm256_set1_epi64x(-1)));
        const __m256d good = _mm256_andnot_pd(_mm256_castsi256_pd(near),
                                              _mm256_and_pd(_mm256_and_pd(ok_t, ok_d),
                                                            _mm256_castsi256_pd(_mm256_cvtepi32_epi64(ok_x))));
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(d));
        const int mask = _mm256_movemask_pd(good);
        if (mask != 15)
            for (int lane = 0; lane < 4; ++lane)
                if (!(mask & (1 << lane))) out[i + static_cast<size_t>(lane)] = powf(xs[lane], y);
    }
    return i;
}

}  // namespace kelvo::cr::detail

#pragma GCC pop_options
