// The residual figure (extras/figure.h) as a function of its input: its
// numbers, where it puts every point, its title, markers and legend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "extras/figure.h"
#include "common/markers.h"
#include "support/png_decode.h"

namespace figure = extras::figure;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// The references are the correctly rounded decimals, worked out by hand
// from the binary values (2.675 is 2.67499999999999982236431605997495353221893310546875;
// 0.125 and 0.375 are exact ties, which go to the even digit).
TEST(FigureNumbers, FixedIsTheCorrectlyRoundedDecimal) {
    struct Case {
        double v;
        int decimals;
        const char* text;
    } cases[] = {
        {2.675, 2, "2.67"},           {0.125, 2, "0.12"},        {0.375, 2, "0.38"},
        {-0.001, 2, "0"},             {-0.0, 2, "0"},            {-0.005, 2, "-0.01"},
        {100.0, 2, "100"},            {590.5800000001, 2, "590.58"}, {-12.3456, 2, "-12.35"},
        {1e22, 0, "10000000000000000000000"}, {0.0177, 4, "0.0177"}, {123456789.125, 2, "123456789.12"},
        {1.0 / 3.0, 2, "0.33"},       {699.995, 2, "700"},       {5e-324, 2, "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(figure::fixed(c.v, c.decimals), c.text) << c.v << " to " << c.decimals;
}

TEST(FigureNumbers, ShortestIsTheShortestDecimalThatReadsBack) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {-0.17222618863559092, "-0.17222618863559092"},
        {0.6000080627955391, "0.6000080627955391"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e21, "1e+21"},
        {-16637.029, "-16637.029"},
        {0.0, "0"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(figure::shortest(c.v), c.text);
    // Doubles from every part of the range read back exactly.
    std::uint64_t s = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 20000; ++i) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        double v;
        std::memcpy(&v, &s, sizeof v);
        if (!std::isfinite(v))
            continue;
        const std::string t = figure::shortest(v);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
        // Never longer than seventeen digits with sign, point and exponent
        // (a large integer may be written out whole where that is shorter).
        EXPECT_LE(t.size(), 24u) << t;
    }
}

struct Marker {
    int line, element;
    std::string residual_text, title;
    double x, y;
};

std::vector<Marker> markers_of(const std::string& svg) {
    static const std::regex re(
        "<g class=\"measurement\" data-line=\"(-?\\d+)\" data-element=\"(-?\\d+)\" data-residual=\"([^\"]+)\"[^>]*>"
        "<title>([^<]*)</title>(?:<path class=\"error-bar\"[^>]*/>)?<g transform=\"translate\\(([^ ]+) ([^)]+)\\)\">");
    std::vector<Marker> found;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        found.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3], m[4], std::strtod(m[5].str().c_str(), nullptr),
                         std::strtod(m[6].str().c_str(), nullptr)});
    }
    return found;
}

std::size_t occurrences(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// A tick label as a number: the minus sign U+2212, and a power of ten
// written as a superscript.
double label_value(std::string t) {
    const std::string minus = "\u2212";
    bool negative = false;
    if (t.rfind(minus, 0) == 0) {
        negative = true;
        t = t.substr(minus.size());
    }
    double v;
    const std::string times = "\u00d710<tspan baseline-shift=\"super\" font-size=\"9\">";
    if (const auto at = t.find(times); at != std::string::npos) {
        const int e = std::stoi(t.substr(at + times.size()));
        v = std::strtod(t.substr(0, at).c_str(), nullptr) * std::pow(10.0, e);
    } else {
        v = std::strtod(t.c_str(), nullptr);
    }
    return negative ? -v : v;
}

struct Tick {
    double at, value;
    std::string label;
};

// The ticks of the residual axis (labels right-aligned left of the frame)
// or of the x axis (labels centred below it).
std::vector<Tick> ticks_of(const std::string& svg, bool residual_axis) {
    static const std::regex y_re("<text x=\"81\" y=\"([^\"]+)\" text-anchor=\"end\">(.*?)</text>");
    static const std::regex x_re("<text x=\"([^\"]+)\" y=\"490\" text-anchor=\"middle\">(.*?)</text>");
    std::vector<Tick> ticks;
    const std::regex& re = residual_axis ? y_re : x_re;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
        const double at = std::strtod((*it)[1].str().c_str(), nullptr);
        ticks.push_back({residual_axis ? at - 4.0 : at, label_value((*it)[2]), (*it)[2]});
    }
    return ticks;
}

