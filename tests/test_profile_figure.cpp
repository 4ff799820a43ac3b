// The profile figure (extras/profile_figure.h) as a function of its input:
// the numbers its marks carry and where it draws them, read back through
// each panel's own tick labels; its title; a document that parses; and the
// reviewed bytes of a small figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "extras/profile_figure.h"
#include "platform/fenv.h"
#include "support/run.h"

namespace pf = extras::profile_figure;
using pf::EndStatus;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double chi_95 = 3.841458820694124;

// A parameter near its minimum, its sum a parabola a little steeper on the
// right, with one point far above the 95 % threshold.
pf::Curve p1() {
    pf::Curve c{"P1", 0.6000080627955391, 1.823160909e-05, 1.0, 1.0, chi_95, {}, {}, {}};
    c.points = {{0.59995, 9.6}, {0.59997, 4.2},  {0.59999, 0.98}, {0.6000080627955391, 0.0},
                {0.60002, 0.45}, {0.60004, 3.3}, {0.60006, 8.6},  {0.60009, 30.0}};
    c.interval_68 = {0.5999898, 0.6000275, EndStatus::found, EndStatus::found};
    c.interval_95 = {0.5999724, 0.6000434, EndStatus::found, EndStatus::found};
    return c;
}

// A parameter that ended at its lower bound, without a standard error; the
// scan's last re-fit failed before the sum reached the 95 % threshold.
pf::Curve p2() {
    pf::Curve c{"P2", 0.0, nan, nan, 1.0, chi_95, {}, {}, {}};
    c.points = {{0.0, 0.0}, {0.05, 0.26}, {0.1, 1.0}, {0.15, 2.1}, {0.2, 3.5}, {0.25, nan}};
    c.interval_68 = {0.0, 0.1, EndStatus::bound, EndStatus::found};
    c.interval_95 = {0.0, nan, EndStatus::bound, EndStatus::not_found};
    return c;
}

pf::Input input_of(std::vector<pf::Curve> curves) {
    pf::Input in;
    in.curves = std::move(curves);
    in.sum_label = "rise in chi-square";
    in.measurements = 50;
    in.rms = 0.017712;
    return in;
}

using Attributes = std::map<std::string, std::string>;

Attributes attributes_of(const std::string& tag) {
    static const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    Attributes a;
    for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attribute); it != std::sregex_iterator(); ++it)
        a[(*it)[1]] = (*it)[2];
    return a;
}

// An element of a class, with what it holds up to its end tag.
struct Element {
    Attributes a;
    std::string body;
};

// Every <g> element of class `cls` in `svg`, in order (none of them holds
// another <g>).
std::vector<Element> elements_of(const std::string& svg, const std::string& cls) {
    std::vector<Element> found;
    const std::string start = "<g class=\"" + cls + "\"";
    for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
        const std::size_t open_end = svg.find('>', at), close = svg.find("</g>", at);
        found.push_back({attributes_of(svg.substr(at, open_end - at)), svg.substr(open_end + 1, close - open_end - 1)});
    }
    return found;
}

double number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// One panel of the page: its frame and the straight maps from values to
// the page that its outermost tick labels give.
struct Panel {
    std::string text;
    double left = 0, top = 0, right = 0, bottom = 0;
    double x_at[2] = {0, 0}, x_value[2] = {0, 0}, y_at[2] = {0, 0}, y_value[2] = {0, 0};
    double top_tick = 0;

    double x(double v) const { return x_at[0] + (v - x_value[0]) * (x_at[1] - x_at[0]) / (x_value[1] - x_value[0]); }
    double y(double v) const { return y_at[0] + (v - y_value[0]) * (y_at[1] - y_at[0]) / (y_value[1] - y_value[0]); }
    double value_at(double px) const {
        return x_value[0] + (px - x_at[0]) * (x_value[1] - x_value[0]) / (x_at[1] - x_at[0]);
    }
    double rise_at(double py) const {
        return y_value[0] + (py - y_at[0]) * (y_value[1] - y_value[0]) / (y_at[1] - y_at[0]);
    }
};

