/*
 * Keeps the fit's figures in one object whose reals start as NaN, and lends it to callers by const
 * reference.
 */
#include "mesfit/summary.h"

#include <limits>

namespace mesfit::summary {

namespace {

Fit unknown() {
    Fit f;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f.sum_of_squares = f.rms = f.residual_sd = nan;
    for (double& s : f.standard_error)
        s = nan;
    return f;
}

Fit figures = unknown();

}  // namespace

void compute() {}

const Fit& fit() { return figures; }

}  // namespace mesfit::summary
