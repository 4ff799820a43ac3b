// The profiles of the fitted parameters as a labelled figure: an SVG 1.1
// document drawn as the residual figure is (extras/figure.h), one panel a
// parameter, each the rise of the minimised sum over the held values.
//
// Contract:
// - svg() is a pure function of its input: the same input gives the same
//   bytes on every machine. It formats numbers as the residual figure does,
//   computes with +, -, *, / alone and lays the page out in fixed user
//   units, one panel under the other for the first five curves (the model
//   has five parameters; later ones are left out).
// - A panel's x axis holds the fitted value, every scanned point and every
//   interval end that has a value; its rise axis runs from 0 to above both
//   thresholds. A point above the axis, or whose rise is NaN, is drawn at
//   its top edge, one below 0 at its bottom edge, each with
//   data-clipped="top" or "bottom": no point is left out. The profile's
//   line joins the points that have a value and a rise.
// - Each point is an element of class "profile-point" with data-parameter,
//   data-value and data-rise, the numbers in the shortest form that reads
//   back as the same double. Each end of each interval is an element of
//   class "interval-end" with data-parameter, data-level ("68" or "95"),
//   data-side ("low" or "high"), data-status ("found", "bound" or
//   "not-found") and, unless not found, data-value. A found end is a line
//   up to its level's threshold, an end at a bound a solid bar labelled
//   "bound", an end not found an arrow at the panel's edge labelled "not
//   determined".
// - The asymptotic parabola is drawn dashed where it lies on the panel,
//   through samples at fixed places of the axis and the exact points where
//   it leaves the panel; not without a finite standard error above 0 and a
//   finite rise at one error above 0, nor where its width or height
//   differs from the panel's axes by a factor of 10^100 or more.
// - The title gives each value with the errors of its 68.27 % interval,
//   "P1 = value +plus / -minus" rounded to the place of the smaller error's
//   second significant digit ("?" for an end without a value), then N and
//   the RMS as the residual figure's title does.
// - It never writes anything and never raises a floating-point fault (no
//   division by zero, overflow or invalid operation), whatever the input:
//   NaN or infinite values are drawn at an edge or left out of the scales
//   and lines, and written as they are named.
#pragma once

#include <string>
#include <vector>

namespace extras::profile_figure {

enum class EndStatus { found, bound, not_found };

struct Interval {
    double low, high;  // NaN where not found; at a bound: the bound's value
    EndStatus low_status = EndStatus::not_found, high_status = EndStatus::not_found;
};

// A held value and the rise of the minimised sum above its minimum (>= 0).
struct Point {
    double value;
    double rise;
};

struct Curve {
    std::string name;                  // "P1"
    double value;                      // the fitted value
    double standard_error;             // asymptotic; NaN when none (a parameter that ended at a bound)
    double rise_at_one_error;          // the asymptotic parabola: rise = rise_at_one_error * ((v - value) / standard_error)^2
    double threshold_68, threshold_95; // the rise of the sum at each level
    Interval interval_68, interval_95;
    std::vector<Point> points;         // the scanned points, sorted by value (may be empty)
};

struct Input {
    std::vector<Curve> curves;         // one panel per fitted parameter, in order
    std::string sum_label;             // the rise axis's label, e.g. "rise in chi-square"
    int measurements = 0;              // N, for the title
    double rms;                        // MHz, NaN when unknown
};

std::string svg(const Input& in);

}  // namespace extras::profile_figure
