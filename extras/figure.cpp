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

// The page, in user units (pixels at 100 %): the plot's frame, and inside
// it a margin that keeps the outermost markers off the frame.
constexpr double page_width = 960.0;
constexpr double page_height = 560.0;
constexpr double frame_left = 90.0;
constexpr double frame_right = 700.0;
constexpr double frame_top = 50.0;
constexpr double frame_bottom = 470.0;
constexpr double margin = 12.0;
constexpr double legend_left = 722.0;

// Values beyond this are drawn at its place: the scales stay finite.
constexpr double largest = 1e300;

// The larger and the smaller of two values as the C library's fmax and fmin
// give them (a NaN yields to the other value; of two equal values the
// first), and the ticks of an axis as integers: the figure's own, because
// the library's would bring the mathematics library into every run's
// process, also the runs that draw no figure.
double larger(double x, double y) { return std::isnan(x) || y > x ? y : x; }
double smaller(double x, double y) { return std::isnan(x) || y < x ? y : x; }
// floor(v) and ceil(v) for |v| < 2^63, as the integers they are.
std::int64_t floor_to_int(double v) {
    const auto t = static_cast<std::int64_t>(v);
    return static_cast<double>(t) > v ? t - 1 : t;
}
std::int64_t ceil_to_int(double v) {
    const auto t = static_cast<std::int64_t>(v);
    return static_cast<double>(t) < v ? t + 1 : t;
}

std::string chars(double v, std::chars_format format, int precision, bool shortest_form) {
    char buf[400];
    const auto r = shortest_form ? std::to_chars(buf, buf + sizeof buf, v)
                                 : std::to_chars(buf, buf + sizeof buf, v, format, precision);
    if (r.ec != std::errc())
        return "?";
    return std::string(buf, r.ptr);
}

// `v` with exactly `places` decimals; never "-0.00".
std::string fixed_places(double v, int places) {
    std::string s = chars(v, std::chars_format::fixed, places, false);
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

// Escapes the five characters that XML gives a meaning in text and in
// attribute values.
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

// 10^k for k >= 0, by multiplication: the same double everywhere (exact up
// to 10^22).
double pow10(int k) {
    double p = 1.0;
    for (int i = 0; i < k; ++i)
        p *= 10.0;
    return p;
}

// An axis with ticks at i * step, step = m * 10^e with m 1, 2 or 5, for
// i = first ... last; the axis runs from the first tick to the last.
struct Axis {
    std::int64_t m = 1;
    int e = 0;
    std::int64_t first = 0, last = 1;
    double lo = 0.0, hi = 1.0;

    double tick(std::int64_t i) const {
        const double n = static_cast<double>(i * m);
        return e >= 0 ? n * pow10(e) : n / pow10(-e);
    }
};

// The tick step for about six intervals over `span` (> 0).
void choose_step(Axis& a, double span) {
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
        double q = 1.0;
        while (raw * q < 1.0) {
            q *= 10.0;
            --e;
        }
        r = raw * q;
    }
    a.m = r <= 1.0 ? 1 : r <= 2.0 ? 2 : r <= 5.0 ? 5 : 1;
    a.e = r > 5.0 ? e + 1 : e;
}

// An axis that holds every value from `lo` to `hi` (lo <= hi, both finite
// and within ±largest); `least` is the smallest half-width it may have.
Axis axis_for(double lo, double hi, double least) {
    double half = hi * 0.5 - lo * 0.5;
    const double size = larger(std::fabs(lo), std::fabs(hi));
    // A width below a millionth of the values would ask for more digits
    // than a tick label can carry.
    const double floor_half = larger(least, size * 1e-6);
    if (!(half >= floor_half)) {
        const double centre = lo * 0.5 + hi * 0.5;
        lo = centre - floor_half;
        hi = centre + floor_half;
        half = floor_half;
    }
    Axis a;
    choose_step(a, half * 2.0);
    const double step = a.tick(1);
    a.first = floor_to_int(lo / step);
    a.last = ceil_to_int(hi / step);
    while (a.tick(a.first) > lo)
        --a.first;
    while (a.tick(a.last) < hi)
        ++a.last;
    if (a.last == a.first)
        ++a.last;
    a.lo = a.tick(a.first);
    a.hi = a.tick(a.last);
    return a;
}

// The label of tick i: the decimal n * 10^e written out exactly, plainly
// for moderate exponents, else as mantissa and exponent.
std::string tick_label(const Axis& a, std::int64_t i) {
    const std::int64_t n = i * a.m;
    if (n == 0)
        return "0";
    std::string digits = std::to_string(n < 0 ? -n : n);
    int e = a.e;
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++e;
    }
    const std::string sign = n < 0 ? "\u2212" : "";
    const int length = static_cast<int>(digits.size());
    if (e >= 0 && e + length <= 7)
        return sign + digits + std::string(static_cast<std::size_t>(e), '0');
    if (e < 0 && e >= -9) {
        const int point = length + e;  // digits before the decimal point
        if (point > 0)
            return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
                   digits.substr(static_cast<std::size_t>(point));
        return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    std::string mantissa = digits.substr(0, 1);
    if (length > 1)
        mantissa += "." + digits.substr(1);
    return sign + mantissa + "\u00d710" + "<tspan baseline-shift=\"super\" font-size=\"9\">" +
           std::to_string(e + length - 1) + "</tspan>";
}

