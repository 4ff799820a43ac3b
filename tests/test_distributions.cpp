// The distributions: the chi-square's survival function and the one-sigma
// t quantiles against 50-digit references (tests/distribution_refs.inc,
// written by tests/gen_distribution_refs.py with mpmath) and against
// Boost.Math and the C library, the edges of their domains, their exact
// bits, and no fault flag for any argument.
#include <gtest/gtest.h>

#define BOOST_MATH_DOMAIN_ERROR_POLICY errno_on_error
#define BOOST_MATH_OVERFLOW_ERROR_POLICY errno_on_error
#include <bit>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "shiftfit/distributions.h"
#include "shiftfit/statistics.h"

namespace {

using shiftfit::distributions::chi_square_quantile_1dof;
using shiftfit::distributions::chi_square_survival;
using shiftfit::distributions::Level;
using shiftfit::distributions::t_quantile;

struct ChiSquareCase {
    double x;
    int dof;
    double q;
};
struct TCase {
    int dof;
    double t;
};
#include "tests/distribution_refs.inc"

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double dbl_max = std::numeric_limits<double>::max();
// Q is held to its relative error above this, and fades into the
// subnormals below it.
constexpr double smallest_q = 1e-290;
// Phi(1), the one-sigma level's quantile of the normal (the double nearest).
constexpr double phi_1 = 0.8413447460685429;

double relative_error(double got, double want) { return std::fabs(got - want) / want; }

// ---- chi_square_survival: accuracy

TEST(ChiSquareSurvival, MatchesTheReferencesToWithin1e12) {
    for (const auto& c : chi_square_cases) {
        if (c.q <= smallest_q)
            continue;
        EXPECT_LE(relative_error(chi_square_survival(c.x, c.dof), c.q), 1e-12) << "x " << c.x << " dof " << c.dof;
    }
}

// Away from the far tails, where x's own condition grows, the error is a
// few units in the last place: the Stirling and Taylor coefficients are
// held there to their last digits.
TEST(ChiSquareSurvival, AboveOneInAThousandMatchesTheReferencesToWithin1e14) {
    for (const auto& c : chi_square_cases) {
        if (c.q < 1e-3)
            continue;
        EXPECT_LE(relative_error(chi_square_survival(c.x, c.dof), c.q), 1e-14) << "x " << c.x << " dof " << c.dof;
    }
}

TEST(ChiSquareSurvival, BelowTheNormalRangeFadesTowardsZero) {
    for (const auto& c : chi_square_cases)
        if (c.q <= smallest_q) {
            const double q = chi_square_survival(c.x, c.dof);
            EXPECT_GE(q, 0.0) << "x " << c.x << " dof " << c.dof;
            EXPECT_LE(std::fabs(q - c.q), 1e-12 * smallest_q) << "x " << c.x << " dof " << c.dof;
        }
}

// Boost's gamma_q (in long double where it can) over every parity and size
// of dof up to 2000, from below the mean to the far tails.
TEST(ChiSquareSurvival, AgreesWithBoostsIncompleteGamma) {
    for (int dof = 1; dof <= 2000; dof += dof < 40 ? 1 : 37) {
        const double mean = dof, sd = std::sqrt(2.0 * dof);
        for (double k : {-3.0, -1.5, -0.5, 0.0, 0.3, 1.0, 2.5, 5.0, 9.0, 20.0, 40.0, 80.0}) {
            const double x = mean + k * sd;
            if (x < 0.0)
                continue;
            const double boost = boost::math::gamma_q(dof / 2.0, x / 2.0);
            if (boost > smallest_q) {
                EXPECT_LE(relative_error(chi_square_survival(x, dof), boost), boost >= 1e-3 ? 1e-14 : 1e-12)
                    << "x " << x << " dof " << dof;
            }
        }
    }
}

// dof 2 is e^(-x/2) and dof 1 erfc(sqrt(x/2)), by the C library, over
// their whole normal range; the square root's rounding moves erfc by about
// x/2 of its last place.
TEST(ChiSquareSurvival, OneAndTwoDegreesAreTheirClosedForms) {
    for (double x = 1e-6; x < 1400.0; x = x * 1.07 + 0.01) {
        const double e = std::exp(-x / 2.0), erfc = std::erfc(std::sqrt(x / 2.0));
        EXPECT_LE(relative_error(chi_square_survival(x, 2), e), 1e-15) << "x " << x;
        EXPECT_LE(relative_error(chi_square_survival(x, 1), erfc), 1e-15 + x * 0x1p-53) << "x " << x;
    }
}

// ---- chi_square_survival: the edges of its domain

TEST(ChiSquareSurvival, EdgesOfTheDomain) {
    const struct {
        double x;
        int dof;
        double q;
    } cases[] = {{0.0, 1, 1.0},      {0.0, 2, 1.0},       {0.0, 2000, 1.0},    {-0.0, 3, 1.0},
                 {1e-300, 1, 1.0},   {inf, 1, 0.0},       {inf, 2, 0.0},       {inf, INT_MAX, 0.0},
                 {dbl_max, 1, 0.0},  {dbl_max, 2000, 0.0}, {nan, 1, nan},      {-nan, 2, nan},
                 {-1e-300, 1, nan},  {-1.0, 2, nan},      {-inf, 3, nan},      {1.0, 0, nan},
                 {1.0, -1, nan},     {1.0, INT_MIN, nan}, {inf, 0, nan},       {nan, 0, nan}};
    for (const auto& c : cases) {
        const double q = chi_square_survival(c.x, c.dof);
        if (std::isnan(c.q))
            EXPECT_TRUE(std::isnan(q)) << "x " << c.x << " dof " << c.dof << ": " << q;
        else
            EXPECT_EQ(q, c.q) << "x " << c.x << " dof " << c.dof;
    }
}

// The sums' roundings never carry a Q next to 1 past it.
TEST(ChiSquareSurvival, NeverAboveOne) {
    for (int dof : {1, 2, 3, 19, 20, 21, 999, 1000, 2000, 1000000})
        for (double x = 0.001; x < 3.0 * dof + 50.0; x = x * 1.01 + 0.001)
            EXPECT_LE(chi_square_survival(x, dof), 1.0) << "x " << x << " dof " << dof;
}

// ---- the t quantiles

TEST(StudentT, OneSigmaTableIsBoostsValueToTenDigits) {
    for (int dof = 1; dof <= shiftfit::distributions::t_tabulated_dof; ++dof) {
        const double boost = boost::math::quantile(boost::math::students_t_distribution<double>(dof), phi_1);
        // Half a unit of the tenth digit, for a t between 1 and 10.
        EXPECT_NEAR(t_quantile(Level::one_sigma, dof), boost, 5e-10) << "dof " << dof;
    }
}

// The tables to their ten digits; the expansion beyond them, from dof 100
// on, to within 1e-13.
TEST(StudentT, OneSigmaMatchesTheReferences) {
    for (const auto& c : t_one_sigma_cases) {
        const double t = t_quantile(Level::one_sigma, c.dof);
        if (c.dof <= shiftfit::distributions::t_tabulated_dof)
            EXPECT_NEAR(t, c.t, 5e-10) << "dof " << c.dof;
        else
            EXPECT_LE(relative_error(t, c.t), 1e-13) << "dof " << c.dof;
    }
}

TEST(StudentT, OneSigmaBeyondTheTableIsBoostsValue) {
    for (int dof : {100, 101, 120, 150, 250, 999, 1000, 5000, 10000, 1000000, INT_MAX}) {
        const double boost = boost::math::quantile(boost::math::students_t_distribution<double>(dof), phi_1);
        EXPECT_LE(relative_error(t_quantile(Level::one_sigma, dof), boost), 1e-13) << "dof " << dof;
    }
}

TEST(StudentT, P95IsTheStatisticsQuantileToTheBit) {
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (int dof : {INT_MIN, -1, 0, 1, 2, 50, 98, 99, 100, 101, 1000, 123456, INT_MAX})
        EXPECT_EQ(bits(t_quantile(Level::p95, dof)), bits(shiftfit::statistics::t_quantile_975(dof))) << "dof " << dof;
}

TEST(StudentT, NoDegreesOfFreedomGiveNaN) {
    for (Level level : {Level::one_sigma, Level::p95})
        for (int dof : {INT_MIN, -1, 0})
            EXPECT_TRUE(std::isnan(t_quantile(level, dof))) << "dof " << dof;
}

// ---- the chi-square quantile of one degree of freedom

TEST(ChiSquareQuantile, IsTheSquareOfTheNormalsQuantile) {
    EXPECT_EQ(chi_square_quantile_1dof(Level::one_sigma), 1.0);
    EXPECT_EQ(chi_square_quantile_1dof(Level::p95), chi_square_1dof_95);
}

// The survival function at each level's quantile is the level's tail:
// erfc(1/sqrt 2) outside one sigma, 5 % outside p95.
TEST(ChiSquareQuantile, LeavesTheLevelsTailAbove) {
    EXPECT_LE(relative_error(chi_square_survival(chi_square_quantile_1dof(Level::one_sigma), 1), 0.31731050786291410),
              1e-15);
    EXPECT_LE(relative_error(chi_square_survival(chi_square_quantile_1dof(Level::p95), 1), 0.05), 1e-15);
}

// ---- the same bits everywhere, and no fault

// Computed on x86-64 by this implementation: a machine or C library that
// computes any step differently shows here. One case for each way of
// computing: erfc's series and its continued fraction, a single
// exponential, terms below 10 and in Stirling's form, a far tail whose
// e^(-x/2) underflows, a subnormal Q, the t expansion of both levels.
TEST(Distributions, SameBitsOnEveryMachine) {
    const struct {
        double x;
        int dof;
        double q;
    } cases[] = {{0x1p+0, 1, 0x1.44ed0bb7cb20ep-2},
                 {0x1.ebb4ec31e7ef9p+1, 1, 0x1.999999999999bp-5},
                 {0x1p+1, 2, 0x1.78b56362cef38p-2},
                 {0x1.4p+4, 21, 0x1.0ae2c12f00546p-1},
                 {0x1.3p+4, 30, 0x1.e148bae5cc83cp-1},
                 {0x1.f3cp+10, 1999, 0x1.fbb15842bc303p-2},
                 {0x1.77p+10, 50, 0x1.27427724215b7p-932},
                 {0x1.1f8p+12, 2000, 0x1.5b8cdb93a153ep-681},
                 {0x1.6a8p+10, 1, 0x0.0000000588d09p-1022}};
    for (const auto& c : cases)
        EXPECT_EQ(chi_square_survival(c.x, c.dof), c.q) << "x " << c.x << " dof " << c.dof;
    EXPECT_EQ(t_quantile(Level::one_sigma, 100), 0x1.0149528edf0a6p+0);
    EXPECT_EQ(t_quantile(Level::one_sigma, 12345), 0x1.0002a78ac9ee4p+0);
    EXPECT_EQ(t_quantile(Level::p95, 1000), 0x1.f65bda9fcfe76p+0);
}

// For every kind of argument, NaN and the infinities included: the
// functions run with the invalid, division and overflow traps armed.
TEST(Distributions, RaiseNoFaultFlag) {
    constexpr int fault_flags = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
    const double xs[] = {0.0,  -0.0, 5e-324, 1e-310, 1e-200, 0.5,    2.0,     20.0,   1416.0,
                         1480.0, 5000.0, 1e6, 2147483647.0, 1e300, dbl_max, inf, -1.0, -inf, nan};
    const int dofs[] = {INT_MIN, 0, 1, 2, 3, 20, 21, 2000, 2001, INT_MAX - 1, INT_MAX};
    volatile double sink = 0.0;
    std::feclearexcept(FE_ALL_EXCEPT);
    for (int dof : dofs) {
        for (double x : xs)
            sink = sink + chi_square_survival(x, dof);
        for (Level level : {Level::one_sigma, Level::p95})
            sink = sink + t_quantile(level, dof) + chi_square_quantile_1dof(level);
    }
    const int raised = std::fetestexcept(fault_flags);
    EXPECT_EQ(raised, 0);
}

}  // namespace
