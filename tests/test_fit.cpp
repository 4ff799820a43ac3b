// The damped fit and the main program around it, checked on real runs
// against arithmetic done independently here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/tables.h"
#include "support/source.h"
#include "support/unformatted.h"

using testsupport::lines_of;
using testsupport::TempDir;

namespace {

// ---- an independent evaluation of the model, straight from its formulas

struct Element {
    double a = 0, b = 0, c = 0;
};
struct Measurement {
    int k = 0, n = 0;
    double v1 = 0, v2 = 0, v3 = 0, shift = 0;
};

double column(const std::string& line, std::size_t from, std::size_t width) {
    std::string f = line.size() > from ? line.substr(from, width) : "";
    return std::strtod(f.c_str(), nullptr);
}

// The sample files have every number written with its decimal point.
std::vector<Element> parse_elements(const std::string& text) {
    std::vector<Element> rows(11);
    for (const auto& l : lines_of(text)) {
        int k = static_cast<int>(column(l, 0, 2));
        if (k == 0)
            break;
        rows[k] = {column(l, 2, 10), column(l, 12, 10), column(l, 22, 10)};
    }
    return rows;
}

std::vector<Measurement> parse_measurements(const std::string& text) {
    std::vector<Measurement> v;
    for (const auto& l : lines_of(text))
        v.push_back({static_cast<int>(column(l, 0, 2)), static_cast<int>(column(l, 2, 2)), column(l, 4, 15),
                     column(l, 19, 12), column(l, 31, 11), column(l, 42, 10)});
    return v;
}

struct Terms {
    double x1, x2, x3, r1, r2, residual;
};

using Params = std::array<double, 6>;  // P1..P5 at 1..5
constexpr Params start_params = {0.0, 0.592, 0.698, 23.0, -0.887, 0.18};

Terms evaluate(const Params& p, const Element& e, const Measurement& m) {
    const double p1 = p[1], p2 = p[2], p3 = p[3], p4 = p[4], p5 = p[5];
    Terms t{};
    const double a = e.a / 1000.0, c = e.c;
    t.x1 = m.v1 / 1000.0;
    t.x2 = m.v2 / 1000.0;
    t.x3 = m.v3 / 1000.0;
    const double w = 299.729458 / c;
    const double u1 = a / w, u2 = t.x1 / w, u3 = t.x3 / (w * 2.0), u4 = t.x2 / w + u3;
    const double s = (m.n * p5 + 1.0) * u2;
    t.r1 = (p3 * (s * s)) * std::pow((p1 * s + u3) - p2 * u1, p4);
    t.r2 = (p3 * (s * s)) * std::pow(u4, p4);
    t.residual = (t.r1 - t.r2) * 2.0 - m.shift;
    return t;
}

Terms evaluate(double p1, const Element& e, const Measurement& m) {
    Params p = start_params;
    p[1] = p1;
    return evaluate(p, e, m);
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

double parnew_double(const std::string& file, int i) {
    return testsupport::le_double(file, 4 + 8 * static_cast<std::size_t>(i - 1));
}

struct Sample {
    std::vector<Element> elements;
    std::vector<Measurement> meas;
};

class GoldenRun : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string src = std::string(MESFIT_SOURCE_DIR) + "/examples/sample/";
        dir.write("ELEMENT.DAT", testsupport::read_file(src + "ELEMENT.DAT"));
        dir.write("MESSHIFT.DAT", testsupport::read_file(src + "MESSHIFT.DAT"));
        sample = {parse_elements(dir.read("ELEMENT.DAT")), parse_measurements(dir.read("MESSHIFT.DAT"))};
        result = testsupport::run(MESFIT_BIN, dir.path(), "\n\n", {}, {"DISPLAY=", "WAYLAND_DISPLAY="});
        out = lines_of(result.out);
    }
    double sum_of_squares(double p1) const {
        double ss = 0.0;
        for (const auto& m : sample.meas) {
            double r = evaluate(p1, sample.elements[m.k], m).residual;
            ss = ss + r * r;
        }
        return ss;
    }
    TempDir dir;
    Sample sample;
    testsupport::RunResult result;
    std::vector<std::string> out;
};

