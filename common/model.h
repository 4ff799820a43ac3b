// The facts of the shift model and of its plot that are no statement of the
// program: how many parameters the model has and where they start, where a
// measurement stands across the plot, how a point of the plot becomes a
// pixel, and the colours of the elements with the marker shape of each.
//
// Contract: constants and constexpr functions of IEEE double operations in
// the order written, nothing else. The program's routines take them in their
// own statements (whose lines a traceback names); what the options add, the
// figure and the fuzz targets take them as they are. A change of the model's
// facts is made here alone; its arithmetic, the statements that use them, is
// the fit library's (shiftfit/model.h).
#pragma once

#include <cstdint>

namespace common::model {

// P1 .. P5.
constexpr int parameters = 5;

// The numerator of an element's scale w = 299.729458 / c.
constexpr double scale_numerator = 299.729458;

// The starting value of parameter i, 1 .. parameters (each the double
// nearest to its decimal value); start_values[0] is no parameter.
constexpr double start_values[parameters + 1] = {0.0, 0.592, 0.698, 23.0, -0.887, 0.18};
constexpr double start_value(int i) { return start_values[i]; }

// The plot's scales: a unit of x and a MHz of y are 1000 pixels, x starts at
// 0 and the zero line is row 383.
constexpr double plot_x0 = 0.0;
constexpr double plot_xscale = 1000.0;
constexpr double plot_y0 = 383.0;
constexpr double plot_yscale = 1000.0;

// Across the plot a measurement stands at its second quantity plus half its
// third, over 1000: the two quotients first.
constexpr double plot_x(double v2, double v3) { return (v3 / 1000.0) * 0.5 + v2 / 1000.0; }

// The pixel column and row of the point (x, y) of the plot under the scales
// given, before their truncation toward zero: the difference, then the
// product; the product, then the sum.
constexpr double pixel_column(double x, double x0, double xscale) { return (x - x0) * xscale; }
constexpr double pixel_row(double y, double yscale, double y0) { return y * yscale + y0; }

// The first three elements that the measurement table names get the colours
// 12, 13 and 14 in that order; an element without a colour has 0.
constexpr std::int32_t first_colour = 12;
constexpr std::int32_t colours = 3;
// The marker shape of a colour (common/markers.h): 0, 1 and 2 for the three
// elements, any other number (the small cross) for no colour.
constexpr std::int32_t shape_of(std::int32_t colour) { return colour - first_colour; }

}  // namespace common::model