// A tick label as a number: the minus sign is U+2212.
double label_number(std::string t) {
    const std::string minus = "\u2212";
    const bool negative = t.rfind(minus, 0) == 0;
    const double v = number(negative ? t.substr(minus.size()) : t);
    return negative ? -v : v;
}

Panel panel_from(const std::string& text) {
    Panel p;
    p.text = text;
    std::smatch m;
    static const std::regex frame("<rect x=\"([^\"]+)\" y=\"([^\"]+)\" width=\"([^\"]+)\" height=\"([^\"]+)\"/>");
    if (!std::regex_search(text, m, frame))
        return p;
    p.left = number(m[1]);
    p.top = number(m[2]);
    p.right = p.left + number(m[3]);
    p.bottom = p.top + number(m[4]);
    const std::size_t labels = text.find("<g font-size=\"12\">");
    const std::string block = text.substr(labels, text.find("</g>", labels) - labels);
    static const std::regex tick("<text x=\"([^\"]+)\" y=\"([^\"]+)\" text-anchor=\"(middle|end)\">([^<]*)</text>");
    std::vector<std::smatch> xs, ys;
    for (auto it = std::sregex_iterator(block.begin(), block.end(), tick); it != std::sregex_iterator(); ++it)
        ((*it)[3] == "middle" ? xs : ys).push_back(*it);
    if (xs.size() < 2 || ys.size() < 2)
        return p;
    for (int k = 0; k < 2; ++k) {
        const std::smatch& xt = k == 0 ? xs.front() : xs.back();
        const std::smatch& yt = k == 0 ? ys.front() : ys.back();
        p.x_at[k] = number(xt[1]);
        p.x_value[k] = label_number(xt[4]);
        p.y_at[k] = number(yt[2]) - 4.0;
        p.y_value[k] = label_number(yt[4]);
    }
    p.top_tick = p.y_value[1];
    return p;
}

std::vector<Panel> panels_of(const std::string& svg) {
    std::vector<Panel> panels;
    const std::string start = "<g class=\"panel\"";
    for (std::size_t at = svg.find(start); at != std::string::npos;) {
        const std::size_t next = svg.find(start, at + 1);
        panels.push_back(panel_from(svg.substr(at, (next == std::string::npos ? svg.size() : next) - at)));
        at = next;
    }
    return panels;
}

// Whether `s` is a well-formed XML document of the kind the figure writes:
// the declaration, then one element with every element closed in order,
// every attribute quoted and named once, and no '<' or bare '&' in text or
// attribute values. "" when it is, else what is wrong.
std::string xml_problem(const std::string& s) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (s.rfind(declaration, 0) != 0)
        return "no declaration";
    static const std::regex entity("&(amp|lt|gt|quot|apos);");
    static const std::regex name("[A-Za-z_][A-Za-z0-9_.:-]*");
    static const std::regex attribute("\\s+([A-Za-z_][A-Za-z0-9_.:-]*)=\"([^\"<]*)\"");
    const auto bare_ampersand = [](const std::string& t) {
        const std::string stripped = std::regex_replace(t, entity, "");
        return stripped.find('&') != std::string::npos;
    };
    std::vector<std::string> open;
    bool root_seen = false;
    std::size_t at = declaration.size();
    while (at < s.size()) {
        const std::size_t lt = s.find('<', at);
        const std::string between = s.substr(at, lt == std::string::npos ? std::string::npos : lt - at);
        if (bare_ampersand(between))
            return "a bare & in text: " + between;
        if (open.empty() && between.find_first_not_of(" \n") != std::string::npos)
            return "text outside the root: " + between;
        if (lt == std::string::npos)
            break;
        const std::size_t gt = s.find('>', lt);
        if (gt == std::string::npos)
            return "an unclosed tag";
        std::string tag = s.substr(lt + 1, gt - lt - 1);
        at = gt + 1;
        if (tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1))
                return "</" + tag.substr(1) + "> closes " + (open.empty() ? "nothing" : open.back());
            open.pop_back();
            continue;
        }
        const bool empty = !tag.empty() && tag.back() == '/';
        if (empty)
            tag.pop_back();
        std::smatch m;
        if (!std::regex_search(tag, m, name, std::regex_constants::match_continuous))
            return "a tag without a name: " + tag;
        const std::string element = m[0];
        std::string rest = tag.substr(element.size());
        std::map<std::string, int> names;
        while (std::regex_search(rest, m, attribute, std::regex_constants::match_continuous)) {
            if (++names[m[1]] > 1)
                return "attribute " + m[1].str() + " twice in <" + element + ">";
            if (bare_ampersand(m[2]))
                return "a bare & in an attribute of <" + element + ">";
            rest = m.suffix();
        }
        if (rest.find_first_not_of(" ") != std::string::npos)
            return "<" + element + "> has unquoted or broken attributes: " + rest;
        if (open.empty() && root_seen)
            return "a second root <" + element + ">";
        root_seen = true;
        if (!empty)
            open.push_back(element);
    }
    if (!open.empty())
        return "<" + open.back() + "> is never closed";
    return root_seen ? "" : "no root";
}