TEST_F(GoldenRun, OutputEqualsTheReferenceFilesByteForByte) {
    const std::string golden = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/golden/";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, testsupport::read_file(golden + "stdout.txt"));
    EXPECT_EQ(dir.read("FIT.DAT"), testsupport::read_file(golden + "FIT.DAT"));
    EXPECT_EQ(dir.read("PARNEW.DAT"), testsupport::read_file(golden + "PARNEW.DAT"));
}

TEST_F(GoldenRun, FirstIterationFollowsTheArithmeticByHand) {
    ASSERT_EQ(sample.meas.size(), 50u);
    ASSERT_GE(out.size(), 1u);
    const double p1 = 0.592, d1 = (0.592 + 0.10000000149011612) * 9.999999974752427e-07;
    const double step = 9.999999974752427e-07;
    // The first iteration moves P1 downwards: dir_sign = -1.
    long double sdr = 0, sdd = 0;
    for (const auto& m : sample.meas) {
        const Element& e = sample.elements[m.k];
        double r = evaluate(p1, e, m).residual;
        double d = evaluate((p1 + -1.0 * d1), e, m).residual - r;
        sdr += static_cast<long double>(d) * r;
        sdd += static_cast<long double>(d) * d;
    }
    // The damped normal equation of one unknown.
    const long double x = sdr / (sdd + static_cast<long double>(step) * step);
    const double updated = static_cast<double>(p1 - (x * d1) * -1.0L);
    const std::string expected =
        "   1" + fmt("%20.14f", sum_of_squares(p1)) + fmt("%12.8f", step * 100000.0) + fmt("%12.8f", updated);
    EXPECT_EQ(out[0], expected);
}

// Every step column follows from the one before and the sums shown; the fit
// ends exactly when the step reaches eight times its smallest value.
TEST_F(GoldenRun, StepControlAndTheEndOfTheFit) {
    std::vector<double> ss, step;
    for (const auto& l : out) {
        if (l.size() != 48)
            break;
        ss.push_back(std::strtod(l.substr(4, 20).c_str(), nullptr));
        step.push_back(std::strtod(l.substr(24, 12).c_str(), nullptr) / 100000.0);
    }
    const std::size_t iterations = ss.size();
    ASSERT_GE(iterations, 5u);
    double s = 9.999999974752427e-07, s_min = s;
    for (std::size_t i = 1; i <= iterations; ++i) {
        EXPECT_NEAR(step[i - 1] * 100000.0, s * 100000.0, 5e-9) << "iteration " << i;
        if (i == 1)
            continue;
        const double kept = s * 0.949999988079071, grown = kept * 2.0;
        // Where the printed sums differ, they tell which way the step went.
        bool grew;
        if (ss[i - 1] != ss[i - 2])
            grew = ss[i - 1] > ss[i - 2];
        else if (i < iterations)
            grew = std::fabs(step[i] - grown) < std::fabs(step[i] - kept);
        else
            grew = s_min * 8.0 <= grown;
        s = grew ? grown : kept;
        if (s < s_min)
            s_min = s;
        EXPECT_EQ(s_min * 8.0 > s, i < iterations) << "iteration " << i;
    }
}

