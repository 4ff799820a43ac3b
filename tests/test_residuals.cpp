// The residual evaluation in its three modes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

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

// What an evaluation leaves, as bits: the sum and every right-hand side.
std::vector<std::uint64_t> evaluated_bits() {
    mesfit::eval_residuals(0);
    std::vector<std::uint64_t> bits;
    auto add = [&](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        bits.push_back(b);
    };
    add(blk.sumsq);
    for (int j = 1; j <= blk.nmeas; ++j)
        add(blk.rhs(j));
    return bits;
}

// Forty measurements of three elements whose bases stay positive for every
// parameter set below.
void random_tables() {
    blk = common::SharedBlock{};
    mesfit::init_parameters();
    std::mt19937_64 rng(4711);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (int k = 1; k <= 3; ++k) {
        blk.elem_a(k) = uniform(0.0, 100.0);
        blk.elem_c(k) = uniform(200.0, 400.0);
    }
    blk.nmeas = 40;
    for (int j = 1; j <= blk.nmeas; ++j) {
        blk.meas_elem(j) = 1 + j % 3;
        blk.meas_n(j) = static_cast<int>(rng() % 6) - 2;
        blk.meas_v1(j) = uniform(500.0, 1500.0);
        blk.meas_v2(j) = uniform(10.0, 500.0);
        blk.meas_v3(j) = uniform(100.0, 2000.0);
        blk.meas_shift(j) = uniform(-5.0, 5.0);
    }
}

// A kept quantity is taken again only while the parameters it reads are the
// same: a change of any of them (P3, P4, P5 as a wider fit would make them)
// gives the bits of an evaluation that keeps nothing, and so does the way
// back. A memo that ignored a parameter would give the old bits.
TEST(Residuals, KeptQuantitiesFollowEveryParameterTheyRead) {
    struct Step {
        const char* name;
        int param;
        double value;
    };
    const Step steps[] = {
        {"start", 1, 0.592},  {"P1", 1, 0.6},   {"P5", 5, 0.25},     {"P3", 3, 20.0},
        {"P4", 4, -0.9},      {"P2", 2, 0.65},  {"P5 back", 5, 0.18}, {"P3 back", 3, 23.0},
        {"P4 back", 4, -0.887}, {"P2 back", 2, 0.698}, {"P1 back", 1, 0.592},
    };
    random_tables();
    std::vector<std::vector<std::uint64_t>> kept, fresh;
    mesfit::keep_from_now();
    for (const Step& s : steps) {
        blk.params(s.param) = s.value;
        kept.push_back(evaluated_bits());
    }
    mesfit::keep_nothing();
    random_tables();
    for (const Step& s : steps) {
        blk.params(s.param) = s.value;
        fresh.push_back(evaluated_bits());
    }
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(kept[i], fresh[i]) << steps[i].name;
    EXPECT_NE(fresh[0], fresh[2]);  // P5 shows in the residuals
    EXPECT_EQ(fresh[0], fresh.back());
}

// Nothing is kept outside a run: tables changed between two evaluations are
// evaluated anew.
TEST(Residuals, WithoutKeepingChangedTablesAreEvaluatedAnew) {
    mesfit::keep_nothing();
    random_tables();
    const auto before = evaluated_bits();
    blk.meas_v2(7) = blk.meas_v2(7) + 1.0;
    EXPECT_NE(evaluated_bits(), before);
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
        const int w_line = testsupport::source_line("shiftfit/model.h", "double w = model_constant / c;");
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
    auto line = [](const char* file, const char* snippet) {
        return std::to_string(testsupport::source_line(file, snippet));
    };
    EXPECT_EQ(r.out, "*ERR* EX-02 X**Y where X < 0.0, Y is not of type INTEGER, is not allowed\r\n"
                     " - Executing line " + line("shiftfit/model.h", "return f * power_.power(b, p(4))") +
                         " in file mesfit\r\n"
                         " - Called from line " + line("shiftfit/model.h", "double r1 = model_term(u1, u2, u3, n);") +
                         " in file mesfit\r\n"
                         " - Called from line " + line("shiftfit/iteration.h", "if (s.evaluate(0))") + " in file mesfit\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dir.exists("FIT.DAT"));
}

}  // namespace
