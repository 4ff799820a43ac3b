/*
 * Builds an SVG page as one string: each measurement's residual drawn over its x, with a title,
 * axes, markers and a legend. svg() first derives the axes from the points, and the resulting Plot
 * then turns values into pixels for the axes and the measurements. The parts are appended in
 * painting order, so what comes later covers what came before. Numbers become text through
 * to_chars, which ignores the locale, and values are clamped before they are placed, so an
 * infinite or NaN input still yields a coordinate. The functions in pieces take their data as
 * arguments and know nothing of Input.
 */
#include "extras/figure.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "common/markers.h"
#include "common/model.h"
#include "plot/graphics.h"

namespace extras::figure {

namespace {

using pieces::Axis;
using pieces::clamp_value;
using pieces::colour_text;
using pieces::larger;
using pieces::line;
using pieces::Plot;
using pieces::px;
using pieces::smaller;
using pieces::text;
using pieces::xml;

// The page, in user units (pixels at 100 %), and the plot's frame.
using pieces::frame_left;
using pieces::frame_right;
using pieces::page_width;
constexpr double page_height = 560.0;
constexpr double frame_top = 50.0;
// The 90 units left below the frame hold the tick labels, 20 below it, and the axis caption, 48
// below it.
constexpr double frame_bottom = 470.0;
constexpr double legend_left = 722.0;

// floor(v) and ceil(v) for |v| < 2^63, as the integers they are: the
// figure's own, because the library's would bring the mathematics library
// into every run's process, also the runs that draw no figure.
std::int64_t floor_to_int(double v) {
    // The cast truncates toward zero, so just negative fractions need the step down: -2.5 becomes
    // -2, which is above -2.5, and gives -3.
    const auto t = static_cast<std::int64_t>(v);
    return static_cast<double>(t) > v ? t - 1 : t;
}
std::int64_t ceil_to_int(double v) {
    // The mirror case: 2.5 becomes 2 and is raised to 3, while -2.5 becomes -2, which is already
    // its ceiling.
    const auto t = static_cast<std::int64_t>(v);
    return static_cast<double>(t) < v ? t + 1 : t;
}

// With shortest_form the format and precision are ignored.
std::string chars(double v, std::chars_format format, int precision, bool shortest_form) {
    // The largest double has 309 digits before the point, so with sign and point a fixed form of
    // up to 89 decimals fits.
    char buf[400];
    const auto r = shortest_form ? std::to_chars(buf, buf + sizeof buf, v)
                                 : std::to_chars(buf, buf + sizeof buf, v, format, precision);
    // A text too long for the buffer becomes a question mark instead of a truncated number.
    if (r.ec != std::errc())
        return "?";
    return std::string(buf, r.ptr);
}

// `v` with exactly `places` decimals; never "-0.00".
std::string fixed_places(double v, int places) {
    // The sign is judged on the rounded text, because -0.001 turns into a zero only when it is
    // written with two places; -0.05 keeps its sign.
    std::string s = chars(v, std::chars_format::fixed, places, false);
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

// The exponent of a number in the scientific form of to_chars.
int exponent_of(const std::string& scientific) {
    // In "1.2e-05" parsing starts at the minus and gives -5; in "1.2e+03" it starts after the plus
    // and gives 3. Infinities and NaN have no 'e' and count as exponent 0.
    const std::size_t at = scientific.find('e');
    int exponent = 0;
    if (at == std::string::npos)
        return 0;
    // from_chars takes a minus sign but no plus sign.
    (void)std::from_chars(scientific.data() + at + (scientific[at + 1] == '+' ? 2 : 1),
                          scientific.data() + scientific.size(), exponent);
    return exponent;
}

// `v` rounded to the place 10^place: fixed decimals down to the units, the
// scientific form's digits down to that place above them.
std::string at_place(double v, int place) {
    if (place <= 0)
        return fixed_places(v, -place);
    // For 1234 at place 1 the exponent is 3, so two digits follow the point: 1.23e+03. The
    // exponent is read from 17 significant digits, so that a value just below a power of ten is
    // not taken for that power.
    const int digits = exponent_of(chars(v, std::chars_format::scientific, 16, false)) - place;
    if (digits < 0)
        return "0";
    return chars(v, std::chars_format::scientific, digits, false);
}

// An error that is written: finite and not below 0; one that says a
// place: finite and above 0. Finiteness first, so that a NaN raises no
// invalid flag.
bool written(double error) { return std::isfinite(error) && error >= 0.0; }
bool says_place(double error) { return std::isfinite(error) && error > 0.0; }

// 10^k for k >= 0, by multiplication: the same double everywhere (exact up
// to 10^22).
double pow10(int k) {
    double p = 1.0;
    for (int i = 0; i < k; ++i)
        p *= 10.0;
    return p;
}

// The tick step for about six intervals over `span` (> 0).
void choose_step(Axis& a, double span) {
    // Splits the raw step into r * 10^e with r from 1 up to 10, then rounds r up to 1, 2, 5 or 10.
    // A span of 1.5 gives 0.25, so r = 2.5 and e = -1, and the step becomes 5 * 10^-1 = 0.5.
    const double raw = span / 6.0;
    int e = 0;
    double r;
    if (raw >= 1.0) {
        double p = 1.0;
        while (p * 10.0 <= raw) {
            p *= 10.0;
            ++e;
        }
        r = raw / p;
    } else {
        // Below 1 the scale is kept as the whole number q = 10^-e, because 0.1 and its powers have
        // no exact double.
        double q = 1.0;
        while (raw * q < 1.0) {
            q *= 10.0;
            --e;
        }
        r = raw * q;
    }
    // An r above 5 means a step of 10, written as m = 1 with the exponent one higher: a span of 50
    // gives 8.33 and thus the step 10.
    a.m = r <= 1.0 ? 1 : r <= 2.0 ? 2 : r <= 5.0 ? 5 : 1;
    a.e = r > 5.0 ? e + 1 : e;
}

// The label of tick i: the decimal n * 10^e written out exactly, plainly
// for moderate exponents, else as mantissa and exponent.
std::string tick_label(const Axis& a, std::int64_t i) {
    // Works on the integer n, not on the tick's double, so that no rounding error shows up in a
    // label.
    const std::int64_t n = i * a.m;
    if (n == 0)
        return "0";
    std::string digits = std::to_string(n < 0 ? -n : n);
    int e = a.e;
    // Trailing zeros move into the exponent: n = 10 with e = -1 is labelled 1, not 1.0.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++e;
    }
    const std::string sign = n < 0 ? "\u2212" : "";
    const int length = static_cast<int>(digits.size());
    if (e >= 0 && e + length <= 7)
        return sign + digits + std::string(static_cast<std::size_t>(e), '0');
    if (e < 0 && e >= -9) {
        // For 25 * 10^-1 point is 1 and the label 2.5; for 5 * 10^-3 point is -2, so two zeros go
        // between the point and the digit: 0.005.
        const int point = length + e;  // digits before the decimal point
        if (point > 0)
            return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
                   digits.substr(static_cast<std::size_t>(point));
        return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    std::string mantissa = digits.substr(0, 1);
    if (length > 1)
        mantissa += "." + digits.substr(1);
    // The exponent counts from the first digit: 25 * 10^8 has length 2 and is written as 2.5 times
    // 10 to the 9. The label contains markup here, so it must not pass through xml().
    return sign + mantissa + "\u00d710" + "<tspan baseline-shift=\"super\" font-size=\"9\">" +
           std::to_string(e + length - 1) + "</tspan>";
}

// Where value v of axis a lies between the pixels `from` (at a.lo) and `to`
// (at a.hi), a value beyond the axis at its end. The value is brought onto
// the axis before the division, which then cannot overflow, however
// narrow the axis.
double place(const Axis& a, double v, double from, double to) {
    // Needs a.hi above a.lo, which axis_for ensures by keeping at least one step between the end
    // ticks. `from` may be the larger pixel, as it is for the y axis.
    const double on_axis = smaller(larger(clamp_value(v), a.lo), a.hi);
    return from + (on_axis - a.lo) / (a.hi - a.lo) * (to - from);
}

// An uncertainty of zero, below zero, infinite or NaN draws no bar; the page's range and the
// legend use this same test.
bool has_bar(const Point& p) { return p.uncertainty > 0.0 && std::isfinite(p.uncertainty); }

Plot page_for(const std::vector<Point>& points) {
    double xlo = 0.0, xhi = 0.0, ylo = 0.0, yhi = 0.0;
    bool any = false;
    for (const Point& p : points) {
        const double x = clamp_value(p.x), y = clamp_value(p.residual);
        const double bar = has_bar(p) ? clamp_value(p.uncertainty) : 0.0;
        // The x range starts at the first point, but the y range starts at 0 and can only grow, so
        // the zero line always lies on the page.
        xlo = any ? smaller(xlo, x) : x;
        xhi = any ? larger(xhi, x) : x;
        // The sum is clamped again, since value and bar may each be at the limit.
        ylo = smaller(ylo, clamp_value(y - bar));
        yhi = larger(yhi, clamp_value(y + bar));
        any = true;
    }
    Plot page;
    // The least half width of 0.0005 gives a single point, or no points at all, an axis of nonzero
    // width. Without points the range -0.0005 to 0.0005 gets the step 0.0002 and ends at the ticks
    // -0.0006 and 0.0006.
    page.x = pieces::axis_for(xlo, xhi, 0.0005);
    page.y = pieces::axis_for(ylo, yhi, 0.0005);
    page.left = frame_left;
    page.right = frame_right;
    page.top = frame_top;
    page.bottom = frame_bottom;
    return page;
}

// The marker of colour c at (x, y): the screen's strokes, over a dark
// outline of each that keeps the light colours visible on white.
std::string marker(std::int32_t colour, const std::string& x, const std::string& y) {
    // The strokes stay relative to the marker's point and the group's translation moves them:
    // colour 12 is shape 0, whose path starts with M4 0L-4 0.
    std::string d;
    for (const common::markers::Stroke& s : common::markers::strokes_of(common::model::shape_of(colour)))
        d += "M" + std::to_string(s.x1) + " " + std::to_string(s.y1) + "L" + std::to_string(s.x2) + " " +
             std::to_string(s.y2);
    // The fill and the line caps are inherited, so a caller must place this inside a group that
    // sets them, as measurements() and legend() do.
    return "<g transform=\"translate(" + x + " " + y + ")\">" + "<path d=\"" + d +
           "\" stroke=\"#333333\" stroke-width=\"2.5\"/><path d=\"" + d + "\" stroke=\"" + colour_text(colour) +
           "\"/></g>";
}

// "value ± error", or "value +plus / -minus" where a profile gave both.
std::string estimate(const Parameter& p) {
    // Unless both profile errors are finite, the standard error is used; where that is zero,
    // negative or not finite, rounded_to_error returns an empty error and the value stands alone.
    if (std::isfinite(p.error_plus) && std::isfinite(p.error_minus))
        return pieces::with_errors(p.value, p.error_plus, p.error_minus);
    const auto [value, error] = rounded_to_error(p.value, p.standard_error);
    return error.empty() ? value : value + " \u00b1 " + error;
}

std::string title_line(const Input& in) {
    std::string t;
    for (const Parameter& p : in.fitted)
        t += (t.empty() ? "P" : ", P") + std::to_string(p.number) + " = " + estimate(p);
    if (in.fitted.empty())
        t = "no parameter fitted";
    return t + pieces::count_and_rms(static_cast<long long>(in.points.size()), in.rms);
}

std::string axes(const Plot& pg) {
    std::string s = pieces::frame_and_ticks(pg);
    const double zero = pg.y_of(0.0);
    s += line(frame_left, zero, frame_right, zero, "stroke=\"" + colour_text(7) + "\" stroke-width=\"1.5\"");
    s += text((frame_left + frame_right) / 2.0, frame_bottom + 48.0, "middle",
              "x = (second quantity + third quantity / 2) / 1000");
    // The rotation's pivot must be the text's own position, or the turned caption would swing away
    // from the middle of the frame.
    const std::string ymid = px((frame_top + frame_bottom) / 2.0);
    s += text(28.0, (frame_top + frame_bottom) / 2.0, "middle", "model - observed (MHz)",
              " transform=\"rotate(-90 28 " + ymid + ")\"");
    return s;
}

std::string measurements(const Input& in, const Plot& pg) {
    std::string s = "<g class=\"measurements\" fill=\"none\" stroke-linecap=\"square\">\n";
    for (const Point& p : in.points) {
        const std::string residual = shortest(p.residual);
        // A point beyond the axis is drawn at its end, while the data attributes and the tooltip
        // keep the unclamped residual.
        const std::string x = px(pg.x_of(p.x)), y = px(pg.y_of(p.residual));
        std::string extra, about;
        if (has_bar(p)) {
            extra += " data-uncertainty=\"" + shortest(p.uncertainty) + "\"";
            about += " \u00b1 " + shortest(p.uncertainty);
        }
        if (p.outlier) {
            extra += " data-outlier=\"true\"";
            about += ", an outlier";
        }
        // The file name is escaped because it may hold characters that XML reserves; the other
        // inserted values are numbers or text made here.
        s += "<g class=\"measurement\" data-line=\"" + std::to_string(p.line) + "\" data-element=\"" +
             std::to_string(p.element) + "\" data-residual=\"" + residual + "\"" + extra + "><title>" +
             xml(in.data_file) + ":" + std::to_string(p.line) + ", element " + std::to_string(p.element) +
             ", model - observed = " + residual + " MHz" + about + "</title>";
        // The bar under the marker, in a grey that every marker shows on.
        if (has_bar(p))
            s += "<path class=\"error-bar\" d=\"M" + x + " " + px(pg.y_of(p.residual - p.uncertainty)) + "V" +
                 px(pg.y_of(p.residual + p.uncertainty)) + "\" stroke=\"#666666\" stroke-width=\"1\"/>";
        s += marker(p.colour, x, y);
        if (p.outlier)
            s += "<circle class=\"outlier-mark\" cx=\"" + x + "\" cy=\"" + y +
                 "\" r=\"9\" stroke=\"#cc0000\" stroke-width=\"1.5\"/>";
        s += "</g>\n";
    }
    return s + "</g>\n";
}

// One row per element, in the order of their colours (the order in which
// the data file first names them): marker, number, count.
std::string legend(const Input& in) {
    std::map<std::int32_t, std::pair<std::int32_t, int>> rows;  // colour -> element, count
    for (const Point& p : in.points) {
        // try_emplace adds a row with count 0 at a colour's first point and leaves an existing row
        // alone, so the increment below serves both cases.
        auto [it, fresh] = rows.try_emplace(p.colour, p.element, 0);
        (void)fresh;
        ++it->second.second;
    }
    std::string s = "<g class=\"legend\" font-size=\"12\">\n";
    s += text(legend_left, frame_top + 10.0, "start", "elements", " font-weight=\"bold\"");
    double y = frame_top + 34.0;
    for (const auto& [colour, row] : rows) {
        s += "<g fill=\"none\" stroke-linecap=\"square\">" + marker(colour, px(legend_left + 8.0), px(y)) + "</g>\n";
        s += text(legend_left + 22.0, y + 4.0, "start",
                  "element " + std::to_string(row.first) + ": " + std::to_string(row.second) +
                      (row.second == 1 ? " measurement" : " measurements"));
        y += 22.0;
    }
    // The two explanations appear only if some point shows a bar or an outlier circle, and y moves
    // down past the first so that they do not overlap.
    bool bars = false, outliers = false;
    for (const Point& p : in.points) {
        bars = bars || has_bar(p);
        outliers = outliers || p.outlier;
    }
    if (bars) {
        s += text(legend_left, y + 4.0, "start", "bars: \u00b1 1 uncertainty");
        y += 22.0;
    }
    if (outliers)
        s += "<circle cx=\"" + px(legend_left + 8.0) + "\" cy=\"" + px(y) +
             "\" r=\"9\" fill=\"none\" stroke=\"#cc0000\" stroke-width=\"1.5\"/>\n" +
             text(legend_left + 22.0, y + 4.0, "start", "outlier: |standardised residual| &gt; 3");
    return s + "</g>\n";
}

}  // namespace

// Gives the fewest digits that read back as the same double, so the data attributes lose nothing.
std::string shortest(double v) { return chars(v, std::chars_format::general, 0, true); }

std::pair<std::string, std::string> rounded_to_error(double value, double error) {
    if (!says_place(error))
        return {shortest(value), ""};
    // The one error is passed as both sides, so it alone decides the place, and either side's text
    // would do.
    Rounded r = rounded_to_errors(value, error, error);
    return {std::move(r.value), std::move(r.plus)};
}

// Both errors and the value share one place. For 0.59234 with plus 0.0123 and minus 0.0456 the
// smaller error reads 1.2e-02, so the place is -3 and the texts are 0.592, 0.012 and 0.046.
Rounded rounded_to_errors(double value, double plus, double minus) {
    const bool has_plus = written(plus), has_minus = written(minus);
    const bool plus_places = says_place(plus), minus_places = says_place(minus);
    if (!std::isfinite(value))
        return {shortest(value), "", ""};
    // Zero has no leading digit to round to, so the value keeps its full digits. An error that is
    // negative or not finite gives an empty text.
    if (!plus_places && !minus_places)  // what is written is 0
        return {shortest(value), has_plus ? "0" : "", has_minus ? "0" : ""};
    // The smaller error above 0, to two significant digits, says the place.
    const double least = !minus_places || (plus_places && plus <= minus) ? plus : minus;
    // The exponent is taken after the rounding: 0.0996 becomes 1.0e-01, so the place is -2 and the
    // error is written 0.10, still with two digits.
    const std::string two = chars(least, std::chars_format::scientific, 1, false);
    const int place = exponent_of(two) - 1;
    const auto form = [&](double error, bool has) -> std::string {
        if (!has)
            return "";
        // Above the units at_place would start again from the unrounded error: 996 rounds to
        // 1.0e+03 with place 2, but at_place would write 1e+03 and drop the second digit.
        if (error == least && place > 0)
            return two;
        return at_place(error, place);
    };
    return {at_place(value, place), form(plus, has_plus), form(minus, has_minus)};
}

std::string fixed(double v, int decimals) {
    std::string s = chars(v, std::chars_format::fixed, decimals, false);
    // Zeros are stripped only behind a decimal point, so 100 with no decimals stays 100. With two
    // decimals 12.50 becomes 12.5, and -0.001 passes through -0.00 and -0 to 0.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    if (s == "-0")
        s = "0";
    return s;
}

namespace pieces {

// A NaN on either side yields the other argument, because a comparison with NaN is false; only two
// NaNs give a NaN.
double larger(double x, double y) { return std::isnan(x) || y > x ? y : x; }
double smaller(double x, double y) { return std::isnan(x) || y < x ? y : x; }

double clamp_value(double v) {
    // Infinities and NaN go to the limit that their sign bit names, so the arithmetic on axes and
    // pixels gets finite numbers.
    if (!std::isfinite(v))
        return std::signbit(v) ? -largest : largest;
    return smaller(larger(v, -largest), largest);
}

double Axis::tick(std::int64_t i) const {
    const double n = static_cast<double>(i * m);
    // Dividing by a whole power of ten gives the double nearest to the decimal tick: 3 / 10 is
    // 0.3, where 3 * 0.1 would be 0.30000000000000004.
    return e >= 0 ? n * pow10(e) : n / pow10(-e);
}

Axis axis_for(double lo, double hi, double least) {
    // Each end is halved before the subtraction, because hi - lo could overflow for large ends of
    // opposite sign.
    double half = hi * 0.5 - lo * 0.5;
    const double size = larger(std::fabs(lo), std::fabs(hi));
    // A width below a millionth of the values would ask for more digits
    // than a tick label can carry.
    const double floor_half = larger(least, size * 1e-6);
    // Written as a negation so that a NaN width is widened too.
    if (!(half >= floor_half)) {
        const double centre = lo * 0.5 + hi * 0.5;
        lo = centre - floor_half;
        hi = centre + floor_half;
        half = floor_half;
    }
    Axis a;
    choose_step(a, half * 2.0);
    const double step = a.tick(1);
    // The step is at least a third of the half width, which is at least a millionth of the larger
    // end, so the quotients stay within a few million and fit floor_to_int's range.
    a.first = floor_to_int(lo / step);
    a.last = ceil_to_int(hi / step);
    // The quotient may round across a whole number, so the end ticks are compared with the ends
    // themselves and moved outward until they enclose them.
    while (a.tick(a.first) > lo)
        --a.first;
    while (a.tick(a.last) < hi)
        ++a.last;
    // A single tick would make a.hi equal a.lo and place() divide by zero.
    if (a.last == a.first)
        ++a.last;
    a.lo = a.tick(a.first);
    a.hi = a.tick(a.last);
    return a;
}

double Plot::x_of(double v) const { return place(x, v, left + margin, right - margin); }
// The bottom pixel comes first because SVG rows grow downwards and larger values belong higher up.
double Plot::y_of(double v) const { return place(y, v, bottom - margin, top + margin); }

std::string frame_and_ticks(const Plot& p) {
    std::string s = "<g stroke=\"#000000\" stroke-width=\"1\" fill=\"none\">\n";
    s += "<rect x=\"" + px(p.left) + "\" y=\"" + px(p.top) + "\" width=\"" + px(p.right - p.left) + "\" height=\"" +
         px(p.bottom - p.top) + "\"/>\n";
    // Each position comes from the tick's index, not from a running sum, so rounding errors do not
    // build up along the axis.
    for (std::int64_t i = p.x.first; i <= p.x.last; ++i)
        s += line(p.x_of(p.x.tick(i)), p.bottom, p.x_of(p.x.tick(i)), p.bottom + 6.0, "");
    for (std::int64_t i = p.y.first; i <= p.y.last; ++i)
        s += line(p.left - 6.0, p.y_of(p.y.tick(i)), p.left, p.y_of(p.y.tick(i)), "");
    // The labels get a group of their own, since text in the first one would inherit its black
    // stroke and lose its fill.
    s += "</g>\n<g font-size=\"12\">\n";
    for (std::int64_t i = p.x.first; i <= p.x.last; ++i)
        s += text(p.x_of(p.x.tick(i)), p.bottom + 20.0, "middle", tick_label(p.x, i));
    for (std::int64_t i = p.y.first; i <= p.y.last; ++i)
        s += text(p.left - 9.0, p.y_of(p.y.tick(i)) + 4.0, "end", tick_label(p.y, i));
    return s + "</g>\n";
}

// Leaves the svg element open; the caller appends the closing tag, as svg() does at its end.
std::string document_start(double width, double height) {
    const std::string w = px(width), h = px(height);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\">\n";
}

// Each input character is looked at once, so the ampersands of inserted entities are not escaped
// again. Quotes are replaced too, which makes the result fit for attribute values as well.
std::string xml(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string px(double v) { return fixed(v, 2); }

// body and extra are inserted as they stand: the caller escapes plain text, and extra brings its
// own leading space.
std::string text(double x, double y, const std::string& anchor, const std::string& body, const std::string& extra) {
    return "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" + body +
           "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& style) {
    return "<line x1=\"" + px(x1) + "\" y1=\"" + px(y1) + "\" x2=\"" + px(x2) + "\" y2=\"" + px(y2) + "\" " + style +
           "/>\n";
}

std::string colour_text(std::int32_t c) {
    // The mask keeps any number, also a negative one, within the indices 0 to 15.
    const plot::Rgb rgb = plot::rgb8(c & 15);
    static const char hex[] = "0123456789abcdef";
    std::string s = "#";
    for (const std::uint8_t v : {rgb.r, rgb.g, rgb.b}) {
        s += hex[v >> 4];
        s += hex[v & 15];
    }
    return s;
}

// Starts with a comma because it is appended to the list of estimates; an RMS that is not finite
// is left out.
std::string count_and_rms(long long n, double rms) {
    std::string t = ", N = " + std::to_string(n);
    if (std::isfinite(rms))
        t += ", RMS = " + chars(rms, std::chars_format::fixed, 4, false) + " MHz";
    return t;
}

std::string with_errors(double value, double plus, double minus) {
    const Rounded r = rounded_to_errors(value, plus, minus);
    // A side without a usable error is shown as a question mark, so the reader can tell it from an
    // error of 0.
    return r.value + " +" + (r.plus.empty() ? "?" : r.plus) + " / -" + (r.minus.empty() ? "?" : r.minus);
}

}  // namespace pieces

std::string svg(const Input& in) {
    const Plot pg = page_for(in.points);
    const std::string w = px(page_width), h = px(page_height);
    std::string s = pieces::document_start(page_width, page_height);
    s += "<title>mesfit: residuals of " + xml(in.data_file) + "</title>\n";
    s += "<desc>One marker per measurement: class \"measurement\", data-line its line in " + xml(in.data_file) +
         ", data-element its element, data-residual its model minus observed shift in MHz (FIT.DAT's residual).</desc>\n";
    // The white background must come before the other drawing, or it would cover it.
    s += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>\n";
    s += text(page_width / 2.0, 28.0, "middle", xml(title_line(in)), " font-size=\"15\"");
    s += axes(pg);
    s += measurements(in, pg);
    s += legend(in);
    return s + "</svg>\n";
}

}  // namespace extras::figure