TEST_F(GoldenRun, ListingParnewFitLinesAndRmsFollowFromTheFittedParameter) {
    const std::string parnew = dir.read("PARNEW.DAT");
    ASSERT_EQ(parnew.size(), 168u);
    const double p1 = parnew_double(parnew, 1);
    const double starting[] = {0.698, 23.0, -0.887, 0.18};
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(parnew_double(parnew, i), starting[i - 2]);
    EXPECT_EQ(parnew.substr(44, 120), std::string(120, '\0'));

    const std::size_t listing = out.size() - 2;
    EXPECT_EQ(out[listing], "           1" + fmt("%25.16f", p1));
    EXPECT_EQ(out[listing - 1].substr(36), fmt("%12.8f", p1));

    std::string fit;
    double ss = 0;
    for (const auto& m : sample.meas) {
        Terms t = evaluate(p1, sample.elements[m.k], m);
        char buf[128];
        std::snprintf(buf, sizeof buf, "%2d%4d%10.5f%11.4f%11.4f%10.3f%10.3f%10.3f\r\n", m.k, m.n, t.x1, t.x3, t.x2,
                      t.r1 - t.r2, m.shift, t.residual);
        fit += buf;
        ss = ss + t.residual * t.residual;
    }
    EXPECT_EQ(dir.read("FIT.DAT"), fit);
    EXPECT_EQ(out.back(), "RMS ERROR=" + fmt("%9.4f", std::sqrt(ss / 50.0)) + " MHz");
}

// ---- runs on small fixtures

std::string step_column(int iteration) {
    double s = 9.999999974752427e-07;
    for (int i = 3; i <= iteration; ++i)
        s = s * 0.949999988079071;
    return fmt("%12.8f", s * 100000.0);
}

TEST(Fit, WithoutMeasurementsRunsAThousandIterationsThenDividesZeroByZero) {
    TempDir dir;
    dir.write("FIT.DAT", "old line\r\n");
    auto r = testsupport::run(MESFIT_BIN, dir.path(), "\n\n", {}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1000u + 1 + 2);
    for (int i = 1; i <= 1000; i += 111)
        EXPECT_EQ(out[i - 1], fmt("%4.0f", i) + "    0.00000000000000" + step_column(i) + "  0.59200000");
    EXPECT_EQ(out[999], "1000    0.00000000000000" + step_column(1000) + "  0.59200000");
    EXPECT_EQ(out[1000], "           1       0.5920000000000000");
    const int line = testsupport::source_line("mesfit/mesfit.cpp", "blk.sumsq = blk.sumsq / static_cast<double>(blk.neq);");
    EXPECT_EQ(out[1001], "*ERR* KO-01 floating-point divide by zero");
    EXPECT_EQ(out[1002], " - Executing line " + std::to_string(line) + " in file mesfit");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("FIT.DAT"), "old line\r\n");
    EXPECT_EQ(dir.read("PARNEW.DAT").size(), 168u);
}

TEST(Fit, WithoutFittedParametersTheProgramSkipsFitListingParnewAndFirstPause) {
    using testsupport::elem_line;
    using testsupport::meas_line;
    TempDir dir;
    dir.write("ELEMENT.DAT", testsupport::file_of({elem_line(1, 1000, 0, 299.729458)}));
    dir.write("MESSHIFT.DAT", testsupport::file_of({meas_line(1, 0, 1000, 0, 2000, 4.8)}));
    dir.write("PARNEW.DAT", "untouched");
    // One line of input: the plot's pause takes it.
    auto r = testsupport::run(MESFIT_NPAR0_BIN, dir.path(), "\n", {}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    Element e{1000, 0, 299.729};  // as the file holds it, to three decimals
    Measurement m{1, 0, 1000, 0, 2000, 4.8};
    const double res = evaluate(0.592, e, m).residual;
    EXPECT_EQ(r.out, "RMS ERROR=" + fmt("%9.4f", std::sqrt(res * res / 1.0)) + " MHz\r\n");
    EXPECT_EQ(dir.read("PARNEW.DAT"), "untouched");
    EXPECT_EQ(dir.read("FIT.DAT"), " 1   0   1.00000     2.0000     0.0000     2.403     4.800     0.007\r\n");
}

// ---- the fit the command line shapes: --fit, --set, --weights

// A listing line's value: sixteen significant digits, zeros after them up
// to sixteen decimals (values of magnitude below 1e6 and not below 2^-11).
// A real field of `width` with `decimals` that shows at most sixteen
// significant digits: zeros after them, as the record layer writes it.
std::string sixteen_digits(double v, int width, int decimals) {
    const double size = std::fabs(v);
    const int before = size < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(size))) + 1;
    const int shown = std::min(decimals, 16 - before);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", shown, v);
    std::string t = buf;
    t += std::string(static_cast<std::size_t>(decimals - shown), '0');
    return std::string(static_cast<std::size_t>(width) - std::min<std::size_t>(width, t.size()), ' ') + t;
}

