// The statistics of a least-squares fit from its Jacobian at the fitted
// values: covariance, correlation, standard errors, Student's t intervals,
// chi-square and the standardised residuals.
//
// Contract:
// - analyse() is a pure function of its input: it writes nothing, never
//   ends the run and keeps no state. Every real it computes is an IEEE
//   double operation in source order (+, -, *, /, sqrt), so the same input
//   gives the same bits on every machine; the t quantile is taken from a
//   table, computed once to ten significant digits.
// - The input is the unweighted residuals r_i (model - observed, MHz), the
//   derivatives J_ik = d r_i / d p_k of the fitted parameters and, when
//   weighted, each measurement's standard uncertainty sigma_i > 0. The
//   weighted problem is r_i / sigma_i with rows J_ik / sigma_i.
// - The covariance is (A^T A)^-1 scaled by the residual variance: SSR/dof
//   unweighted, chi-square/dof weighted (what gnuplot and scipy's curve_fit
//   give by default); the absolute covariance (A^T A)^-1 takes the
//   uncertainties as exact (weighted only). (A^T A)^-1 comes from the
//   Householder QR of A with column pivoting, A P = Q R, as P R^-1 R^-T P^T,
//   never from the normal matrix, whose condition is the square of A's.
//   The intervals are value -/+ t(0.975, dof) * standard error, with the
//   scaled error. With `absolute` (weighted) the covariance and the
//   standard errors are the absolute ones and the intervals value -/+
//   z(0.975) * standard error, the normal's quantile: the uncertainties
//   are taken as exact, so nothing is estimated from the residuals.
// - The chi-square probability (weighted) is Q(chi-square; dof), from
//   shiftfit/distributions.h.
// - A standardised residual is r_i / sigma_i when weighted, otherwise
//   r_i / s with s = sqrt(SSR/dof); an outlier has one above 3 in size.
// - Whatever has no value is NaN: everything of the parameters when
//   dof < 1 or A has not full rank (a zero diagonal element of R, or one
//   that is not finite), the chi-squares unweighted.
// - Memory: the result's vectors and one copy of A, linear in n times m.
#pragma once

#include <vector>

namespace shiftfit::statistics {

// The measurements of the program's tables at most.
constexpr int max_points = 99;
// A standardised residual larger than this in size marks an outlier.
constexpr double outlier_limit = 3.0;

struct Problem {
    int n = 0;                          // measurements
    int m = 0;                          // fitted parameters
    bool weighted = false;
    bool absolute = false;              // weighted: the uncertainties taken as exact
    const double* residual = nullptr;   // r_i, MHz, n of them
    const double* sigma = nullptr;      // sigma_i, MHz, when weighted
    const double* jacobian = nullptr;   // J_ik at jacobian[i * m + k]
    const double* value = nullptr;      // the fitted values, m of them
};

struct Result {
    int degrees_of_freedom = 0;    // n - m
    double sum_of_squares;         // SSR, unweighted, MHz^2
    double rms;                    // sqrt(SSR / n)
    double residual_sd;            // s = sqrt(SSR / dof)
    double chi_square;             // sum (r_i / sigma_i)^2, weighted only
    double reduced_chi_square;     // chi_square / dof, weighted only
    double t_quantile;             // t(0.975, dof)
    double interval_quantile;      // the intervals' factor: t_quantile, or the normal's z(0.975) when absolute
    double chi_square_probability; // weighted: Q(chi_square; dof), the chance of a chi-square at least this large
    // m of each; the squares m x m, row by row.
    std::vector<double> standard_error, standard_error_absolute, low, high;
    std::vector<double> covariance, correlation;
    // n of each.
    std::vector<double> standardized;
    std::vector<bool> outlier;
};

Result analyse(const Problem& p);

// t(0.975, dof), the two-sided 95 % quantile of Student's t with `dof`
// degrees of freedom, to ten significant digits: from the table for dof up
// to max_points, beyond it from Fisher's expansion in 1/dof (Abramowitz
// and Stegun 26.7.5, to the fifth power), whose error there is below
// 1e-11 relative; NaN for dof < 1. It is the distributions' quantile of
// level p95 (shiftfit/distributions.h), to the bit.
double t_quantile_975(int dof);

}  // namespace shiftfit::statistics
