// The distributions behind a fit's intervals: Student's t and the
// chi-square of one degree of freedom at the two levels of an interval,
// for the fit's statistics and for any caller.
//
// Contract:
// - Pure functions: no state, no output, nothing but the result. Every
//   real is computed by IEEE double +, -, *, / in source order, with no
//   mathematical function of a C library, whose results differ between C
//   libraries in their last bits: the same arguments give the same bits on
//   every machine.
// - None raises the invalid operation, division by zero or overflow, for
//   any argument, so they run with those traps armed.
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
#pragma once

namespace shiftfit::distributions {

enum class Level { one_sigma, p95 };

// The degrees of freedom of t_quantile's tables, 1 .. t_tabulated_dof.
constexpr int t_tabulated_dof = 99;

double t_quantile(Level level, int dof);
double chi_square_quantile_1dof(Level level);

}  // namespace shiftfit::distributions