std::string listed(double v) { return sixteen_digits(v, 25, 16); }

// The fields of FIT.DAT as printf writes them, but a value that rounds to
// zero written without its minus sign, as the record layer does.
std::string fit_fields(const char* format, int k, int n, double x1, double x3, double x2, double half, double shift,
                       double residual) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, k, n, x1, x3, x2, half, shift, residual);
    std::string line = buf;
    for (std::size_t at = line.find("-0.000"); at != std::string::npos; at = line.find("-0.000", at + 1)) {
        const std::size_t end = line.find_first_not_of("0.", at + 1);
        if (end == std::string::npos || line[end] == ' ' || line[end] == '\r')
            line[at] = ' ';
    }
    return line;
}

// The increment of a parameter from its value, as the program's rule has it.
double increment(double v) { return (std::fabs(v) + 0.10000000149011612) * 9.999999974752427e-07; }

struct FirstStep {
    double ss;                 // the (weighted) sum of squares at the start
    std::vector<double> next;  // each fitted parameter after the step
};

// The first iteration by hand: forward differences downwards, the damped
// normal equations of the chosen parameters solved in long double, each
// residual divided by its uncertainty in units of the smallest one when
// there are uncertainties (the damping then acts on the same scale as
// unweighted), the sum shown as the chi-square.
FirstStep first_step(const Sample& s, Params p, const std::vector<int>& fitted, std::vector<double> sigma = {}) {
    const double step = 9.999999974752427e-07;
    const std::size_t m = fitted.size(), n = s.meas.size();
    const double unit = sigma.empty() ? 1.0 : *std::min_element(sigma.begin(), sigma.end());
    for (double& u : sigma)
        u = u / unit;
    std::vector<double> r(n);
    std::vector<std::vector<double>> d(n, std::vector<double>(m));
    FirstStep out{0.0, {}};
    for (std::size_t i = 0; i < n; ++i) {
        const double w = sigma.empty() ? 1.0 : sigma[i];
        r[i] = evaluate(p, s.elements[s.meas[i].k], s.meas[i]).residual / w;
        out.ss = out.ss + r[i] * r[i];
    }
    for (std::size_t k = 0; k < m; ++k) {
        Params q = p;
        q[fitted[k]] = p[fitted[k]] + -1.0 * increment(p[fitted[k]]);
        for (std::size_t i = 0; i < n; ++i) {
            const double w = sigma.empty() ? 1.0 : sigma[i];
            d[i][k] = evaluate(q, s.elements[s.meas[i].k], s.meas[i]).residual / w - r[i];
        }
    }
    // (D^T D + step^2 I) x = D^T r, by Gauss-Jordan elimination.
    std::vector<std::vector<long double>> a(m, std::vector<long double>(m + 1, 0.0L));
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t i = 0; i < n; ++i)
                a[j][k] += static_cast<long double>(d[i][j]) * d[i][k];
        a[j][j] += static_cast<long double>(step) * step;
        for (std::size_t i = 0; i < n; ++i)
            a[j][m] += static_cast<long double>(d[i][j]) * r[i];
    }
    for (std::size_t c = 0; c < m; ++c)
        for (std::size_t j = 0; j < m; ++j) {
            if (j == c)
                continue;
            const long double f = a[j][c] / a[c][c];
            for (std::size_t k = c; k <= m; ++k)
                a[j][k] -= f * a[c][k];
        }
    out.ss = out.ss / unit / unit;
    for (std::size_t k = 0; k < m; ++k) {
        const long double x = a[k][m] / a[k][k];
        const double v = p[fitted[k]];
        out.next.push_back(static_cast<double>(v - (x * increment(v)) * -1.0L));
    }
    return out;
}

