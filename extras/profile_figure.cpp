#include "extras/profile_figure.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "extras/figure.h"

namespace extras::profile_figure {

namespace {

// The residual figure's pieces, so that both figures look alike.
namespace pieces = figure::pieces;
using namespace figure::pieces;
using figure::shortest;

// The page, in user units: the residual figure's width and frame sides,
// one panel under the other, the threshold's labels right of the frames
// and the legend right of them.
using figure::pieces::frame_left;
using figure::pieces::frame_right;
using figure::pieces::page_width;
constexpr double frame_height = 200.0;
constexpr double panel_pitch = 270.0;  // a frame, its tick labels and name, a gap
constexpr double first_top = 50.0;
constexpr double title_pitch = 20.0;
constexpr double legend_left = 768.0;
constexpr std::size_t most_panels = 5;
// Two estimates with both errors fill a line of the title at its size.
constexpr std::size_t estimates_per_line = 2;
constexpr int parabola_samples = 96;
// The smallest half-width of an axis: a normal double, so that a tick
// step is always found.
constexpr double tiny = 1e-200;
// The screen's palette: the profile, the parabola and the two levels.
constexpr std::int32_t profile_colour = 1;
constexpr std::int32_t parabola_colour = 8;
constexpr std::int32_t colour_68 = 2;
constexpr std::int32_t colour_95 = 4;

const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Finiteness first: a NaN meets no ordered comparison, which may raise the
// invalid flag.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }
bool moderate(double v) { return std::isfinite(v) && std::fabs(v) <= pieces::largest; }

// to - from where both are finite and moderate, so that it is finite.
double distance(double from, double to) {
    return moderate(from) && moderate(to) ? to - from : not_a_number;
}

struct End {
    const char* side;
    bool low;
    double value;
    EndStatus status;
};

struct Level {
    const char* name;   // data-level
    const char* label;  // beside its threshold
    std::int32_t colour;
    double threshold;
    std::array<End, 2> ends;
};

std::array<Level, 2> levels_of(const Curve& c) {
    const auto ends = [](const Interval& i) {
        return std::array<End, 2>{End{"low", true, i.low, i.low_status}, End{"high", false, i.high, i.high_status}};
    };
    return {Level{"68", "68.27 %", colour_68, c.threshold_68, ends(c.interval_68)},
            Level{"95", "95 %", colour_95, c.threshold_95, ends(c.interval_95)}};
}

const char* status_name(EndStatus s) {
    switch (s) {
    case EndStatus::found: return "found";
    case EndStatus::bound: return "bound";
    case EndStatus::not_found: break;
    }
    return "not-found";
}

// The smallest and the largest of the finite values held, within ±largest.
struct Range {
    double lo = 0.0, hi = 0.0;
    bool any = false;

