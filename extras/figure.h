// The residual plot as a labelled figure: an SVG 1.1 document that a
// browser opens and a paper imports, with every measurement in it.
//
// Contract:
// - svg() is a pure function of its input: the same input gives the same
//   bytes on every machine. It formats numbers without the C library (no
//   locale, no printf), computes with +, -, *, / and floor/ceil alone, and
//   lays the page out in fixed user units.
// - Both axes are scaled to hold every point, whatever its size; the
//   residual axis always holds zero, where the zero line is drawn.
// - Each point is one element with class="measurement" and the attributes
//   data-line, data-element and data-residual (the residual exactly, in the
//   shortest form that reads back as the same double), and a <title> child.
// - It never writes anything, never ends the run and never raises a
//   floating-point fault for finite input (NaN or infinite values are
//   drawn at the edge and written as they are named).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace extras::figure {

struct Point {
    int line = 0;               // its line in the data file
    std::int32_t element = 0;   // element number
    std::int32_t colour = 0;    // the screen's palette index; the shape is colour - 12
    double x = 0.0;             // the plot's x quantity
    double residual = 0.0;      // observed minus model, MHz
};

struct Input {
    std::string data_file = "MESSHIFT.DAT";
    std::vector<Point> points;
    int parameter = 1;          // the fitted parameter's number; 0: none fitted
    double value = 0.0;         // its fitted value
    double standard_error;      // NaN when unknown
    double rms;                 // the run's RMS error in MHz; NaN when unknown
};

std::string svg(const Input& in);

// Numbers as the figure writes them, for its tests and its readers.
// The shortest decimal that reads back as `v`.
std::string shortest(double v);
// `v` rounded to `decimals` decimals, trailing zeros dropped; never "-0".
std::string fixed(double v, int decimals);

}  // namespace extras::figure