// The checker itself finds the faults it is there for.
TEST(ProfileFigureDocument, TheCheckerRefusesBrokenDocuments) {
    const std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    EXPECT_EQ(xml_problem(d + "<svg a=\"1\"><g><text>x &amp; y</text></g></svg>\n"), "");
    for (const std::string bad : {"<svg><g></svg>", "<svg a=\"1\" a=\"2\"/>", "<svg a=1/>", "<svg>a & b</svg>",
                                  "<svg b=\"&x;\"/>", "<svg/><svg/>", "<svg>", "<svg></g>", "x<svg/>"})
        EXPECT_NE(xml_problem(d + bad), "") << bad;
    EXPECT_NE(xml_problem("<svg/>"), "");
}

// Inputs of every kind that a fit may hand over, and some that it should
// not, for the tests that must hold whatever the input.
std::vector<pf::Input> assorted_inputs() {
    std::vector<pf::Input> inputs{input_of({p1(), p2()}), input_of({}), input_of({p1(), p2(), p1(), p2(), p1(), p2()})};
    pf::Curve wild = p1();
    wild.name = "P<3>&\"'";
    wild.value = nan;
    wild.standard_error = inf;
    wild.threshold_68 = nan;
    wild.threshold_95 = -inf;
    wild.points = {{nan, 1.0}, {-inf, inf}, {inf, -inf}, {1e308, 1e308}, {-1e308, -5.0}, {5e-324, nan}};
    wild.interval_68 = {nan, inf, EndStatus::found, EndStatus::bound};
    wild.interval_95 = {-1.7976931348623157e308, 1.7976931348623157e308, EndStatus::bound, EndStatus::found};
    pf::Curve narrow = p1();  // a parabola 10^300 times narrower than its axis
    narrow.standard_error = 1e-300;
    narrow.rise_at_one_error = 1e300;
    narrow.threshold_95 = 5e-324;
    narrow.points = {{0.0, 1e-310}, {1e-310, 0.0}};
    pf::Curve zero{"P5", 0.0, 0.0, 0.0, 0.0, 0.0, {0.0, 0.0}, {0.0, 0.0}, {}};
    // Axes of 10^-200 with values of 10^300 to draw at their edges.
    pf::Curve small{"P4", 0.0, nan, 1.0, 1e-190, 2e-190, {nan, 1e-250, EndStatus::found, EndStatus::found}, {}, {}};
    small.points = {{0.0, 0.0}, {1e-250, 1e300}, {1e300, 1e-195}};
    pf::Input odd = input_of({wild, narrow, zero, small});
    odd.sum_label = "rise in the sum of squares (MHz\u00b2) & <more>";
    odd.rms = inf;
    odd.measurements = -1;
    inputs.push_back(odd);
    return inputs;
}

