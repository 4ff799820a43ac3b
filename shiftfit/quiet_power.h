// The powers of the model for arithmetic outside a run's error reports.
//
// Contract:
// - QuietPower gives b^e where the run's power gives it without a report,
//   NaN otherwise; it tells nothing and keeps nothing.
// - NotingPower gives the same values and notes the first refusal (EX-01,
//   EX-02, or KO-02 for a power beyond the range of doubles) in the Fault
//   it is handed, for the measurement set with at(j).
// - Both are pure functions of their arguments and of the Fault they are
//   given: any number of threads may use their own at once.
#pragma once

#include <cstdint>
#include <limits>

#include "runtime/mathfn.h"

namespace shiftfit {

struct QuietPower {
    void check_base(double, double, bool) const {}
    double power(double b, double e) const {
        double r;
        if (runtime::Error why; runtime::try_power(b, e, r, why))
            return r;
        return std::numeric_limits<double>::quiet_NaN();
    }
};

// The first fault of an evaluation: the error the program's report would
// give and the measurement where it arose (0: none yet).
struct Fault {
    runtime::Error error = runtime::Error::divide_by_zero;
    std::int32_t measurement = 0;
    bool model_term = false;  // the power of the model term (else of the observed one)
};

class NotingPower {
public:
    explicit NotingPower(Fault& fault) : fault_(fault) {}
    void at(std::int32_t j) { j_ = j; }
    void check_base(double, double, bool model) const { model_ = model; }
    double power(double b, double e) const {
        double r;
        runtime::Error why;
        if (runtime::try_power(b, e, r, why))
            return r;
        if (fault_.measurement == 0)
            fault_ = {why, j_, model_};
        return std::numeric_limits<double>::quiet_NaN();
    }

private:
    Fault& fault_;
    std::int32_t j_ = 0;
    mutable bool model_ = false;
};

}  // namespace shiftfit