std::vector<std::string> labels_of(const std::vector<Tick>& ticks) {
    std::vector<std::string> labels;
    for (const Tick& t : ticks)
        labels.push_back(t.label);
    return labels;
}

figure::Input input_of(const std::vector<std::pair<double, double>>& xy) {
    figure::Input in;
    in.fitted = {{1, 0.6, nan}};
    in.rms = nan;
    int line = 0;
    for (const auto& [x, r] : xy) {
        ++line;
        in.points.push_back({line, 1 + line % 3, 12 + line % 3, x, r});
    }
    return in;
}

// Every point is drawn inside the frame, outliers and all, where the axis's
// own tick labels say its value lies: the place read back from the two
// outermost ticks by straight interpolation.
TEST(FigurePlaces, EveryPointLiesInsideTheFrameWhereTheTicksPutIt) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> xy;
    } cases[] = {
        {"sample-like", {{0.19, -0.032}, {0.46, 0.038}, {0.94, -0.021}, {0.76, 0.039}}},
        {"an outlier far beyond the screen", {{0.2, 0.01}, {0.5, -0.02}, {0.9, 16637.029}}},
        {"negative outlier", {{1.0, 0.001}, {1.5, -2.5e6}}},
        {"residuals of a micro-MHz", {{0.1, 1e-7}, {0.2, -3e-7}, {0.3, 2e-7}}},
        {"every residual zero", {{0.1, 0.0}, {0.2, 0.0}}},
        {"one point", {{0.5, 0.25}}},
        {"all at the same x", {{0.7, 0.1}, {0.7, -0.1}}},
        {"negative x", {{-3.5, 0.1}, {-0.25, 0.2}}},
        {"x of a million", {{999999.5, 0.1}, {1000000.0, -0.1}}},
        {"a residual of 1e30", {{0.1, 1e30}, {0.2, 0.0}}},
        {"everything tiny", {{1e-9, 1e-12}, {2e-9, -1e-12}}},
    };
    for (const Case& c : cases) {
        const std::string svg = figure::svg(input_of(c.xy));
        const auto ms = markers_of(svg);
        ASSERT_EQ(ms.size(), c.xy.size()) << c.what;
        EXPECT_EQ(occurrences(svg, "class=\"measurement\""), c.xy.size()) << c.what;
        for (const bool residual_axis : {false, true}) {
            const auto ticks = ticks_of(svg, residual_axis);
            ASSERT_GE(ticks.size(), 3u) << c.what;
            EXPECT_LE(ticks.size(), 12u) << c.what;
            const Tick &a = ticks.front(), &b = ticks.back();
            for (std::size_t i = 0; i < ms.size(); ++i) {
                const double v = residual_axis ? c.xy[i].second : c.xy[i].first;
                const double at = residual_axis ? ms[i].y : ms[i].x;
                if (residual_axis) {
                    EXPECT_TRUE(at > 50.0 && at < 470.0) << c.what << ": y " << at;
                } else {
                    EXPECT_TRUE(at > 90.0 && at < 700.0) << c.what << ": x " << at;
                }
                const double expected = a.at + (v - a.value) / (b.value - a.value) * (b.at - a.at);
                EXPECT_NEAR(at, expected, 0.02)
                    << c.what << (residual_axis ? ": residual " : ": x ") << v;
            }
        }
        // The zero line runs through the place of a residual of zero.
        const auto y_ticks = ticks_of(svg, true);
        const double zero = y_ticks.front().at + (0.0 - y_ticks.front().value) /
                                                     (y_ticks.back().value - y_ticks.front().value) *
                                                     (y_ticks.back().at - y_ticks.front().at);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(svg, m, std::regex("<line x1=\"90\" y1=\"([^\"]+)\" x2=\"700\" y2=\"[^\"]+\" "
                                                         "stroke=\"#aaaaaa\"")))
            << c.what;
        EXPECT_NEAR(std::strtod(m[1].str().c_str(), nullptr), zero, 0.02) << c.what;
    }
}

