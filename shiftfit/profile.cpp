// The profile-likelihood intervals of a fit: each fitted parameter held at
// a series of values, the others fitted again at each, and the ends of its
// intervals where the minimised sum has risen to the level's threshold.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/fpu.h"
#include "shiftfit/distributions.h"
#include "shiftfit/fitter.h"
#include "shiftfit/shiftfit.h"

namespace shiftfit {

namespace detail {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A sum below the fit's minimum by more than this part of it is a lower
// minimum, not the rounding of the fits that reach it.
constexpr double lower_part = 1e-10;
// An end beyond this many asymptotic distances is not within the scan's reach.
constexpr int reach_doublings = 7;
// Each end is found to this part of the standard error.
constexpr double end_tolerance = 1e-7;
// Fits taken again from a lower minimum before its ends are left so.
constexpr int max_retakes = 3;
// Points on each side between the minimum and the 95 % end, for a picture.
constexpr int picture_points = 4;

// The minimised sum at the values p: the sum of squares in MHz^2, or the
// chi-square weighted; NaN where the model has no value.
double sum_at(const Tables& t, const Options& o, const Params& p) {
    return quiet_sum(t, p, static_cast<int32_t>(t.measurements.size()), o.weighted,
                     [&](int32_t j) { return t.m(j).uncertainty; });
}

std::array<double, parameters> values_of(const Result& r) {
    std::array<double, parameters> v;
    for (int i = 0; i < parameters; ++i)
        v[i] = r.parameters[i].value;
    return v;
}

// One point of a profile: the parameter held at `value`, the sum the
// others reach, and all five values there (a warm start for the next).
struct Known {
    double value, sum;
    std::array<double, parameters> values;
};

// The scan of one fitted parameter.
class Scan {
public:
    Scan(const Tables& t, const Options& o, const Result& fit, int32_t p, double minimum, bool absolute)
        : t_(t), o_(o), fit_(fit), p_(p), minimum_(minimum) {
        const Parameter& q = fit.parameters[p - 1];
        value_ = q.value;
        const double se = absolute ? q.standard_error_absolute : q.standard_error;
        se_ = std::isfinite(se) && se > 0.0 ? se : (std::fabs(value_) + 0.1) * 1e-3;
        rise_per_se2_ = absolute ? 1.0 : minimum / fit.degrees_of_freedom;
        known_.push_back({value_, minimum, values_of(fit)});
    }

    double threshold(distributions::Level level, bool absolute) const {
        if (absolute)
            return distributions::chi_square_quantile_1dof(level);
        const double t = distributions::t_quantile(level, fit_.degrees_of_freedom);
        return minimum_ * (t * t / fit_.degrees_of_freedom);
    }

    // The end on side `side` (-1 low, +1 high) where the sum rises by `rise`,
    // searched from `from` outwards.
    ProfileEnd end(int side, double rise, double from);

    double rise_at_one_error() const { return rise_per_se2_; }
    bool lower_found() const { return lower_ >= 0; }
    const Known& lowest() const { return known_[static_cast<std::size_t>(lower_)]; }
    void picture(int side, double far);
    Profile points(Profile prof) const;

private:
    double sum_held(double v);
    double g(double v, double rise) {
        const double s = sum_held(v);
        if (std::isnan(s))
            return nan;
        const double up = s > minimum_ ? s - minimum_ : 0.0;
        return std::sqrt(up) - std::sqrt(rise);
    }
    double bound(int side) const { return side < 0 ? o_.bounds[p_ - 1].low : o_.bounds[p_ - 1].high; }
    double brent(double a, double fa, double b, double fb, double rise);