// Whatever the input, the document parses, and no floating-point fault
// (division by zero, overflow, invalid operation) is raised making it.
TEST(ProfileFigureDocument, WellFormedAndWithoutAFaultForEveryInput) {
    namespace fenv = platform::fenv;
    for (const pf::Input& in : assorted_inputs()) {
        fenv::reset();
        const std::string svg = pf::svg(in);
        EXPECT_EQ(fenv::raised(fenv::divide_by_zero | fenv::overflow | fenv::invalid), 0) << svg.substr(0, 600);
        fenv::reset();
        EXPECT_EQ(xml_problem(svg), "") << svg;
    }
    // NaN and infinite values are named as they are.
    const std::string odd = pf::svg(assorted_inputs().back());
    EXPECT_NE(odd.find("data-value=\"nan\" data-rise=\"1\""), std::string::npos);
    EXPECT_NE(odd.find("data-value=\"-inf\" data-rise=\"inf\" data-clipped=\"top\""), std::string::npos);
    EXPECT_NE(odd.find("data-value=\"inf\" data-rise=\"-inf\" data-clipped=\"bottom\""), std::string::npos);
    EXPECT_NE(odd.find("data-parameter=\"P&lt;3&gt;&amp;&quot;&apos;\""), std::string::npos);
    EXPECT_NE(odd.find("(MHz\u00b2) &amp; &lt;more&gt;"), std::string::npos);
}

// The same input gives the same bytes, also after other figures were drawn
// in between: nothing is kept from one figure to the next.
TEST(ProfileFigureDocument, TheSameInputGivesTheSameBytes) {
    const auto inputs = assorted_inputs();
    std::vector<std::string> first;
    for (const pf::Input& in : inputs)
        first.push_back(pf::svg(in));
    for (std::size_t i = inputs.size(); i-- > 0;)
        EXPECT_EQ(pf::svg(inputs[i]), first[i]) << i;
}

// A small figure byte for byte as reviewed (rendered and looked at):
// tests/fixtures/figures/profiles.svg. A figure that differs is written
// beside the test as profiles.actual.svg, to be looked at in turn.
TEST(ProfileFigureDocument, ASmallFigureIsTheReviewedFile) {
    const std::string svg = pf::svg(input_of({p1(), p2()}));
    const std::string reviewed = testsupport::read_file(std::string(MESFIT_SOURCE_DIR) +
                                                        "/tests/fixtures/figures/profiles.svg");
    if (svg != reviewed)
        testsupport::write_file("profiles.actual.svg", svg);
    EXPECT_TRUE(svg == reviewed) << "differs from tests/fixtures/figures/profiles.svg: see profiles.actual.svg";
}

// One panel per curve, one under the other, the page growing with them;
// the model has five parameters, and a sixth curve is left out.
TEST(ProfileFigureDocument, OnePanelPerCurveUpToFive) {
    double last_height = 0.0;
    for (std::size_t n = 0; n <= 6; ++n) {
        std::vector<pf::Curve> curves;
        for (std::size_t i = 0; i < n; ++i)
            curves.push_back(i % 2 == 0 ? p1() : p2());
        const std::string svg = pf::svg(input_of(curves));
        const auto panels = panels_of(svg);
        ASSERT_EQ(panels.size(), n < 5 ? n : 5) << n;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(svg, m, std::regex("<svg [^>]*height=\"([^\"]+)\"")));
        const double height = number(m[1]);
        if (n <= 5) {
            EXPECT_GT(height, last_height) << n;
        } else {
            EXPECT_EQ(height, last_height);
        }
        last_height = height;
        for (std::size_t i = 1; i < panels.size(); ++i)
            EXPECT_GT(panels[i].top, panels[i - 1].bottom + 40.0) << "room for the tick labels and the name";
        if (!panels.empty()) {
            EXPECT_LE(panels.back().bottom + 40.0, height);
        }
    }
}

