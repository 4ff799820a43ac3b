// The model evaluated quietly: its faults found from the floating-point
// flags and the power's refusals instead of reports, for the fit's library
// and for a program that asks whether the model has a value at a point
// before it evaluates it with its reports.
//
// Contract:
// - Fault is the first fault of an evaluation: the error the program's
//   report would give and the measurement where it arose.
// - flagged(f, j) notes a fault flagged since the flags were last clear, as
//   the program reports it: a division by zero (or an invalid operation)
//   first, then overflow.
// - FitPower is the model's Power: the run-time's power without a report,
//   its refusal (EX-01, EX-02, KO-02) or an earlier flag noted in the Fault.
// - quiet_sum(tables, p, n, weighted, sigma) is the sum of the squared
//   residuals of measurements 1..n at p, each divided by sigma(j) when
//   weighted, by the fit's own evaluation (iteration.h) and so to its bits;
//   NaN where a measurement has no residual or the sum no value. It runs
//   under a default environment of its own, so the caller's traps, flags
//   and rounding are as they were. evaluable() is whether it has a value.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/fpu.h"
#include "runtime/mathfn.h"
#include "runtime/runtime.h"
#include "shiftfit/iteration.h"
#include "shiftfit/model.h"

namespace shiftfit {

// The first fault of a fit: the error the program's report would give and
// the measurement where it arose (0: the solver's, or none yet).
struct Fault {
    runtime::Error error = runtime::Error::divide_by_zero;
    std::int32_t measurement = 0;
    bool found = false;
};

// A fault flagged since the flags were last clear, as the program reports
// it: a division by zero (or an invalid operation) first, then overflow.
inline bool flagged(Fault& f, int32_t j) {
    if (!platform::fpu::fault_flagged())
        return false;
    platform::fpu::Fault which;
    if (!platform::fpu::pending(which))
        return false;
    f = {which == platform::fpu::Fault::overflow ? runtime::Error::overflow : runtime::Error::divide_by_zero, j, true};
    return true;
}

// The power of the fit: the same values, and the first fault noted, for
// the measurement set with at(j). A flag raised before the power came
// first, as the program's report would have it; then the power's refusal
// (EX-01, EX-02, or KO-02 for a result beyond the range of doubles).
class FitPower {
public:
    explicit FitPower(Fault& fault) : fault_(fault) {}
    void at(int32_t j) { j_ = j; }
    void check_base(double, double, bool) const {}
    double power(double b, double e) const {
        if (!fault_.found)
            flagged(fault_, j_);
        double r;
        runtime::Error why;
        if (runtime::try_power(b, e, r, why))
            return r;
        if (!fault_.found)
            fault_ = {why, j_, true};
        return std::numeric_limits<double>::quiet_NaN();
    }

private:
    Fault& fault_;
    int32_t j_ = 0;
};


// What the fit's evaluation (iteration.h's evaluate) needs to sum the
// squared residuals and nothing else: the residuals go nowhere.
template <class Sigma>
class SumSystem {
public:
    SumSystem(int32_t n, bool weighted, const Sigma& sigma, Fault& fault, FitPower& power)
        : n_(n), weighted_(weighted), sigma_(sigma), fault_(fault), power_(power) {}
    double& sumsq() { return sum_; }
    int32_t& neq() { return neq_; }
    int32_t nmeas() const { return n_; }
    static constexpr int32_t max_equations() { return std::numeric_limits<int32_t>::max(); }
    void too_many_equations() {}
    void begin(int32_t j) { power_.at(j); }
    bool measured(int32_t j) { return !fault_.found && !flagged(fault_, j); }
    bool weighted() const { return weighted_; }
    double sigma(int32_t j) const { return sigma_(j); }
    double& rhs(int32_t) { return sink_; }
    double& design(int32_t, int32_t) { return sink_; }
    void report(runtime::RoutineRecord&, int32_t, const Terms&, double) {}

private:
    int32_t n_, neq_ = 0;
    bool weighted_;
    const Sigma& sigma_;
    Fault& fault_;
    FitPower& power_;
    double sum_ = 0.0, sink_ = 0.0;
};

template <class Source, class Params, class Sigma>
double quiet_sum(const Source& tables, const Params& p, int32_t n, bool weighted, const Sigma& sigma) {
    const platform::fpu::DefaultEnvironment env;
    Fault fault;
    FitPower power(fault);
    const Model<runtime::NoMarkers, FitPower, Source, Params> model{tables, power, p, nullptr, false};
    SumSystem<Sigma> s(n, weighted, sigma, fault, power);
    runtime::RoutineRecord rec_{nullptr, 0, "mesfit"};
    if (!evaluate<runtime::NoMarkers>(rec_, model, s, 0) || flagged(fault, n))
        return std::numeric_limits<double>::quiet_NaN();
    return s.sumsq();
}

template <class Source, class Params, class Sigma>
bool evaluable(const Source& tables, const Params& p, int32_t n, bool weighted, const Sigma& sigma) {
    return !std::isnan(quiet_sum(tables, p, n, weighted, sigma));
}

}  // namespace shiftfit
