// The residual plot as a labelled figure: an SVG 1.1 document that a
// browser opens and a paper imports, with every measurement in it.
//
// Contract:
// - svg() is a pure function of its input: the same input gives the same
//   bytes on every machine. It formats numbers without the C library (no
//   locale, no printf), computes with +, -, *, / and floor/ceil alone, and
//   lays the page out in fixed user units.
// - Both axes are scaled to hold every point, whatever its size, with its
//   error bar; the residual axis always holds zero, where the zero line is
//   drawn. The residual is model minus observed, as FIT.DAT has it, drawn
//   upwards: a measurement lies above the zero line exactly where the
//   screen draws it above its zero line.
// - Each point is one element with class="measurement" and the attributes
//   data-line, data-element and data-residual (the residual exactly, in the
//   shortest form that reads back as the same double), data-uncertainty
//   when it has one and data-outlier="true" for an outlier, and a <title>
//   child. An uncertainty is drawn as an error bar of -/+ one uncertainty,
//   an outlier with a ring around its marker.
// - The title gives each fitted value rounded to the place of its standard
//   error's second significant digit, with that error.
// - It never writes anything, never ends the run and never raises a
//   floating-point fault for finite input (NaN or infinite values are
//   drawn at the edge and written as they are named).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace extras::figure {

struct Point {
    int line = 0;               // its line in the data file
    std::int32_t element = 0;   // element number
    std::int32_t colour = 0;    // the screen's palette index, its shape common::model::shape_of
    double x = 0.0;             // the plot's x quantity
    double residual = 0.0;      // model minus observed, MHz
    double uncertainty = -1.0;  // its standard uncertainty in MHz; none when not above 0
    bool outlier = false;
};

struct Parameter {
    int number = 1;             // 1..5
    double value = 0.0;         // its fitted value
    double standard_error;      // NaN when unknown
};

struct Input {
    std::string data_file = "MESSHIFT.DAT";
    std::vector<Point> points;
    std::vector<Parameter> fitted;  // empty: none fitted
    double rms;                 // the run's RMS error in MHz; NaN when unknown
};

// `value` rounded to the place of the second significant digit of `error`,
// and `error` to that place: "0.600008" and "0.000018" for 0.6000080628
// and 1.823e-05. Without a finite error above 0, the shortest form of
// `value` and an empty error.
std::pair<std::string, std::string> rounded_to_error(double value, double error);

std::string svg(const Input& in);

// Numbers as the figure writes them, for its tests and its readers.
// The shortest decimal that reads back as `v`.
std::string shortest(double v);
// `v` rounded to `decimals` decimals, trailing zeros dropped; never "-0".
std::string fixed(double v, int decimals);

}  // namespace extras::figure