    void hold(double v) {
        if (!std::isfinite(v))
            return;
        v = clamp_value(v);
        lo = any ? smaller(lo, v) : v;
        hi = any ? larger(hi, v) : v;
        any = true;
    }
};

// The fitted value, the points and the ends with a value; a single value
// is widened to two standard errors each side where there is one.
Range value_range(const Curve& c) {
    Range r;
    r.hold(c.value);
    for (const Point& p : c.points)
        r.hold(p.value);
    for (const Level& l : levels_of(c))
        for (const End& e : l.ends)
            if (e.status != EndStatus::not_found)
                r.hold(e.value);
    if (r.lo == r.hi && moderate(c.value) && positive(c.standard_error)) {
        const double w = 2.0 * clamp_value(c.standard_error);
        r.hold(c.value - w);
        r.hold(c.value + w);
    }
    return r;
}

// Above both thresholds, and above the points up to three times the higher
// threshold: the points far above it would flatten the curve near its
// minimum, and are drawn at the top edge instead.
double rise_top(const Curve& c) {
    double need = 0.0, peak = 0.0;
    for (const double t : {c.threshold_68, c.threshold_95})
        if (positive(t))
            need = larger(need, clamp_value(t));
    for (const Point& p : c.points)
        if (positive(p.rise))
            peak = larger(peak, clamp_value(p.rise));
    const double top = need > 0.0 ? larger(need * 1.2, smaller(peak, need * 3.0)) : peak > 0.0 ? peak : 1.0;
    return smaller(larger(top, tiny), pieces::largest);
}

Plot panel_plot(const Curve& c, double top) {
    Plot p;
    p.left = frame_left;
    p.right = frame_right;
    p.top = top;
    p.bottom = top + frame_height;
    const Range r = value_range(c);
    p.x = pieces::axis_for(r.lo, r.hi, tiny);
    // A least half-width of a quarter of the top keeps the axis's foot at 0.
    const double rises = rise_top(c);
    p.y = pieces::axis_for(0.0, rises, rises * 0.25);
    return p;
}

double top_edge(const Plot& p) { return p.top + p.margin; }

// Where a rise is drawn: NaN at the top edge, the rest clamped to the axis.
double rise_y(const Plot& p, double rise) { return std::isnan(rise) ? top_edge(p) : p.y_of(rise); }

const char* clipped(const Plot& p, double rise) {
    if (std::isnan(rise) || rise > p.y.hi)
        return "top";
    return rise < p.y.lo ? "bottom" : "";
}

// The parabola in the panel's own units, whose sizes are bounded: t is the
// distance from the value in widths of the axis, rho(t) the rise in
// heights of the axis.
struct Parabola {
    double value, span, s, q;

