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

TEST(TQuantile, NoDegreesOfFreedomOrMoreThanAFitHasGiveNaN) {
    for (int dof : {-1, 0, shiftfit::statistics::max_points + 1})
        EXPECT_TRUE(std::isnan(t_quantile_975(dof))) << "dof " << dof;
}

}  // namespace
