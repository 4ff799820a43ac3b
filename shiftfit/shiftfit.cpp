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
#include "shiftfit/quiet.h"
#include "shiftfit/statistics.h"

namespace shiftfit {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using Markers = runtime::NoMarkers;

// P1 .. P5 as the model reads them, p(1) .. p(5).
struct Params {
    double v[parameters];
    double& operator()(int i) { return v[i - 1]; }
    const double& operator()(int i) const { return v[i - 1]; }
};

Params params_of(const std::array<double, parameters>& values) {
    Params p;
    for (int i = 0; i < parameters; ++i)
        p.v[i] = values[i];
    return p;
}

// The tables of a call, as the model reads them.
struct Tables {
    std::span<const Element> elements;
    std::span<const Measurement> measurements;
    Memo::Row* rows = nullptr;

    const Measurement& m(int32_t j) const { return measurements[static_cast<std::size_t>(j) - 1]; }
    int32_t element(int32_t j) const { return m(j).element; }
    int32_t multiplier(int32_t j) const { return m(j).multiplier; }
    double v1(int32_t j) const { return m(j).v1; }
    double v2(int32_t j) const { return m(j).v2; }
    double v3(int32_t j) const { return m(j).v3; }
    double observed(int32_t j) const { return m(j).observed; }
    bool has_row(int32_t k) const { return k >= 1 && static_cast<std::size_t>(k) <= elements.size(); }
    double a_of(int32_t k) const { return has_row(k) ? elements[static_cast<std::size_t>(k) - 1].a : 0.0; }
    double c_of(int32_t k) const { return has_row(k) ? elements[static_cast<std::size_t>(k) - 1].c : 0.0; }
    Memo::Row& row(int32_t j) const { return rows[j - 1]; }
};

// The power of the statistics: b^e where the run's power gives it without
// a report, NaN otherwise.
struct QuietPower {
    void check_base(double, double, bool) const {}
    double power(double b, double e) const {
        double r;
        if (runtime::Error why; runtime::try_power(b, e, r, why))
            return r;
        return nan;
    }
};

using FitModel = Model<Markers, FitPower, Tables, Params>;
using QuietModel = Model<Markers, QuietPower, Tables, Params>;

// The storage and the steps of one fit: the iteration's and the
// evaluation's System.
class Fitter {
public:
    Fitter(const Tables& tables, const Options& o, ProgressFn progress, void* context)
        : tables_(tables), o_(o), progress_(progress), context_(context), power_(fault_),
          nmeas_(static_cast<int32_t>(tables.measurements.size())), npar_(o.fitted_count),
          neq_capacity_(nmeas_ + npar_), design_(static_cast<std::size_t>(neq_capacity_) * npar_),
          rhs_(neq_capacity_), solution_(npar_), rows_(nmeas_) {
        tables_.rows = rows_.data();
        if (o.weighted)
            for (const Measurement& m : tables.measurements)
                sigma_unit_ = m.uncertainty < sigma_unit_ || sigma_unit_ == 0.0 ? m.uncertainty : sigma_unit_;
        p_ = params_of(o.values);
        for (int i = 1; i <= parameters; ++i)
            delta_(i) = increment(p_(i));
        memo_.arm();
    }

    // The iteration's needs.
    double& param(int32_t p) { return p_(p); }
    double delta(int32_t p) const { return delta_(p); }
    int32_t fit_param(int32_t j) const { return o_.fitted[j - 1]; }
    int32_t npar() const { return npar_; }
    int32_t nmeas() const { return nmeas_; }
    double& sumsq() { return sumsq_; }
    int32_t& neq() { return neq_; }
    double& rhs(int32_t i) { return rhs_[i - 1]; }
    double& design(int32_t i, int32_t j) { return design_[static_cast<std::size_t>(i - 1) * npar_ + (j - 1)]; }
    double solution(int32_t i) const { return solution_[i - 1]; }
    bool weighted() const { return o_.weighted; }
    // Each uncertainty in units of the smallest: the fit's steps do not
    // depend on the unit of the uncertainties.
    double sigma(int32_t j) const { return in_units_of(tables_.m(j).uncertainty, sigma_unit_); }
    double sigma_unit() const { return sigma_unit_; }
    int32_t max_iterations() const { return o_.max_iterations; }
    static constexpr int32_t max_equations() { return std::numeric_limits<int32_t>::max(); }
    void too_many_equations() {}
    static constexpr bool guarded() { return true; }
    void trial(bool) {}
    // A refused point's evaluation: its fault, its flags and what the memo
    // kept of it are forgotten.
    void forget_fault() {
        fault_ = {};
        platform::fenv::reset();
        memo_.arm();
    }
    double low(int32_t p) const { return o_.bounds[p - 1].low; }
    double high(int32_t p) const { return o_.bounds[p - 1].high; }
    int32_t undetermined(int32_t n) {
        std::vector<double> a(static_cast<std::size_t>(nmeas_) * (n > 0 ? n : 1)), b(nmeas_), x(nmeas_);
        llsq::Workspace ws{};
        const int32_t u = undetermined_unknown(*this, n, a.data(), b.data(), x.data(), ws);
        platform::fenv::reset();
        zero_column_ = u > 0 && zero_column(u);
        return u;
    }