// Every point is an element that carries its parameter, value and rise,
// each reading back as the same double, drawn where the panel's ticks put
// it; the profile's line joins the points that have a rise.
TEST(ProfileFigurePoints, EachPointCarriesItsNumbersAndLiesWhereTheTicksSay) {
    pf::Curve c = p1();
    c.points[2].value = std::nextafter(0.59999, 1.0);  // seventeen digits
    c.points[5].rise = 3.3000000000000003;
    const std::string svg = pf::svg(input_of({c, p2()}));
    const auto panels = panels_of(svg);
    ASSERT_EQ(panels.size(), 2u);
    const std::vector<pf::Curve> curves{c, p2()};
    for (std::size_t k = 0; k < 2; ++k) {
        const auto points = elements_of(panels[k].text, "profile-point");
        ASSERT_EQ(points.size(), curves[k].points.size()) << "no point is lost";
        for (std::size_t i = 0; i < points.size(); ++i) {
            const pf::Point& q = curves[k].points[i];
            EXPECT_EQ(points[i].a.at("data-parameter"), curves[k].name);
            EXPECT_EQ(number(points[i].a.at("data-value")), q.value) << points[i].a.at("data-value");
            if (std::isnan(q.rise))
                EXPECT_EQ(points[i].a.at("data-rise"), "nan");
            else
                EXPECT_EQ(number(points[i].a.at("data-rise")), q.rise) << points[i].a.at("data-rise");
            std::smatch m;
            if (!std::regex_search(points[i].body, m, std::regex("<circle cx=\"([^\"]+)\" cy=\"([^\"]+)\"")))
                continue;  // beyond the axis: the clipping's test
            EXPECT_NEAR(number(m[1]), panels[k].x(q.value), 0.02) << i;
            EXPECT_NEAR(number(m[2]), panels[k].y(q.rise), 0.02) << i;
            EXPECT_TRUE(number(m[1]) > panels[k].left && number(m[1]) < panels[k].right);
        }
        std::smatch line;
        ASSERT_TRUE(std::regex_search(panels[k].text, line, std::regex("<polyline class=\"profile\" points=\"([^\"]+)\"")));
        const std::string joined = line[1];
        std::size_t with_rise = 0;
        for (const pf::Point& q : curves[k].points)
            with_rise += std::isnan(q.rise) ? 0 : 1;
        EXPECT_EQ(static_cast<std::size_t>(std::count(joined.begin(), joined.end(), ',')), with_rise);
    }
}

// The rise axis starts at 0 and holds both thresholds. A point far above
// is drawn at the top edge and says so; so is one whose rise is NaN; one
// below 0 is drawn at the bottom edge. The rest stay where the ticks say.
TEST(ProfileFigurePoints, PointsBeyondTheRiseAxisAreDrawnAtItsEdge) {
    pf::Curve c = p1();
    c.points = {{0.59995, 1e6}, {0.59997, 4.2}, {0.59999, nan}, {0.6000080627955391, -0.5}, {0.60002, inf}};
    const auto panels = panels_of(pf::svg(input_of({c})));
    ASSERT_EQ(panels.size(), 1u);
    const Panel& p = panels[0];
    EXPECT_EQ(p.y_value[0], 0.0);
    EXPECT_GE(p.top_tick, chi_95);
    EXPECT_LT(p.top_tick, 1e6);
    const auto points = elements_of(p.text, "profile-point");
    ASSERT_EQ(points.size(), 5u);
    const char* edges[] = {"top", "", "top", "bottom", "top"};
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string edge = points[i].a.count("data-clipped") ? points[i].a.at("data-clipped") : "";
        EXPECT_EQ(edge, edges[i]);
        std::smatch m;
        if (edge.empty()) {
            ASSERT_TRUE(std::regex_search(points[i].body, m, std::regex("cx=\"([^\"]+)\" cy=\"([^\"]+)\"")));
            EXPECT_NEAR(number(m[2]), p.y(c.points[i].rise), 0.02);
            continue;
        }
        // A triangle pointing the way it went, its point at the edge.
        ASSERT_TRUE(std::regex_search(points[i].body, m, std::regex("<path d=\"M([^ ]+) ([^l]+)l4 (-?7)h-8z\"")));
        EXPECT_NEAR(number(m[1]), p.x(c.points[i].value), 0.02);
        const double edge_y = edge == "top" ? p.y(p.top_tick) : p.y(0.0);
        EXPECT_NEAR(number(m[2]), edge == "top" ? edge_y - 4.0 : edge_y + 4.0, 0.02);
        EXPECT_EQ(m[3], edge == "top" ? "7" : "-7");
    }
}

struct EndMark {
    std::string level, side, status;
    bool has_value;
    double value;
    std::string body;
};

std::vector<EndMark> ends_of(const Panel& p) {
    std::vector<EndMark> ends;
    for (const Element& e : elements_of(p.text, "interval-end")) {
        const bool has = e.a.count("data-value") > 0;
        ends.push_back({e.a.at("data-level"), e.a.at("data-side"), e.a.at("data-status"), has,
                        has ? number(e.a.at("data-value")) : nan, e.body});
    }
    return ends;
}

