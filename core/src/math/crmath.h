// The engine's elementary functions, correctly rounded: each returns the exact
// value rounded to nearest, ties to even, in the result's format.
//
// The C library picks one of several builds of these functions at start-up,
// by processor, and the builds disagree in the last bit on a small fraction of
// arguments. A seed must give one result on every machine, so every function
// whose value reaches a result is computed here instead, in plain IEEE double
// arithmetic (no fused multiply-add, no x87), with the same bits everywhere.
//
// Special values follow C99 Annex F (signed zeros, infinities, NaN, overflow,
// underflow, subnormals, exact cases such as pow(4, 0.5) = 2 and cbrt(27) = 3).
// sqrt, fma, floor, ceil, trunc, rint, fmod and fabs are exact already and are
// taken from <cmath>.
#pragma once

#include <cstddef>

namespace kelvo::cr {

double exp(double x);
double log(double x);
double sin(double x);
double cos(double x);
void sincos(double x, double* s, double* c);
double tan(double x);
double atan2(double y, double x);
double pow(double x, double y);
double cbrt(double x);
double hypot(double x, double y);
float powf(float x, float y);

// out[i] = powf(x[i], y) for i < n (out may be x): the same bits as powf,
// four elements at a time where the processor allows.
void powf_array(const float* x, float* out, size_t n, float y);

}  // namespace kelvo::cr