    const Tables& t_;
    const Options& o_;
    const Result& fit_;
    int32_t p_;
    double minimum_, value_, se_, rise_per_se2_;
    std::vector<Known> known_;
    long lower_ = -1;
};

// The sum with the parameter held at v and the other fitted ones fitted
// again, from the values of the known point nearest to v.
double Scan::sum_held(double v) {
    const Known* near = &known_.front();
    for (const Known& k : known_)
        if (std::fabs(k.value - v) < std::fabs(near->value - v))
            near = &k;
    Options inner = o_;
    inner.profile = false;
    inner.fitted_count = 0;
    for (int32_t k = 0; k < o_.fitted_count; ++k)
        if (o_.fitted[k] != p_)
            inner.fitted[inner.fitted_count++] = o_.fitted[k];
    inner.values = near->values;
    inner.values[p_ - 1] = v;
    inner.bounds[p_ - 1] = Bound{};
    std::array<double, parameters> at = inner.values;
    if (inner.fitted_count > 0) {
        Fitter f(t_, inner, nullptr, nullptr);
        runtime::RoutineRecord rec_{nullptr, 0, "mesfit"};
        const Stopped st = iterate<runtime::NoMarkers>(rec_, f);
        if (st.why == Stopped::Why::fault || st.why == Stopped::Why::undetermined)
            return nan;
        at = f.values();
    }
    const double s = sum_at(t_, o_, params_of(at));
    if (std::isnan(s))
        return nan;
    known_.push_back({v, s, at});
    if (s < minimum_ - lower_part * minimum_ && (lower_ < 0 || s < known_[static_cast<std::size_t>(lower_)].sum))
        lower_ = static_cast<long>(known_.size()) - 1;
    return s;
}

// Brent's method on g over [a, b], g(a) < 0 <= g(b), to end_tolerance of
// the standard error.
double Scan::brent(double a, double fa, double b, double fb, double rise) {
    double c = a, fc = fa, d = b - a, e = d;
    const double tol = end_tolerance * se_;
    for (int i = 0; i < 100; ++i) {
        if ((fb > 0.0) == (fc > 0.0)) {
            c = a;
            fc = fa;
            d = e = b - a;
        }
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b; b = c; c = a;
            fa = fb; fb = fc; fc = fa;
        }
        const double m = 0.5 * (c - b);
        if (std::fabs(m) <= tol || fb == 0.0)
            return b;
        if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
            double p, q;
            const double s = fb / fa;
            if (a == c) {
                p = 2.0 * m * s;
                q = 1.0 - s;
            } else {
                const double qa = fa / fc, r = fb / fc;
                p = s * (2.0 * m * qa * (qa - r) - (b - a) * (r - 1.0));
                q = (qa - 1.0) * (r - 1.0) * (s - 1.0);
            }
            if (p > 0.0)
                q = -q;
            else
                p = -p;
            if (2.0 * p < std::min(3.0 * m * q - std::fabs(tol * q), std::fabs(e * q))) {
                e = d;
                d = p / q;
            } else {
                d = m;
                e = m;
            }
        } else {
            d = m;
            e = m;
        }
        a = b;
        fa = fb;
        b = std::fabs(d) > tol ? b + d : b + (m > 0.0 ? tol : -tol);
        fb = g(b, rise);
        if (std::isnan(fb))
            return nan;
    }
    return b;
}

ProfileEnd Scan::end(int side, double rise, double from) {
    const double edge = bound(side);
    double distance = se_ * std::sqrt(rise / rise_per_se2_);
    double inside = from, g_inside = g(from, rise);
    if (std::isnan(g_inside) || g_inside >= 0.0) {
        inside = value_;
        g_inside = -std::sqrt(rise);
    }
    for (int k = 0; k <= reach_doublings; ++k, distance = distance * 2.0) {
        double x = value_ + side * distance;
        if (side * (x - inside) <= 0.0)
            continue;
        const bool at_edge = side < 0 ? !(x > edge) : !(x < edge);
        if (at_edge)
            x = edge;
        const double gx = g(x, rise);
        if (std::isnan(gx) || lower_found())
            return {nan, lower_found() ? EndStatus::lower_minimum : EndStatus::not_found};
        if (gx >= 0.0) {
            const double v = brent(inside, g_inside, x, gx, rise);
            if (lower_found())
                return {nan, EndStatus::lower_minimum};
            return std::isnan(v) ? ProfileEnd{nan, EndStatus::not_found} : ProfileEnd{v, EndStatus::found};
        }
        if (at_edge)
            return {edge, EndStatus::bound};
        inside = x;
        g_inside = gx;
    }
    return {nan, EndStatus::not_found};
}

