// What the fit's library keeps to itself and its units share: the
// parameters and tables as the model reads them, the storage and the steps
// of one fit (Fitter), and the figures of a fit's end. Not an interface: its
// callers are shiftfit.cpp and profile.cpp.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "llsq/llsq.h"
#include "platform/fenv.h"
#include "runtime/mathfn.h"
#include "runtime/runtime.h"
#include "shiftfit/iteration.h"
#include "shiftfit/model.h"
#include "shiftfit/quiet.h"
#include "shiftfit/types.h"

namespace shiftfit::detail {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using Markers = runtime::NoMarkers;

// P1 .. P5 as the model reads them, p(1) .. p(5).
struct Params {
    double v[parameters];
    double& operator()(int i) { return v[i - 1]; }
    const double& operator()(int i) const { return v[i - 1]; }
};

inline Params params_of(const std::array<double, parameters>& values) {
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
            sigma_unit_ = smallest_uncertainty(nmeas_, [&](int32_t j) { return tables_.m(j).uncertainty; });
        p_ = params_of(o.values);
        for (int i = 1; i <= parameters; ++i)
            delta_(i) = increment(p_(i));
        memo_.arm();
        // A fault is told by the flags raised since the fit began: those an
        // earlier computation left raised (an inner fit of a profile that
        // stopped at a fault) are none of this fit's.
        platform::fenv::reset();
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
    Undetermined undetermined(int32_t n) {
        std::vector<double> a(static_cast<std::size_t>(nmeas_) * (n > 0 ? n : 1)), b(nmeas_), x(nmeas_);
        llsq::Workspace ws{};
        const Undetermined u = undetermined_unknown(*this, n, a.data(), b.data(), x.data(), ws);
        platform::fenv::reset();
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
    double sigma_unit_ = 1.0;
    std::vector<double> design_, rhs_, solution_;
    std::vector<Memo::Row> rows_;
    llsq::Workspace work_{};
    llsq::Info info_{llsq::Info::solved, 0};
};

// What is wrong with the arguments, or null.
const char* invalid(std::span<const Measurement> measurements, const Options& o);
// The figures of a fit's end at the values p, a parameter on a bound left
// out of the covariance.
void fill_bounded(Result& r, const Tables& t, const Options& o, const Params& p);
// The fit's iteration from o.values, and what it ended with.
Result run_fit(const Tables& tables, const Options& options, ProgressFn progress, void* context);
// The profiles of every fitted parameter of the fit r ended with (profile.cpp).
void profile_fit(const Tables& t, const Options& o, Result& r);

}  // namespace shiftfit::detail