    double rho(double t) const {
        const double u = s * t;
        return q * u * u;
    }
};

// Within 10^100 of the axes, s * t squared and times q stays below 10^300.
bool parabola_of(const Curve& c, const Plot& p, Parabola& out) {
    const double se = c.standard_error, r1 = c.rise_at_one_error;
    if (!moderate(c.value) || !positive(se) || !positive(r1))
        return false;
    const double span = p.x.hi - p.x.lo, top = p.y.hi;
    if (se < span * 1e-100 || se * 1e-100 > span || r1 < top * 1e-100 || r1 * 1e-100 > top)
        return false;
    out = {c.value, span, span / se, r1 / top};
    return true;
}

// How far towards `end` the parabola stays on the panel (rho <= 1): the
// crossing found by halving, with nothing but + - * /.
double reach(const Parabola& a, double end) {
    if (a.rho(end) <= 1.0)
        return end;
    double in = 0.0, out = end;
    for (int i = 0; i < 64; ++i) {
        const double mid = in * 0.5 + out * 0.5;
        (a.rho(mid) <= 1.0 ? in : out) = mid;
    }
    return in;
}

// The places drawn: where the parabola leaves the panel, its vertex, and
// the fixed samples of the axis between them, but those within a quarter
// of a sample's step of another place.
std::vector<double> parabola_places(const Parabola& a, const Plot& p) {
    const double t_lo = (p.x.lo - a.value) / a.span, t_hi = (p.x.hi - a.value) / a.span;
    const double from = reach(a, t_lo), to = reach(a, t_hi), gap = 0.25 / parabola_samples;
    std::vector<double> ts{from};
    const auto vertex = [&ts] {
        if (ts.back() < 0.0)
            ts.push_back(0.0);
    };
    for (int k = 1; k < parabola_samples; ++k) {
        const double t = t_lo + static_cast<double>(k) / parabola_samples;
        if (t >= 0.0)
            vertex();
        if (t > ts.back() + gap && t < to - gap)
            ts.push_back(t);
    }
    vertex();
    if (to > ts.back())
        ts.push_back(to);
    return ts;
}

std::string parabola(const Curve& c, const Plot& p, bool& drawn) {
    Parabola a;
    if (!parabola_of(c, p, a))
        return "";
    std::string points;
    for (const double t : parabola_places(a, p))
        points += (points.empty() ? "" : " ") + px(p.x_of(a.value + t * a.span)) + "," +
                  px(p.y_of(a.rho(t) * p.y.hi));
    drawn = true;
    return "<polyline class=\"parabola\" points=\"" + points + "\" fill=\"none\" stroke=\"" +
           colour_text(parabola_colour) + "\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"/>\n";
}

std::string threshold(const Plot& p, const Level& l) {
    if (!std::isfinite(l.threshold))
        return "";
    const double y = p.y_of(l.threshold);
    const std::string colour = colour_text(l.colour);
    return line(p.left, y, p.right, y,
                "class=\"threshold\" data-level=\"" + std::string(l.name) + "\" stroke=\"" + colour + "\"") +
           text(p.right + 5.0, y + 4.0, "start", l.label, " font-size=\"11\" fill=\"" + colour + "\"");
}

// The height of a level's marks: its threshold, or the top edge without one.
double level_y(const Plot& p, const Level& l) {
    return std::isfinite(l.threshold) ? p.y_of(l.threshold) : top_edge(p);
}

// An arrow out of the frame's side at height y, towards the side.
std::string arrow(const Plot& p, bool low, double y, const std::string& colour) {
    const double side = low ? p.left : p.right, out = low ? -1.0 : 1.0;
    const double tip = side - out * 2.0;
    // Thicker than the threshold's line that it lies on.
    return line(tip - out * 34.0, y, tip - out * 6.0, y, "stroke=\"" + colour + "\" stroke-width=\"3\"") +
           "<path d=\"M" + px(tip) + " " + px(y) + "l" + px(-out * 8.0) + " -4v8z\" fill=\"" + colour + "\"/>\n" +
           text(side - out * 6.0, y - 7.0, low ? "start" : "end", "not determined",
                " font-size=\"10\" fill=\"" + colour + "\"");
}

std::string end_body(const Plot& p, const Level& l, const End& e) {
    const std::string colour = colour_text(l.colour);
    const double y = level_y(p, l), foot = p.y_of(0.0), x = p.x_of(e.value);
    switch (e.status) {
    case EndStatus::found:
        return line(x, foot, x, y, "stroke=\"" + colour + "\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"");
    case EndStatus::bound: {
        // The label on the side of the bar towards the middle of the frame.
        const bool left_half = x < (p.left + p.right) / 2.0;
        return line(x, foot, x, y, "stroke=\"" + colour + "\" stroke-width=\"4\"") +
               text(left_half ? x + 5.0 : x - 5.0, y - 3.0, left_half ? "start" : "end", "bound",
                    " font-size=\"10\" fill=\"" + colour + "\"");
    }
    case EndStatus::not_found: break;
    }
    return arrow(p, e.low, y, colour);
}

std::string end_mark(const Curve& c, const Plot& p, const Level& l, const End& e) {
    const std::string name = xml(c.name);
    std::string attributes = "class=\"interval-end\" data-parameter=\"" + name + "\" data-level=\"" + l.name +
                             "\" data-side=\"" + e.side + "\" data-status=\"" + status_name(e.status) + "\"";
    std::string about = name + ": the " + l.label + " interval's " + e.side + " end";
    if (e.status == EndStatus::not_found) {
        about += ", not determined";
    } else {
        attributes += " data-value=\"" + shortest(e.value) + "\"";
        about += (e.status == EndStatus::bound ? " at the bound " : " at ") + shortest(e.value);
    }
    return "<g " + attributes + "><title>" + about + "</title>\n" + end_body(p, l, e) + "</g>\n";
}

// What the panels drew, for the legend's rows.
struct Seen {
    bool parabola = false, bound = false, not_found = false, clipped = false;
};

std::string level_marks(const Curve& c, const Plot& p, Seen& seen) {
    std::string s;
    for (const Level& l : levels_of(c))
        s += threshold(p, l);
    // The 95 % level's marks first: its bar at a bound is the taller, and
    // the 68.27 % level's shows in front of it.
    const auto levels = levels_of(c);
    for (auto l = levels.rbegin(); l != levels.rend(); ++l)
        for (const End& e : l->ends) {
            seen.bound = seen.bound || e.status == EndStatus::bound;
            seen.not_found = seen.not_found || e.status == EndStatus::not_found;
            s += end_mark(c, p, *l, e);
        }
    return s;
}

std::string profile_line(const Curve& c, const Plot& p) {
    std::string points;
    std::size_t n = 0;
    for (const Point& q : c.points)
        if (std::isfinite(q.value) && !std::isnan(q.rise)) {
            points += (n++ == 0 ? "" : " ") + px(p.x_of(q.value)) + "," + px(p.y_of(q.rise));
        }
    if (n < 2)
        return "";
    return "<polyline class=\"profile\" points=\"" + points + "\" fill=\"none\" stroke=\"" +
           colour_text(profile_colour) + "\" stroke-width=\"1.5\"/>\n";
}

// A dot, or beyond the axis a triangle pointing the way it went.
std::string point_marker(double x, double y, const std::string& edge) {
    if (edge.empty())
        return "<circle cx=\"" + px(x) + "\" cy=\"" + px(y) + "\" r=\"3\"/>";
    const bool top = edge == "top";
    return "<path d=\"M" + px(x) + " " + px(top ? y - 4.0 : y + 4.0) + "l4 " + (top ? "7" : "-7") + "h-8z\"/>";
}

std::string points(const Curve& c, const Plot& p, Seen& seen) {
    std::string s = "<g class=\"profile-points\" fill=\"" + colour_text(profile_colour) + "\">\n";
    const std::string name = xml(c.name);
    for (const Point& q : c.points) {
        const std::string value = shortest(q.value), rise = shortest(q.rise), edge = clipped(p, q.rise);
        s += "<g class=\"profile-point\" data-parameter=\"" + name + "\" data-value=\"" + value + "\" data-rise=\"" +
             rise + "\"" + (edge.empty() ? "" : " data-clipped=\"" + edge + "\"") + "><title>" + name + " = " +
             value + ": rise " + rise + "</title>" + point_marker(p.x_of(q.value), rise_y(p, q.rise), edge) + "</g>\n";
        seen.clipped = seen.clipped || !edge.empty();
    }
    return s + "</g>\n";
}

// The fitted value's mark; `extra` names it on a panel.
std::string diamond(double x, double y, const std::string& extra = "") {
    return "<path" + extra + " d=\"M" + px(x) + " " + px(y - 5.0) + "l5 5l-5 5l-5 -5z\" fill=\"#000000\"/>\n";
}

std::string axis_names(const Curve& c, const Plot& p, const std::string& sum_label) {
    const double middle = (p.top + p.bottom) / 2.0;
    return text((p.left + p.right) / 2.0, p.bottom + 42.0, "middle", xml(c.name)) +
           text(28.0, middle, "middle", xml(sum_label), " transform=\"rotate(-90 28 " + px(middle) + ")\"");
}

std::string panel(const Curve& c, double top, const std::string& sum_label, Seen& seen) {
    const Plot p = panel_plot(c, top);
    std::string s = "<g class=\"panel\" data-parameter=\"" + xml(c.name) + "\">\n";
    s += pieces::frame_and_ticks(p) + axis_names(c, p, sum_label);
    s += parabola(c, p, seen.parabola);
    s += level_marks(c, p, seen);
    s += profile_line(c, p);
    if (std::isfinite(c.value))
        s += diamond(p.x_of(c.value), p.y_of(0.0), " class=\"fitted-value\"");
    return s + points(c, p, seen) + "</g>\n";
}

// "P1 = value +plus / -minus", the errors those of the 68.27 % interval.
std::string estimate(const Curve& c) {
    const Interval& i = c.interval_68;
    const double plus = i.high_status == EndStatus::not_found ? not_a_number : distance(c.value, i.high);
    const double minus = i.low_status == EndStatus::not_found ? not_a_number : distance(i.low, c.value);
    return c.name + " = " + pieces::with_errors(c.value, plus, minus);
}

std::vector<std::string> title_lines(const Input& in, std::size_t panels) {
    std::vector<std::string> lines{panels == 0 ? "no parameter profiled" : ""};
    for (std::size_t i = 0; i < panels; ++i) {
        if (i > 0 && i % estimates_per_line == 0) {
            lines.back() += ",";
            lines.emplace_back();
        }
        lines.back() += (i % estimates_per_line == 0 ? "" : ", ") + estimate(in.curves[i]);
    }
    lines.back() += pieces::count_and_rms(in.measurements, in.rms);
    return lines;
}

// A legend row's sample at (x, y), the row's text right of it.
std::string row(double y, const std::string& sample, const std::string& words) {
    return sample + text(legend_left + 30.0, y + 4.0, "start", words);
}

std::string level_sample(double y, std::int32_t colour) {
    return line(legend_left, y, legend_left + 22.0, y, "stroke=\"" + colour_text(colour) + "\"");
}

// Beside the first panel, whose top is `top`.
std::string legend(const Seen& seen, double top) {
    const double x = legend_left;
    double y = top + 34.0;
    std::string s = "<g class=\"legend\" font-size=\"12\">\n";
    s += text(x, top + 10.0, "start", "profiles", " font-weight=\"bold\"");
    const auto add = [&](const std::string& sample, const std::string& words) {
        s += row(y, sample, words);
        y += 22.0;
    };
    const std::string blue = colour_text(profile_colour);
    add(line(x, y, x + 22.0, y, "stroke=\"" + blue + "\" stroke-width=\"1.5\"") + "<circle cx=\"" + px(x + 11.0) +
            "\" cy=\"" + px(y) + "\" r=\"3\" fill=\"" + blue + "\"/>\n",
        "the others re-fitted");
    add(diamond(x + 11.0, y), "fitted value");
    if (seen.parabola)
        add(line(x, y, x + 22.0, y, "stroke=\"" + colour_text(parabola_colour) + "\" stroke-dasharray=\"6 4\""),
            "asymptotic parabola");
    add(level_sample(y, colour_68), "68.27 % threshold, ends");
    add(level_sample(y, colour_95), "95 % threshold, ends");
    if (seen.bound)
        add(line(x + 11.0, y - 7.0, x + 11.0, y + 7.0, "stroke=\"#000000\" stroke-width=\"4\""), "end at a bound");
    if (seen.not_found)
        add(line(x + 4.0, y, x + 22.0, y, "stroke=\"#000000\" stroke-width=\"1.5\"") + "<path d=\"M" + px(x) + " " +
                px(y) + "l8 -4v8z\"/>\n",
            "end not determined");
    if (seen.clipped)
        add("<path d=\"M" + px(x + 11.0) + " " + px(y - 4.0) + "l4 7h-8z\" fill=\"" + blue + "\"/>\n",
            "clipped at the edge");
    return s + "</g>\n";
}

}  // namespace

std::string svg(const Input& in) {
    const std::size_t panels = in.curves.size() < most_panels ? in.curves.size() : most_panels;
    const std::vector<std::string> lines = title_lines(in, panels);
    const double top = first_top + title_pitch * static_cast<double>(lines.size() - 1);
    const double height = top + (panels == 0 ? 20.0 : panel_pitch * static_cast<double>(panels));
    std::string s = pieces::document_start(page_width, height);
    s += "<title>mesfit: profiles of the fitted parameters</title>\n";
    s += "<desc>One panel per parameter: the rise of the minimised sum with the parameter held. Class "
         "\"profile-point\": data-parameter, data-value the held value, data-rise the rise; class \"interval-end\": "
         "data-level (68 or 95), data-side, data-status and data-value where it has one.</desc>\n";
    s += "<rect width=\"" + px(page_width) + "\" height=\"" + px(height) + "\" fill=\"#ffffff\"/>\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        s += text(page_width / 2.0, 28.0 + title_pitch * static_cast<double>(i), "middle", xml(lines[i]),
                  " font-size=\"15\"");
    Seen seen;
    for (std::size_t i = 0; i < panels; ++i)
        s += panel(in.curves[i], top + panel_pitch * static_cast<double>(i), in.sum_label, seen);
    if (panels > 0)
        s += legend(seen, top);
    return s + "</svg>\n";
}

}  // namespace extras::profile_figure