// Each end of each interval is marked with its level, side, status and
// value (read back as the input's double); a found end is a dashed line
// from the foot of the axis up to its level's threshold, an end at a bound
// a solid bar labelled "bound", an end not found an arrow on the frame's
// side labelled "not determined", without a value.
TEST(ProfileFigureEnds, EachEndIsMarkedByItsStatusWhereItsValueLies) {
    pf::Curve c = p1();
    c.interval_68 = {0.5999898000000001, 0.6000275, EndStatus::found, EndStatus::bound};
    c.interval_95 = {nan, 0.6000434, EndStatus::not_found, EndStatus::not_found};
    const auto panels = panels_of(pf::svg(input_of({c})));
    ASSERT_EQ(panels.size(), 1u);
    const Panel& p = panels[0];
    const auto ends = ends_of(p);
    ASSERT_EQ(ends.size(), 4u);
    struct Want {
        const char *level, *side, *status;
        double value, threshold;
    } want[] = {{"95", "low", "not-found", nan, chi_95},
                {"95", "high", "not-found", nan, chi_95},
                {"68", "low", "found", 0.5999898000000001, 1.0},
                {"68", "high", "bound", 0.6000275, 1.0}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const EndMark& e = ends[i];
        EXPECT_EQ(e.level, want[i].level);
        EXPECT_EQ(e.side, want[i].side);
        EXPECT_EQ(e.status, want[i].status);
        const double at_level = p.y(want[i].threshold);
        std::smatch m;
        if (e.status == "not-found") {
            EXPECT_FALSE(e.has_value);
            EXPECT_NE(e.body.find(">not determined</text>"), std::string::npos);
            ASSERT_TRUE(std::regex_search(e.body, m, std::regex("<path d=\"M([^ ]+) ([^l]+)l")));
            const double side = e.side == "low" ? p.left : p.right;
            EXPECT_NEAR(number(m[1]), side, 3.0) << "the arrow's point on the frame's side";
            EXPECT_NEAR(number(m[2]), at_level, 0.02);
            continue;
        }
        EXPECT_TRUE(e.has_value);
        EXPECT_EQ(e.value, want[i].value);
        ASSERT_TRUE(std::regex_search(e.body, m, std::regex("<line x1=\"([^\"]+)\" y1=\"([^\"]+)\" x2=\"([^\"]+)\" "
                                                            "y2=\"([^\"]+)\" stroke=\"[^\"]+\" stroke-width=\"([^\"]+)\"")));
        EXPECT_NEAR(number(m[1]), p.x(want[i].value), 0.02);
        EXPECT_EQ(m[1], m[3]) << "upright";
        EXPECT_NEAR(number(m[2]), p.y(0.0), 0.02);
        EXPECT_NEAR(number(m[4]), at_level, 0.02);
        const bool bound = e.status == "bound";
        EXPECT_EQ(m[5], bound ? "4" : "1.5");
        EXPECT_EQ(e.body.find("stroke-dasharray") != std::string::npos, !bound);
        EXPECT_EQ(e.body.find(">bound</text>") != std::string::npos, bound);
    }
    // The thresholds are lines across the frame at their rises, labelled.
    for (const auto& [level, rise, label] : {std::tuple{"68", 1.0, "68.27 %"}, std::tuple{"95", chi_95, "95 %"}}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(p.text, m, std::regex("<line x1=\"([^\"]+)\" y1=\"([^\"]+)\" x2=\"([^\"]+)\" "
                                                            "y2=\"[^\"]+\" class=\"threshold\" data-level=\"" +
                                                            std::string(level) + "\"[^>]*/>\n<text[^>]*>([^<]*)<")));
        EXPECT_EQ(number(m[1]), p.left);
        EXPECT_EQ(number(m[3]), p.right);
        EXPECT_NEAR(number(m[2]), p.y(rise), 0.02);
        EXPECT_EQ(m[4], label);
    }
}

