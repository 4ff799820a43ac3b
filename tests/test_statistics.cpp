// The fit's statistics: the table of Student's t quantiles against Boost.Math
// computed here (an implementation of its own) and against published values.
#include <gtest/gtest.h>

#define BOOST_MATH_DOMAIN_ERROR_POLICY errno_on_error
#define BOOST_MATH_OVERFLOW_ERROR_POLICY errno_on_error
#include <boost/math/distributions/students_t.hpp>
#include <charconv>
#include <cmath>
#include <system_error>

#include "shiftfit/statistics.h"

namespace {

using shiftfit::statistics::t_quantile_975;

// Boost's quantile, rounded to ten significant digits through its shortest text.
double boost_ten_digits(int dof) {
    const boost::math::students_t_distribution<double> t(static_cast<double>(dof));
    char buf[64];
    const auto w = std::to_chars(buf, buf + sizeof buf, boost::math::quantile(t, 0.975),
                                 std::chars_format::scientific, 9);
    double r = std::nan("");
    EXPECT_EQ(w.ec, std::errc());
    (void)std::from_chars(buf, w.ptr, r);
    return r;
}

TEST(TQuantile, EveryDegreeOfFreedomOfAFitIsBoostsValueToTenDigits) {
    for (int dof = 1; dof <= shiftfit::statistics::max_points; ++dof)
        EXPECT_EQ(t_quantile_975(dof), boost_ten_digits(dof)) << "dof " << dof;
}

TEST(TQuantile, PublishedValues) {
    const struct {
        int dof;
        double t;
    } cases[] = {{1, 12.70620474}, {2, 4.302652730}, {5, 2.570581836},  {10, 2.228138852},
                 {30, 2.042272456}, {60, 2.000297822}, {99, 1.984216952}};
    for (const auto& c : cases)
        EXPECT_EQ(t_quantile_975(c.dof), c.t) << "dof " << c.dof;
}

TEST(TQuantile, NoDegreesOfFreedomGiveNaN) {
    for (int dof : {-1, 0})
        EXPECT_TRUE(std::isnan(t_quantile_975(dof))) << "dof " << dof;
}

// Beyond the program's tables (the library takes any number of
// measurements) the expansion in 1/dof agrees with Boost to well within
// the table's ten digits, from its first degree of freedom on.
TEST(TQuantile, BeyondTheTableTheExpansionIsBoostsValue) {
    for (int dof : {100, 101, 150, 250, 999, 1000, 10000, 1000000}) {
        const double boost = boost::math::quantile(boost::math::students_t_distribution<double>(dof), 0.975);
        EXPECT_NEAR(t_quantile_975(dof), boost, 1e-11 * boost) << "dof " << dof;
    }
}

}  // namespace
