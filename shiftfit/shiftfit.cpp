// The fit as a library: the program's model, iteration and solver without
// markers, over storage of the call's own, with faults found from the
// floating-point flags and the power's refusals.
#include "shiftfit/shiftfit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "llsq/llsq.h"
#include "platform/fpu.h"
#include "runtime/mathfn.h"
#include "runtime/runtime.h"
#include "shiftfit/iteration.h"
#include "shiftfit/model.h"
#include "shiftfit/fitter.h"
#include "shiftfit/quiet.h"
#include "shiftfit/statistics.h"

namespace shiftfit {

namespace detail {

// What is wrong with the arguments, or null.
const char* invalid(std::span<const Measurement> measurements, const Options& o) {
    // The count is checked before anything indexes with it: the loops below read o.fitted[k] for k
    // below it, and the search for a fitted parameter runs to begin() + fitted_count.
    if (o.fitted_count < 0 || o.fitted_count > parameters)
        return "the number of fitted parameters is not 0 to 5";
    for (int k = 0; k < o.fitted_count; ++k) {
        if (o.fitted[k] < 1 || o.fitted[k] > parameters)
            return "a fitted parameter's number is not 1 to 5";
        // Strictly ascending order also rules out repeats: 1, 3, 3 fails at k = 2. A repeated
        // number would give the Jacobian two equal columns, which no fit can tell apart.
        if (k > 0 && o.fitted[k] <= o.fitted[k - 1])
            return "the fitted parameters are not ascending, each once";
    }
    if (o.max_iterations < 1)
        return "the iteration's limit is below 1";
    for (int i = 1; i <= parameters; ++i) {
        const Bound& b = o.bounds[i - 1];
        // Equal sides are refused as well, since a parameter with no room to move is one to leave
        // out of the fitted list.
        if (std::isnan(b.low) || std::isnan(b.high) || !(b.low <= b.high) || b.low == b.high)
            return "a bound is NaN, or its low side is not below its high side";
        // One finite side is enough to count as bounded, so a parameter that is not fitted passes
        // only with both sides infinite.
        const bool bounded = std::isfinite(b.low) || std::isfinite(b.high);
        const bool is_fitted = std::find(o.fitted.begin(), o.fitted.begin() + o.fitted_count, i) !=
                               o.fitted.begin() + o.fitted_count;
        if (bounded && !is_fitted)
            return "a bound is given for a parameter that is not fitted";
        // The test is written as a negation so that a NaN start value, for which both comparisons
        // are false, is refused too. A start exactly on a bound is accepted.
        if (!(o.values[i - 1] >= b.low && o.values[i - 1] <= b.high))
            return "a start value lies outside its bounds";
    }
    // The counts are held as int32_t from here on, and this limit keeps the casts of
    // measurements.size() in range.
    if (measurements.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2))
        return "too many measurements";
    if (o.absolute_sigma && !o.weighted)
        return "uncertainties taken as exact need a weighted fit";
    // Uncertainties are looked at only for a weighted fit, where residuals are divided by them; an
    // unweighted call may leave them at any value. The negated comparison catches NaN.
    if (o.weighted)
        for (const Measurement& m : measurements)
            if (!(m.uncertainty > 0.0) || !std::isfinite(m.uncertainty))
                return "a weighted fit needs every uncertainty finite and above 0";
    return nullptr;
}

// Everything but the status, reason and message keeps its default, because no parameter or figure
// is computed from refused input.
Result invalid_result(const char* why) {
    Result r;
    r.status = Status::invalid_input;
    r.reason = Reason::invalid_input;
    r.message = why;
    return r;
}

// Only the status fields are written, so a caller that wants the parameter values in the result
// calls fill_parameters as well. Measurement 0 means that no measurement is to blame, and the
// message then has no suffix; measurement 12 adds " (measurement 12)".
void set_fault(Result& r, Reason reason, runtime::Error error, int32_t measurement) {
    r.status = Status::fault;
    r.reason = reason;
    r.code = runtime::error_code(error);
    r.measurement = measurement;
    r.message = std::string(r.code) + " " + runtime::error_message(error);
    if (measurement > 0)
        r.message += " (measurement " + std::to_string(measurement) + ")";
}

Reason reason_of(runtime::Error e) {
    switch (e) {
    case runtime::Error::zero_power: return Reason::zero_power;
    case runtime::Error::negative_power: return Reason::negative_power;
    case runtime::Error::overflow: return Reason::overflow;
    // Invalid operations arrive here as divide_by_zero already, because flagged() reports them
    // under that error.
    default: return Reason::divide_by_zero;
    }
}

// The parameters at the values p, and the counts, without a figure.
void fill_parameters(Result& r, const Tables& t, const Options& o, const Params& p) {
    const int32_t n = static_cast<int32_t>(t.measurements.size());
    const int32_t m = o.fitted_count;
    // The figures start as NaN so that a result which gets no further, as after a fault, shows
    // none that could be taken for a computed one.
    r.sum_of_squares = r.rms = r.residual_sd = r.chi_square = r.reduced_chi_square = r.t_quantile = nan;
    r.chi_square_probability = r.interval_quantile = nan;
    r.absolute_sigma = o.weighted && o.absolute_sigma;
    r.weighted = o.weighted;
    r.measurements = n;
    // This can be zero or negative: 4 measurements and 5 fitted parameters give -1. It is not
    // refused here; profile_fit returns at once when it is below 1.
    r.degrees_of_freedom = n - m;
    r.fitted.assign(o.fitted.begin(), o.fitted.begin() + m);
    r.covariance.assign(static_cast<std::size_t>(m) * m, nan);
    r.correlation.assign(static_cast<std::size_t>(m) * m, nan);
    for (int i = 1; i <= parameters; ++i) {
        Parameter& q = r.parameters[i - 1];
        q.name = "P" + std::to_string(i);
        q.number = i;
        // The start comes from the options and the value from p, so the two differ after a fit, or
        // when analyse() is handed other values.
        q.start = o.values[i - 1];
        q.value = p(i);
        q.fitted = false;
        q.standard_error = q.standard_error_absolute = q.low_95 = q.high_95 = nan;
    }
    for (int32_t k = 0; k < m; ++k)
        r.parameters[o.fitted[k] - 1].fitted = true;
}

// The figures at the values p: everything but the status.
void fill_statistics(Result& r, const Tables& t, const Options& o, const Params& p) {
    // This must come first: it sets r.measurements, which is read next, and gives the fields their
    // NaN before the computed figures replace them.
    fill_parameters(r, t, o, p);
    const int32_t n = r.measurements;
    const int32_t m = o.fitted_count;
    constexpr QuietPower quiet;
    runtime::RoutineRecord rec_{nullptr, 0, "mesfit"};
    auto residual_at = [&](const Params& at, int32_t j, Terms* terms) {
        // Each call builds a model without a memo, so the shifted parameters below can never be
        // given an observed term kept for other values of P3, P4 or P5.
        const QuietModel model{t, quiet, at, nullptr, false};
        return model.residual(rec_, j, terms);
    };
    std::vector<double> residual(n), sigma(n, 1.0);
    // The sigmas stay 1 in an unweighted fit.
    r.per_measurement.resize(n);
    for (int32_t j = 1; j <= n; ++j) {
        Terms terms;
        residual[j - 1] = residual_at(p, j, &terms);
        r.per_measurement[j - 1].model = QuietModel::model_shift(terms);
        r.per_measurement[j - 1].residual = residual[j - 1];
        if (o.weighted)
            sigma[j - 1] = t.m(j).uncertainty;
    }
    // Central differences with the fit's own increments.
    r.jacobian.assign(static_cast<std::size_t>(n) * m, 0.0);
    std::vector<double> value(m);
    for (int32_t k = 0; k < m; ++k) {
        const int i = o.fitted[k];
        value[k] = p(i);
        // The increment is derived from the start value, not from p(i), so it does not change with
        // where the fit ended.
        const double delta = increment(o.values[i - 1]);
        Params up = p, down = p;
        up(i) = p(i) + delta;
        down(i) = p(i) - delta;
        // The divisor is the distance between the two points after rounding, not 2 * delta. With
        // p(i) = 2^53 and delta = 1, up rounds back to 2^53 and down is 2^53 - 1, so h is 1;
        // dividing by 2 would halve the slope.
        const double h = up(i) - down(i);
        // The Jacobian is stored by rows, one row of m derivatives for each measurement: with m =
        // 2, measurement 3 and k = 1 the index is 2 * 2 + 1 = 5.
        for (int32_t j = 1; j <= n; ++j)
            r.jacobian[static_cast<std::size_t>(j - 1) * m + k] =
                (residual_at(up, j, nullptr) - residual_at(down, j, nullptr)) / h;
    }
    // The problem holds bare pointers into the local vectors and r.jacobian, so none of them may
    // be resized or destroyed before analyse returns.
    statistics::Problem pr;
    pr.n = n;
    pr.m = m;
    pr.weighted = o.weighted;
    pr.absolute = o.absolute_sigma;
    pr.residual = residual.data();
    pr.sigma = sigma.data();
    pr.jacobian = r.jacobian.data();
    pr.value = value.data();
    const statistics::Result s = statistics::analyse(pr);
    r.sum_of_squares = s.sum_of_squares;
    r.rms = s.rms;
    r.residual_sd = s.residual_sd;
    r.chi_square = s.chi_square;
    r.reduced_chi_square = s.reduced_chi_square;
    r.t_quantile = s.t_quantile;
    r.interval_quantile = s.interval_quantile;
    r.chi_square_probability = s.chi_square_probability;
    r.covariance = s.covariance;
    r.correlation = s.correlation;
    // The statistics count the fitted parameters by position k, while r.parameters is indexed by
    // parameter number; o.fitted translates. Parameters that are not fitted keep their NaN errors.
    for (int32_t k = 0; k < m; ++k) {
        Parameter& q = r.parameters[o.fitted[k] - 1];
        q.standard_error = s.standard_error[k];
        q.standard_error_absolute = s.standard_error_absolute[k];
        q.low_95 = s.low[k];
        q.high_95 = s.high[k];
    }
    for (int32_t j = 0; j < n; ++j) {
        r.per_measurement[j].standardized = s.standardized[j];
        r.per_measurement[j].outlier = s.outlier[j];
    }
}

}  // namespace detail

