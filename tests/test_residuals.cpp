// The residual evaluation in its three modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mesfit/mesfit.h"
#include "common/shared.h"
#include "recio/files.h"
#include "support/tables.h"
#include "support/source.h"

using common::blk;
using testsupport::TempDir;

namespace {

// The worked example: w = 1 exactly, u1 = u2 = u3 = u4 = 1.
void worked_example() {
    blk = common::SharedBlock{};
    mesfit::init_parameters();
    blk.elem_a(1) = 1000.0;
    blk.elem_c(1) = 299.729458;
    blk.nmeas = 1;
    blk.meas_elem(1) = 1;
    blk.meas_n(1) = 0;
    blk.meas_v1(1) = 1000.0;
    blk.meas_v2(1) = 0.0;
    blk.meas_v3(1) = 2000.0;
    blk.meas_shift(1) = 4.8;
}

// Runs the report mode into a FIT.DAT of a scratch folder.
std::string report_lines(const TempDir& dir) {
    recio::open(mesfit::fit_file, dir.file("FIT.DAT"));
    mesfit::eval_residuals(-1);
    recio::close(mesfit::fit_file);
    return dir.read("FIT.DAT");
}

TEST(Residuals, WorkedExampleInBaseMode) {
    worked_example();
    mesfit::eval_residuals(0);
    EXPECT_EQ(blk.neq, 1);
    // 2 * (23 * 0.894^-0.887 - 23) - 4.8
    EXPECT_NEAR(blk.rhs(1), 0.0067544, 5e-8);
    EXPECT_EQ(blk.sumsq, blk.rhs(1) * blk.rhs(1));
    EXPECT_NEAR(blk.sumsq, 4.56219e-05, 5e-10);
}

TEST(Residuals, WorkedExampleInReportMode) {
    worked_example();
    TempDir dir;
    EXPECT_EQ(report_lines(dir), " 1   0   1.00000     2.0000     0.0000     2.403     4.800     0.007\r\n");
    EXPECT_NEAR(blk.model_shift(1), 4.8067544, 5e-8);
    EXPECT_EQ(blk.neq, 1);
}

TEST(Residuals, RepeatedCallsStoreIdenticalValues) {
    worked_example();
    mesfit::eval_residuals(0);
    const double rhs = blk.rhs(1), ss = blk.sumsq;
    mesfit::eval_residuals(0);
    EXPECT_EQ(blk.rhs(1), rhs);
    EXPECT_EQ(blk.sumsq, ss);
}

TEST(Residuals, PerturbedModeWithUnchangedParametersGivesZeroCoefficients) {
    worked_example();
    mesfit::eval_residuals(0);
    const double rhs = blk.rhs(1);
    blk.design(1, 1) = 99.0;
    mesfit::eval_residuals(1);
    EXPECT_EQ(blk.design(1, 1), 0.0);
    EXPECT_EQ(blk.rhs(1), rhs);
    // A moved parameter gives the forward difference, not divided.
    blk.params(1) = blk.params(1) - blk.deltas(1);
    mesfit::eval_residuals(1);
    EXPECT_GT(blk.design(1, 1), 0.0);  // a smaller P1 makes the base smaller and the term larger
    EXPECT_EQ(blk.rhs(1), rhs);
}

TEST(Residuals, AnyNegativeModeIsTheReportModeAndLeavesTheSystemAlone) {
    worked_example();
    blk.rhs(1) = 5.0;
    blk.design(1, 1) = 6.0;
    TempDir dir;
    recio::open(mesfit::fit_file, dir.file("FIT.DAT"));
    mesfit::eval_residuals(-7);
    recio::close(mesfit::fit_file);
    EXPECT_EQ(dir.read("FIT.DAT").size(), 70u);
    EXPECT_EQ(blk.rhs(1), 5.0);
    EXPECT_EQ(blk.design(1, 1), 6.0);
}

TEST(Residuals, NoMeasurement) {
    worked_example();
    blk.nmeas = 0;
    blk.sumsq = 3.0;
    blk.neq = 4;
    TempDir dir;
    EXPECT_EQ(report_lines(dir), "");
    EXPECT_EQ(blk.sumsq, 0.0);
    EXPECT_EQ(blk.neq, 0);
}

TEST(Residuals, FitLineOfElementSevenWithMultiplierMinusThree) {
    worked_example();
    blk.elem_a(7) = 1000.0;
    blk.elem_c(7) = 299.729458;
    blk.meas_elem(1) = 7;
    blk.meas_n(1) = -3;
    TempDir dir;
    EXPECT_EQ(report_lines(dir).substr(0, 6), " 7  -3");
}

// An element without a usable third column ends the run at the division
// that forms w; the lines written before stay in FIT.DAT.
TEST(Residuals, ZeroThirdColumnEndsTheRunWithItsTraceback) {
    using testsupport::elem_line;
    using testsupport::meas_line;
    struct Case {
        const char* name;
        int element;
    } cases[] = {{"element without its third column", 2},
                 {"element not defined in ELEMENT.DAT", 5},
                 {"element number without a row", 12},
                 {"negative element number", -4}};
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("ELEMENT.DAT", testsupport::file_of({elem_line(1, 100, 0, 299.729458), elem_line(2, 100, 0, 0)}));
        dir.write("MESSHIFT.DAT", testsupport::file_of({meas_line(1, 0, 1000, 100, 200, 1.0),
                                                        meas_line(1, 1, 900, 100, 200, 1.0),
                                                        meas_line(c.element, 0, 1000, 100, 200, 1.0)}));
        auto r = testsupport::run(MESFIT_NPAR0_BIN, dir.path(), "");
        const int w_line = testsupport::source_line("mesfit/mesfit.cpp", "double w = 299.729458 / c;");
        const int call_line = testsupport::source_line("mesfit/mesfit.cpp", "STMT; eval_residuals(-1);");
        EXPECT_EQ(r.out, "*ERR* KO-01 floating-point divide by zero\r\n - Executing line " + std::to_string(w_line) +
                             " in file mesfit\r\n - Called from line " + std::to_string(call_line) +
                             " in file mesfit\r\n")
            << c.name;
        EXPECT_EQ(r.status, 0);
        std::string fit = dir.read("FIT.DAT");
        EXPECT_EQ(fit.size(), 140u) << c.name;
    }
}

