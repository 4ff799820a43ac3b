// The damped least-squares iteration and the evaluation of the residuals
// that feeds it, the one text of each: the program's routines and the
// fit's library run them over their own storage.
//
// Contract:
// - evaluate<Markers>(rec_, model, s, mode) evaluates every measurement at
//   the model's parameters under the caller's record: mode 0 stores the
//   (weighted) residuals as right-hand sides, mode j > 0 their differences
//   to those as the coefficients of unknown j, a negative mode hands each
//   measurement's terms and residual in MHz to s.report(j, terms, residual).
//   It returns s.measured(j)'s verdict: false as soon as one measurement's
//   evaluation failed (the library's faults; the program's end the run).
// - iterate<Markers>(rec_, s) is the damped Gauss-Newton iteration on the
//   fitted unknowns: unknown j is parameter s.fit_param(j). Each iteration
//   evaluates the residuals and their differences at the increments
//   s.delta(p) (alternating in sign), appends npar damping equations with
//   the damping factor on the diagonal, solves, steps, and hands its
//   progress to s.progress(iteration, sum, damping * 100000, first fitted
//   parameter). The damping factor starts at 1e-6 (single precision),
//   shrinks by 0.95 each iteration and doubles when the sum rose; the fit
//   stops when it has grown to 8 times its smallest value or after
//   s.max_iterations() iterations. It returns how it ended.
// - Every real is an IEEE double operation in the order written.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/runtime.h"
#include "shiftfit/model.h"

namespace shiftfit {

// Single-precision constants at their widened double values: every output
// byte hangs on their bits.
constexpr double single_0_1 = 0.10000000149011612;    static_assert(single_0_1 == double(0.1f));
constexpr double single_1e_6 = 9.999999974752427e-07; static_assert(single_1e_6 == double(1.0e-6f));
constexpr double single_0_95 = 0.949999988079071;     static_assert(single_0_95 == double(0.95f));

// The increment of parameter value p for its differences: (|p| + 0.1) 1e-6.
inline double increment(double p) { return (std::fabs(p) + single_0_1) * single_1e_6; }

// The stop rule's factor: the damping factor grown to this many times its
// smallest value ends the fit.
constexpr double stop_factor = 8.0;

// How an iteration ended.
struct Stopped {
    enum class Why { damping, iteration_limit, fault } why;
    int32_t iterations;
};

template <class Markers, class Model, class System>
bool evaluate(runtime::RoutineRecord& rec_, const Model& run, System& s, int32_t mode) {
    STMT; s.sumsq() = 0.0;
    STMT; s.neq() = 0;
    for (int32_t j = 1; j <= s.nmeas(); ++j) {
        s.begin(j);
        STMT; s.neq() = s.neq() + 1;
        STMT; if (s.neq() > s.max_equations()) s.too_many_equations();
        Terms m;
        double residual = run.residual(rec_, j, mode < 0 ? &m : nullptr);
        if (!s.measured(j)) [[unlikely]]
            return false;
        // The fit weighs each residual by its uncertainty; FIT.DAT and
        // the RMS line keep the residual in MHz.
        if (s.weighted() && mode >= 0) {
            STMT; residual = residual / s.sigma(j);
        }
        STMT; s.sumsq() = s.sumsq() + residual * residual;
        if (mode == 0) {
            STMT; s.rhs(s.neq()) = residual;
        } else if (mode > 0) {
            STMT; s.design(s.neq(), mode) = residual - s.rhs(s.neq());
        } else {
            s.report(rec_, j, m, residual);
        }
    }
    return true;
}

template <class Markers, class System>
Stopped iterate(runtime::RoutineRecord& rec_, System& s) {
    STMT; double step = single_1e_6;
    STMT; double step_min = step;
    STMT; int32_t iter = 0;
    STMT; int32_t dir_sign = 1;
    STMT; double ss = 0.0;
    double ss_old;
    for (;;) {
        STMT; ss_old = ss;
        STMT; iter = iter + 1;
        STMT; if (!s.evaluate(0)) return {Stopped::Why::fault, iter};
        STMT; ss = s.sumsq();
        STMT; dir_sign = -dir_sign;
        for (int32_t j = 1; j <= s.npar(); ++j) {
            const int32_t p = s.fit_param(j);
            STMT; s.param(p) = s.param(p) + static_cast<double>(dir_sign) * s.delta(p);
            STMT; if (!s.evaluate(j)) return {Stopped::Why::fault, iter};
            STMT; s.param(p) = s.param(p) - static_cast<double>(dir_sign) * s.delta(p);
        }
        for (int32_t j = 1; j <= s.npar(); ++j) {
            STMT; s.neq() = s.neq() + 1;
            STMT; s.rhs(s.neq()) = 0.0;
            for (int32_t i = 1; i <= s.npar(); ++i) {
                STMT; s.design(s.neq(), i) = 0.0;
            }
            STMT; s.design(s.neq(), j) = step;
        }
        STMT; if (!s.solve()) return {Stopped::Why::fault, iter};
        for (int32_t i = 1; i <= s.npar(); ++i) {
            const int32_t p = s.fit_param(i);
            STMT; s.param(p) = s.param(p) - (s.solution(i) * s.delta(p)) * static_cast<double>(dir_sign);
        }
        // The progress shows the first fitted parameter.
        STMT; s.progress(iter, ss, step * 100000.0, s.param(s.fit_param(1)));
        STMT; if (iter == 1) continue;
        STMT; step = step * single_0_95;
        STMT; if (ss > ss_old) step = step * 2.0;
        STMT; if (step < step_min) step_min = step;
        STMT; if (iter < s.max_iterations() && step_min * stop_factor > step) continue;
        return {step_min * stop_factor > step ? Stopped::Why::iteration_limit : Stopped::Why::damping, iter};
    }
}

}  // namespace shiftfit
