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
//   the damping factor on the diagonal, solves (s.solve(n), n unknowns),
//   steps, and hands its progress to s.progress(iteration, sum, damping *
//   100000, first fitted parameter). The damping factor starts at 1e-6
//   (single precision), shrinks by 0.95 each iteration and doubles when the
//   sum rose; the fit stops when it has grown to 8 times its smallest value
//   or after s.max_iterations() iterations. It returns how it ended.
// - A guarded System (s.guarded()) adds three things, none of which changes
//   a step that needs none of them:
//   - a point after the first iteration's whose evaluation fails (the
//     model has no value there) is refused: it is brought halfway back to
//     the point the last iteration began from, again until it can be
//     evaluated (at the 60th time all the way), and the iteration counts
//     as one whose sum rose. s.trial(true) tells the System that a failing
//     evaluation may be refused; s.forget_fault() that one was;
//   - bounds s.low(p) <= p <= s.high(p) (infinite when none): a step is
//     cut where it first meets a bound, and a parameter on a bound whose
//     descent points outwards is held there, its column out of the system;
//   - at the first iteration, a fitted parameter that the data do not
//     determine (s.undetermined(n), an Undetermined: undetermined_unknown)
//     stops the fit before any step.
// - Every real is an IEEE double operation in the order written.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "llsq/llsq.h"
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

// An uncertainty in units of the smallest one, `unit`, rounded to 32
// significant bits: scaling every uncertainty by one factor rounds them
// differently in their last bits, and the weights would carry that into the
// stop rule's comparisons of sums. To 32 bits (9 digits, more than a table
// gives) the weights of any such scale are the same doubles, so are the
// fit's steps and its iterations; equal uncertainties weigh 1 exactly, as
// an unweighted fit does.
inline double in_units_of(double sigma, double unit) {
    const double u = sigma / unit;
    if (!(u < 1e300))
        return u;
    const double c = u * 2097153.0;  // 2^21 + 1: Veltkamp's split at bit 32
    return c - (c - u);
}

// A weighted sum taken in units of the smallest uncertainty, `unit`, as the
// chi-square it is: ss / unit^2, the largest double where that is beyond
// the doubles' range (or unit is 0), so that the conversion never faults.
inline double in_unit(double ss, double unit) {
    constexpr double largest = std::numeric_limits<double>::max();
    if (!(unit > 0.0) || (unit < 1.0 && ss > largest * unit))
        return largest;
    const double q = ss / unit;
    if (unit < 1.0 && q > largest * unit)
        return largest;
    return q / unit;
}

// The stop rule's factor: the damping factor grown to this many times its
// smallest value ends the fit.
constexpr double stop_factor = 8.0;

// How an iteration ended.
struct Stopped {
    enum class Why { damping, iteration_limit, fault, undetermined } why;
    int32_t iterations;
    int32_t refused = 0;       // trial points where the model could not be evaluated
    int32_t undetermined = 0;  // Why::undetermined: the fitted parameter's place (1-based) in the fit
    bool zero_column = false;  // Why::undetermined: no residual changes with it
};

// A fitted parameter that the data do not determine: its place among the
// free unknowns (0: none), and whether its column is zero.
struct Undetermined {
    int32_t unknown = 0;
    bool zero_column = false;
};

// The smallest of the uncertainties sigma(1) .. sigma(n), 1 where there is
// none above 0: the unit of a weighted fit's weights.
template <class Sigma>
double smallest_uncertainty(int32_t n, const Sigma& sigma) {
    double unit = 0.0;
    for (int32_t j = 1; j <= n; ++j)
        if (unit == 0.0 || sigma(j) < unit)
            unit = sigma(j);
    return unit > 0.0 ? unit : 1.0;
}

// The half of a guarded fit that the plain fit does without: the point the
// iteration began from, the trial steps refused, the fitted parameters held
// on a bound. For an unguarded System every unknown is free and nothing is
// ever refused or cut.
template <class System>
class Guard {
public:
    // Halvings of a refused step before it is taken back whole.
    static constexpr int32_t max_cuts = 60;

    explicit Guard(System& s) : s_(s) {}

    int32_t refused() const { return refused_; }
    int32_t free_count() const { return nfree_; }
    // The place in the fit of free unknown a.
    int32_t unknown(int32_t a) const { return guarded() ? active_[a - 1] : a; }
    bool guarded() const { return s_.guarded(); }

