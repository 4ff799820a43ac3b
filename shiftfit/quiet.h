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
// - evaluable(tables, p, n, sigma) is whether every measurement 1..n has a
//   residual at p, weighted by sigma(j) when given, and their sum of
//   squares a value: under a default environment of its own, so the
//   caller's traps, flags and rounding are as they were.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/fpu.h"
#include "runtime/mathfn.h"
#include "runtime/runtime.h"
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


template <class Source, class Params, class Sigma>
bool evaluable(const Source& tables, const Params& p, int32_t n, const Sigma& sigma) {
    const platform::fpu::DefaultEnvironment env;
    Fault fault;
    FitPower power(fault);
    const Model<runtime::NoMarkers, FitPower, Source, Params> model{tables, power, p, nullptr, false};
    runtime::RoutineRecord rec_{nullptr, 0, "mesfit"};
    double sum = 0.0;
    for (int32_t j = 1; j <= n; ++j) {
        power.at(j);
        double r = model.residual(rec_, j, nullptr);
        if (fault.found || flagged(fault, j))
            return false;
        r = sigma(j) > 0.0 ? r / sigma(j) : r;
        sum = sum + r * r;
    }
    return !flagged(fault, n);
}

}  // namespace shiftfit
