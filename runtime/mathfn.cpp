#include "runtime/mathfn.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/runtime.h"

namespace runtime {

namespace {

// b^e for a positive base b and an exponent e not NaN, one of them
// infinite: the C library's pow at these operands, which are exact (0, 1 or
// infinity) and raise no flag.
double infinite_power(double b, double e) {
    if (std::isinf(b))
        return e > 0.0 ? b : e < 0.0 ? 0.0 : 1.0;
    if (b == 1.0)
        return 1.0;
    return (b > 1.0) == (e > 0.0) ? std::numeric_limits<double>::infinity() : 0.0;
}

// A positive base. An infinite or NaN operand never reaches here from the
// program (it would have been reported where it arose); it is answered as
// the library's power answers it, its infinity the overflow it is.
bool positive_power(double b, double e, double& r, Error& why) {
    if (std::isnan(e)) {
        why = Error::divide_by_zero;
        return false;
    }
    if (std::isfinite(b) && std::isfinite(e)) {
        if (realpow::real_power(b, e, r))
            return true;
        why = Error::overflow;
        return false;
    }
    r = infinite_power(b, e);
    if (std::isinf(r)) {
        why = Error::overflow;
        return false;
    }
    return true;
}

// Whether the integer e (finite) is odd; from 2^53 on every double is even.
bool is_odd(double e) {
    return std::fabs(e) < 9007199254740992.0 && (static_cast<std::int64_t>(e) & 1) != 0;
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

bool try_power(double b, double e, double& r, Error& why) {
    if (std::isnan(b)) {
        why = Error::divide_by_zero;
        return false;
    }
    if (power_base_refused(b, e, why))
        return false;
    if (b == 0.0) {
        r = 0.0;
        return true;
    }
    if (std::isless(b, 0.0)) {
        if (!positive_power(-b, e, r, why))
            return false;
        if (is_odd(e))
            r = -r;
        return true;
    }
    return positive_power(b, e, r, why);
}

double checked_power(double b, double e) {
    poll_faults();
    double r;
    Error why;
    if (!try_power(b, e, r, why))
        raise_error(why);
    return r;
}

std::int32_t to_int32(double x) {
    poll_faults();
    if (!(std::isgreater(x, -2147483649.0) && std::isless(x, 2147483648.0)))
        raise_error(Error::int_conversion);
    return static_cast<std::int32_t>(x);
}

}  // namespace runtime