// With both bases bad, model_term is evaluated first and its error is the
// one reported, three routines deep.
TEST(Residuals, ModelTermErrorWinsWhenBothBasesAreBad) {
    using testsupport::elem_line;
    using testsupport::meas_line;
    TempDir dir;
    // u1 = 5 makes the base of model_term negative; v2 = v3 = 0 makes u4 zero.
    dir.write("ELEMENT.DAT", testsupport::file_of({elem_line(1, 5000, 0, 299.729458)}));
    dir.write("MESSHIFT.DAT", testsupport::file_of({meas_line(1, 0, 1000, 0, 0, 1.0)}));
    auto r = testsupport::run(MESFIT_BIN, dir.path(), "");
    auto line = [](const char* snippet) {
        return std::to_string(testsupport::source_line("mesfit/mesfit.cpp", snippet));
    };
    EXPECT_EQ(r.out, "*ERR* EX-02 X**Y where X < 0.0, Y is not of type INTEGER, is not allowed\r\n"
                     " - Executing line " + line("return f * Power::power(b, p(4))") +
                         " in file mesfit\r\n"
                         " - Called from line " + line("double r1 = model_term(u1, u2, u3, n);") +
                         " in file mesfit\r\n"
                         " - Called from line " + line("STMT; eval_residuals(0);") + " in file mesfit\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dir.exists("FIT.DAT"));
}

}  // namespace