double clamp_value(double v) {
    if (!std::isfinite(v))
        return std::signbit(v) ? -largest : largest;
    return smaller(larger(v, -largest), largest);
}

// Where value v of axis a lies between the pixels `from` (at a.lo) and `to`
// (at a.hi).
double place(const Axis& a, double v, double from, double to) {
    const double t = (clamp_value(v) - a.lo) / (a.hi - a.lo);
    const double c = smaller(larger(t, 0.0), 1.0);
    return from + c * (to - from);
}

std::string px(double v) { return fixed(v, 2); }

bool has_bar(const Point& p) { return p.uncertainty > 0.0 && std::isfinite(p.uncertainty); }

struct Page {
    Axis x, y;
    double x_from = frame_left + margin, x_to = frame_right - margin;
    double y_from = frame_bottom - margin, y_to = frame_top + margin;

    std::string at_x(double v) const { return px(place(x, v, x_from, x_to)); }
    std::string at_y(double v) const { return px(place(y, v, y_from, y_to)); }
};

Page page_for(const std::vector<Point>& points) {
    double xlo = 0.0, xhi = 0.0, ylo = 0.0, yhi = 0.0;
    bool any = false;
    for (const Point& p : points) {
        const double x = clamp_value(p.x), y = clamp_value(p.residual);
        const double bar = has_bar(p) ? clamp_value(p.uncertainty) : 0.0;
        xlo = any ? smaller(xlo, x) : x;
        xhi = any ? larger(xhi, x) : x;
        ylo = smaller(ylo, clamp_value(y - bar));
        yhi = larger(yhi, clamp_value(y + bar));
        any = true;
    }
    Page page;
    page.x = axis_for(xlo, xhi, 0.0005);
    page.y = axis_for(ylo, yhi, 0.0005);
    return page;
}

// The colour that palette index c shows, as #rrggbb.
std::string colour_text(std::int32_t c) {
    const plot::Rgb rgb = plot::rgb8(c & 15);
    static const char hex[] = "0123456789abcdef";
    std::string s = "#";
    for (const std::uint8_t v : {rgb.r, rgb.g, rgb.b}) {
        s += hex[v >> 4];
        s += hex[v & 15];
    }
    return s;
}

// The marker of colour c at (x, y): the screen's strokes, over a dark
// outline of each that keeps the light colours visible on white.
std::string marker(std::int32_t colour, const std::string& x, const std::string& y) {
    std::string d;
    for (const common::markers::Stroke& s : common::markers::strokes_of(common::model::shape_of(colour)))
        d += "M" + std::to_string(s.x1) + " " + std::to_string(s.y1) + "L" + std::to_string(s.x2) + " " +
             std::to_string(s.y2);
    return "<g transform=\"translate(" + x + " " + y + ")\">" + "<path d=\"" + d +
           "\" stroke=\"#333333\" stroke-width=\"2.5\"/><path d=\"" + d + "\" stroke=\"" + colour_text(colour) +
           "\"/></g>";
}

std::string text(double x, double y, const std::string& anchor, const std::string& body,
                 const std::string& extra = "") {
    return "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" + body +
           "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& style) {
    return "<line x1=\"" + px(x1) + "\" y1=\"" + px(y1) + "\" x2=\"" + px(x2) + "\" y2=\"" + px(y2) + "\" " + style +
           "/>\n";
}

std::string title_line(const Input& in) {
    std::string t;
    for (const Parameter& p : in.fitted) {
        const auto [value, error] = rounded_to_error(p.value, p.standard_error);
        t += (t.empty() ? "P" : ", P") + std::to_string(p.number) + " = " + value;
        if (!error.empty())
            t += " \u00b1 " + error;
    }
    if (in.fitted.empty())
        t = "no parameter fitted";
    t += ", N = " + std::to_string(in.points.size());
    if (std::isfinite(in.rms))
        t += ", RMS = " + chars(in.rms, std::chars_format::fixed, 4, false) + " MHz";
    return t;
}

