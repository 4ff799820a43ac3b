// The square root, the power function and the conversion to a 32-bit
// integer: their results, and their errors in a run with the detection of
// floating-point faults armed.
#include "runtime/mathfn.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "runtime/runtime.h"
#include "support/run.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double denorm_min = std::numeric_limits<double>::denorm_min();
constexpr double dbl_max = std::numeric_limits<double>::max();

constexpr int fault_flags = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;

// A result must not leave a flag that a trap or a marker would report.
template <typename F>
auto without_fault(F&& f) {
    std::feclearexcept(FE_ALL_EXCEPT);
    auto r = f();
    EXPECT_EQ(std::fetestexcept(fault_flags), 0);
    return r;
}

struct Expected {
    double arg1, arg2, result;
};

TEST(CheckedSqrt, Results) {
    const Expected cases[] = {
        {4.0, 0, 2.0},
        {2.0, 0, 1.4142135623730951},
        {0.0, 0, 0.0},
        {dbl_max, 0, 1.3407807929942596e154},
        {denorm_min, 0, 2.2227587494850775e-162},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg1);
        EXPECT_EQ(without_fault([&] { return runtime::checked_sqrt(c.arg1); }), c.result);
    }
}

TEST(CheckedSqrt, NegativeZeroGivesNegativeZero) {
    double r = without_fault([] { return runtime::checked_sqrt(-0.0); });
    EXPECT_EQ(r, 0.0);
    EXPECT_TRUE(std::signbit(r));
}

TEST(Power, Results) {
    const Expected cases[] = {
        {2.0, 10.0, 1024.0},
        {2.0, 1023.0, 8.98846567431158e307},
        {2.0, -1074.0, denorm_min},
        {1.0, -0.887, 1.0},
        {0.0, 2.0, 0.0},
        {0.0, 1e-300, 0.0},
        {-0.0, 3.0, 0.0},
        {-2.0, 3.0, -8.0},
        {-2.0, 2.0, 4.0},
        {-2.0, -3.0, -0.125},
        {-0.5, -1.0, -2.0},
        {-3.0, 0.0, 1.0},
        // The largest odd double and the smallest even one past it.
        {-1.0, 9007199254740991.0, -1.0},
        {-1.0, 9007199254740992.0, 1.0},
        {-1.0, 1e300, 1.0},
        // Underflow is silent.
        {1e-300, 3.0, 0.0},
        {2.0, -1080.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.arg1 << " ** " << c.arg2);
        double r = without_fault([&] { return runtime::power(c.arg1, c.arg2); });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(std::signbit(r), std::signbit(c.result));
    }
}

// An infinite operand that the power does not refuse: the value the C
// library's pow gives, its sign too, and no fault flag.
TEST(Power, InfiniteOperandsGiveTheLibrarysValues) {
    const double pairs[][2] = {{inf, -2.0}, {inf, 0.0},   {inf, -inf},   {2.0, -inf},    {0.5, inf},
                               {1.0, inf},  {1.0, -inf},  {-inf, -3.0},  {-inf, -2.0},   {-inf, 0.0},
                               {1e-300, inf}, {1e300, -inf}, {denorm_min, inf}, {dbl_max, -inf}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << " ** " << p[1]);
        const double r = without_fault([&] { return runtime::power(p[0], p[1]); });
        const double expected = std::pow(p[0], p[1]);
        EXPECT_EQ(r, expected);
        EXPECT_EQ(std::signbit(r), std::signbit(expected));
    }
}

// The worked examples of the model: 23 * 0.894^-0.887 and the power of a
// negative base with an odd exponent that underflows keeps its sign.
TEST(Power, ModelExampleAndSignOfAnUnderflow) {
    EXPECT_NEAR(23.0 * runtime::power(0.894, -0.887), 25.4033772, 5e-8);
    double r = without_fault([] { return runtime::power(-1e-300, 3.0); });
    EXPECT_EQ(r, 0.0);
    EXPECT_TRUE(std::signbit(r));
}