// An end's value that is an extreme double still reads back exactly, and
// the axis holds every end that has a value, the bound's too.
TEST(ProfileFigureEnds, ValuesReadBackAndTheAxisHoldsThem) {
    struct Case {
        pf::Interval i68, i95;
    } cases[] = {
        {{0.59998000000000002, 0.6000300000000001, EndStatus::found, EndStatus::found},
         {0.5, 0.7, EndStatus::bound, EndStatus::bound}},
        {{-1234.5678, 1e-7, EndStatus::found, EndStatus::found}, {-2e4, 1e-7, EndStatus::found, EndStatus::bound}},
        {{nan, nan, EndStatus::not_found, EndStatus::not_found}, {nan, nan, EndStatus::not_found, EndStatus::not_found}},
    };
    for (const Case& k : cases) {
        pf::Curve c = p1();
        c.interval_68 = k.i68;
        c.interval_95 = k.i95;
        const auto panels = panels_of(pf::svg(input_of({c})));
        ASSERT_EQ(panels.size(), 1u);
        const auto ends = ends_of(panels[0]);
        ASSERT_EQ(ends.size(), 4u);
        const pf::Interval* levels[] = {&k.i95, &k.i95, &k.i68, &k.i68};
        for (std::size_t i = 0; i < 4; ++i) {
            const bool low = ends[i].side == "low";
            const double v = low ? levels[i]->low : levels[i]->high;
            const EndStatus s = low ? levels[i]->low_status : levels[i]->high_status;
            EXPECT_EQ(ends[i].has_value, s != EndStatus::not_found);
            if (s == EndStatus::not_found)
                continue;
            EXPECT_EQ(ends[i].value, v);
            EXPECT_TRUE(panels[0].x_value[0] <= v && v <= panels[0].x_value[1]) << v;
        }
    }
}

// The asymptotic parabola lies on rise = r1 ((v - value) / se)^2 at every
// place it is drawn, through its vertex, within the frame, and leaves the
// panel exactly at its top edge or at the frame's side; without a standard
// error (or a usable one) there is none.
TEST(ProfileFigureParabola, OnTheAsymptoticRiseWhereDrawnAndNoneWithoutAnError) {
    struct Case {
        double se, r1;
        bool drawn;
    } cases[] = {{1.823160909e-05, 1.0, true}, {3e-05, 0.25, true}, {2e-4, 1.0, true},  {nan, 1.0, false},
                 {0.0, 1.0, false},            {-1e-5, 1.0, false}, {inf, 1.0, false}, {1e-05, nan, false},
                 {1e-05, 0.0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.se);
        pf::Curve c = p1();
        c.standard_error = k.se;
        c.rise_at_one_error = k.r1;
        const std::string svg = pf::svg(input_of({c}));
        std::smatch m;
        const bool found = std::regex_search(svg, m, std::regex("<polyline class=\"parabola\" points=\"([^\"]+)\""));
        ASSERT_EQ(found, k.drawn);
        EXPECT_EQ(svg.find("asymptotic parabola") != std::string::npos, k.drawn) << "its legend row";
        if (!found)
            continue;
        const Panel p = panels_of(svg)[0];
        const std::string list = m[1];
        static const std::regex pair("([^, ]+),([^ ]+)");
        std::vector<std::pair<double, double>> at;
        for (auto it = std::sregex_iterator(list.begin(), list.end(), pair); it != std::sregex_iterator(); ++it)
            at.emplace_back(number((*it)[1]), number((*it)[2]));
        ASSERT_GE(at.size(), 3u);
        bool vertex = false;
        for (const auto& [x, y] : at) {
            const double d = (p.value_at(x) - c.value) / k.se;
            EXPECT_NEAR(y, p.y(k.r1 * d * d), 0.05) << x;
            EXPECT_TRUE(x >= p.left && x <= p.right && y >= p.top && y <= p.bottom) << x << "," << y;
            vertex = vertex || (std::fabs(x - p.x(c.value)) < 0.01 && std::fabs(y - p.y(0.0)) < 0.01);
        }
        EXPECT_TRUE(vertex);
        for (const auto& end : {at.front(), at.back()}) {
            const bool at_top = std::fabs(end.second - p.y(p.top_tick)) < 0.02;
            const bool at_side = std::fabs(end.first - p.x(p.x_value[0])) < 0.02 || std::fabs(end.first - p.x(p.x_value[1])) < 0.02;
            EXPECT_TRUE(at_top || at_side) << end.first << "," << end.second;
        }
        for (std::size_t i = 1; i < at.size(); ++i)
            EXPECT_GT(at[i].first, at[i - 1].first) << "left to right";
    }
}

