// The distributions behind a fit's intervals and tests: Student's t and the
// chi-square of one degree of freedom at the two levels of an interval, and
// the chi-square's survival function, for the fit's statistics and for any
// caller.
//
// Contract:
// - Pure functions: no state, no output, nothing but the result. Every
//   real is computed by IEEE double +, -, *, / and sqrt in source order
//   (beside exact work on the bits: a double's exponent, powers of two),
//   with no mathematical function of a C library, whose exp, log and erfc
//   differ between C libraries in their last bits: the same arguments give
//   the same bits on every machine.
// - None raises the invalid operation, division by zero or overflow, for
//   any argument (NaN included), so they run with those traps armed; they
//   may raise inexact and underflow.
// - Level: one_sigma is the two-sided level of the normal's +-1, a
//   probability of erf(1/sqrt 2) = 0.682689492137086 inside; p95 is 95 %.
// - t_quantile(level, dof): the two-sided quantile of Student's t with dof
//   degrees of freedom, t(Phi(1), dof) = t(0.8413447460685429, dof) for
//   one_sigma and t(0.975, dof) for p95. For dof up to t_tabulated_dof
//   from tables rounded to ten significant digits; beyond them from
//   Fisher's expansion in 1/dof (Abramowitz and Stegun 26.7.5, to the
//   fifth power), whose error there is below 4e-13 relative (6e-14 for
//   one_sigma), falling with dof. NaN for dof < 1. Level p95 is
//   statistics::t_quantile_975's value, to the bit.
// - chi_square_quantile_1dof(level): the level's quantile of the
//   chi-square of one degree of freedom, the square of the normal's: 1
//   exactly for one_sigma, for p95 the double nearest to
//   1.959963984540054...^2 = 3.8414588206941259...
// - chi_square_survival(x, dof): Q(x; dof) = P(X >= x) for X chi-square
//   with dof degrees of freedom, the regularised upper incomplete gamma
//   function Q(dof/2, x/2) (gnuplot's chi-square probability). 1 at x = 0,
//   0 at x = +inf, never above 1; NaN for dof < 1 and for x < 0 or NaN.
//   Computed from the sums of Poisson terms that Q is for integer dof
//   (and erfc for odd dof), each term through its logarithm, so that none
//   underflows where Q does not. For dof 1..2000 and x up to 5000,
//   against 50-digit references wherever Q > 1e-290, the relative error
//   measured is below 4e-13: below 6e-15 wherever Q >= 1e-3, and growing
//   in the far tails with x's own condition there (d ln Q / d ln x, up to
//   some 1500). Below 1e-290 Q fades through the subnormals to 0. Its work
//   is some 9 sqrt(x/2) steps near the mean, fewer in the tails, and 120
//   for erfc at odd dof.
#pragma once

namespace shiftfit::distributions {

enum class Level { one_sigma, p95 };

// The standard normal's 0.975 quantile, the double nearest to
// 1.959963984540054...: the 95 % intervals' quantile of exact
// uncertainties, and the limit of t(0.975, dof).
constexpr double normal_975 = 1.959963984540054;

// The degrees of freedom of t_quantile's tables, 1 .. t_tabulated_dof.
constexpr int t_tabulated_dof = 99;

double t_quantile(Level level, int dof);
double chi_square_quantile_1dof(Level level);
double chi_square_survival(double x, int dof);

}  // namespace shiftfit::distributions