std::string axes(const Page& pg) {
    std::string s;
    s += "<g stroke=\"#000000\" stroke-width=\"1\" fill=\"none\">\n";
    s += "<rect x=\"" + px(frame_left) + "\" y=\"" + px(frame_top) + "\" width=\"" + px(frame_right - frame_left) +
         "\" height=\"" + px(frame_bottom - frame_top) + "\"/>\n";
    for (std::int64_t i = pg.x.first; i <= pg.x.last; ++i) {
        const double at = place(pg.x, pg.x.tick(i), pg.x_from, pg.x_to);
        s += line(at, frame_bottom, at, frame_bottom + 6.0, "");
    }
    for (std::int64_t i = pg.y.first; i <= pg.y.last; ++i) {
        const double at = place(pg.y, pg.y.tick(i), pg.y_from, pg.y_to);
        s += line(frame_left - 6.0, at, frame_left, at, "");
    }
    s += "</g>\n<g font-size=\"12\">\n";
    for (std::int64_t i = pg.x.first; i <= pg.x.last; ++i)
        s += text(place(pg.x, pg.x.tick(i), pg.x_from, pg.x_to), frame_bottom + 20.0, "middle",
                  tick_label(pg.x, i));
    for (std::int64_t i = pg.y.first; i <= pg.y.last; ++i)
        s += text(frame_left - 9.0, place(pg.y, pg.y.tick(i), pg.y_from, pg.y_to) + 4.0, "end",
                  tick_label(pg.y, i));
    s += "</g>\n";
    const double zero = place(pg.y, 0.0, pg.y_from, pg.y_to);
    s += line(frame_left, zero, frame_right, zero, "stroke=\"" + colour_text(7) + "\" stroke-width=\"1.5\"");
    s += text((frame_left + frame_right) / 2.0, frame_bottom + 48.0, "middle",
              "x = (second quantity + third quantity / 2) / 1000");
    const std::string ymid = px((frame_top + frame_bottom) / 2.0);
    s += text(28.0, (frame_top + frame_bottom) / 2.0, "middle", "model - observed (MHz)",
              " transform=\"rotate(-90 28 " + ymid + ")\"");
    return s;
}

std::string measurements(const Input& in, const Page& pg) {
    std::string s = "<g class=\"measurements\" fill=\"none\" stroke-linecap=\"square\">\n";
    for (const Point& p : in.points) {
        const std::string residual = shortest(p.residual);
        const std::string x = pg.at_x(p.x), y = pg.at_y(p.residual);
        std::string extra, about;
        if (has_bar(p)) {
            extra += " data-uncertainty=\"" + shortest(p.uncertainty) + "\"";
            about += " \u00b1 " + shortest(p.uncertainty);
        }
        if (p.outlier) {
            extra += " data-outlier=\"true\"";
            about += ", an outlier";
        }
        s += "<g class=\"measurement\" data-line=\"" + std::to_string(p.line) + "\" data-element=\"" +
             std::to_string(p.element) + "\" data-residual=\"" + residual + "\"" + extra + "><title>" +
             xml(in.data_file) + ":" + std::to_string(p.line) + ", element " + std::to_string(p.element) +
             ", model - observed = " + residual + " MHz" + about + "</title>";
        // The bar under the marker, in a grey that every marker shows on.
        if (has_bar(p))
            s += "<path class=\"error-bar\" d=\"M" + x + " " + pg.at_y(p.residual - p.uncertainty) + "V" +
                 pg.at_y(p.residual + p.uncertainty) + "\" stroke=\"#666666\" stroke-width=\"1\"/>";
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

std::string shortest(double v) { return chars(v, std::chars_format::general, 0, true); }

std::pair<std::string, std::string> rounded_to_error(double value, double error) {
    if (!(error > 0.0) || !std::isfinite(error) || !std::isfinite(value))
        return {shortest(value), ""};
    // The error to two significant digits says the place: its exponent.
    const std::string two = chars(error, std::chars_format::scientific, 1, false);
    const std::size_t e_at = two.find('e');
    int exponent = 0;
    (void)std::from_chars(two.data() + e_at + (two[e_at + 1] == '+' ? 2 : 1), two.data() + two.size(), exponent);
    const int places = 1 - exponent;
    if (places >= 0)
        return {fixed_places(value, places), fixed_places(error, places)};
    // An error of 100 or more: the value's digits down to that place.
    const std::string v = chars(value, std::chars_format::scientific, 16, false);
    int ev = 0;
    const std::size_t v_at = v.find('e');
    (void)std::from_chars(v.data() + v_at + (v[v_at + 1] == '+' ? 2 : 1), v.data() + v.size(), ev);
    const int digits = ev - (exponent - 1);
    if (digits < 0)
        return {"0", two};
    return {chars(value, std::chars_format::scientific, digits, false), two};
}

std::string fixed(double v, int decimals) {
    std::string s = chars(v, std::chars_format::fixed, decimals, false);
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

std::string svg(const Input& in) {
    const Page pg = page_for(in.points);
    const std::string w = px(page_width), h = px(page_height);
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\">\n";
    s += "<title>mesfit: residuals of " + xml(in.data_file) + "</title>\n";
    s += "<desc>One marker per measurement: class \"measurement\", data-line its line in " + xml(in.data_file) +
         ", data-element its element, data-residual its model minus observed shift in MHz (FIT.DAT's residual).</desc>\n";
    s += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>\n";
    s += text(page_width / 2.0, 28.0, "middle", xml(title_line(in)), " font-size=\"15\"");
    s += axes(pg);
    s += measurements(in, pg);
    s += legend(in);
    return s + "</svg>\n";
}

}  // namespace extras::figure
