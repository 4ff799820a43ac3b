/*
 * Rejects arguments outside the domain of square root, power and integer conversion before
 * calculating.
 */
#include "recio/mathfn.h"

#include <cmath>
#include <limits>

#include "recio/runtime.h"

namespace recio {

double checked_sqrt(double x) {
    if (!(x >= 0.0))
        raise_error(Error::negative_sqrt);
    return std::sqrt(x);
}

double power(double b, double e) {
    if (b == 0.0) {
        if (e > 0.0)
            return 0.0;
        raise_error(Error::zero_power);
    }
    if (b < 0.0) {
        if (std::trunc(e) != e)
            raise_error(Error::negative_power);
        double r = std::pow(-b, e);
        // The test against zero also catches negative odd exponents, where fmod gives -1.
        return std::fmod(e, 2.0) != 0.0 ? -r : r;
    }
    return std::pow(b, e);
}

std::int32_t to_int32(double x) {
    // Exclusive bounds one outside the 32-bit range let 2147483647.9 through, truncated to
    // 2147483647; NaN fails both comparisons.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        raise_error(Error::int_conversion);
    return static_cast<std::int32_t>(x);
}

}  // namespace recio
