// The damped fit and the main program around it, checked on real runs
// against arithmetic done independently here.
#include <gtest/gtest.h>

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

Terms evaluate(double p1, const Element& e, const Measurement& m) {
    const double p2 = 0.698, p3 = 23.0, p4 = -0.887, p5 = 0.18;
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

}  // namespace
