#include "extras/summary.h"

#include <charconv>
#include <cmath>
#include <string>
#include <cstdint>
#include <limits>

#include "shiftfit/statistics.h"
#include "extras/warnings.h"
#include "platform/fpu.h"

namespace extras::summary {

namespace statistics = shiftfit::statistics;

bool wanted = false;
bool input_refused = false;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

Fit unknown() {
    Fit f;
    f.sum_of_squares = f.rms = f.residual_sd = f.chi_square = f.reduced_chi_square = f.t_quantile = nan;
    for (int i = 0; i <= common::max_par; ++i) {
        f.parameter[i] = 0;
        f.standard_error[i] = f.standard_error_absolute[i] = f.low[i] = f.high[i] = nan;
        for (int k = 0; k <= common::max_par; ++k)
            f.covariance[i][k] = f.correlation[i][k] = nan;
    }
    for (int j = 0; j <= common::max_meas_slot; ++j) {
        f.model[j] = f.residual[j] = f.uncertainty[j] = f.standardized[j] = nan;
        f.outlier[j] = false;
    }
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

// The problem at the fitted parameters p: the residuals, the uncertainties
// and the derivatives with respect to the fitted parameters.
void fill_problem(statistics::Problem& pr, const Params& p, int nmeas, int npar, bool weighted) {
    pr.n = nmeas;
    pr.m = npar;
    pr.weighted = weighted;
    for (int j = 1; j <= nmeas; ++j) {
        pr.residual[j - 1] = residual_at(p, j);
        pr.sigma[j - 1] = weighted ? common::blk.meas_sigma(j) : 1.0;
    }
    for (int k = 1; k <= npar; ++k) {
        const int i = common::blk.fit_param(k);
        pr.value[k - 1] = p(i);
        Params up = p, down = p;
        up(i) = p(i) + common::blk.deltas(i);
        down(i) = p(i) - common::blk.deltas(i);
        const double h = up(i) - down(i);
        for (int j = 1; j <= nmeas; ++j)
            pr.jacobian[j - 1][k - 1] = (residual_at(up, j) - residual_at(down, j)) / h;
    }
}

void take_statistics(Fit& f, const statistics::Result& r, int nmeas, int npar) {
    f.chi_square = r.chi_square;
    f.reduced_chi_square = r.reduced_chi_square;
    f.t_quantile = r.t_quantile;
    for (int k = 1; k <= npar; ++k) {
        const int i = f.parameter[k];
        f.standard_error[i] = r.standard_error[k - 1];
        f.standard_error_absolute[i] = r.standard_error_absolute[k - 1];
        f.low[i] = r.low[k - 1];
        f.high[i] = r.high[k - 1];
        for (int l = 1; l <= npar; ++l) {
            f.covariance[k][l] = r.covariance[k - 1][l - 1];
            f.correlation[k][l] = r.correlation[k - 1][l - 1];
        }
    }
    for (int j = 1; j <= nmeas; ++j) {
        f.standardized[j] = r.standardized[j - 1];
        f.outlier[j] = r.outlier[j - 1];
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
    const int nmeas = common::blk.nmeas > 0 ? (common::blk.nmeas < common::max_meas_slot ? common::blk.nmeas : common::max_meas_slot - 1) : 0;
    const int npar = common::blk.npar > 0 && common::blk.npar <= common::max_par ? common::blk.npar : 0;
    f.measurements = nmeas;
    f.degrees_of_freedom = nmeas - npar;
    f.fitted = npar;
    f.weighted = common::blk.weighted != 0;
    for (int k = 1; k <= npar; ++k)
        f.parameter[k] = common::blk.fit_param(k);
    if (nmeas > 0 && !evaluation) {
        figures = f;
        return;
    }
    const Params p = common::blk.params;
    double ssr = 0.0;
    for (int j = 1; j <= nmeas; ++j) {
        evaluation(p, j, f.model[j], f.residual[j]);
        ssr = ssr + f.residual[j] * f.residual[j];
        if (f.weighted)
            f.uncertainty[j] = common::blk.meas_sigma(j);
    }
    f.sum_of_squares = finite_or_nan(ssr);
    if (nmeas > 0)
        f.rms = finite_or_nan(std::sqrt(ssr / static_cast<double>(nmeas)));
    if (f.degrees_of_freedom > 0)
        f.residual_sd = finite_or_nan(std::sqrt(ssr / static_cast<double>(f.degrees_of_freedom)));
    // Large: kept off the stack.
    static statistics::Problem problem;
    fill_problem(problem, p, nmeas, npar, f.weighted);
    take_statistics(f, statistics::analyse(problem), nmeas, npar);
    figures = f;
}

void tell_outliers() {
    const Fit& f = figures;
    if (!f.computed)
        return;
    for (int j = 1; j <= f.measurements; ++j) {
        if (!f.outlier[j])
            continue;
        char z[32], r[32];
        const auto zw = std::to_chars(z, z + sizeof z, f.standardized[j], std::chars_format::general, 3);
        const auto rw = std::to_chars(r, r + sizeof r, f.residual[j], std::chars_format::general, 4);
        warn::at("MESSHIFT.DAT", j, warn::Code::outlier,
                 "an outlier: the standardised residual is " + std::string(z, zw.ptr) + " (model - observed " +
                     std::string(r, rw.ptr) + " MHz" + (f.weighted ? ", over its uncertainty" : ", over s") +
                     "), beyond 3 in size");
    }
}

const Fit& fit() { return figures; }

void forget() {
    figures = unknown();
    wanted = false;
    input_refused = false;
    tables_done = false;
    evaluation = nullptr;
}

}  // namespace extras::summary