// The axes, worked out by hand: ticks every 1, 2 or 5 times a power of
// ten, about six intervals over the values' span (a sixth of the span
// rounded up to such a step), from the last tick at or below the lowest
// value to the first at or above the highest, spread evenly from the
// frame's margin on one side to the other's. An axis narrower than a
// millionth of its values is widened to that around their middle.
TEST(FigureAxes, TicksAreTheStepsThatHoldTheValues) {
    const std::string minus = "\u2212";
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> xy;
        std::vector<std::string> x_labels, y_labels;  // y not checked when empty
    } cases[] = {
        {"a span of exactly 12 on both axes: a step of 2",
         {{3.0, -6.0}, {15.0, 6.0}},
         {"2", "4", "6", "8", "10", "12", "14", "16"},
         {minus + "6", minus + "4", minus + "2", "0", "2", "4", "6"}},
        {"a span of exactly 6: a step of 1", {{10.0, 0.01}, {16.0, -0.01}}, {"10", "11", "12", "13", "14", "15", "16"},
         {minus + "0.01", minus + "0.005", "0", "0.005", "0.01"}},
        {"a span of exactly 30: a step of 5, both ends on a tick", {{0.0, 0.01}, {30.0, -0.01}},
         {"0", "5", "10", "15", "20", "25", "30"}, {}},
        {"the lowest x on a tick, the highest between two", {{2.0, 0.01}, {13.0, -0.01}},
         {"2", "4", "6", "8", "10", "12", "14"}, {}},
        {"x far from 0", {{1000001.0, 0.01}, {1000013.0, -0.01}},
         {"1000000", "1000002", "1000004", "1000006", "1000008", "1000010", "1000012", "1000014"}, {}},
        {"x far below 0", {{-1000013.0, 0.01}, {-1000001.0, -0.01}},
         {minus + "1000014", minus + "1000012", minus + "1000010", minus + "1000008", minus + "1000006",
          minus + "1000004", minus + "1000002", minus + "1000000"},
         {}},
        {"x of a million half a unit apart, widened to a millionth of it on each side",
         {{999999.5, 0.01}, {1000000.0, -0.01}},
         {"999998.5", "999999", "999999.5", "1000000", "1000000.5", "1000001"}, {}},
        {"a single point at x = 1000, widened to a millionth of it on each side", {{1000.0, 0.01}},
         {"999.999", "999.9995", "1000", "1000.0005", "1000.001"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string svg = figure::svg(input_of(c.xy));
        for (const bool residual_axis : {false, true}) {
            const std::vector<std::string>& want = residual_axis ? c.y_labels : c.x_labels;
            if (want.empty())
                continue;
            const auto ticks = ticks_of(svg, residual_axis);
            EXPECT_EQ(labels_of(ticks), want) << (residual_axis ? "residual axis" : "x axis");
            ASSERT_EQ(ticks.size(), want.size());
            // Evenly from one margin to the other: x from 102 to 688, the
            // residuals from 458 up to 62.
            const double from = residual_axis ? 458.0 : 102.0, to = residual_axis ? 62.0 : 688.0;
            for (std::size_t i = 0; i < ticks.size(); ++i)
                EXPECT_NEAR(ticks[i].at, from + (to - from) * static_cast<double>(i) / static_cast<double>(ticks.size() - 1),
                            0.006)
                    << ticks[i].label;
        }
    }
    // The single point lies in the middle of its axis.
    const auto ms = markers_of(figure::svg(input_of({{1000.0, 0.01}})));
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_NEAR(ms[0].x, 395.0, 0.006);
}

// Each point carries its line, element and exact residual, and says them in
// its title; the data file's name is escaped.
TEST(FigurePoints, AttributesAndTitleNameTheMeasurement) {
    figure::Input in = input_of({{0.5, -0.17222618863559092}, {0.6, 0.38151688806952677}, {0.7, 5e-324}});
    in.data_file = "a&b<c>.DAT";
    in.points[1].element = 7;
    in.points[2].line = 99;
    const std::string svg = figure::svg(in);
    const auto ms = markers_of(svg);
    ASSERT_EQ(ms.size(), 3u);
    const int lines[] = {1, 2, 99};
    const int elements[] = {2, 7, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ms[i].line, lines[i]);
        EXPECT_EQ(ms[i].element, elements[i]);
        EXPECT_EQ(std::strtod(ms[i].residual_text.c_str(), nullptr), in.points[i].residual);
        EXPECT_EQ(ms[i].title, "a&amp;b&lt;c&gt;.DAT:" + std::to_string(lines[i]) + ", element " +
                                   std::to_string(elements[i]) + ", model - observed = " + ms[i].residual_text +
                                   " MHz");
    }
    EXPECT_EQ(svg.find("a&b"), std::string::npos);
}

