// Placeholder bodies: forwarded to the C library until the correctly rounded
// evaluations replace them, one family at a time.
#include "crmath.h"

#include <cmath>

namespace kelvo::cr {

double sin(double x) { return std::sin(x); }
double cos(double x) { return std::cos(x); }
void sincos(double x, double* s, double* c) { ::sincos(x, s, c); }
double tan(double x) { return std::tan(x); }
double atan2(double y, double x) { return std::atan2(y, x); }

}  // namespace kelvo::cr