Sample sample_of(const std::string& folder, TempDir& dir) {
    dir.write("ELEMENT.DAT", testsupport::read_file(folder + "ELEMENT.DAT"));
    dir.write("MESSHIFT.DAT", testsupport::read_file(folder + "MESSHIFT.DAT"));
    return {parse_elements(dir.read("ELEMENT.DAT")), parse_measurements(dir.read("MESSHIFT.DAT"))};
}

const std::string sample_folder = std::string(MESFIT_SOURCE_DIR) + "/examples/sample/";
const std::string weighted_folder = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/weighted/";

// Whatever is fitted and wherever it starts: the first progress line holds
// the sum at the start values (--set's, their increments from them) and the
// first fitted parameter after the damped step of all the fitted ones; the
// listing has one line per fitted parameter with its number; PARNEW.DAT
// holds all twenty, the fitted ones as listed, the others as they started;
// FIT.DAT and the RMS line follow from them.
TEST(ShapedFit, FirstStepListingParnewAndFitFollowFromTheChosenParameters) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> fitted;
        Params start;
    } cases[] = {
        {{"--fit", "1,2"}, {1, 2}, start_params},
        {{"--fit", "3,1,4"}, {1, 3, 4}, start_params},  // in any order, fitted in the order of their numbers
        {{"--fit", "1,4,5"}, {1, 4, 5}, start_params},
        {{"--fit", "2"}, {2}, start_params},
        {{"--fit", "1", "--set", "P2=0.70"}, {1}, {0.0, 0.592, 0.70, 23.0, -0.887, 0.18}},
        {{"--set", "P1=0.61", "--set", "p5=0.2", "--set", "P1=0.6"}, {1}, {0.0, 0.6, 0.698, 23.0, -0.887, 0.2}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Sample s = sample_of(sample_folder, dir);
        const std::string label = c.args[0] + " " + c.args[1];
        const auto r = testsupport::run(MESFIT_BIN, dir.path(), "", [&] {
            std::vector<std::string> a = c.args;
            a.push_back("--batch");
            return a;
        }());
        ASSERT_EQ(r.status, 0) << label << r.err;
        const auto out = lines_of(r.out);
        const FirstStep f = first_step(s, c.start, c.fitted);
        ASSERT_GE(out.size(), 5u + c.fitted.size() + 1) << label;
        EXPECT_EQ(out[0], "   1" + sixteen_digits(f.ss, 20, 14) + fmt("%12.8f", 0.1) + fmt("%12.8f", f.next[0]))
            << label;

        const std::string parnew = dir.read("PARNEW.DAT");
        ASSERT_EQ(parnew.size(), 168u) << label;
        Params fitted = c.start;
        const std::size_t listing = out.size() - 1 - c.fitted.size();
        for (std::size_t k = 0; k < c.fitted.size(); ++k) {
            const int i = c.fitted[k];
            fitted[i] = parnew_double(parnew, i);
            EXPECT_EQ(out[listing + k], fmt("%12.0f", i) + listed(fitted[i])) << label;
        }
        EXPECT_EQ(out[listing - 1].substr(36), fmt("%12.8f", fitted[c.fitted[0]])) << label;
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(parnew_double(parnew, i), fitted[i]) << label << " P" << i;
        EXPECT_EQ(parnew.substr(44, 120), std::string(120, '\0')) << label;

        std::string fit;
        double ss = 0;
        for (const auto& m : s.meas) {
            const Terms t = evaluate(fitted, s.elements[m.k], m);
            fit += fit_fields("%2d%4d%10.5f%11.4f%11.4f%10.3f%10.3f%10.3f\r\n", m.k, m.n, t.x1, t.x3, t.x2,
                              t.r1 - t.r2, m.shift, t.residual);
            ss = ss + t.residual * t.residual;
        }
        EXPECT_EQ(dir.read("FIT.DAT"), fit) << label;
        EXPECT_EQ(out.back(), "RMS ERROR=" + fmt("%9.4f", std::sqrt(ss / 50.0)) + " MHz") << label;
    }
}