using namespace detail;

const char* describe(Status status, Reason reason) {
    // The status alone decides the text except for a fault, which leaves the switch so that the
    // reason can choose it.
    switch (status) {
    case Status::converged: return "the fit converged: the damping factor grew to 8 times its smallest value";
    case Status::iteration_limit: return "the fit did not converge: it reached its iteration limit";
    case Status::not_fitted: return "no parameter fitted: the figures at the values given";
    case Status::undetermined: return "the data do not determine a fitted parameter";
    case Status::invalid_input: return "invalid input";
    case Status::fault: break;
    }
    switch (reason) {
    case Reason::rank_deficient: return "the least-squares system is rank-deficient";
    default: return "the arithmetic failed";
    }
}

// Only the sign is tested, so this is to be called for a parameter that is on a bound, with -1 or
// 1; 0 would read as the high one.
const char* on_bound(std::int32_t at_bound) { return at_bound < 0 ? "on its low bound" : "on its high bound"; }

const char* end_status_name(EndStatus status) {
    switch (status) {
    case EndStatus::found: return "found";
    case EndStatus::bound: return "bound";
    case EndStatus::not_found: return "not-found";
    case EndStatus::lower_minimum: return "lower-minimum";
    }
    return "not-found";
}

Result analyse(std::span<const Element> elements, std::span<const Measurement> measurements, const Options& options,
               const std::array<double, parameters>& values) {
    // The checks apply to the options, including options.values; the separate values are taken as
    // given.
    if (const char* why = invalid(measurements, options))
        return invalid_result(why);
    // The environment is in place before the first evaluation and lasts until the return, so the
    // caller's traps, flags and rounding are not touched by the arithmetic.
    const platform::fpu::DefaultEnvironment env;
    Result r;
    fill_bounded(r, Tables{elements, measurements}, options, params_of(values));
    // The status is set after fill_bounded, which may replace the whole result. Fitted parameters
    // in the options still get errors here, as for a fit standing at these values.
    r.status = Status::not_fitted;
    r.message = describe(r.status, Reason::none);
    return r;
}