    // An iteration begins at the parameters in force: from the second on,
    // a guarded fit may refuse them.
    void begin(int32_t iter) {
        cuts_ = 0;
        s_.trial(guarded() && iter > 1);
    }
    // The point of this iteration's evaluations could not be evaluated: it
    // is brought halfway back to the point the last iteration began from,
    // and at the last halving all the way. False when it cannot be refused.
    bool refuse(int32_t iter) {
        if (!guarded() || iter == 1 || cuts_ == max_cuts)
            return false;
        cut_back();
        return true;
    }
    void keep() {
        if (guarded())
            keep_point();
    }
    // The free unknowns: a fitted parameter on one of its bounds whose
    // descent points outwards is held there; the design's columns of the
    // free ones are moved to the front. sign is the differences' side.
    void hold(int32_t sign) {
        nfree_ = s_.npar();
        if (guarded())
            hold_on_bounds(sign);
    }
    void cut_at_bounds() {
        if (guarded())
            cut_steps_at_bounds();
    }

private:
    // The guarded fit's parts, out of the iteration's own code: a plain
    // fit's iteration stays as small as it was.
    [[gnu::noinline]] void cut_back() {
        ++refused_;
        ++cuts_;
        for (int32_t j = 1; j <= s_.npar(); ++j) {
            double& p = s_.param(s_.fit_param(j));
            p = cuts_ == max_cuts ? kept_[j - 1] : kept_[j - 1] + (p - kept_[j - 1]) * 0.5;
        }
        s_.forget_fault();
        s_.trial(cuts_ < max_cuts);
    }
    [[gnu::noinline]] void keep_point() {
        for (int32_t j = 1; j <= s_.npar(); ++j)
            kept_[j - 1] = s_.param(s_.fit_param(j));
    }
    [[gnu::noinline]] void hold_on_bounds(int32_t sign) {
        nfree_ = 0;
        for (int32_t j = 1; j <= s_.npar(); ++j)
            if (!held(j, sign))
                active_[nfree_++] = j;
        for (int32_t a = 1; a <= nfree_; ++a)
            if (active_[a - 1] != a)
                for (int32_t i = 1; i <= s_.nmeas(); ++i)
                    s_.design(i, a) = s_.design(i, active_[a - 1]);
    }
    // The step from the kept point, cut where it first meets a bound; the
    // parameter that meets it is set on it. One that began on a bound and
    // would leave it stays on it, and the others step on without it.
    [[gnu::noinline]] void cut_steps_at_bounds() {
        double f = 1.0;
        int32_t first = 0;
        for (int32_t a = 1; a <= nfree_; ++a) {
            const int32_t j = active_[a - 1], p = s_.fit_param(j);
            const double from = kept_[j - 1], to = s_.param(p);
            const double edge = to < s_.low(p) ? s_.low(p) : to > s_.high(p) ? s_.high(p) : to;
            if (edge != to && edge != from && (edge - from) / (to - from) < f) {
                f = (edge - from) / (to - from);
                first = j;
            }
        }
        for (int32_t a = 1; a <= nfree_; ++a) {
            const int32_t j = active_[a - 1], p = s_.fit_param(j);
            double& v = s_.param(p);
            if (j == first)
                v = v < s_.low(p) ? s_.low(p) : s_.high(p);
            else if (first != 0)
                v = kept_[j - 1] + (v - kept_[j - 1]) * f;
            v = v < s_.low(p) ? s_.low(p) : v > s_.high(p) ? s_.high(p) : v;
        }
    }

    // Unknown j on a bound, with the sum falling outwards: the sign of
    // sum_i r_i D_ij is the slope's along the side `sign` of the differences.
    bool held(int32_t j, int32_t sign) {
        const int32_t p = s_.fit_param(j);
        const double v = s_.param(p);
        if (v != s_.low(p) && v != s_.high(p))
            return false;
        double g = 0.0;
        for (int32_t i = 1; i <= s_.nmeas(); ++i)
            g = g + s_.rhs(i) * s_.design(i, j);
        const double slope = sign > 0 ? g : -g;
        return (v == s_.low(p) && slope > 0.0) || (v == s_.high(p) && slope < 0.0);
    }

    System& s_;
    int32_t refused_ = 0, cuts_ = 0, nfree_ = 0;
    double kept_[llsq::max_unknowns] = {};
    int32_t active_[llsq::max_unknowns] = {};
};