std::vector<std::string> title_lines_of(const std::string& svg) {
    static const std::regex title("<text x=\"480\" y=\"[^\"]+\" text-anchor=\"middle\" font-size=\"15\">([^<]*)</text>");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), title); it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1]);
    return lines;
}

pf::Curve with_68(std::string name, double value, double low, double high, EndStatus low_status,
                  EndStatus high_status) {
    pf::Curve c = p1();
    c.name = std::move(name);
    c.value = value;
    c.interval_68 = {low, high, low_status, high_status};
    return c;
}

// Each value with the errors of its 68.27 % interval, all three rounded to
// the place of the second significant digit of the smaller error, worked
// out by hand from the ends; an end without a value is "?", an end at the
// value itself 0 at the other's place; then N and the RMS.
TEST(ProfileFigureTitle, ValuesRoundedToTheSmallerOfTheirErrors) {
    const EndStatus f = EndStatus::found, b = EndStatus::bound, n = EndStatus::not_found;
    struct Case {
        pf::Curve c;
        std::string estimate;
    } cases[] = {
        // +1.894e-05, -1.806e-05: the place is 10^-6.
        {with_68("P1", 0.6000080627955391, 0.59999, 0.600027, f, f), "P1 = 0.600008 +0.000019 / -0.000018"},
        // -9.96e-05 rounds up to 0.00010, whose place 10^-5 is the value's.
        {with_68("P4", -0.8870329343331079, -0.8870329343331079 - 9.96e-05, -0.8870329343331079 + 0.0003, f, f),
         "P4 = -0.88703 +0.00030 / -0.00010"},
        {with_68("P2", 2.5, 2.25, nan, f, n), "P2 = 2.50 +? / -0.25"},
        {with_68("P2", 2.5, nan, 2.75, n, f), "P2 = 2.50 +0.25 / -?"},
        {with_68("P3", 1.2345, nan, nan, n, n), "P3 = 1.2345 +? / -?"},
        // At its bound 0: the lower end is the value itself.
        {with_68("P2", 0.0, 0.0, 0.2, b, f), "P2 = 0.00 +0.20 / -0.00"},
        // Errors of 100 or more: the digits down to the tens.
        {with_68("P1", 12345.678, 12345.678 - 234.0, 12345.678 + 1234.0, f, f), "P1 = 1.235e+04 +1.23e+03 / -2.3e+02"},
        // A found end without a finite value is no end.
        {with_68("P1", 0.5, nan, 0.75, f, f), "P1 = 0.50 +0.25 / -?"},
        {with_68("P1", 0.5, 0.25, inf, f, b), "P1 = 0.50 +? / -0.25"},
        {with_68("P1", nan, 0.25, 0.75, f, f), "P1 = nan +? / -?"},
    };
    for (const Case& k : cases) {
        const auto lines = title_lines_of(pf::svg(input_of({k.c})));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], k.estimate + ", N = 50, RMS = 0.0177 MHz");
    }
}

// Two estimates a line, the count and the RMS after the last; a name is
// escaped; no curve, no estimate.
TEST(ProfileFigureTitle, LinesOfTwoEstimatesThenTheCountAndRms) {
    pf::Input in = input_of({p1(), p2(), p1()});
    in.curves[2].name = "P<3>";
    in.rms = nan;
    in.measurements = 7;
    const std::string a = "P1 = 0.600008 +0.000019 / -0.000018";
    EXPECT_EQ(title_lines_of(pf::svg(in)),
              (std::vector<std::string>{a + ", P2 = 0.00 +0.10 / -0.00,", "P&lt;3&gt; = 0.600008 +0.000019 / -0.000018, N = 7"}));
    pf::Input none = input_of({});
    EXPECT_EQ(title_lines_of(pf::svg(none)), std::vector<std::string>{"no parameter profiled, N = 50, RMS = 0.0177 MHz"});
}

}  // namespace