namespace detail {

// A fit the data do not determine: the parameter named, the values the
// start's.
void set_undetermined(Result& r, const Options& o, const Stopped& st) {
    // The stop gives a 1-based position among the fitted parameters, not a parameter number: with
    // P1, P3 and P4 fitted, position 2 names P3.
    const int32_t p = o.fitted[st.undetermined - 1];
    r.status = Status::undetermined;
    r.undetermined = p;
    r.zero_derivative = st.zero_column;
    r.message = "P" + std::to_string(p) + " is not determined by the data: " +
                (st.zero_column ? "no residual changes with it"
                      : "its effect on the residuals is that of the other fitted parameters");
}

// The figures of a fit whose parameters may have ended on a bound: those
// are reported as on it and left out of the covariance, whose rows and
// columns of theirs are NaN.
void fill_bounded(Result& r, const Tables& t, const Options& o, const Params& p) {
    Options free = o;
    free.fitted_count = 0;
    std::array<int32_t, parameters> at{};
    for (int32_t k = 0; k < o.fitted_count; ++k) {
        const int32_t i = o.fitted[k];
        // The comparison is exact, so a value one rounding step inside its bound still counts as
        // free. An infinite bound matches no finite value.
        at[k] = p(i) == o.bounds[i - 1].low ? -1 : p(i) == o.bounds[i - 1].high ? 1 : 0;
        if (at[k] == 0)
            free.fitted[free.fitted_count++] = i;
    }
    if (free.fitted_count == o.fitted_count) {
        fill_statistics(r, t, o, p);
        return;
    }
    // The statistics are taken as if only the free parameters had been fitted, and the degrees of
    // freedom follow: 20 measurements with 3 fitted, one of them on a bound, give 18, not 17.
    Result reduced;
    fill_statistics(reduced, t, free, p);
    const auto m = static_cast<std::size_t>(o.fitted_count), mf = static_cast<std::size_t>(free.fitted_count);
    // Anything the caller had set in r is lost here, so status, message and iteration counts have
    // to be written after this function. The matrices are then laid out again at full size.
    r = reduced;
    r.fitted.assign(o.fitted.begin(), o.fitted.begin() + o.fitted_count);
    r.covariance.assign(m * m, nan);
    r.correlation.assign(m * m, nan);
    r.jacobian.assign(static_cast<std::size_t>(r.measurements) * m, nan);
    std::array<std::size_t, parameters> place{};
    // place[f] is the position among all fitted parameters of the f-th free one. With P1, P3 and
    // P4 fitted and P3 on a bound, place is 0, 2, so the reduced covariance entry at 0 * 2 + 1
    // goes to 0 * 3 + 2.
    for (std::size_t k = 0, f = 0; k < m; ++k)
        if (at[k] == 0)
            place[f++] = k;
    for (std::size_t a = 0; a < mf; ++a) {
        for (std::size_t b = 0; b < mf; ++b) {
            r.covariance[place[a] * m + place[b]] = reduced.covariance[a * mf + b];
            r.correlation[place[a] * m + place[b]] = reduced.correlation[a * mf + b];
        }
        for (std::size_t j = 0; j < static_cast<std::size_t>(r.measurements); ++j)
            r.jacobian[j * m + place[a]] = reduced.jacobian[j * mf + a];
    }
    for (std::size_t k = 0; k < m; ++k) {
        Parameter& q = r.parameters[o.fitted[k] - 1];
        // The reduced result marked a parameter on its bound as not fitted, so the mark is
        // restored; its standard errors and interval stay NaN.
        q.fitted = true;
        q.at_bound = at[k];
        if (at[k] != 0)
            q.note = std::string(on_bound(at[k])) + ": no symmetric error";
    }
}

// The fit's iteration from o.values, and what it ended with.
Result run_fit(const Tables& tables, const Options& options, ProgressFn progress, void* context) {
    // No floating-point environment is opened in this function; fit() holds one around it, and
    // around the fits that profile_fit takes again through it.
    Fitter f(tables, options, progress, context);
    runtime::RoutineRecord rec_{nullptr, 0, "mesfit"};
    const Stopped st = iterate<Markers>(rec_, f);
    Result r;
    if (st.why == Stopped::Why::undetermined) {
        // The figures at the start, as the program gives them after a fit
        // that made no step.
        fill_bounded(r, tables, options, params_of(f.values()));
        set_undetermined(r, options, st);
        r.fit_ended = true;
        r.iterations = 0;
        r.refused_steps = st.refused;
        return r;
    }
    if (st.why == Stopped::Why::fault) {
        // After a fault only the values and counts are filled in: computing statistics would
        // evaluate the model again where its arithmetic may just have failed.
        fill_parameters(r, tables, options, params_of(f.values()));
        if (f.fault().found)
            set_fault(r, reason_of(f.fault().error), f.fault().error, f.fault().measurement);
        else {
            // No arithmetic fault was noted, so the stop is the solver's. The division-by-zero
            // error supplies the code; the message it makes is replaced at once by one that gives
            // the rank found.
            set_fault(r, Reason::rank_deficient, runtime::Error::divide_by_zero, 0);
            r.message = std::string(describe(Status::fault, Reason::rank_deficient)) + " (rank " +
                        std::to_string(f.solver_info().rank) + " of " + std::to_string(options.fitted_count) + ")";
        }
        r.iterations = st.iterations;
        r.refused_steps = st.refused;
        return r;
    }
    fill_bounded(r, tables, options, params_of(f.values()));
    r.fit_ended = true;
    r.iterations = st.iterations;
    r.refused_steps = st.refused;
    // The undetermined and faulted fits have returned above, so a stop for a reason other than
    // damping is taken as the iteration limit.
    r.status = st.why == Stopped::Why::damping ? Status::converged : Status::iteration_limit;
    r.message = describe(r.status, Reason::none);
    return r;
}

}  // namespace detail

Result fit(std::span<const Element> elements, std::span<const Measurement> measurements, const Options& options,
           ProgressFn progress, void* context) {
    if (const char* why = invalid(measurements, options))
        return invalid_result(why);
    // With nothing to fit, the figures are those at the start values, and neither the progress
    // function nor the profile option is used.
    if (options.fitted_count == 0)
        return analyse(elements, measurements, options, options.values);
    const platform::fpu::DefaultEnvironment env;
    const Tables tables{elements, measurements};
    Result r = run_fit(tables, options, progress, context);
    // The profiles come last because they start from the fit's minimum. If a scan meets a lower
    // one, profile_fit fits again from there and may replace r as a whole.
    if (options.profile)
        profile_fit(tables, options, r);
    return r;
}

}  // namespace shiftfit