// Points between the minimum and `far` on one side, for the picture.
void Scan::picture(int side, double far) {
    const double reach = std::isfinite(far) ? std::fabs(far - value_) : 2.0 * se_;
    for (int k = 1; k <= picture_points; ++k) {
        const double v = value_ + side * reach * (static_cast<double>(k) / (picture_points + 1));
        if (side < 0 ? v > bound(side) : v < bound(side))
            (void)sum_held(v);
    }
}

Profile Scan::points(Profile prof) const {
    for (const Known& k : known_)
        prof.points.push_back({k.value, k.sum});
    std::sort(prof.points.begin(), prof.points.end(),
              [](const ProfilePoint& a, const ProfilePoint& b) { return a.value < b.value; });
    prof.points.erase(std::unique(prof.points.begin(), prof.points.end(),
                                  [](const ProfilePoint& a, const ProfilePoint& b) { return a.value == b.value; }),
                      prof.points.end());
    return prof;
}

// The profile of parameter p, or the lower minimum it found: false then.
bool profile_of(const Tables& t, const Options& o, Result& r, int32_t p, double minimum, bool give_up,
                std::array<double, parameters>& lower) {
    const bool absolute = o.absolute_sigma;
    Scan scan(t, o, r, p, minimum, absolute);
    const Parameter& q = r.parameters[p - 1];
    Profile prof;
    prof.computed = true;
    prof.minimum_sum = minimum;
    prof.threshold_68 = scan.threshold(distributions::Level::one_sigma, absolute);
    prof.threshold_95 = scan.threshold(distributions::Level::p95, absolute);
    prof.rise_at_one_error = scan.rise_at_one_error();
    for (const int side : {-1, 1}) {
        ProfileEnd& e68 = side < 0 ? prof.low_68 : prof.high_68;
        ProfileEnd& e95 = side < 0 ? prof.low_95 : prof.high_95;
        if (q.at_bound == side) {
            e68 = e95 = {q.value, EndStatus::bound};
            continue;
        }
        e68 = scan.end(side, prof.threshold_68, q.value);
        e95 = scan.end(side, prof.threshold_95, e68.status == EndStatus::found ? e68.value : q.value);
        if (scan.lower_found() && !give_up)
            break;
        scan.picture(side, e95.status == EndStatus::found || e95.status == EndStatus::bound ? e95.value : nan);
    }
    if (scan.lower_found() && !give_up) {
        lower = scan.lowest().values;
        return false;
    }
    r.parameters[p - 1].profile = scan.points(prof);
    return true;
}

}  // namespace

// Every fitted parameter's profile; a lower minimum found retakes the fit
// from there, at most max_retakes times.
void profile_fit(const Tables& t, const Options& o, Result& r) {
    if (r.degrees_of_freedom < 1 || !(r.status == Status::converged || r.status == Status::iteration_limit))
        return;
    for (int retake = 0;; ++retake) {
        const double minimum = sum_at(t, o, params_of(values_of(r)));
        if (std::isnan(minimum))
            return;
        bool whole = true;
        for (int32_t k = 0; k < o.fitted_count && whole; ++k) {
            std::array<double, parameters> lower{};
            if (profile_of(t, o, r, o.fitted[k], minimum, retake == max_retakes, lower))
                continue;
            Options again = o;
            again.values = lower;
            const int32_t taken = r.minima_retaken + 1;
            Result better = run_fit(t, again, nullptr, nullptr);
            if (!(better.status == Status::converged || better.status == Status::iteration_limit))
                return;
            better.minima_retaken = taken;
            for (int i = 0; i < parameters; ++i)
                better.parameters[i].start = r.parameters[i].start;
            r = better;
            whole = false;
        }
        if (whole)
            return;
    }
}

}  // namespace detail

}  // namespace shiftfit