    bool evaluate(int32_t mode) {
        runtime::RoutineRecord rec_{nullptr, 0, "mesfit"};
        const FitModel run{tables_, power_, p_, &memo_, true};
        return shiftfit::evaluate<Markers>(rec_, run, *this, mode);
    }
    void begin(int32_t j) { power_.at(j); }
    bool measured(int32_t j) { return !fault_.found && !flagged(fault_, j); }
    void report(runtime::RoutineRecord&, int32_t, const Terms&, double) {}

    bool solve(int32_t n) {
        const llsq::Info info =
            llsq::solve<Markers>(neq_, n, design_.data(), npar_, rhs_.data(), solution_.data(), work_);
        info_ = info;
        if (info.info != llsq::Info::solved)
            return false;
        return !flagged(fault_, 0);
    }
    void progress(int32_t iter, double ss, double damping, double first) {
        if (progress_)
            progress_({iter, o_.weighted ? in_unit(ss, sigma_unit_) : ss, damping, first}, context_);
    }

    // Whether the undetermined unknown's column was zero at every measurement.
    bool zero_found() const { return zero_column_; }
    bool zero_column(int32_t j) {
        for (int32_t i = 1; i <= nmeas_; ++i)
            if (design(i, j) != 0.0)
                return false;
        return true;
    }
    const Fault& fault() const { return fault_; }
    const llsq::Info& solver_info() const { return info_; }
    std::array<double, parameters> values() const {
        std::array<double, parameters> v;
        for (int i = 0; i < parameters; ++i)
            v[i] = p_.v[i];
        return v;
    }

private:
    Tables tables_;
    const Options& o_;
    ProgressFn progress_;
    void* context_;
    Fault fault_;
    FitPower power_;
    Memo memo_;
    Params p_{}, delta_{};
    int32_t nmeas_, npar_, neq_capacity_;
    int32_t neq_ = 0;
    double sumsq_ = 0.0;
    double sigma_unit_ = 0.0;
    bool zero_column_ = false;
    std::vector<double> design_, rhs_, solution_;
    std::vector<Memo::Row> rows_;
    llsq::Workspace work_{};
    llsq::Info info_{llsq::Info::solved, 0};
};

// What is wrong with the arguments, or null.
const char* invalid(std::span<const Measurement> measurements, const Options& o) {
    if (o.fitted_count < 0 || o.fitted_count > parameters)
        return "the number of fitted parameters is not 0 to 5";
    for (int k = 0; k < o.fitted_count; ++k) {
        if (o.fitted[k] < 1 || o.fitted[k] > parameters)
            return "a fitted parameter's number is not 1 to 5";
        if (k > 0 && o.fitted[k] <= o.fitted[k - 1])
            return "the fitted parameters are not ascending, each once";
    }
    if (o.max_iterations < 1)
        return "the iteration's limit is below 1";
    for (int i = 1; i <= parameters; ++i) {
        const Bound& b = o.bounds[i - 1];
        if (std::isnan(b.low) || std::isnan(b.high) || !(b.low <= b.high) || b.low == b.high)
            return "a bound is NaN, or its low side is not below its high side";
        const bool bounded = std::isfinite(b.low) || std::isfinite(b.high);
        const bool is_fitted = std::find(o.fitted.begin(), o.fitted.begin() + o.fitted_count, i) !=
                               o.fitted.begin() + o.fitted_count;
        if (bounded && !is_fitted)
            return "a bound is given for a parameter that is not fitted";
        if (!(o.values[i - 1] >= b.low && o.values[i - 1] <= b.high))
            return "a start value lies outside its bounds";
    }
    if (measurements.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2))
        return "too many measurements";
    if (o.weighted)
        for (const Measurement& m : measurements)
            if (!(m.uncertainty > 0.0) || !std::isfinite(m.uncertainty))
                return "a weighted fit needs every uncertainty finite and above 0";
    return nullptr;
}

Result invalid_result(const char* why) {
    Result r;
    r.status = Status::invalid_input;
    r.reason = Reason::invalid_input;
    r.message = why;
    return r;
}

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
    default: return Reason::divide_by_zero;
    }
}

