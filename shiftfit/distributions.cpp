#include "shiftfit/distributions.h"

#include <limits>

namespace shiftfit::distributions {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The quantiles are tables computed once by their generator: the same bits
// on every machine, and no long-double mathematics in the program.
#include "shiftfit/t_quantiles.inc"

static_assert(t_table_dof == t_tabulated_dof);

// The t quantile beyond the tables, from the normal's quantile z.
double fisher_expansion(double z, int dof) {
    const double z2 = z * z, v = static_cast<double>(dof);
    const double g1 = (z2 + 1.0) * z / 4.0;
    const double g2 = ((5.0 * z2 + 16.0) * z2 + 3.0) * z / 96.0;
    const double g3 = (((3.0 * z2 + 19.0) * z2 + 17.0) * z2 - 15.0) * z / 384.0;
    const double g4 = ((((79.0 * z2 + 776.0) * z2 + 1482.0) * z2 - 1920.0) * z2 - 945.0) * z / 92160.0;
    const double g5 =
        (((((27.0 * z2 + 339.0) * z2 + 930.0) * z2 - 1782.0) * z2 - 765.0) * z2 + 17955.0) * z / 368640.0;
    return z + (g1 + (g2 + (g3 + (g4 + g5 / v) / v) / v) / v) / v;
}

}  // namespace

double t_quantile(Level level, int dof) {
    if (dof < 1)
        return nan;
    const bool one_sigma = level == Level::one_sigma;
    if (dof <= t_table_dof)
        return one_sigma ? t_table_one_sigma[dof - 1] : t_table[dof - 1];
    // The normal quantiles z(Phi(1)) and z(0.975).
    return fisher_expansion(one_sigma ? 1.0 : 1.959963984540054, dof);
}

double chi_square_quantile_1dof(Level level) { return level == Level::one_sigma ? 1.0 : 0x1.ebb4ec31e7ef9p+1; }

}  // namespace shiftfit::distributions
