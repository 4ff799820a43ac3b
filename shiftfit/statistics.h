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
//   uncertainties as exact (weighted only). The intervals are
//   value -/+ t(0.975, dof) * standard error, with the scaled error.
// - A standardised residual is r_i / sigma_i when weighted, otherwise
//   r_i / s with s = sqrt(SSR/dof); an outlier has one above 3 in size.
// - Whatever has no value is NaN: everything of the parameters when
//   dof < 1 or A^T A is not positive definite, the chi-squares unweighted.
#pragma once

namespace shiftfit::statistics {

constexpr int max_points = 99;
constexpr int max_fitted = 20;
// A standardised residual larger than this in size marks an outlier.
constexpr double outlier_limit = 3.0;

struct Problem {
    int n = 0;                     // measurements
    int m = 0;                     // fitted parameters
    bool weighted = false;
    double residual[max_points];   // r_i, MHz
    double sigma[max_points];      // sigma_i, MHz, when weighted
    double jacobian[max_points][max_fitted];
    double value[max_fitted];      // the fitted values
};

struct Result {
    int degrees_of_freedom = 0;    // n - m
    double sum_of_squares;         // SSR, unweighted, MHz^2
    double chi_square;             // sum (r_i / sigma_i)^2, weighted only
    double reduced_chi_square;     // chi_square / dof, weighted only
    double t_quantile;             // t(0.975, dof)
    double standard_error[max_fitted];
    double standard_error_absolute[max_fitted];  // weighted only
    double low[max_fitted], high[max_fitted];    // the 95 % interval
    double covariance[max_fitted][max_fitted];
    double correlation[max_fitted][max_fitted];
    double standardized[max_points];
    bool outlier[max_points];
};

Result analyse(const Problem& p);

// t(0.975, dof), the two-sided 95 % quantile of Student's t with `dof`
// degrees of freedom, to ten significant digits; NaN for dof < 1 and for
// more than max_points.
double t_quantile_975(int dof);

}  // namespace shiftfit::statistics