std::string title_of(const std::string& svg) {
    std::smatch m;
    if (!std::regex_search(svg, m, std::regex("<text x=\"480\" y=\"28\" text-anchor=\"middle\" font-size=\"15\">"
                                              "([^<]*)</text>")))
        return "<none>";
    return m[1];
}

// Each fitted value rounded to the place of its standard error's second
// significant digit, the error to that place; N and the RMS.
TEST(FigureTitle, ValuesRoundedToTheirErrorsCountAndRms) {
    struct Case {
        std::vector<figure::Parameter> fitted;
        double rms;
        int points;
        std::string title;
    } cases[] = {
        {{{1, 0.6000080627955391, 1.823160909e-05}}, 0.017712, 50,
         "P1 = 0.600008 \u00b1 0.000018, N = 50, RMS = 0.0177 MHz"},
        {{{1, 0.6000249006042025, 3.812498484e-05}, {2, 0.6981290505571429, 0.0002560283712}}, 0.0177, 50,
         "P1 = 0.600025 \u00b1 0.000038, P2 = 0.69813 \u00b1 0.00026, N = 50, RMS = 0.0177 MHz"},
        // The error's rounding carries into a new digit: 9.96e-5 is 0.00010.
        {{{4, -0.8870329343331079, 9.96e-05}}, 0.5, 2, "P4 = -0.88703 \u00b1 0.00010, N = 2, RMS = 0.5000 MHz"},
        {{{3, 22.9932844107851600, 0.0038842}}, 0.5, 2, "P3 = 22.9933 \u00b1 0.0039, N = 2, RMS = 0.5000 MHz"},
        {{{1, 0.6000080627955391, nan}}, 0.017712, 50, "P1 = 0.6000080627955391, N = 50, RMS = 0.0177 MHz"},
        {{{1, 0.0, 0.5}}, 3.0, 1, "P1 = 0.00 \u00b1 0.50, N = 1, RMS = 3.0000 MHz"},
        // A value that rounds to zero at the error's place is never "-0".
        {{{2, -0.0004, 0.25}}, 3.0, 1, "P2 = 0.00 \u00b1 0.25, N = 1, RMS = 3.0000 MHz"},
        {{{1, 12.5, 12.0}}, 3.0, 1, "P1 = 12 \u00b1 12, N = 1, RMS = 3.0000 MHz"},
        {{{1, 12345.678, 234.0}}, 3.0, 1, "P1 = 1.235e+04 \u00b1 2.3e+02, N = 1, RMS = 3.0000 MHz"},
        {{{1, 0.592, nan}}, nan, 0, "P1 = 0.592, N = 0"},
        {{}, 0.5, 2, "no parameter fitted, N = 2, RMS = 0.5000 MHz"},
    };
    for (const Case& c : cases) {
        figure::Input in = input_of(std::vector<std::pair<double, double>>(c.points, {0.5, 0.01}));
        in.fitted = c.fitted;
        in.rms = c.rms;
        EXPECT_EQ(title_of(figure::svg(in)), c.title);
    }
}

