/*
 * Collects the figures of one run's fit in a single record, which the summary and other output
 * read through fit(). The record starts with its statistics at NaN and is filled in stages:
 * tables_read keeps the start values, the fit_ functions note how the fit ended, and compute has
 * the shiftfit library work out the statistics at the final parameters. profile_fit belongs
 * between the fit's end and compute, because it may replace the parameters and the iteration count
 * that compute takes over. tell_outliers needs compute first, and forget puts the record back to
 * its unknown state.
 */
#include "extras/summary.h"

#include <charconv>
#include <cmath>
#include <string>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "extras/run_warnings.h"
#include "extras/warnings.h"
#include "shiftfit/shiftfit.h"

namespace extras::summary {

bool wanted = false;
bool input_refused = false;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// NaN marks a statistic as not known, so a reader can tell it from a true 0. The loops begin at 0
// because the arrays are indexed from 1 and slot 0 is merely kept defined.
Fit unknown() {
    Fit f;
    f.sum_of_squares = f.rms = f.residual_sd = f.chi_square = f.reduced_chi_square = f.t_quantile = nan;
    f.interval_quantile = f.chi_square_probability = nan;
    for (int i = 0; i <= common::max_par; ++i) {
        f.parameter[i] = 0;
        f.at_bound[i] = 0;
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
// Indexed by parameter number from 1. The fit overwrites the parameters in the shared block, so
// this copy is what a second fit from the same start relies on.
double starts[common::max_par + 1];

// The shared block's tables as the fit's library takes them: every element
// row the block has (a measurement of an element without one reads zeros,
// there as here) and the measurements read.
void take_tables(std::vector<shiftfit::Element>& elements, std::vector<shiftfit::Measurement>& measurements,
                 int nmeas) {
    using common::blk;
    // Every row is pushed, in order and without gaps, so that element k stands at index k - 1;
    // leaving out an empty row would shift the ones after it.
    for (int k = 1; k <= common::max_elem_row; ++k)
        elements.push_back({blk.elem_a(k), blk.elem_b(k), blk.elem_c(k)});
    for (int j = 1; j <= nmeas; ++j)
        measurements.push_back({blk.meas_elem(j), blk.meas_n(j), blk.meas_v1(j), blk.meas_v2(j), blk.meas_v3(j),
                                blk.meas_shift(j), blk.weighted != 0 ? blk.meas_sigma(j) : 0.0});
}

void take_statistics(Fit& f, const shiftfit::Result& r, int nmeas, int npar) {
    f.sum_of_squares = r.sum_of_squares;
    f.rms = r.rms;
    f.residual_sd = r.residual_sd;
    f.chi_square = r.chi_square;
    f.reduced_chi_square = r.reduced_chi_square;
    f.t_quantile = r.t_quantile;
    f.degrees_of_freedom = r.degrees_of_freedom;
    f.absolute = r.absolute_sigma;
    f.interval_quantile = r.interval_quantile;
    f.chi_square_probability = r.chi_square_probability;
    // These arrays are indexed by the parameter's own number, and parameters held fixed keep their
    // NaN.
    for (int i = 1; i <= shiftfit::parameters; ++i) {
        const shiftfit::Parameter& q = r.parameters[i - 1];
        if (!q.fitted)
            continue;
        f.at_bound[i] = q.at_bound;
        f.standard_error[i] = q.standard_error;
        f.standard_error_absolute[i] = q.standard_error_absolute;
        f.low[i] = q.low_95;
        f.high[i] = q.high_95;
    }
    // The matrices are indexed by position in the list of fitted parameters, not by parameter
    // number. The library gives them row by row from 0: with npar 2, row 2, column 1 is entry (2 -
    // 1) * 2 + 0 = 2. If parameters 2 and 5 are fitted, that is the covariance of 5 with 2.
    for (int k = 1; k <= npar; ++k)
        for (int l = 1; l <= npar; ++l) {
            f.covariance[k][l] = r.covariance[(k - 1) * npar + (l - 1)];
            f.correlation[k][l] = r.correlation[(k - 1) * npar + (l - 1)];
        }
    for (int j = 1; j <= nmeas; ++j) {
        const shiftfit::MeasurementResult& m = r.per_measurement[j - 1];
        f.model[j] = m.model;
        f.residual[j] = m.residual;
        f.standardized[j] = m.standardized;
        f.outlier[j] = m.outlier;
    }
}

}  // namespace

// Must run before the fit changes the parameters, or the final values would be kept as the start.
void tables_read() {
    tables_done = true;
    for (int i = 1; i <= common::max_par; ++i)
        starts[i] = common::blk.params(i);
}

// Before tables_read the start values are plain zeros, not NaN, so this flag tells whether
// start_value means anything.
bool tables_were_read() { return tables_done; }

double start_value(int i) { return i >= 1 && i <= common::max_par ? starts[i] : nan; }

void fit_stopped(int iterations, bool iteration_limit) {
    figures.fit_ended = true;
    figures.iterations = iterations;
    figures.iteration_limit = iteration_limit;
}

void fit_undetermined(int parameter) {
    figures.fit_ended = true;
    figures.iterations = 0;
    figures.undetermined = parameter;
}

void fit_refused(int steps) { figures.refused_steps = steps; }

namespace {

// The fit's options as the command line shaped them, from the start values.
shiftfit::Options options_of_run(int npar, bool weighted) {
    shiftfit::Options o;
    o.fitted_count = npar;
    for (int k = 1; k <= npar; ++k)
        o.fitted[k - 1] = common::blk.fit_param(k);
    o.weighted = weighted;
    for (int i = 1; i <= shiftfit::parameters; ++i) {
        // All parameters are passed, not just the fitted ones, since the model needs the fixed
        // ones too. Bounds lie in the same order, from index 0.
        o.values[i - 1] = starts[i];
        o.bounds[i - 1] = {common::fit_choice.bounds[i - 1].low, common::fit_choice.bounds[i - 1].high};
    }
    // Uncertainties can be taken as absolute only if there are some, so an unweighted run switches
    // the choice off.
    o.absolute_sigma = common::fit_choice.absolute_sigma && weighted;
    return o;
}

// Keeps the count within the arrays of Fit: a negative count becomes 0, and one that reaches
// max_meas_slot becomes max_meas_slot - 1.
int measurements_read() {
    const int n = common::blk.nmeas;
    return n > 0 ? (n < common::max_meas_slot ? n : common::max_meas_slot - 1) : 0;
}

// A count out of range is treated as no fitted parameters rather than cut to the limit.
int fitted_count() {
    const int npar = common::blk.npar;
    return npar > 0 && npar <= shiftfit::parameters ? npar : 0;
}

std::optional<shiftfit::Result> profiles;

}  // namespace

// Repeats the whole fit in the library from the start values, with profiles switched on. If it
// neither converges nor reaches its iteration limit, nothing is kept and the run's own result
// stands.
void profile_fit() {
    if (!common::fit_choice.profile || fitted_count() == 0)
        return;
    std::vector<shiftfit::Element> elements;
    std::vector<shiftfit::Measurement> measurements;
    const int nmeas = measurements_read();
    take_tables(elements, measurements, nmeas);
    shiftfit::Options o = options_of_run(fitted_count(), common::blk.weighted != 0);
    o.profile = true;
    shiftfit::Result r = shiftfit::fit(elements, measurements, o);
    if (!(r.status == shiftfit::Status::converged || r.status == shiftfit::Status::iteration_limit))
        return;
    profiles = std::move(r);
    if (profiles->minima_retaken == 0)
        return;
    // A profile met a lower sum, so the parameters of the retaken fit replace those in the shared
    // block. Output and compute then describe the same minimum as the profiles.
    for (int i = 1; i <= shiftfit::parameters; ++i)
        common::blk.params(i) = profiles->parameters[i - 1].value;
    figures.iterations = profiles->iterations;
    figures.iteration_limit = profiles->status == shiftfit::Status::iteration_limit;
    warn::lower_minimum(profiles->minima_retaken);
}

// The pointer refers to the stored result and is no longer valid after forget; null means that no
// profiles were kept.
const shiftfit::Result* profiled() { return profiles ? &*profiles : nullptr; }

void compute() {
    // Built afresh, so nothing from an earlier call survives except how the fit ended, which is
    // copied over by hand. A new field of that kind must be added to these lines or it is lost.
    Fit f = unknown();
    f.fit_ended = figures.fit_ended;
    f.iterations = figures.iterations;
    f.iteration_limit = figures.iteration_limit;
    f.undetermined = figures.undetermined;
    f.refused_steps = figures.refused_steps;
    f.computed = true;
    const int nmeas = measurements_read();
    const int npar = fitted_count();
    f.measurements = nmeas;
    f.degrees_of_freedom = nmeas - npar;
    f.fitted = npar;
    f.weighted = common::blk.weighted != 0;
    const shiftfit::Options o = options_of_run(npar, f.weighted);
    for (int k = 1; k <= npar; ++k)
        f.parameter[k] = o.fitted[k - 1];
    std::array<double, shiftfit::parameters> values;
    for (int i = 1; i <= shiftfit::parameters; ++i)
        values[i - 1] = common::blk.params(i);
    for (int j = 1; j <= nmeas; ++j)
        if (f.weighted)
            f.uncertainty[j] = common::blk.meas_sigma(j);
    std::vector<shiftfit::Element> elements;
    std::vector<shiftfit::Measurement> measurements;
    take_tables(elements, measurements, nmeas);
    const shiftfit::Result r = shiftfit::analyse(elements, measurements, o, values);
    // analyse evaluates at given values without fitting, so not_fitted is its expected status
    // here. With another status the statistics stay NaN although computed is true.
    if (r.status == shiftfit::Status::not_fitted)
        take_statistics(f, r, nmeas, npar);
    figures = f;
}

void tell_outliers() {
    const Fit& f = figures;
    if (!f.computed)
        return;
    for (int j = 1; j <= f.measurements; ++j) {
        if (!f.outlier[j])
            continue;
        // to_chars ignores the locale and writes no terminating null, hence the end pointers
        // below. With 3 significant digits 3.14159 becomes 3.14, and 3.004 becomes 3.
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
    profiles.reset();
    wanted = false;
    input_refused = false;
    tables_done = false;
}

}  // namespace extras::summary