// --fit none runs no fit: the program's path without fitted parameters, byte
// for byte the build that fits none; --set still gives the values held.
TEST(ShapedFit, FitNoneIsTheRunWithoutFittedParameters) {
    TempDir a, b;
    const Sample s = sample_of(sample_folder, a);
    (void)sample_of(sample_folder, b);
    const auto with_option = testsupport::run(MESFIT_BIN, a.path(), "", {"--batch", "--fit", "none"});
    const auto npar0 = testsupport::run(MESFIT_NPAR0_BIN, b.path(), "", {"--batch"});
    EXPECT_EQ(with_option.status, 0);
    EXPECT_EQ(with_option.out, npar0.out);
    EXPECT_EQ(a.read("FIT.DAT"), b.read("FIT.DAT"));
    EXPECT_FALSE(a.exists("PARNEW.DAT"));
    EXPECT_EQ(lines_of(with_option.out).size(), 1u);

    TempDir c;
    (void)sample_of(sample_folder, c);
    const auto held = testsupport::run(MESFIT_BIN, c.path(), "", {"--batch", "--fit", "none", "--set", "P1=0.6",
                                                                  "--set", "P4=-0.9"});
    Params p = start_params;
    p[1] = 0.6;
    p[4] = -0.9;
    double ss = 0;
    for (const auto& m : s.meas) {
        const double r = evaluate(p, s.elements[m.k], m).residual;
        ss = ss + r * r;
    }
    EXPECT_EQ(held.out, "RMS ERROR=" + fmt("%9.4f", std::sqrt(ss / 50.0)) + " MHz\r\n");
}