// A parameter whose profile gave both errors is written "value +plus /
// -minus", all three to the place of the smaller error's second significant
// digit; with either error missing the standard error is written as before.
TEST(FigureTitle, AsymmetricErrorsWhereAProfileGaveBoth) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        figure::Parameter p;
        std::string title;
    } cases[] = {
        {{1, 0.6000080627955391, 1.823160909e-05, 1.9e-05, 1.8e-05}, "P1 = 0.600008 +0.000019 / -0.000018"},
        // The place is the smaller's, whichever side it is on.
        {{1, 0.6000080627955391, 1.8e-05, 0.00034, 1.23e-05}, "P1 = 0.600008 +0.000340 / -0.000012"},
        {{2, 0.6981290505571429, nan, 0.00026, 0.0031}, "P2 = 0.69813 +0.00026 / -0.00310"},
        // Errors of 100 or more: the digits down to the tens.
        {{1, 12345.678, 234.0, 1234.0, 234.0}, "P1 = 1.235e+04 +1.23e+03 / -2.3e+02"},
        // An end at the value itself says no place and is written at the
        // other's; 0.125 is a tie, which goes to the even digit. A
        // negative error is none.
        {{1, 0.25, 0.1, 0.0, 0.125}, "P1 = 0.25 +0.00 / -0.12"},
        {{1, 0.25, 0.1, 0.0, 0.0}, "P1 = 0.25 +0 / -0"},
        {{1, 0.25, 0.1, -0.5, 0.125}, "P1 = 0.25 +? / -0.12"},
        {{3, -0.0004, nan, 0.25, 0.5}, "P3 = 0.00 +0.25 / -0.50"},
        // Either error missing or infinite: the standard error as before.
        {{1, 0.6000080627955391, 1.823160909e-05, 1.9e-05, nan}, "P1 = 0.600008 \u00b1 0.000018"},
        {{1, 0.6000080627955391, 1.823160909e-05, inf, 1.8e-05}, "P1 = 0.600008 \u00b1 0.000018"},
        {{1, 0.6000080627955391, nan, nan, -inf}, "P1 = 0.6000080627955391"},
    };
    for (const Case& c : cases) {
        figure::Input in = input_of({{0.5, 0.01}, {0.6, -0.01}});
        in.fitted = {c.p};
        in.rms = 0.0177;
        EXPECT_EQ(title_of(figure::svg(in)), c.title + ", N = 2, RMS = 0.0177 MHz");
    }
    // Beside a parameter written as before.
    figure::Input in = input_of({{0.5, 0.01}});
    in.fitted = {{1, 0.5, 0.25}, {2, 2.0, 0.5, 0.125, 0.25}};
    EXPECT_EQ(title_of(figure::svg(in)), "P1 = 0.50 \u00b1 0.25, P2 = 2.00 +0.12 / -0.25, N = 1");
}

// The place of a residual on the page, from the axis's own tick labels.
double page_y(const std::vector<Tick>& ticks, double v) {
    const Tick& a = ticks.front();
    const Tick& b = ticks.back();
    return a.at + (v - a.value) * (b.at - a.at) / (b.value - a.value);
}

// A residual (model minus observed) above zero is drawn above the zero
// line; an uncertainty is an error bar from residual - u to residual + u,
// inside the frame, named in data-uncertainty; an outlier is ringed and
// says so; neither without them.
TEST(FigurePoints, ErrorBarsAndOutliersWhereTheTicksPutThem) {
    figure::Input in = input_of({{0.1, 0.02}, {0.2, -0.03}, {0.3, 0.5}, {0.4, 0.0}});
    in.points[0].uncertainty = 0.01;
    in.points[1].uncertainty = 0.25;  // the bar reaches beyond every residual
    in.points[2].uncertainty = 0.05;
    in.points[2].outlier = true;
    const std::string svg = figure::svg(in);
    const auto ms = markers_of(svg);
    const auto ticks = ticks_of(svg, true);
    ASSERT_EQ(ms.size(), 4u);
    ASSERT_GE(ticks.size(), 2u);
    std::smatch zero;
    ASSERT_TRUE(std::regex_search(svg, zero, std::regex("<line x1=\"90\" y1=\"([^\"]+)\" x2=\"700\"[^>]*"
                                                        "stroke=\"#aaaaaa\"")));
    const double zero_y = std::strtod(zero[1].str().c_str(), nullptr);
    EXPECT_LT(ms[0].y, zero_y);
    EXPECT_GT(ms[1].y, zero_y);
    EXPECT_LT(ms[2].y, zero_y);
    EXPECT_NEAR(ms[3].y, zero_y, 0.01);
    static const std::regex bar_re("<path class=\"error-bar\" d=\"M([^ ]+) ([^V]+)V([^\"]+)\"");
    std::vector<std::smatch> bars;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar_re); it != std::sregex_iterator(); ++it)
        bars.push_back(*it);
    ASSERT_EQ(bars.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& p = in.points[i];
        EXPECT_NEAR(std::strtod(bars[i][1].str().c_str(), nullptr), ms[i].x, 0.005) << i;
        EXPECT_NEAR(std::strtod(bars[i][2].str().c_str(), nullptr), page_y(ticks, p.residual - p.uncertainty), 0.02)
            << i;
        EXPECT_NEAR(std::strtod(bars[i][3].str().c_str(), nullptr), page_y(ticks, p.residual + p.uncertainty), 0.02)
            << i;
        for (int k = 2; k <= 3; ++k) {
            const double y = std::strtod(bars[i][k].str().c_str(), nullptr);
            EXPECT_TRUE(y > 50.0 && y < 470.0) << i << ": " << y;
        }
    }
    EXPECT_NE(svg.find("data-residual=\"0.02\" data-uncertainty=\"0.01\">"), std::string::npos);
    EXPECT_NE(svg.find("data-residual=\"0.5\" data-uncertainty=\"0.05\" data-outlier=\"true\">"),
              std::string::npos);
    EXPECT_NE(svg.find("data-residual=\"0\"><title>"), std::string::npos);
    EXPECT_NE(ms[2].title.find("\u00b1 0.05, an outlier"), std::string::npos) << ms[2].title;
    EXPECT_EQ(occurrences(svg, "class=\"outlier-mark\""), 1u);
    std::smatch ring;
    ASSERT_TRUE(std::regex_search(svg, ring, std::regex("<circle class=\"outlier-mark\" cx=\"([^\"]+)\" cy=\"([^\"]+)\"")));
    EXPECT_NEAR(std::strtod(ring[1].str().c_str(), nullptr), ms[2].x, 0.005);
    EXPECT_NEAR(std::strtod(ring[2].str().c_str(), nullptr), ms[2].y, 0.005);
    EXPECT_NE(svg.find("bars: \u00b1 1 uncertainty"), std::string::npos);
    EXPECT_NE(svg.find("outlier: |standardised residual| &gt; 3"), std::string::npos);

    // Without uncertainties or outliers: no bar, no ring, no legend rows for them.
    const std::string plain = figure::svg(input_of({{0.1, 0.02}, {0.2, -0.03}}));
    EXPECT_EQ(occurrences(plain, "error-bar"), 0u);
    EXPECT_EQ(occurrences(plain, "outlier"), 0u);
    EXPECT_EQ(occurrences(plain, "bars:"), 0u);
}

