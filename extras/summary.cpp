#include "extras/summary.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/fpu.h"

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

using Params = common::Table<double, common::max_par>;

Evaluation evaluation = nullptr;

double residual_at(const Params& p, int j) {
    double model, residual;
    evaluation(p, j, model, residual);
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
        Params up = p, down = p;
        up(k) = p(k) + common::blk.deltas(k);
        down(k) = p(k) - common::blk.deltas(k);
        const double h = up(k) - down(k);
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

void tables_read(Evaluation evaluate) {
    tables_done = true;
    evaluation = evaluate;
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
    if (nmeas > 0 && !evaluation) {
        figures = f;
        return;
    }
    const Params p = common::blk.params;
    double ssr = 0.0;
    for (int j = 1; j <= nmeas; ++j) {
        evaluation(p, j, f.model[j], f.residual[j]);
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
    evaluation = nullptr;
}

}  // namespace extras::summary