// A parameter set twice takes the last value, in its own place of the
// parameter table: the run is the run with that value alone (a checked build
// aborts at a write beside the table).
TEST(ShapedFit, ASecondSetOfAParameterReplacesTheFirst) {
    TempDir twice, once;
    (void)sample_of(sample_folder, twice);
    (void)sample_of(sample_folder, once);
    const auto a = testsupport::run(MESFIT_BIN, twice.path(), "",
                                    {"--batch", "--set", "P2=0.5", "--set", "P3=20", "--set", "P2=0.70"});
    const auto b = testsupport::run(MESFIT_BIN, once.path(), "", {"--batch", "--set", "P3=20", "--set", "P2=0.70"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(twice.read("FIT.DAT"), once.read("FIT.DAT"));
    EXPECT_EQ(twice.read("PARNEW.DAT"), once.read("PARNEW.DAT"));
}

std::vector<double> uncertainties_of(const std::string& table) {
    std::vector<double> v;
    for (const auto& l : lines_of(table))
        v.push_back(column(l, 52, 10));
    return v;
}

// --weights: the fit minimises the sum of (residual / uncertainty)^2, which
// the progress lines show; FIT.DAT and the RMS line keep the residuals in MHz.
TEST(ShapedFit, WeightsDivideEachResidualByItsUncertaintyInTheFitAlone) {
    for (const std::vector<int>& fitted : {std::vector<int>{1}, std::vector<int>{1, 2}}) {
        TempDir dir;
        const Sample s = sample_of(weighted_folder, dir);
        const std::vector<double> sigma = uncertainties_of(dir.read("MESSHIFT.DAT"));
        ASSERT_EQ(sigma.size(), 50u);
        std::vector<std::string> args = {"--batch", "--weights"};
        if (fitted.size() > 1)
            args.insert(args.end(), {"--fit", "1,2"});
        const auto r = testsupport::run(MESFIT_BIN, dir.path(), "", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto out = lines_of(r.out);
        const FirstStep f = first_step(s, start_params, fitted, sigma);
        ASSERT_GE(out.size(), 7u);
        // A sum of 100000 or more fills its field with asterisks.
        const std::string sum = f.ss < 100000.0 ? sixteen_digits(f.ss, 20, 14) : std::string(20, '*');
        EXPECT_EQ(out[0], "   1" + sum + fmt("%12.8f", 0.1) + fmt("%12.8f", f.next[0]));
        const FirstStep unweighted = first_step(s, start_params, fitted);
        EXPECT_NE(fmt("%12.8f", f.next[0]), fmt("%12.8f", unweighted.next[0]));

        const std::string parnew = dir.read("PARNEW.DAT");
        Params p = start_params;
        for (int i : fitted)
            p[i] = parnew_double(parnew, i);
        double ss = 0, chi = 0;
        std::string residuals;
        for (std::size_t i = 0; i < s.meas.size(); ++i) {
            const double res = evaluate(p, s.elements[s.meas[i].k], s.meas[i]).residual;
            ss = ss + res * res;
            chi = chi + (res / sigma[i]) * (res / sigma[i]);
            residuals += fit_fields("%2d%4d%10.5f%11.4f%11.4f%10.3f%10.3f%10.3f", 0, 0, 0, 0, 0, 0, 0, res).substr(58);
        }
        std::string fit_residuals;
        for (const auto& l : lines_of(dir.read("FIT.DAT")))
            fit_residuals += l.substr(58, 10);
        EXPECT_EQ(fit_residuals, residuals);
        EXPECT_EQ(out.back(), "RMS ERROR=" + fmt("%9.4f", std::sqrt(ss / 50.0)) + " MHz");
        // The last progress line's sum is the chi-square at the parameters
        // the last iteration began with, close to the one at the end.
        const std::string last = out[out.size() - 2 - fitted.size()];
        EXPECT_NEAR(std::strtod(last.substr(4, 20).c_str(), nullptr), chi, 1e-6 * chi);
    }
}

// A measurement without a valid uncertainty ends a weighted run before any
// output file is touched: one line on standard error with its file and line,
// status 2; a line after the end of the table is not a measurement.
TEST(ShapedFit, WeightsWithoutAValidUncertaintyEndTheRunBeforeAnyOutput) {
    const std::string good = testsupport::read_file(weighted_folder + "MESSHIFT.DAT");
    const auto rows = lines_of(good);
    struct Case {
        std::string field;  // columns 53 on of line 3
        std::string told;   // "" when the run goes on
    } cases[] = {
        {"", "columns 53-62 hold no uncertainty"},
        {"          ", "columns 53-62 hold no uncertainty"},
        {"     0.000", "columns 53-62 \"     0.000\" is not above 0"},
        {"    -0.010", "columns 53-62 \"    -0.010\" is not above 0"},
        {"      0.0x", "columns 53-62 \"      0.0x\" is not a number"},
        {"        12", ""},  // 0.012 MHz: the field's implied decimals
        {"  1.5e-2  ", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = rows;
        lines[2] = lines[2].substr(0, 52) + c.field;
        TempDir dir;
        dir.write("ELEMENT.DAT", testsupport::read_file(weighted_folder + "ELEMENT.DAT"));
        dir.write("MESSHIFT.DAT", testsupport::file_of(lines));
        dir.write("FIT.DAT", "old\r\n");
        const auto r =
            testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--weights", "--json", "r.json", "--quiet"});
        if (c.told.empty()) {
            EXPECT_EQ(r.status, 0) << c.field << r.err;
            EXPECT_NE(dir.read("FIT.DAT"), "old\r\n");
            continue;
        }
        EXPECT_EQ(r.status, 2) << c.field;
        EXPECT_EQ(r.err, "mesfit: MESSHIFT.DAT:3: " + c.told +
                             "; --weights needs each measurement's standard uncertainty in MHz, above 0, in columns "
                             "53-62\n")
            << c.field;
        EXPECT_EQ(r.out, "") << c.field;
        EXPECT_EQ(dir.read("FIT.DAT"), "old\r\n") << c.field;
        EXPECT_FALSE(dir.exists("PARNEW.DAT")) << c.field;
        EXPECT_FALSE(dir.exists("r.json")) << c.field;
        // Without --weights the same table is the plain one.
        EXPECT_EQ(testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--quiet"}).status, 0);
    }
    // After a blank record that ends the table, nothing is a measurement.
    std::vector<std::string> lines(rows.begin(), rows.begin() + 10);
    lines.push_back("");
    lines.push_back(rows[10].substr(0, 52));
    TempDir dir;
    dir.write("ELEMENT.DAT", testsupport::read_file(weighted_folder + "ELEMENT.DAT"));
    dir.write("MESSHIFT.DAT", testsupport::file_of(lines));
    const auto r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--weights", "--quiet"});
    EXPECT_EQ(r.status, 5);  // the table was read in part
    EXPECT_EQ(lines_of(r.out).back().substr(0, 10), "RMS ERROR=");
}

// A shaped fit from a start whose first step leaves the model's domain:
// the run goes on to the fit of the model's own start, one line counts the
// refused steps; without a shaping option the same start ends with EX-02.
TEST(ShapedFit, AStepOutOfTheModelsDomainIsRefusedAndTold) {
    TempDir from_far, from_start;
    (void)sample_of(sample_folder, from_far);
    (void)sample_of(sample_folder, from_start);
    const auto r = testsupport::run(MESFIT_BIN, from_far.path(), "", {"--batch", "--set", "P1=1.5"});
    const auto plain = testsupport::run(MESFIT_BIN, from_start.path(), "", {"--batch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mesfit: the fit refused 1 trial step where the model has no value"), std::string::npos)
        << r.err;
    EXPECT_EQ(lines_of(plain.err).size(), 0u);
    const auto listed = [](const std::string& out) { return lines_of(out)[lines_of(out).size() - 2]; };
    // The listing to 12 digits: the stop rule leaves either fit within
    // rounding of the other.
    EXPECT_EQ(listed(r.out).substr(0, 27), listed(plain.out).substr(0, 27));
    EXPECT_EQ(lines_of(r.out).back(), lines_of(plain.out).back());
}

// The data that do not determine the fitted parameter: the fit makes no
// step, the parameter is named on standard error, its start value listed
// and written, and --batch says 7.
TEST(ShapedFit, AParameterTheDataDoNotDetermineStopsTheFit) {
    TempDir dir;
    (void)sample_of(sample_folder, dir);
    const auto r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--set", "P3=0", "--json", "r.json"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("mesfit: P1 is not determined by the data: no residual changes with it, so the fit "
                         "stops before its first step and P1 keeps its start value\n"),
              std::string::npos)
        << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "           1       0.5920000000000000");
    const auto j = nlohmann::json::parse(dir.read("r.json"));
    EXPECT_EQ(j["fit"]["stop"], "undetermined");
    EXPECT_EQ(j["fit"]["undetermined"], "P1");
    EXPECT_EQ(j["fit"]["converged"], false);
}

// A bound the fit ends on: listed and written at the bound, reported as on
// it in the summary and the JSON.
TEST(ShapedFit, AFitThatEndsOnABoundSaysSo) {
    TempDir dir;
    (void)sample_of(sample_folder, dir);
    const auto r = testsupport::run(MESFIT_BIN, dir.path(), "",
                                    {"--batch", "--fit", "1,2", "--set", "P2=0.69", "--bound", "P2=0.5:0.6975",
                                     "--summary", "--json", "r.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out)[lines_of(r.out).size() - 2], "           2       0.6975000000000000");
    EXPECT_NE(r.err.find("P2 = 0.6975                     on its high bound (no symmetric error)\n"),
              std::string::npos)
        << r.err;
    const auto j = nlohmann::json::parse(dir.read("r.json"));
    EXPECT_EQ(j["parameters"][1]["at_bound"], "high");
    EXPECT_TRUE(j["parameters"][1]["standard_error"].is_null());
    EXPECT_EQ(j["parameters"][1]["bounds"], nlohmann::json::parse("[0.5, 0.6975]"));
    EXPECT_TRUE(j["parameters"][0]["at_bound"].is_null());
    EXPECT_TRUE(j["parameters"][0]["standard_error"].is_number());
}

}  // namespace
