#include "shiftfit/statistics.h"

#include <cmath>
#include <limits>

namespace shiftfit::statistics {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Square = double[max_fitted][max_fitted];

// The inverse of the symmetric matrix a (m x m) into inv, by the Cholesky
// factor of a scaled to a unit diagonal (the scaling keeps the factor's
// accuracy where the parameters' scales differ by orders of magnitude);
// false when a is not positive definite.
bool invert(const Square& a, int m, Square& inv) {
    double d[max_fitted];
    for (int i = 0; i < m; ++i) {
        if (!(a[i][i] > 0.0) || !std::isfinite(a[i][i]))
            return false;
        d[i] = std::sqrt(a[i][i]);
    }
    static Square l;
    for (int j = 0; j < m; ++j) {
        double s = a[j][j] / d[j] / d[j];
        for (int k = 0; k < j; ++k)
            s = s - l[j][k] * l[j][k];
        if (!(s > 0.0) || !std::isfinite(s))
            return false;
        l[j][j] = std::sqrt(s);
        for (int i = j + 1; i < m; ++i) {
            double t = a[i][j] / d[i] / d[j];
            for (int k = 0; k < j; ++k)
                t = t - l[i][k] * l[j][k];
            l[i][j] = t / l[j][j];
        }
    }
    // L^-1, column by column (lower triangular).
    static Square li;
    for (int c = 0; c < m; ++c)
        for (int i = 0; i < m; ++i) {
            if (i < c) {
                li[i][c] = 0.0;
                continue;
            }
            double t = i == c ? 1.0 : 0.0;
            for (int k = c; k < i; ++k)
                t = t - l[i][k] * li[k][c];
            li[i][c] = t / l[i][i];
        }
    // (L L^T)^-1 = L^-T L^-1, then undo the scaling.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            double s = 0.0;
            for (int k = i > j ? i : j; k < m; ++k)
                s = s + li[k][i] * li[k][j];
            inv[i][j] = s / d[i] / d[j];
        }
    return true;
}

double finite_or_nan(double v) { return std::isfinite(v) ? v : nan; }

}  // namespace

// The quantiles are a table computed once by their generator: the same
// bits on every machine, and no long-double mathematics in the program.
#include "shiftfit/t_quantiles.inc"

static_assert(t_table_dof == max_points, "every fit's degrees of freedom have their quantile");

double t_quantile_975(int dof) {
    if (dof < 1 || dof > t_table_dof)
        return nan;
    return t_table[dof - 1];
}

Result analyse(const Problem& p) {
    Result r;
    const int n = p.n < 0 ? 0 : p.n > max_points ? max_points : p.n;
    const int m = p.m < 0 ? 0 : p.m > max_fitted ? max_fitted : p.m;
    r.degrees_of_freedom = n - m;
    double ssr = 0.0, chi = 0.0;
    for (int i = 0; i < n; ++i) {
        ssr = ssr + p.residual[i] * p.residual[i];
        if (p.weighted) {
            const double z = p.residual[i] / p.sigma[i];
            chi = chi + z * z;
        }
    }
    r.sum_of_squares = finite_or_nan(ssr);
    r.chi_square = p.weighted ? finite_or_nan(chi) : nan;
    const int dof = r.degrees_of_freedom;
    r.reduced_chi_square = p.weighted && dof > 0 ? finite_or_nan(chi / static_cast<double>(dof)) : nan;
    r.t_quantile = t_quantile_975(dof);
    const double s = dof > 0 ? finite_or_nan(std::sqrt(ssr / static_cast<double>(dof))) : nan;
    for (int i = 0; i < n; ++i) {
        const double z = p.weighted ? p.residual[i] / p.sigma[i] : p.residual[i] / s;
        r.standardized[i] = finite_or_nan(z);
        r.outlier[i] = std::fabs(r.standardized[i]) > outlier_limit;
    }
    for (int i = 0; i < max_fitted; ++i) {
        r.standard_error[i] = r.standard_error_absolute[i] = r.low[i] = r.high[i] = nan;
        for (int j = 0; j < max_fitted; ++j)
            r.covariance[i][j] = r.correlation[i][j] = nan;
    }
    if (dof < 1 || m < 1)
        return r;
    // The normal matrix A^T A of the (weighted) rows.
    static Square normal, inv;
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) {
            double sum = 0.0;
            for (int i = 0; i < n; ++i) {
                const double ja = p.weighted ? p.jacobian[i][a] / p.sigma[i] : p.jacobian[i][a];
                const double jb = p.weighted ? p.jacobian[i][b] / p.sigma[i] : p.jacobian[i][b];
                sum = sum + ja * jb;
            }
            normal[a][b] = sum;
        }
    if (!invert(normal, m, inv))
        return r;
    const double variance = (p.weighted ? chi : ssr) / static_cast<double>(dof);
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            r.covariance[a][b] = finite_or_nan(inv[a][b] * variance);
    for (int a = 0; a < m; ++a) {
        r.standard_error[a] = finite_or_nan(std::sqrt(r.covariance[a][a]));
        if (p.weighted)
            r.standard_error_absolute[a] = finite_or_nan(std::sqrt(inv[a][a]));
        const double half = r.t_quantile * r.standard_error[a];
        r.low[a] = finite_or_nan(p.value[a] - half);
        r.high[a] = finite_or_nan(p.value[a] + half);
    }
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            r.correlation[a][b] =
                a == b ? (std::isfinite(r.standard_error[a]) ? 1.0 : nan)
                       : finite_or_nan(inv[a][b] / std::sqrt(inv[a][a]) / std::sqrt(inv[b][b]));
    return r;
}

}  // namespace shiftfit::statistics
