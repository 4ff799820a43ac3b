// What the run meets, told by the real program on standard error: a
// measurement whose element has no row, a base that the power refuses,
// markers off the screen. Standard output stays the plain run's, and
// --quiet silences every warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/tables.h"
#include "support/warning_runs.h"

using namespace warning_runs;
using testsupport::elem_line;
using testsupport::meas_line;

namespace {

// A measurement's element without a row of its own: the row the model
// reads holds zeros (or the record that ended ELEMENT.DAT), and a third
// value of zero is divided by.
TEST(RunWarnings, ElementsWithoutARowAreNamedOnce) {
    const std::string m = sample_meas[0].substr(2);  // the columns after the element number
    struct Case {
        const char* what;
        Files files;
        std::string err;
        std::string ending;  // the start of the console's last lines
    } cases[] = {
        {"element 4 of three, named twice",
         {sample_elements, {sample_meas[0], " 4" + m, " 4" + m}},
         warning("MESSHIFT.DAT:2: element 4 has no row in ELEMENT.DAT (3 elements read), so its values are 0; "
                 "the model divides by the third, so the run ends with *ERR* KO-01"),
         "*ERR* KO-01"},
        {"element 12, beyond the rows",
         {sample_elements, {"12" + m}},
         warning("MESSHIFT.DAT:1: element 12 has no row in ELEMENT.DAT (3 elements read), so its values are 0; "
                 "the model divides by the third, so the run ends with *ERR* KO-01"),
         "*ERR* KO-01"},
        {"a negative element number",
         {sample_elements, {sample_meas[1], "-1" + m}},
         warning("MESSHIFT.DAT:2: element -1 has no row in ELEMENT.DAT (3 elements read), so its values are 0; "
                 "the model divides by the third, so the run ends with *ERR* KO-01"),
         "*ERR* KO-01"},
        {"a defined element with the third value 0",
         {{sample_elements[0], elem_line(2, 220.0, 8.25, 0.0), sample_elements[3]}, {sample_meas[0], sample_meas[1]}},
         warning("MESSHIFT.DAT:2: element 2 has the third value 0 (ELEMENT.DAT:2); the model divides by it, so the "
                 "run ends with *ERR* KO-01"),
         "*ERR* KO-01"},
        {"the row of the record that ended ELEMENT.DAT",
         {{sample_elements[0], elem_line(0, 220.0, 8.25, 320.0)}, {sample_meas[0], sample_meas[1]}},
         warning("MESSHIFT.DAT:2: element 2 has no row in ELEMENT.DAT (1 element read), so the values of the record "
                 "that ended ELEMENT.DAT are used"),
         "RMS ERROR="},
    };
    for (const Case& c : cases) {
        const auto r = run(c.files);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_NE(r.out.find(c.ending), std::string::npos) << c.what << "\n" << tail(r.out);
        EXPECT_EQ(run(c.files, {"--batch", "--quiet"}).err, "") << c.what;
    }
}

std::string g6(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The power's bases, written out for element 1 of the sample (a = 150,
// c = 299.729), a measurement with multiplier 0 and the starting
// parameters: t = v1 / 1000 / w, the model base 0.592 t + v3 / 2000 / w -
// 0.698 a / 1000 / w, the observed base (v2 + v3 / 2) / 1000 / w.
TEST(RunWarnings, ABaseThatThePowerRefusesNamesItsMeasurement) {
    const double w = 299.729458 / 299.729;
    const std::string zero_a = elem_line(1, 0.0, 12.5, 299.729);
    struct Case {
        const char* what;
        std::string element;
        std::string meas;  // the third record
        std::string term, base, error, rule;
    } cases[] = {
        {"negative model base", sample_elements[0], meas_line(1, 0, 0.0, 195.51, 0.0, -151.513), "model",
         g6(-(0.698 * (150.0 / 1000.0 / w))), "EX-02", "a negative base needs an integer exponent"},
        {"zero model base", zero_a, meas_line(1, 0, 0.0, 195.51, 0.0, -151.513), "model", "0", "EX-01",
         "a zero base needs a positive exponent"},
        {"negative observed base", zero_a, meas_line(1, 0, 1000.0, -100.0, 0.0, 1.0), "observed",
         g6(-100.0 / 1000.0 / w), "EX-02", "a negative base needs an integer exponent"},
        {"zero observed base", zero_a, meas_line(1, 0, 1000.0, -50.0, 100.0, 1.0), "observed", "0", "EX-01",
         "a zero base needs a positive exponent"},
    };
    for (const Case& c : cases) {
        const Files f{{c.element, sample_elements[3]}, {sample_meas[0], sample_meas[3], c.meas}};
        const auto r = run(f);
        EXPECT_EQ(r.err, warning("MESSHIFT.DAT:3: the base of the power in the " + c.term +
                                 " term of this measurement is " + c.base + " and the exponent -0.887; " + c.rule +
                                 ", so the run ends with *ERR* " + c.error))
            << c.what;
        EXPECT_EQ(r.out.substr(0, 11), "*ERR* " + c.error) << c.what;
        const auto quiet = run(f, {"--batch", "--quiet"});
        EXPECT_EQ(quiet.err, "") << c.what;
        EXPECT_TRUE(quiet.out == r.out) << c.what;
    }
}

// The markers outside the screen are told when the plot is seen (here
// its image), with the largest residual as FIT.DAT shows it.
TEST(RunWarnings, MarkersOffTheScreenAreCountedWhenThePlotIsSeen) {
    if (!MESFIT_HAVE_PNG)
        GTEST_SKIP() << "this build has no libpng";
    // The sample with two shifts moved by 0.5 and by -0.45 MHz, the others
    // still close to the fitted model. The residuals are read from FIT.DAT.
    std::vector<std::string> meas = sample_meas;
    meas[4] = with(meas[4], 43, "  -200.821");
    meas[9] = with(meas[9], 43, "     7.766");
    TempDir dir;
    dir.write("ELEMENT.DAT", file_of(sample_elements));
    dir.write("MESSHIFT.DAT", file_of(meas));
    const auto seen = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--plot", "plot.png"});
    const std::vector<std::string> fit = lines_of(dir.read("FIT.DAT"));
    ASSERT_EQ(fit.size(), meas.size());
    auto residual = [&](std::size_t j) { return std::stod(fit[j].substr(58, 10)); };
    auto row = [&](std::size_t j) { return 383.0 - residual(j) * 1000.0; };
    auto column = [&](std::size_t j) { return std::stod(fit[j].substr(27, 11)) * 1000.0 + std::stod(fit[j].substr(16, 11)) * 500.0; };
    int outside = 0;
    std::size_t worst = 0;
    for (std::size_t j = 0; j < fit.size(); ++j) {
        const bool off = row(j) <= -1.0 || row(j) >= 768.0 || column(j) <= -1.0 || column(j) >= 1024.0;
        outside += off;
        if (off && (outside == 1 || std::fabs(residual(j)) > std::fabs(residual(worst))))
            worst = j;
    }
    ASSERT_EQ(outside, 2);
    std::string r = fit[worst].substr(58, 10);
    r.erase(0, r.find_first_not_of(' '));
    EXPECT_EQ(seen.err, warning("MESSHIFT.DAT:" + std::to_string(worst + 1) +
                                ": 2 of the 50 markers lie outside the plot's 1024 x 768 screen; the largest residual "
                                "among them is this measurement's, " + r + " MHz"));
    // Drawn for nobody: not told.
    EXPECT_EQ(testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch"}).err, "");
}


// The shift of a measurement at the starting parameters, as the model
// defines it (w = 299.729458 / c, t = (1 + 0.18 n) u2, ...), for an
// observed shift that the fit leaves where it starts.
double start_shift(double a, double c, int n, double v1, double v2, double v3) {
    const double w = 299.729458 / c;
    const double u1 = (a / 1000.0) / w, u2 = (v1 / 1000.0) / w, u3 = (v3 / 1000.0) / (2.0 * w);
    const double u4 = (v2 / 1000.0) / w + u3;
    const double t = (1.0 + n * 0.18) * u2;
    return 2.0 * (23.0 * t * t * std::pow(0.592 * t + u3 - 0.698 * u1, -0.887) - 23.0 * t * t * std::pow(u4, -0.887));
}

// A marker is on the screen where its place, truncated toward zero as it
// is drawn, is a pixel of the screen: a place between -1 and 0 is pixel 0,
// one between 1023 and 1024 (767 and 768) the last column (row). Each run
// has a marker truly off the screen, so the count shows the others were
// weighed and not counted. The plot's place of a marker is x = (v2 + v3 /
// 2) pixels across and 383 + 1000 (observed - model) down; every
// measurement's observed shift is its model's at the starting parameters
// plus the residual wanted, and those residuals add up to 0, so the fit
// stays where it starts. A negative x needs a negative third value c
// (else the power's base is negative).
TEST(RunWarnings, MarkersJustInsideTheScreenAreNotCountedOff) {
    struct Marker {
        double v2, y;  // the plot's column (v3 = 0) and observed - model
    };
    struct Case {
        const char* what;
        double a, c, v1;
        std::vector<Marker> markers;
        int outside, worst;  // the markers off the screen, the line of the largest residual
    } cases[] = {
        {"rows -0.5 and 767.5 on the screen, three rows beyond it", 150.0, 299.729, 1334.283,
         {{195.51, -0.3835}, {195.51, 0.3845}, {195.51, 1.0}, {195.51, -0.4}, {195.51, -0.601}}, 3, 3},
        {"column -0.5 on the screen, column -1.5 not", 1000.0, -299.72946, 100.0, {{-0.5, 0.0}, {-1.5, 0.0}}, 1, 2},
        {"column 1023.5 on the screen, column 1024.5 not", 150.0, 299.729, 1334.283, {{1023.5, 0.0}, {1024.5, 0.0}},
         1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> meas;
        for (const Marker& m : c.markers) {
            char shift[16];
            std::snprintf(shift, sizeof shift, "%10.5f", start_shift(c.a, c.c, 0, c.v1, m.v2, 0.0) + m.y);
            meas.push_back(with(meas_line(1, 0, c.v1, m.v2, 0.0, 0.0), 43, shift));
        }
        TempDir dir;
        dir.write("ELEMENT.DAT", file_of({elem_line(1, c.a, 0.0, c.c)}));
        dir.write("MESSHIFT.DAT", file_of(meas));
        const auto r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--plot", "plot.png"});
        // A P1 that hardly moves these residuals: the fit runs to its limit.
        ASSERT_TRUE(r.status == 0 || r.status == 6) << r.out;
        const std::vector<std::string> fit = lines_of(dir.read("FIT.DAT"));
        ASSERT_EQ(fit.size(), meas.size());
        std::string residual = fit[static_cast<std::size_t>(c.worst) - 1].substr(58, 10);
        residual.erase(0, residual.find_first_not_of(' '));
        EXPECT_EQ(r.err, warning("MESSHIFT.DAT:" + std::to_string(c.worst) + ": " + std::to_string(c.outside) +
                                 " of the " + std::to_string(c.markers.size()) + " markers " +
                                 (c.outside == 1 ? "lies" : "lie") +
                                 " outside the plot's 1024 x 768 screen; the largest residual among them is this "
                                 "measurement's, " + residual + " MHz"));
    }
}

}  // namespace
