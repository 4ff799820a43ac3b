#include "runtime/mathfn.h"

#include <cmath>

#include "runtime/runtime.h"

namespace runtime {

namespace {

// A positive base. An infinite or NaN operand never reaches here from the
// program (it would have been reported where it arose); it is answered by
// the library's power, its infinity reported as the overflow it is.
double positive_power(double b, double e) {
    if (std::isnan(e))
        raise_error(Error::divide_by_zero);
    double r;
    if (std::isfinite(b) && std::isfinite(e)) {
        if (!realpow::real_power(b, e, r))
            raise_error(Error::overflow);
        return r;
    }
    r = std::pow(b, e);
    if (std::isinf(r))
        raise_error(Error::overflow);
    return r;
}

}  // namespace

double checked_sqrt(double x) {
    poll_faults();
    if (!std::isgreaterequal(x, 0.0))
        raise_error(Error::negative_sqrt);
    return std::sqrt(x);
}

bool power_base_refused(double b, double e, Error& why) {
    if (b == 0.0 && !std::isgreater(e, 0.0)) {
        why = Error::zero_power;
        return true;
    }
    if (std::isless(b, 0.0) && (!std::isfinite(e) || std::trunc(e) != e)) {
        why = Error::negative_power;
        return true;
    }
    return false;
}

double checked_power(double b, double e) {
    poll_faults();
    if (std::isnan(b))
        raise_error(Error::divide_by_zero);
    if (Error why; power_base_refused(b, e, why))
        raise_error(why);
    if (b == 0.0)
        return 0.0;
    if (std::isless(b, 0.0)) {
        double r = positive_power(-b, e);
        return std::fmod(e, 2.0) != 0.0 ? -r : r;
    }
    return positive_power(b, e);
}

std::int32_t to_int32(double x) {
    poll_faults();
    if (!(std::isgreater(x, -2147483649.0) && std::isless(x, 2147483648.0)))
        raise_error(Error::int_conversion);
    return static_cast<std::int32_t>(x);
}

}  // namespace runtime
