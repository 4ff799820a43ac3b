#include "shiftfit/statistics.h"

#include <cmath>
#include <limits>
#include <utility>

#include "shiftfit/distributions.h"

namespace shiftfit::statistics {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

double finite_or_nan(double v) { return std::isfinite(v) ? v : nan; }

// (A^T A)^-1 of the n x m matrix a (row by row; overwritten) into inv
// (m x m), from the Householder QR of a with column pivoting: each step
// takes the remaining column of largest norm, taken afresh over the rows
// not yet reduced. False when a has not full rank.
bool inverse_of_normal(std::vector<double>& a, int n, int m, std::vector<double>& inv) {
    auto at = [&](int i, int k) -> double& { return a[static_cast<std::size_t>(i) * m + k]; };
    std::vector<int> perm(m);
    std::vector<double> diagonal(m);
    // R: its diagonal apart, the rest in the rows of a above the diagonal,
    // which the interchanges of later steps exchange with their columns.
    auto rr = [&](int i, int k) { return i == k ? diagonal[i] : at(i, k); };
    for (int k = 0; k < m; ++k)
        perm[k] = k;
    for (int k = 0; k < m; ++k) {
        int best = k;
        double best_norm = -1.0;
        for (int j = k; j < m; ++j) {
            double s = 0.0;
            for (int i = k; i < n; ++i)
                s = s + at(i, j) * at(i, j);
            if (s > best_norm) {
                best_norm = s;
                best = j;
            }
        }
        if (best != k) {
            for (int i = 0; i < n; ++i)
                std::swap(at(i, k), at(i, best));
            std::swap(perm[k], perm[best]);
        }
        double alpha = std::sqrt(best_norm);
        if (!(alpha > 0.0) || !std::isfinite(alpha))
            return false;
        if (at(k, k) > 0.0)
            alpha = -alpha;
        // The reflection v = x - alpha e1, applied as I - 2 v v^T / v^T v.
        at(k, k) = at(k, k) - alpha;
        double vv = 0.0;
        for (int i = k; i < n; ++i)
            vv = vv + at(i, k) * at(i, k);
        for (int j = k + 1; j < m; ++j) {
            double s = 0.0;
            for (int i = k; i < n; ++i)
                s = s + at(i, k) * at(i, j);
            const double f = (s + s) / vv;
            for (int i = k; i < n; ++i)
                at(i, j) = at(i, j) - f * at(i, k);
        }
        diagonal[k] = alpha;
    }
    // R^-1, upper triangular, column by column.
    std::vector<double> ri(static_cast<std::size_t>(m) * m, 0.0);
    auto ri_ = [&](int i, int k) -> double& { return ri[static_cast<std::size_t>(i) * m + k]; };
    for (int c = 0; c < m; ++c) {
        ri_(c, c) = 1.0 / rr(c, c);
        for (int i = c - 1; i >= 0; --i) {
            double s = 0.0;
            for (int k = i + 1; k <= c; ++k)
                s = s + rr(i, k) * ri_(k, c);
            ri_(i, c) = -s / rr(i, i);
        }
    }
    // R^-1 R^-T, its rows and columns put back in the parameters' order.
    inv.assign(static_cast<std::size_t>(m) * m, 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            double s = 0.0;
            for (int k = i > j ? i : j; k < m; ++k)
                s = s + ri_(i, k) * ri_(j, k);
            inv[static_cast<std::size_t>(perm[i]) * m + perm[j]] = s;
        }
    for (double v : inv)
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

static_assert(distributions::t_tabulated_dof == max_points,
              "every fit of the program's tables has its quantile in the table");

double t_quantile_975(int dof) { return distributions::t_quantile(distributions::Level::p95, dof); }

Result analyse(const Problem& p) {
    Result r;
    const int n = p.n < 0 ? 0 : p.n;
    const int m = p.m < 0 ? 0 : p.m;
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
    r.rms = n > 0 ? finite_or_nan(std::sqrt(ssr / static_cast<double>(n))) : nan;
    r.chi_square = p.weighted ? finite_or_nan(chi) : nan;
    const int dof = r.degrees_of_freedom;
    r.reduced_chi_square = p.weighted && dof > 0 ? finite_or_nan(chi / static_cast<double>(dof)) : nan;
    r.t_quantile = t_quantile_975(dof);
    const bool absolute = p.weighted && p.absolute;
    r.interval_quantile = absolute ? distributions::normal_975 : r.t_quantile;
    r.chi_square_probability =
        p.weighted && dof > 0 && std::isfinite(chi) ? distributions::chi_square_survival(chi, dof) : nan;
    const double s = dof > 0 ? finite_or_nan(std::sqrt(ssr / static_cast<double>(dof))) : nan;
    r.residual_sd = s;
    r.standardized.resize(n);
    r.outlier.resize(n);
    for (int i = 0; i < n; ++i) {
        const double z = p.weighted ? p.residual[i] / p.sigma[i] : p.residual[i] / s;
        r.standardized[i] = finite_or_nan(z);
        r.outlier[i] = std::fabs(r.standardized[i]) > outlier_limit;
    }
    r.standard_error.assign(m, nan);
    r.standard_error_absolute.assign(m, nan);
    r.low.assign(m, nan);
    r.high.assign(m, nan);
    r.covariance.assign(static_cast<std::size_t>(m) * m, nan);
    r.correlation.assign(static_cast<std::size_t>(m) * m, nan);
    if (dof < 1 || m < 1)
        return r;
    // The (weighted) rows A.
    std::vector<double> a(static_cast<std::size_t>(n) * m);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < m; ++k) {
            const double j = p.jacobian[static_cast<std::size_t>(i) * m + k];
            a[static_cast<std::size_t>(i) * m + k] = p.weighted ? j / p.sigma[i] : j;
        }
    std::vector<double> inv;
    if (!inverse_of_normal(a, n, m, inv))
        return r;
    auto in = [&](int x, int y) { return inv[static_cast<std::size_t>(x) * m + y]; };
    const double variance = absolute ? 1.0 : (p.weighted ? chi : ssr) / static_cast<double>(dof);
    for (int x = 0; x < m; ++x)
        for (int y = 0; y < m; ++y)
            r.covariance[static_cast<std::size_t>(x) * m + y] = finite_or_nan(in(x, y) * variance);
    for (int x = 0; x < m; ++x) {
        r.standard_error[x] = finite_or_nan(std::sqrt(r.covariance[static_cast<std::size_t>(x) * m + x]));
        if (p.weighted)
            r.standard_error_absolute[x] = finite_or_nan(std::sqrt(in(x, x)));
        const double half = r.interval_quantile * r.standard_error[x];
        r.low[x] = finite_or_nan(p.value[x] - half);
        r.high[x] = finite_or_nan(p.value[x] + half);
    }
    // Each pair once, in the order of the parameters: the matrix is
    // symmetric to the bit.
    for (int x = 0; x < m; ++x)
        for (int y = 0; y < m; ++y) {
            const int a = x < y ? x : y, b = x < y ? y : x;
            r.correlation[static_cast<std::size_t>(x) * m + y] =
                x == y ? (std::isfinite(r.standard_error[x]) ? 1.0 : nan)
                       : finite_or_nan(in(a, b) / std::sqrt(in(a, a)) / std::sqrt(in(b, b)));
        }
    return r;
}

}  // namespace shiftfit::statistics