template <class Markers, class Model, class System>
[[gnu::always_inline]] inline bool evaluate(runtime::RoutineRecord& rec_, const Model& run, System& s, int32_t mode) {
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

// The unknown among the n free ones that the data do not determine (its
// place, 1-based; 0 when they determine each): a column of the design's
// first nmeas equations that is zero, else the first column that the
// pivoted reduction finds (nearly) dependent on those before it. a (nmeas x
// n), b and x (nmeas) are the caller's scratch; the solver runs without
// markers, so the caller masks the traps when it has any.
constexpr double dependence_limit = 1e-7;

template <class System>
Undetermined undetermined_unknown(System& s, int32_t n, double* a, double* b, double* x, llsq::Workspace& ws) {
    const int32_t m = s.nmeas();
    for (int32_t j = 1; j <= n; ++j) {
        bool zero = true;
        for (int32_t i = 1; i <= m && zero; ++i)
            zero = s.design(i, j) == 0.0;
        if (zero)
            return {j, true};
    }
    if (m < n)
        return {n, false};
    for (int32_t i = 1; i <= m; ++i) {
        b[i - 1] = 0.0;
        for (int32_t j = 1; j <= n; ++j)
            a[static_cast<std::size_t>(i - 1) * n + (j - 1)] = s.design(i, j);
    }
    llsq::solve<runtime::NoMarkers>(m, n, a, n, b, x, ws);
    int32_t order[llsq::max_unknowns];
    for (int32_t k = 1; k <= n; ++k)
        order[k - 1] = k;
    double first = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
        const int32_t other = ws.piv(k);
        const int32_t t = order[k - 1];
        order[k - 1] = order[other - 1];
        order[other - 1] = t;
        const double d = std::fabs(ws.work(n + k));
        if (k == 1)
            first = d;
        else if (!(d > dependence_limit * first))
            return {order[k - 1], false};
    }
    return {};
}

// The differences of the residuals at the fitted parameters moved by their
// increments on the side dir_sign; false, with the parameter put back, when
// an evaluation failed.
template <class Markers, class System>
bool differences(runtime::RoutineRecord& rec_, System& s, int32_t dir_sign) {
    for (int32_t j = 1; j <= s.npar(); ++j) {
        const int32_t p = s.fit_param(j);
        STMT; s.param(p) = s.param(p) + static_cast<double>(dir_sign) * s.delta(p);
        STMT; if (!s.evaluate(j)) { s.param(p) = s.param(p) - static_cast<double>(dir_sign) * s.delta(p); return false; }
        STMT; s.param(p) = s.param(p) - static_cast<double>(dir_sign) * s.delta(p);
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
    Guard<System> g(s);
    for (;;) {
        STMT; ss_old = ss;
        STMT; iter = iter + 1;
        g.begin(iter);
        bool refused = false;
        for (;;) {
            STMT; if (s.evaluate(0)) {
                STMT; ss = s.sumsq();
                if (differences<Markers>(rec_, s, -dir_sign)) break;
            }
            if (!g.refuse(iter)) return {Stopped::Why::fault, iter, g.refused()};
            refused = true;
        }
        STMT; dir_sign = -dir_sign;
        g.keep();
        g.hold(dir_sign);
        const int32_t nfree = g.free_count();
        if (iter == 1 && g.guarded())
            if (const Undetermined u = s.undetermined(nfree); u.unknown != 0)
                return {Stopped::Why::undetermined, 0, 0, g.unknown(u.unknown), u.zero_column};
        for (int32_t j = 1; j <= nfree; ++j) {
            STMT; s.neq() = s.neq() + 1;
            STMT; s.rhs(s.neq()) = 0.0;
            for (int32_t i = 1; i <= nfree; ++i) {
                STMT; s.design(s.neq(), i) = 0.0;
            }
            STMT; s.design(s.neq(), j) = step;
        }
        // With every fitted parameter held on a bound nothing is left to solve.
        STMT; if (nfree > 0 && !s.solve(nfree)) return {Stopped::Why::fault, iter, g.refused()};
        for (int32_t i = 1; i <= nfree; ++i) {
            const int32_t p = s.fit_param(g.unknown(i));
            STMT; s.param(p) = s.param(p) - (s.solution(i) * s.delta(p)) * static_cast<double>(dir_sign);
        }
        g.cut_at_bounds();
        // The progress shows the first fitted parameter.
        STMT; s.progress(iter, ss, step * 100000.0, s.param(s.fit_param(1)));
        if (nfree == 0) return {Stopped::Why::damping, iter, g.refused()};
        STMT; if (iter == 1) continue;
        STMT; step = step * single_0_95;
        // A refused step counts as one that raised the sum.
        STMT; if (ss > ss_old || refused) step = step * 2.0;
        STMT; if (step < step_min) step_min = step;
        STMT; if (iter < s.max_iterations() && step_min * stop_factor > step) continue;
        return {step_min * stop_factor > step ? Stopped::Why::iteration_limit : Stopped::Why::damping, iter,
                g.refused()};
    }
}

}  // namespace shiftfit
