#include "extras/summary.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/fpu.h"
#include "realpow/realpow.h"

namespace extras::summary {

bool wanted = false;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

Fit unknown() {
    Fit f;
    f.sum_of_squares = f.rms = f.residual_sd = nan;
    for (double& s : f.standard_error)
        s = nan;
    for (int j = 0; j <= common::max_meas_slot; ++j)
        f.model[j] = f.residual[j] = nan;
    return f;
}

Fit figures = unknown();
bool tables_done = false;
double starts[common::max_par + 1];

using Params = double[common::max_par + 1];

// b^e where the program's power gives it without a report, NaN otherwise.
double power_or_nan(double b, double e) {
    double r;
    if (std::isgreater(b, 0.0) && std::isfinite(b) && std::isfinite(e) && realpow::real_power(b, e, r))
        return r;
    return nan;
}

// The model shift and the residual of measurement j at the parameters p,
// in the operations and the order of eval_residuals and the two model
// terms, so that at the fitted parameters they are FIT.DAT's to the bit.
void evaluate(const Params& p, int j, double& model, double& residual) {
    const std::int32_t k = common::blk.meas_elem(j);
    const double a = common::elem_a_of(k) / 1000.0;
    const double c = common::elem_c_of(k);
    const double x1 = common::blk.meas_v1(j) / 1000.0;
    const double x2 = common::blk.meas_v2(j) / 1000.0;
    const double x3 = common::blk.meas_v3(j) / 1000.0;
    const std::int32_t n = common::blk.meas_n(j);
    const double w = 299.729458 / c;
    const double u1 = a / w;
    const double u2 = x1 / w;
    const double u3 = x3 / (w * 2.0);
    const double u4 = x2 / w + u3;
    const double t = (static_cast<double>(n) * p[5] + 1.0) * u2;
    const double q = t * t;
    const double b = (p[1] * t + u3) - p[2] * u1;
    const double f = p[3] * q;
    const double r1 = f * power_or_nan(b, p[4]);
    const double r2 = f * power_or_nan(u4, p[4]);
    model = r1 * 2.0 - r2 * 2.0;
    residual = (r1 - r2) * 2.0 - common::blk.meas_shift(j);
}

double residual_at(const Params& p, int j) {
    double model, residual;
    evaluate(p, j, model, residual);
    return residual;
}

// The diagonal of the inverse of the symmetric positive definite matrix
// a (1..m), by its Cholesky factor; false when a is not positive definite.
bool inverse_diagonal(double (&a)[common::max_par + 1][common::max_par + 1], int m, double (&diag)[common::max_par + 1]) {
    double l[common::max_par + 1][common::max_par + 1] = {};
    for (int j = 1; j <= m; ++j) {
        double s = a[j][j];
        for (int k = 1; k < j; ++k)
            s = s - l[j][k] * l[j][k];
        if (!(s > 0.0) || !std::isfinite(s))
            return false;
        l[j][j] = std::sqrt(s);
        for (int i = j + 1; i <= m; ++i) {
            double t = a[i][j];
            for (int k = 1; k < j; ++k)
                t = t - l[i][k] * l[j][k];
            l[i][j] = t / l[j][j];
        }
    }
    // [(L L^T)^-1]_jj = |L^-1 e_j|^2 summed over the columns of L^-1.
    for (int j = 1; j <= m; ++j)
        diag[j] = 0.0;
    for (int c = 1; c <= m; ++c) {
        double y[common::max_par + 1] = {};
        for (int i = c; i <= m; ++i) {
            double t = i == c ? 1.0 : 0.0;
            for (int k = c; k < i; ++k)
                t = t - l[i][k] * y[k];
            y[i] = t / l[i][i];
        }
        for (int i = c; i <= m; ++i)
            diag[i] = diag[i] + y[i] * y[i];
    }
    return true;
}

// The derivatives of the residuals with respect to the fitted parameters,
// their normal matrix J^T J and the standard errors from it.
void standard_errors(Fit& f, const Params& p, int nmeas, int npar) {
    static double jac[common::max_meas_slot + 1][common::max_par + 1];
    for (int k = 1; k <= npar; ++k) {
        Params up, down;
        for (int i = 1; i <= common::max_par; ++i)
            up[i] = down[i] = p[i];
        up[k] = p[k] + common::blk.deltas(k);
        down[k] = p[k] - common::blk.deltas(k);
        const double h = up[k] - down[k];
        for (int j = 1; j <= nmeas; ++j)
            jac[j][k] = (residual_at(up, j) - residual_at(down, j)) / h;
    }
    double normal[common::max_par + 1][common::max_par + 1] = {};
    for (int r = 1; r <= npar; ++r)
        for (int c = 1; c <= npar; ++c) {
            double s = 0.0;
            for (int j = 1; j <= nmeas; ++j)
                s = s + jac[j][r] * jac[j][c];
            normal[r][c] = s;
        }
    double diag[common::max_par + 1];
    if (!inverse_diagonal(normal, npar, diag))
        return;
    const double variance = f.sum_of_squares / static_cast<double>(f.degrees_of_freedom);
    for (int k = 1; k <= npar; ++k) {
        const double s = std::sqrt(variance * diag[k]);
        f.standard_error[k] = std::isfinite(s) ? s : nan;
    }
}

double finite_or_nan(double v) { return std::isfinite(v) ? v : nan; }

}  // namespace

void tables_read() {
    tables_done = true;
    for (int i = 1; i <= common::max_par; ++i)
        starts[i] = common::blk.params(i);
}

bool tables_were_read() { return tables_done; }

double start_value(int i) { return i >= 1 && i <= common::max_par ? starts[i] : nan; }

void fit_stopped(int iterations, double step, double step_min) {
    figures.fit_ended = true;
    figures.iterations = iterations;
    figures.iteration_limit = step_min * 8.0 > step;
}

void compute() {
    platform::fpu::Shield shield;
    Fit f = unknown();
    f.fit_ended = figures.fit_ended;
    f.iterations = figures.iterations;
    f.iteration_limit = figures.iteration_limit;
    f.computed = true;
    const int nmeas = common::blk.nmeas > 0 ? common::blk.nmeas : 0;
    const int npar = common::blk.npar > 0 && common::blk.npar <= common::max_par ? common::blk.npar : 0;
    f.measurements = nmeas;
    f.degrees_of_freedom = nmeas - npar;
    Params p;
    for (int i = 1; i <= common::max_par; ++i)
        p[i] = common::blk.params(i);
    double ssr = 0.0;
    for (int j = 1; j <= nmeas; ++j) {
        evaluate(p, j, f.model[j], f.residual[j]);
        ssr = ssr + f.residual[j] * f.residual[j];
    }
    f.sum_of_squares = finite_or_nan(ssr);
    if (nmeas > 0)
        f.rms = finite_or_nan(std::sqrt(ssr / static_cast<double>(nmeas)));
    if (f.degrees_of_freedom > 0) {
        f.residual_sd = finite_or_nan(std::sqrt(ssr / static_cast<double>(f.degrees_of_freedom)));
        if (npar > 0 && std::isfinite(ssr))
            standard_errors(f, p, nmeas, npar);
    }
    figures = f;
}

const Fit& fit() { return figures; }

void forget() {
    figures = unknown();
    wanted = false;
    tables_done = false;
}

}  // namespace extras::summary
