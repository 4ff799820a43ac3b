// The mathematical functions of the program, with the run-time's checks.
//
// Contract: each function either returns the exact IEEE result (to within
// the last bits for power) or ends the run with its error report; none ever
// returns an infinity, a NaN or a wrapped integer.
// - checked_sqrt: LI-03 for a negative argument or NaN; -0.0 gives -0.0.
// - power(b, e): b > 0 gives b^e, correctly rounded and the same on every
//   machine (realpow/realpow.h); b = 0 gives 0.0 for e > 0 and EX-01
//   otherwise; b < 0 gives |b|^e, negated for odd e, when e is integral and
//   EX-02 otherwise. The base is tested first. A result beyond the range of
//   doubles is KO-02, with traps as without. A NaN base is reported as the
//   invalid operation it stands for (KO-01), like a NaN exponent of a
//   positive base.
// - to_int32: truncation toward zero; KO-06 outside the 32-bit range (and
//   for NaN), tested before converting.
// - The tests use quiet comparisons only, so a NaN argument never traps.
// - With flag polling, a fault flagged before the call is reported first,
//   as the trap would have been.
#pragma once

#include <cmath>
#include <cstdint>

#include "realpow/realpow.h"
#include "runtime/runtime.h"

namespace runtime {

double checked_sqrt(double x);
std::int32_t to_int32(double x);

// Every case of the power, with its checks and reports.
double checked_power(double b, double e);

// The value checked_power gives, without a report: false, with the error
// checked_power would report, where it reports one. For arithmetic made
// outside a run's error reports (with every trap masked).
bool try_power(double b, double e, double& r, Error& why);

// Whether the power refuses base b with exponent e, and with which error:
// EX-01 for a zero base whose exponent is not positive, EX-02 for a
// negative base whose exponent is not an integer. The rule of
// checked_power, for callers that tell the user beforehand.
bool power_base_refused(double b, double e, Error& why);

// In the routines built for trapping machines no infinity or NaN can exist,
// so a positive base needs no further test before the power is formed. In
// those built for flag polling a positive finite base with a finite
// exponent whose power is in range is formed at once too: the power then
// meets no error of its own, so a fault flagged before the call is still
// reported first, by the next test of the flags, which comes before any
// other report and while the statement's line is in force.
template <bool Poll = (MESFIT_POLLING_MARKERS != 0)>
inline double power(double b, double e) {
    double r;
    if constexpr (!Poll) {
        if (b > 0.0 && realpow::real_power(b, e, r)) [[likely]]
            return r;
    } else {
        constexpr double huge = 1.7976931348623157e308;
        if (std::isgreater(b, 0.0) && std::islessequal(b, huge) && std::islessequal(std::fabs(e), huge) &&
            realpow::real_power(b, e, r)) [[likely]]
            return r;
    }
    return checked_power(b, e);
}

}  // namespace runtime
