// The fit library's values: the tables it takes, the options of a fit and
// the result it gives (shiftfit/shiftfit.h says what they mean in a fit).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/model.h"

namespace shiftfit {

constexpr int parameters = common::model::parameters;
static_assert(parameters == 5);

struct Element {
    double a = 0.0, b = 0.0, c = 0.0;
};

struct Measurement {
    std::int32_t element = 0, multiplier = 0;
    double v1 = 0.0, v2 = 0.0, v3 = 0.0, observed = 0.0;
    double uncertainty = 0.0;  // read by a weighted fit only
};

// The model's own start values, P1 .. P5.
constexpr std::array<double, parameters> start_values() {
    std::array<double, parameters> v{};
    for (int i = 0; i < parameters; ++i)
        v[i] = common::model::start_value(i + 1);
    return v;
}

// A fitted parameter's range, low <= value <= high; either side may be
// infinite (open).
struct Bound {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
};

struct Options {
    std::array<double, parameters> values = start_values();
    // The fitted parameters' numbers, fitted[0 .. fitted_count - 1].
    std::array<std::int32_t, parameters> fitted = {1};
    std::int32_t fitted_count = 1;
    bool weighted = false;
    std::int32_t max_iterations = 1000;
    // P1 .. P5's bounds; only a fitted parameter may have a finite one, and
    // its start value lies inside them.
    std::array<Bound, parameters> bounds{};
    // The profile-likelihood intervals of every fitted parameter.
    bool profile = false;
    // Weighted: the uncertainties taken as exact (the intervals, the
    // profiles' thresholds and standard_error use the absolute errors).
    bool absolute_sigma = false;
};

struct Progress {
    std::int32_t iteration;
    double sum_of_squares;  // at the start of the iteration (weighted when the fit is)
    double damping;         // the damping factor times 100000
    double first_fitted;    // the first fitted parameter after the iteration's step
};
using ProgressFn = void (*)(const Progress& progress, void* context);

enum class Status : std::int32_t {
    converged = 0,        // the damping rule ended the fit
    iteration_limit = 1,  // ended after max_iterations without the damping rule
    not_fitted = 2,       // no fitted parameter: the statistics at the values
    undetermined = 3,     // the data do not determine a fitted parameter (`undetermined`): no step made
    invalid_input = -1,   // an argument out of its range: nothing computed
    fault = -2,           // the arithmetic failed: code and measurement say where
};

// What the fault was, with the program's error code where it has one.
enum class Reason : std::int32_t {
    none = 0,
    zero_power,      // EX-01: a zero base with an exponent not above 0
    negative_power,  // EX-02: a negative base with an exponent not integral
    divide_by_zero,  // KO-01: a division by zero (an element's c of 0), or 0/0
    overflow,        // KO-02: a result beyond the range of doubles
    rank_deficient,  // KO-01: the solver's system short of full rank
    invalid_input,   // no code: an argument out of its range
};

// How an end of a profile-likelihood interval was found.
enum class EndStatus : std::int32_t {
    found = 0,          // the minimised sum rises to the level there
    bound = 1,          // it stays below the level up to the parameter's bound: the end is the bound
    not_found = 2,      // not within the scan's reach: the data do not bound the parameter on that side
    lower_minimum = 3,  // the scan kept finding sums below the fit's minimum
};

struct ProfileEnd {
    double value = std::numeric_limits<double>::quiet_NaN();  // NaN where none was found
    EndStatus status = EndStatus::not_found;
};

// A fitted parameter held at `value`, the others fitted again: the sum they
// reach (MHz^2, or chi-square weighted).
struct ProfilePoint {
    double value, sum;
};

struct Profile {
    bool computed = false;
    ProfileEnd low_68, high_68, low_95, high_95;  // at 68.27 % and 95 %
    double minimum_sum;                           // the sum at the fitted values
    double threshold_68, threshold_95;            // the sum's rise above its minimum at each level
    double rise_at_one_error;                     // the asymptotic parabola's rise at one standard error
    std::vector<ProfilePoint> points;             // ascending in value

    // The asymmetric errors of `value` that the 68.27 % interval gives, when
    // both of its ends were found.
    bool errors_68(double value, double& plus, double& minus) const {
        if (low_68.status != EndStatus::found || high_68.status != EndStatus::found)
            return false;
        plus = high_68.value - value;
        minus = value - low_68.value;
        return true;
    }
};

struct Parameter {
    std::string name;  // "P1"
    std::int32_t number = 0;
    double start = 0.0, value = 0.0;
    bool fitted = false;
    // Fitted parameters only, else NaN; NaN also where there is no value.
    double standard_error;           // scaled by sqrt(SSR / dof) (chi-square / dof weighted)
    double standard_error_absolute;  // weighted: the uncertainties taken as exact
    double low_95, high_95;          // value -/+ t(0.975, dof) standard_error
    // A fitted parameter that ended on a bound: -1 the low one, +1 the high
    // one; it then has no symmetric error, and note says why.
    std::int32_t at_bound = 0;
    std::string note;
    Profile profile;  // with Options::profile
};

struct MeasurementResult {
    double model;         // the model shift, MHz
    double residual;      // model - observed, MHz
    double standardized;  // residual / uncertainty weighted, residual / s otherwise
    bool outlier;         // |standardized| > 3
};

struct Result {
    Status status = Status::invalid_input;
    Reason reason = Reason::none;
    const char* code = nullptr;  // "EX-02", ... ; null where there is none
    std::string message;
    std::int32_t measurement = 0;

    bool fit_ended = false;  // the iteration ran to its end, or stopped before its first step (iterations, stop known)
    std::int32_t iterations = 0;
    // Trial points where the model had no value, refused and cut back.
    std::int32_t refused_steps = 0;
    // Status::undetermined: the parameter (its number) the data do not
    // determine, and whether its derivative is zero at every measurement.
    std::int32_t undetermined = 0;
    bool zero_derivative = false;
    // The profiles found a sum below the fit's minimum this many times, and
    // the fit was taken again from there.
    std::int32_t minima_retaken = 0;
    bool absolute_sigma = false;
    double chi_square_probability;  // weighted: P(chi-square >= this one) at the dof
    double interval_quantile;       // the 95 % intervals' factor: t_quantile, or the normal's when absolute
    std::array<Parameter, 5> parameters;  // P1 .. P5
    std::vector<std::int32_t> fitted;  // the fitted parameters' numbers
    bool weighted = false;
    std::int32_t measurements = 0, degrees_of_freedom = 0;
    double sum_of_squares, rms, residual_sd, chi_square, reduced_chi_square, t_quantile;
    // fitted x fitted, row by row, in the order of `fitted`.
    std::vector<double> covariance, correlation;
    // measurements x fitted, row by row: d residual_i / d p_k (unweighted).
    std::vector<double> jacobian;
    std::vector<MeasurementResult> per_measurement;

    bool converged() const { return status == Status::converged; }
};

}  // namespace shiftfit