TEST(ToInt32, TruncatesTowardZero) {
    const Expected cases[] = {
        {0.5, 0, 0},
        {-0.5, 0, 0},
        {-0.0, 0, 0},
        {1.9999999999999998, 0, 1},
        {-7.9, 0, -7},
        {2147483647.0, 0, 2147483647},
        {2147483647.9, 0, 2147483647},
        {-2147483648.0, 0, -2147483648.0},
        {-2147483648.9, 0, -2147483648.0},
        {383.0, 0, 383},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.arg1);
        EXPECT_EQ(without_fault([&] { return runtime::to_int32(c.arg1); }), static_cast<std::int32_t>(c.result));
    }
}

// ------------------------------------------------------------------ errors

struct ErrorCase {
    const char* name;
    double (*call)(double, double);
    double a, b;
    const char* report;
};

double sqrt_of(double a, double) { return runtime::checked_sqrt(a); }
double power_of(double a, double b) { return runtime::power(a, b); }
double int_of(double a, double) { return runtime::to_int32(a); }

const char* const li03 = "*ERR* LI-03 argument must not be negative\r\n";
const char* const ex01 = "*ERR* EX-01 zero**J where J <= 0 is not allowed\r\n";
const char* const ex02 = "*ERR* EX-02 X**Y where X < 0.0, Y is not of type INTEGER, is not allowed\r\n";
const char* const ko01 = "*ERR* KO-01 floating-point divide by zero\r\n";
const char* const ko02 = "*ERR* KO-02 floating-point overflow\r\n";
const char* const ko06 = "*ERR* KO-06 integer overflow\r\n";

// Run with the detection armed, traps or flags as the build has it; no
// routine is active, so the report has no traceback line.
TEST(MathErrors, EndTheRunWithTheirReport) {
    const ErrorCase cases[] = {
        {"sqrt -1", sqrt_of, -1.0, 0, li03},
        {"sqrt -denorm", sqrt_of, -denorm_min, 0, li03},
        {"sqrt -inf", sqrt_of, -inf, 0, li03},
        {"sqrt nan", sqrt_of, nan, 0, li03},
        {"sqrt -nan", sqrt_of, -nan, 0, li03},
        // The base is tested first: never a division by zero.
        {"0 ** 0", power_of, 0.0, 0.0, ex01},
        {"0 ** -1", power_of, 0.0, -1.0, ex01},
        {"-0 ** -0.887", power_of, -0.0, -0.887, ex01},
        {"0 ** nan", power_of, 0.0, nan, ex01},
        {"-2 ** 0.5", power_of, -2.0, 0.5, ex02},
        {"-8 ** 1/3", power_of, -8.0, 1.0 / 3.0, ex02},
        {"-2 ** 3+ulp", power_of, -2.0, 3.0000000000000004, ex02},
        {"-0.5 ** -0.887", power_of, -0.5, -0.887, ex02},
        {"2 ** 1024", power_of, 2.0, 1024.0, ko02},
        {"1e300 ** 2", power_of, 1e300, 2.0, ko02},
        {"1e-300 ** -2", power_of, 1e-300, -2.0, ko02},
        {"-1e300 ** 3", power_of, -1e300, 3.0, ko02},
        {"nan ** 2", power_of, nan, 2.0, ko01},
        {"inf ** 0.5", power_of, inf, 0.5, ko02},
        {"-inf ** 3", power_of, -inf, 3.0, ko02},
        {"2 ** inf", power_of, 2.0, inf, ko02},
        {"0.5 ** -inf", power_of, 0.5, -inf, ko02},
        {"-2 ** inf", power_of, -2.0, inf, ex02},
        {"int 2^31", int_of, 2147483648.0, 0, ko06},
        {"int -2^31-1", int_of, -2147483649.0, 0, ko06},
        {"int 1e300", int_of, 1e300, 0, ko06},
        {"int -inf", int_of, -inf, 0, ko06},
        {"int nan", int_of, nan, 0, ko06},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RunResult r = testsupport::run_in_child([&] {
            runtime::start_run();
            volatile double sink = c.call(c.a, c.b);
            (void)sink;
        });
        EXPECT_EQ(r.out, c.report);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
