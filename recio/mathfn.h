// The mathematical functions of the program, with the run-time's checks.
//
// Contract: each function either returns the exact IEEE result (to within
// the last bits for power) or ends the run with its error report; none ever
// returns an infinity, a NaN or a wrapped integer.
// - checked_sqrt: LI-03 for a negative argument or NaN; -0.0 gives -0.0.
// - power(b, e): b > 0 gives b^e (KO-02 when it overflows); b = 0 gives 0.0
//   for e > 0 and EX-01 otherwise; b < 0 gives |b|^e, negated for odd e,
//   when e is integral and EX-02 otherwise. The base is tested first.
// - to_int32: truncation toward zero; KO-06 outside the 32-bit range.
#pragma once

#include <cstdint>

namespace recio {

double checked_sqrt(double x);
double power(double b, double e);
std::int32_t to_int32(double x);

}  // namespace recio