std::string hex(const testsupport::Rgb8& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

std::string path_of(std::int32_t shape) {
    std::string d;
    for (const auto& s : common::markers::strokes_of(shape))
        d += "M" + std::to_string(s.x1) + " " + std::to_string(s.y1) + "L" + std::to_string(s.x2) + " " +
             std::to_string(s.y2);
    return d;
}

// A marker is the screen's: the strokes of its shape (colour - 12) in the
// screen's colour of its element; the legend has one row per element, in
// the order of the colours, with its number and its count.
TEST(FigureMarkers, ScreenShapesAndColoursAndALegendRowPerElement) {
    figure::Input in = input_of({});
    const struct {
        std::int32_t element, colour;
    } points[] = {{3, 13}, {1, 12}, {3, 13}, {2, 14}, {3, 13}};
    for (const auto& p : points)
        in.points.push_back({static_cast<int>(in.points.size()) + 1, p.element, p.colour, 0.5, 0.01});
    const std::string svg = figure::svg(in);
    const std::size_t start = svg.find("class=\"measurements\""), legend = svg.find("class=\"legend\"");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(legend, std::string::npos);
    std::size_t at = start;
    for (const auto& p : points) {
        at = svg.find("class=\"measurement\"", at + 1);
        const std::string marker = svg.substr(at, svg.find("</g></g>", at) - at);
        const std::string d = path_of(p.colour - 12);
        EXPECT_NE(marker.find("<path d=\"" + d + "\" stroke=\"#333333\" stroke-width=\"2.5\"/><path d=\"" + d +
                              "\" stroke=\"" + hex(testsupport::screen_colours[p.colour]) + "\"/>"),
                  std::string::npos)
            << marker;
    }
    const std::string rows = svg.substr(legend);
    const std::size_t one = rows.find("element 3: 3 measurements"), two = rows.find("element 1: 1 measurement<"),
                      three = rows.find("element 2: 1 measurement<");
    EXPECT_NE(one, std::string::npos);
    EXPECT_NE(two, std::string::npos);
    EXPECT_NE(three, std::string::npos);
    EXPECT_LT(two, one);  // colour 12 before 13 before 14
    EXPECT_LT(one, three);
    EXPECT_EQ(occurrences(rows, "<text"), 4u);  // the heading and three rows
}

// No measurement: the frame, the axes and the zero line, nothing else.
TEST(FigurePoints, NoMeasurementGivesTheAxesAlone) {
    const std::string svg = figure::svg(input_of({}));
    EXPECT_EQ(occurrences(svg, "class=\"measurement\""), 0u);
    EXPECT_GE(ticks_of(svg, true).size(), 3u);
    EXPECT_GE(ticks_of(svg, false).size(), 3u);
    EXPECT_NE(svg.find("stroke=\"#aaaaaa\""), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
