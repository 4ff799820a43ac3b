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
//   error's second significant digit, with that error; a parameter whose
//   profile gave both errors of its 68.27 % interval is written with them,
//   "value +plus / -minus", rounded to the smaller's place instead.
// - It never writes anything, never ends the run and never raises a
//   floating-point fault for finite input (NaN or infinite values are
//   drawn at the edge and written as they are named).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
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
    // The distances from the value up and down to the ends of its profile's
    // 68.27 % interval; NaN without a profile.
    double error_plus = std::numeric_limits<double>::quiet_NaN();
    double error_minus = std::numeric_limits<double>::quiet_NaN();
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

// The same for two errors: `value` and both errors rounded to the place of
// the second significant digit of the smaller one above 0. An error of 0
// (an end at the value itself) sets no place and is written at the
// other's, "0" without one; an error that is not finite or below 0 is
// empty, and so are both beside a value that is not finite. Without a
// place, the shortest form of `value`.
struct Rounded {
    std::string value, plus, minus;
};
Rounded rounded_to_errors(double value, double plus, double minus);

std::string svg(const Input& in);

// Numbers as the figure writes them, for its tests and its readers.
// The shortest decimal that reads back as `v`.
std::string shortest(double v);
// `v` rounded to `decimals` decimals, trailing zeros dropped; never "-0".
std::string fixed(double v, int decimals);

// The pieces of the page, for the other figures drawn as this one is
// (extras/profile_figure.h): the same marks, axes and numbers, so that the
// figures look alike and write their numbers alike.
namespace pieces {

// The page's width and the frame's sides, in user units (pixels at 100 %),
// which the profiles' figure shares with the residual figure.
constexpr double page_width = 960.0;
constexpr double frame_left = 90.0;
constexpr double frame_right = 700.0;

// Values beyond this are drawn at its place: the scales stay finite.
constexpr double largest = 1e300;

// The larger and the smaller of two values as the C library's fmax and
// fmin give them: a NaN x yields to y; of two equal values the first. A
// NaN y may raise the invalid flag (an ordered comparison), so callers
// that may hold one test it first.
double larger(double x, double y);
double smaller(double x, double y);
// `v` within ±largest, an infinity or NaN at the end of its sign.
double clamp_value(double v);

// An axis with ticks at i * step, step = m * 10^e with m 1, 2 or 5, for
// i = first ... last; the axis runs from the first tick to the last.
struct Axis {
    std::int64_t m = 1;
    int e = 0;
    std::int64_t first = 0, last = 1;
    double lo = 0.0, hi = 1.0;

    double tick(std::int64_t i) const;
};

// An axis of about six intervals that holds every value from `lo` to `hi`
// (lo <= hi, both finite and within ±largest); `least` is the smallest
// half-width it may have, a normal double above 0 where lo and hi may be
// equal (no step is found for a span of 0 or below the normal range).
Axis axis_for(double lo, double hi, double least);

// A frame on the page and its two axes, each value placed between the
// frame's sides less the margin.
struct Plot {
    Axis x, y;
    double left = 0.0, top = 0.0, right = 1.0, bottom = 1.0;
    double margin = 12.0;

    double x_of(double v) const;
    double y_of(double v) const;
};

// The frame with its ticks and their labels.
std::string frame_and_ticks(const Plot& p);

// The document up to and including its opening <svg> tag, for a page of
// the given size in user units.
std::string document_start(double width, double height);
// The five characters that XML gives a meaning, escaped.
std::string xml(std::string_view s);
// A coordinate as the page writes it: two decimals at the most.
std::string px(double v);
std::string text(double x, double y, const std::string& anchor, const std::string& body,
                 const std::string& extra = "");
std::string line(double x1, double y1, double x2, double y2, const std::string& style);
// The colour of the screen's palette index c, as #rrggbb.
std::string colour_text(std::int32_t c);
// The end of a title: ", N = n" and the RMS in MHz when it is finite.
std::string count_and_rms(long long n, double rms);
// "value +plus / -minus", each rounded as rounded_to_errors() does; a
// missing error is "?".
std::string with_errors(double value, double plus, double minus);

}  // namespace pieces

}  // namespace extras::figure