// The parameters at the values p, and the counts, without a figure.
void fill_parameters(Result& r, const Tables& t, const Options& o, const Params& p) {
    const int32_t n = static_cast<int32_t>(t.measurements.size());
    const int32_t m = o.fitted_count;
    r.sum_of_squares = r.rms = r.residual_sd = r.chi_square = r.reduced_chi_square = r.t_quantile = nan;
    r.weighted = o.weighted;
    r.measurements = n;
    r.degrees_of_freedom = n - m;
    r.fitted.assign(o.fitted.begin(), o.fitted.begin() + m);
    r.covariance.assign(static_cast<std::size_t>(m) * m, nan);
    r.correlation.assign(static_cast<std::size_t>(m) * m, nan);
    for (int i = 1; i <= parameters; ++i) {
        Parameter& q = r.parameters[i - 1];
        q.name = "P" + std::to_string(i);
        q.number = i;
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
    fill_parameters(r, t, o, p);
    const int32_t n = r.measurements;
    const int32_t m = o.fitted_count;
    constexpr QuietPower quiet;
    runtime::RoutineRecord rec_{nullptr, 0, "mesfit"};
    auto residual_at = [&](const Params& at, int32_t j, Terms* terms) {
        const QuietModel model{t, quiet, at, nullptr, false};
        return model.residual(rec_, j, terms);
    };
    std::vector<double> residual(n), sigma(n, 1.0);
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
        const double delta = increment(o.values[i - 1]);
        Params up = p, down = p;
        up(i) = p(i) + delta;
        down(i) = p(i) - delta;
        const double h = up(i) - down(i);
        for (int32_t j = 1; j <= n; ++j)
            r.jacobian[static_cast<std::size_t>(j - 1) * m + k] =
                (residual_at(up, j, nullptr) - residual_at(down, j, nullptr)) / h;
    }
    statistics::Problem pr;
    pr.n = n;
    pr.m = m;
    pr.weighted = o.weighted;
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
    r.covariance = s.covariance;
    r.correlation = s.correlation;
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

}  // namespace

namespace {
void fill_bounded(Result& r, const Tables& t, const Options& o, const Params& p);
}  // namespace

const char* describe(Status status, Reason reason) {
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

Result analyse(std::span<const Element> elements, std::span<const Measurement> measurements, const Options& options,
               const std::array<double, parameters>& values) {
    if (const char* why = invalid(measurements, options))
        return invalid_result(why);
    const platform::fpu::DefaultEnvironment env;
    Result r;
    r.status = Status::not_fitted;
    r.message = describe(r.status, Reason::none);
    fill_bounded(r, Tables{elements, measurements}, options, params_of(values));
    r.status = Status::not_fitted;
    r.message = describe(r.status, Reason::none);
    return r;
}

namespace {

// A fit the data do not determine: the parameter named, the values the
// start's.
void set_undetermined(Result& r, const Options& o, const Stopped& st, bool zero) {
    const int32_t p = o.fitted[st.undetermined - 1];
    r.status = Status::undetermined;
    r.undetermined = p;
    r.zero_derivative = zero;
    r.message = "P" + std::to_string(p) + " is not determined by the data: " +
                (zero ? "no residual changes with it"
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
        at[k] = p(i) == o.bounds[i - 1].low ? -1 : p(i) == o.bounds[i - 1].high ? 1 : 0;
        if (at[k] == 0)
            free.fitted[free.fitted_count++] = i;
    }
    if (free.fitted_count == o.fitted_count) {
        fill_statistics(r, t, o, p);
        return;
    }
    Result reduced;
    fill_statistics(reduced, t, free, p);
    const auto m = static_cast<std::size_t>(o.fitted_count), mf = static_cast<std::size_t>(free.fitted_count);
    r = reduced;
    r.fitted.assign(o.fitted.begin(), o.fitted.begin() + o.fitted_count);
    r.covariance.assign(m * m, nan);
    r.correlation.assign(m * m, nan);
    r.jacobian.assign(static_cast<std::size_t>(r.measurements) * m, nan);
    std::array<std::size_t, parameters> place{};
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
        q.fitted = true;
        q.at_bound = at[k];
        if (at[k] != 0)
            q.note = at[k] < 0 ? "on its low bound: no symmetric error" : "on its high bound: no symmetric error";
    }
}

// The fit's iteration from o.values, and what it ended with.
Result run_fit(const Tables& tables, const Options& options, ProgressFn progress, void* context) {
    Fitter f(tables, options, progress, context);
    runtime::RoutineRecord rec_{nullptr, 0, "mesfit"};
    const Stopped st = iterate<Markers>(rec_, f);
    Result r;
    r.refused_steps = st.refused;
    if (st.why == Stopped::Why::undetermined) {
        fill_parameters(r, tables, options, params_of(f.values()));
        set_undetermined(r, options, st, f.zero_found());
        r.refused_steps = st.refused;
        return r;
    }
    if (st.why == Stopped::Why::fault) {
        fill_parameters(r, tables, options, params_of(f.values()));
        if (f.fault().found)
            set_fault(r, reason_of(f.fault().error), f.fault().error, f.fault().measurement);
        else {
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
    r.status = st.why == Stopped::Why::damping ? Status::converged : Status::iteration_limit;
    r.message = describe(r.status, Reason::none);
    return r;
}

}  // namespace

Result fit(std::span<const Element> elements, std::span<const Measurement> measurements, const Options& options,
           ProgressFn progress, void* context) {
    if (const char* why = invalid(measurements, options))
        return invalid_result(why);
    if (options.fitted_count == 0)
        return analyse(elements, measurements, options, options.values);
    const platform::fpu::DefaultEnvironment env;
    return run_fit(Tables{elements, measurements}, options, progress, context);
}

}  // namespace shiftfit
