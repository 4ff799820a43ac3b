// The two terms of the shift model and the errors of their power.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesfit/mesfit.h"
#include "common/shared.h"
#include "support/run.h"
#include "support/source.h"

using common::blk;

namespace {

// Each test starts from the same parameters, so a test that changes the shared block cannot affect
// the next one.
class Model : public ::testing::Test {
protected:
    void SetUp() override {
        // Blank the block before setting the parameters; in the other order the reset would wipe
        // whatever init_parameters stores there.
        blk = common::SharedBlock{};
        mesfit::init_parameters();
    }
};

TEST_F(Model, ObservedTermOfOneIsExactlyP3) {
    EXPECT_EQ(mesfit::observed_term(1.0, 1.0, 0), 23.0);
    // n = 1: t = 1.18 and 1.0 to any power is 1.0.
    const double t = 1.0 * 0.18 + 1.0;
    // The comparison is exact, so the grouping matters: 23.0 * t * t rounds in a different order
    // and may differ in the last bit.
    EXPECT_EQ(mesfit::observed_term(1.0, 1.0, 1), 23.0 * (t * t));
    EXPECT_NEAR(mesfit::observed_term(1.0, 1.0, 1), 32.0252, 1e-12);
}

TEST_F(Model, ModelTermValues) {
    // 23 * 0.894^-0.887 and, with n = 1, 23 * 1.18^2 * (0.592*1.18 + 1 - 0.698)^-0.887
    EXPECT_NEAR(mesfit::model_term(1.0, 1.0, 1.0, 0), 25.4033772, 5e-8);
    EXPECT_NEAR(mesfit::model_term(1.0, 1.0, 1.0, 1), 32.0093008, 5e-8);
    // n = -1: t = 0.82 u2.
    const double t = 0.82;
    // A first argument of 0 drops the 0.698 part, leaving the base 0.592 * 0.82 + 1.0 = 1.48544.
    EXPECT_NEAR(mesfit::model_term(0.0, 1.0, 1.0, -1), 23.0 * t * t * std::pow(0.592 * t + 1.0, -0.887), 1e-12);
    EXPECT_NEAR(mesfit::observed_term(1.0, 2.0, -1), 23.0 * t * t * std::pow(2.0, -0.887), 1e-12);
}

// A zero scale does not skip the power, so the bases must stay positive: here 1.0 and 3.0.
TEST_F(Model, ZeroScaleGivesZeroTermsWithPositiveBases) {
    EXPECT_EQ(mesfit::model_term(0.0, 0.0, 1.0, 0), 0.0);
    EXPECT_EQ(mesfit::observed_term(0.0, 3.0, 0), 0.0);
}

struct PowerCase {
    const char* name;
    // Holds a lambda without captures, so the failing call waits until the child process makes it.
    double (*term)();
    std::string error_line;
    // Must match the statement's text in model.h; the expected line number is looked up from it.
    const char* snippet;
};

TEST(ModelErrors, BadBasesEndTheRunAtThePowerStatement) {
    const PowerCase cases[] = {
        {"observed zero base", [] { return mesfit::observed_term(1.0, 0.0, 0); },
         "*ERR* EX-01 zero**J where J <= 0 is not allowed", "return f * power_.power(u4, p(4))"},
        {"observed negative base", [] { return mesfit::observed_term(1.0, -0.5, 0); },
         "*ERR* EX-02 X**Y where X < 0.0, Y is not of type INTEGER, is not allowed",
         "return f * power_.power(u4, p(4))"},
        // u2 = 0: t = 0, but the base 1.0 - 1.396 is tested all the same.
        {"model negative base", [] { return mesfit::model_term(2.0, 0.0, 1.0, 0); },
         "*ERR* EX-02 X**Y where X < 0.0, Y is not of type INTEGER, is not allowed",
         "return f * power_.power(b, p(4))"},
        {"model zero base", [] { return mesfit::model_term(0.0, 0.0, 0.0, 0); },
         "*ERR* EX-01 zero**J where J <= 0 is not allowed", "return f * power_.power(b, p(4))"},
    };
    for (const auto& c : cases) {
        // The error report ends the process, so each case needs its own child, which sets its own
        // parameters.
        auto r = testsupport::run_in_child([&] {
            mesfit::init_parameters();
            c.term();
        });
        const int line = testsupport::source_line("shiftfit/model.h", c.snippet);
        ASSERT_GT(line, 0) << c.name;
        EXPECT_EQ(r.out, c.error_line + "\r\n - Executing line " + std::to_string(line) + " in file mesfit\r\n")
            << c.name;
        // The status is 0 even after an error, so only the printed text shows the failure.
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

}  // namespace
