// Placeholder bodies: forwarded to the C library until the correctly rounded
// evaluations replace them, one family at a time.
#include "crmath.h"

#include <cmath>

namespace kelvo::cr {

double exp(double x) { return std::exp(x); }
double log(double x) { return std::log(x); }
double pow(double x, double y) { return std::pow(x, y); }
double cbrt(double x) { return std::cbrt(x); }
double hypot(double x, double y) { return std::hypot(x, y); }
float powf(float x, float y) { return std::pow(x, y); }

}  // namespace kelvo::cr
