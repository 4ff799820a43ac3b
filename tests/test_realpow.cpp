// The real power, each of its variants, against MPFR (correctly rounded by
// construction), against exact integer and IEEE arithmetic on the cases
// with exact results, at the overflow and underflow boundaries, on cases
// built to lie close to a rounding boundary, and with the floating-point
// traps armed.
#include "realpow/realpow.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "realpow/realpow_variants.h"

#if MESFIT_HAVE_MPFR
#include <mpfr.h>
#endif

namespace {

constexpr double denorm_min = std::numeric_limits<double>::denorm_min();
constexpr double dbl_max = std::numeric_limits<double>::max();
constexpr double dbl_min = std::numeric_limits<double>::min();
constexpr int fault_flags = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
constexpr bool have_mpfr = MESFIT_HAVE_MPFR != 0;

// The number of random cases of a test: fewer under the sanitizers, more
// when MESFIT_REALPOW_SCALE asks for a deeper run.
long scaled(long cases) {
#if MESFIT_FEWER_CASES
    cases /= 10;
#endif
    if (const char* f = std::getenv("MESFIT_REALPOW_SCALE"))
        cases = static_cast<long>(static_cast<double>(cases) * std::atof(f));
    return cases;
}

struct Variant {
    const char* name;
    bool (*power)(double, double, double&);
};

// Every way this machine computes the power.
const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = [] {
        std::vector<Variant> v = {{"real_power", realpow::real_power},
                                  {"accurate", realpow::variant::accurate},
                                  {"generic", realpow::variant::generic}};
        if (realpow::variant::fused_available())
            v.push_back({"fused", realpow::variant::fused});
        return v;
    }();
    return all;
}

TEST(RealPowerVariants, TheFusedOneIsChosenWhereTheMachineHasIt) {
    // Not a check of the numbers: that the variants under test are those
    // that run. On x86-64 without FMA and on other processors only two.
    EXPECT_GE(variants().size(), 3u);
    if (realpow::variant::fused_available()) {
        EXPECT_EQ(variants().back().name, std::string("fused"));
    }
}

#if MESFIT_HAVE_MPFR
// b^e correctly rounded to double by MPFR, subnormals included; false when
// the rounded value is beyond the range of doubles.
// The exponent range of doubles, for every MPFR number of the tests.
void double_range() {
    static const bool ranged = [] {
        mpfr_set_emin(-1073);  // MPFR's significands are in [1/2, 1)
        mpfr_set_emax(1024);
        return true;
    }();
    (void)ranged;
}

bool reference(double b, double e, double& r) {
    double_range();
    mpfr_t mb, me, mr;
    mpfr_inits2(53, mb, me, mr, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(mb, b, MPFR_RNDN);
    mpfr_set_d(me, e, MPFR_RNDN);
    int t = mpfr_pow(mr, mb, me, MPFR_RNDN);
    mpfr_subnormalize(mr, t, MPFR_RNDN);
    double d = mpfr_get_d(mr, MPFR_RNDN);
    mpfr_clears(mb, me, mr, static_cast<mpfr_ptr>(nullptr));
    if (std::isinf(d))
        return false;
    r = d;
    return true;
}

// The base whose power e is nearest to the midpoint above z (z > 0 normal):
// b^e then lies within about |e| ulps of that rounding boundary.
double base_near_midpoint(double z, double e) {
    double_range();
    mpfr_t m, inv, b;
    mpfr_inits2(256, m, inv, b, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(m, z, MPFR_RNDN);
    int ex = 0;
    std::frexp(z, &ex);
    mpfr_t half;
    mpfr_init2(half, 53);
    mpfr_set_ui_2exp(half, 1, ex - 54, MPFR_RNDN);  // half an ulp of z
    mpfr_add(m, m, half, MPFR_RNDN);                 // exact at 256 bits
    mpfr_set_d(inv, e, MPFR_RNDN);
    mpfr_ui_div(inv, 1, inv, MPFR_RNDN);
    mpfr_pow(b, m, inv, MPFR_RNDN);
    double r = mpfr_get_d(b, MPFR_RNDN);
    mpfr_clears(m, inv, b, half, static_cast<mpfr_ptr>(nullptr));
    return r;
}

// The exponent that takes b nearest to 1 + k 2^-54 (k odd, |k| < 2^53): a
// midpoint next to 1, which b^e then misses by only about |k| 2^-107.
double exponent_near_midpoint(double b, long k) {
    double_range();
    mpfr_t m, lb, e;
    mpfr_inits2(256, m, lb, e, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_si_2exp(m, k, -54, MPFR_RNDN);
    mpfr_log1p(m, m, MPFR_RNDN);
    mpfr_set_d(lb, b, MPFR_RNDN);
    mpfr_log(lb, lb, MPFR_RNDN);
    mpfr_div(e, m, lb, MPFR_RNDN);
    double r = mpfr_get_d(e, MPFR_RNDN);
    mpfr_clears(m, lb, e, static_cast<mpfr_ptr>(nullptr));
    return r;
}
#define REQUIRE_MPFR() (void)0
#else
double base_near_midpoint(double, double) { return 0.0; }
double exponent_near_midpoint(double, long) { return 0.0; }
bool reference(double, double, double&) { return false; }
#define REQUIRE_MPFR() GTEST_SKIP() << "built without MPFR"
#endif

std::string describe(double b, double e) {
    char text[96];
    std::snprintf(text, sizeof text, "b = %a, e = %a", b, e);
    return text;
}

std::string shown(bool ok, double r) {
    if (!ok)
        return "overflow";
    char text[48];
    std::snprintf(text, sizeof text, "%a", r);
    return text;
}

// Compares one case in every variant; counts and shows (the first few)
// differences.
struct Tally {
    long cases = 0, differences = 0;

    void check(double b, double e, bool want_ok, double want) {
        ++cases;
        for (const Variant& v : variants()) {
            double got = -1.0;
            bool ok = v.power(b, e, got);
            if (ok == want_ok && (!ok || std::memcmp(&got, &want, sizeof got) == 0))
                continue;
            if (++differences <= 5)
                ADD_FAILURE() << v.name << ", " << describe(b, e) << ": got " << shown(ok, got) << ", want "
                              << shown(want_ok, want);
        }
    }
    void check_reference(double b, double e) {
        double want = 0.0;
        bool want_ok = reference(b, e, want);
        check(b, e, want_ok, want);
    }
};

double log_uniform(std::mt19937_64& rng, double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return std::exp(u(rng));
}

// A double with a random 53-bit mantissa and a binary exponent in [lo, hi].
double random_binade(std::mt19937_64& rng, int lo, int hi) {
    std::uniform_int_distribution<int> ex(lo, hi);
    std::uniform_int_distribution<std::uint64_t> mant(0, (std::uint64_t{1} << 52) - 1);
    return std::ldexp(1.0 + std::ldexp(static_cast<double>(mant(rng)), -52), ex(rng));
}

TEST(RealPower, ProgramExponentOverDenseBases) {
    // e = -0.887 for b from 1e-3 to 1e3, logarithmically spaced, and runs of
    // consecutive doubles at a few points of the model's range.
    REQUIRE_MPFR();
    Tally t;
    const double e = -0.887;
    const long steps = scaled(600000), run = scaled(20000);
    for (long i = 0; i <= steps; ++i)
        t.check_reference(1e-3 * std::pow(1e6, static_cast<double>(i) / static_cast<double>(steps)), e);
    for (double start : {0.05, 0.894, 1.0, 1.18, 2.0, 23.0, 50.0}) {
        double b = start;
        for (long i = 0; i < run; ++i, b = std::nextafter(b, 0.0))
            t.check_reference(b, e);
        b = start;
        for (long i = 0; i < run; ++i, b = std::nextafter(b, 1e300))
            t.check_reference(b, e);
    }
    EXPECT_EQ(t.differences, 0) << "of " << t.cases;
}

TEST(RealPower, RandomCasesOverWideRanges) {
    REQUIRE_MPFR();
    struct Range {
        const char* what;
        std::function<void(std::mt19937_64&, double&, double&)> draw;
    };
    const Range ranges[] = {
        {"model bases, exponents near -0.887",
         [](auto& g, double& b, double& e) {
             b = log_uniform(g, 0.05, 50.0);
             e = std::uniform_real_distribution<double>(-1.0, -0.8)(g);
         }},
        {"model bases, random exponents",
         [](auto& g, double& b, double& e) {
             b = log_uniform(g, 0.05, 50.0);
             e = std::uniform_real_distribution<double>(-4.0, 4.0)(g);
         }},
        {"any base, small exponents",
         [](auto& g, double& b, double& e) {
             b = random_binade(g, -1074, 1023);
             e = std::uniform_real_distribution<double>(-1.0, 1.0)(g);
         }},
        {"moderate bases, exponents up to 100",
         [](auto& g, double& b, double& e) {
             b = log_uniform(g, 1e-6, 1e6);
             e = std::uniform_real_distribution<double>(-100.0, 100.0)(g);
         }},
        {"bases near 1, huge exponents",
         [](auto& g, double& b, double& e) {
             std::uniform_int_distribution<int> k(1, 52);
             double d = std::uniform_real_distribution<double>(-1.0, 1.0)(g);
             b = 1.0 + std::ldexp(d, -k(g));
             e = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(g), k(g) + 8);
         }},
        {"results spread over the whole range",
         [](auto& g, double& b, double& e) {
             b = random_binade(g, -1074, 1023);
             double y = std::uniform_real_distribution<double>(-1080.0, 1030.0)(g);
             e = y / std::log2(b);
         }},
        {"subnormal results",
         [](auto& g, double& b, double& e) {
             b = random_binade(g, -1074, 1023);
             e = std::uniform_real_distribution<double>(-1075.0, -1022.0)(g) / std::log2(b);
         }},
        {"results near overflow",
         [](auto& g, double& b, double& e) {
             b = random_binade(g, -1074, 1023);
             e = std::uniform_real_distribution<double>(1016.0, 1024.0)(g) / std::log2(b);
         }},
        {"tiny exponents",
         [](auto& g, double& b, double& e) {
             b = random_binade(g, -1074, 1023);
             e = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(g),
                            std::uniform_int_distribution<int>(-1074, -20)(g));
         }},
    };
    std::mt19937_64 rng(20261222);
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.what);
        Tally t;
        for (long i = 0, n = scaled(150000); i < n; ++i) {
            double b, e;
            r.draw(rng, b, e);
            if (b > 0.0 && std::isfinite(b) && std::isfinite(e))
                t.check_reference(b, e);
        }
        EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    }
}

TEST(RealPower, ExponentsWithExactReferences) {
    // b^1 = b, b^2 and b^-1 and b^0.5 as single IEEE operations, b^3 from
    // the exact integer cube: all correctly rounded by themselves.
    std::mt19937_64 rng(7);
    Tally t;
    for (long i = 0, n = scaled(200000); i < n; ++i) {
        double b = random_binade(rng, -1074, 1023);
        if (b == 0.0)
            continue;
        t.check(b, 1.0, true, b);
        t.check(b, 0.5, true, std::sqrt(b));
        double big = random_binade(rng, -1024, 1023);
        double inv = 1.0 / big;
        t.check(big, -1.0, std::isfinite(inv), inv);
        double small = random_binade(rng, -600, 511);
        t.check(small, 2.0, true, small * small);
        int ex = 0, cut = static_cast<int>(rng() % 30);
        double m = std::frexp(random_binade(rng, -20, 20), &ex);  // in [0.5, 1)
        double whole = std::trunc(std::ldexp(m, 37 - cut));  // 37 - cut bits
        double c = std::ldexp(whole, ex - 37 + cut);
        // whole^3 has at most 111 bits: exact in 128-bit integers, and its
        // conversion rounds to nearest.
        auto w = static_cast<unsigned __int128>(whole);
        t.check(c, 3.0, true, std::ldexp(static_cast<double>(w * w * w), 3 * (ex - 37 + cut)));
    }
    EXPECT_EQ(t.differences, 0) << "of " << t.cases;
}

TEST(RealPower, ExactCases) {
    struct Case {
        double b, e, want;
    };
    const double c = 262143.0;  // 2^18 - 1: c^3 has 54 bits
    const double c3 = static_cast<double>(std::uint64_t{262143} * 262143 * 262143);  // rounded to even
    const Case cases[] = {
        {1.0, -0.887, 1.0},
        {1.0, 1e300, 1.0},
        {1.0, -1e300, 1.0},
        {1.0, denorm_min, 1.0},
        {0.05, 0.0, 1.0},
        {dbl_max, 0.0, 1.0},
        {denorm_min, -0.0, 1.0},
        {4.0, 0.5, 2.0},
        {9.0, 0.5, 3.0},
        {16.0, 0.25, 2.0},
        {8.0, -1.0, 0.125},
        {2.0, 1023.0, 0x1p1023},
        {2.0, -1022.0, dbl_min},
        {2.0, -1074.0, denorm_min},
        {0.5, 1074.0, denorm_min},
        {denorm_min, 1.0, denorm_min},
        {denorm_min, 0.5, 0x1p-537},
        {denorm_min, -0.5, 0x1p537},
        {0x1p-43, 25.0, 0.0},            // 2^-1075: the tie between 0 and 2^-1074
        {0x1p43, -25.0, 0.0},            // the same from above 1
        {0x1p-43, 24.999, 0x1p-1074},    // just above the tie
        {2.0, -1076.0, 0.0},
        {3.0 * 0x1p-215, 5.0, 0x1p-1074 * 122.0},          // 121.5 2^-1074: tie to even
        {1.0 - 0x1p-27, 2.0, 1.0 - 0x1p-26},                // 1 - 2^-26 + 2^-54: tie to even
        {1.0 + 0x1p-27, 2.0, 1.0 + 0x1p-26},                // 1 + 2^-26 + 2^-54: below the midpoint
        {c * c, 1.5, c3},  // a 54-bit tie
        {c * c * 0x1p-40, 1.5, c3 * 0x1p-60},
        {dbl_max, 1.0, dbl_max},
        {0x1p512 - 0x1p459, 2.0, (0x1p512 - 0x1p459) * (0x1p512 - 0x1p459)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(describe(k.b, k.e));
        double r = -1.0;
        ASSERT_TRUE(realpow::real_power(k.b, k.e, r));
        EXPECT_EQ(r, k.want);
        EXPECT_FALSE(std::signbit(r));
    }
    // The ties above against their exact values, rounded by an integer
    // conversion and by an exact scaling.
    const std::uint64_t sq = ((std::uint64_t{1} << 27) - 1) * ((std::uint64_t{1} << 27) - 1);
    EXPECT_EQ(1.0 - 0x1p-26, static_cast<double>(sq) * 0x1p-54);
    EXPECT_EQ(0x1p-1074 * 122.0, std::ldexp(243.0, -1075));
    EXPECT_EQ(c3, 0x1p54 - 3 * 0x1p36 + 3 * 0x1p18);
}

TEST(RealPower, PowersOfTwoWithIntegralExponents) {
    // (2^k)^n = 2^(k n) exactly, subnormal results included, 0 below the tie
    // at 2^-1075 and overflow from 2^1024 on.
    Tally t;
    for (int k = -1074; k <= 1023; k += 1) {
        for (int n : {-1075, -1074, -1000, -3, -2, -1, 1, 2, 3, 7, 1000, 1023, 1024}) {
            long kn = static_cast<long>(k) * n;
            if (kn >= 1024)
                t.check(std::ldexp(1.0, k), n, false, 0.0);
            else
                t.check(std::ldexp(1.0, k), n, true, kn < -1075 ? 0.0 : kn == -1075 ? 0.0 : std::ldexp(1.0, kn));
        }
    }
    EXPECT_EQ(t.differences, 0) << "of " << t.cases;
}

TEST(RealPower, OverflowBoundary) {
    // Exponents that put b^e within a few ulps of 2^1024, on either side,
    // against MPFR; on overflow the result is left untouched.
    std::mt19937_64 rng(11);
    Tally t;
    for (long i = 0, n = have_mpfr ? scaled(100000) : 0; i < n; ++i) {
        double b = random_binade(rng, -1074, 1023);
        if (b == 1.0)
            continue;
        double e = 1024.0 / std::log2(b);
        for (int s = 0; s < 4; ++s, e = std::nextafter(e, -e))
            t.check_reference(b, e);
    }
    EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    const double untouched[][2] = {{2.0, 1024.0}, {dbl_max, 1.0 + 0x1p-52}, {denorm_min, -1.0},
                                   {1.0 + 0x1p-52, 0x1p70}, {0.5, -1e300}, {10.0, 309.0}, {dbl_max, 2.0}};
    for (const auto& c : untouched) {
        double r = 42.0;
        EXPECT_FALSE(realpow::real_power(c[0], c[1], r)) << describe(c[0], c[1]);
        EXPECT_EQ(r, 42.0);
    }
    double r = 0.0;
    EXPECT_TRUE(realpow::real_power(10.0, 308.0, r));
    EXPECT_EQ(r, 1e308);
}

TEST(RealPower, UnderflowBoundaries) {
    // Results near the least normal, the least subnormal and the tie below
    // it, against MPFR.
    std::mt19937_64 rng(13);
    Tally t;
    for (double y : {-1022.0, -1022.5, -1050.0, -1073.0, -1074.0, -1074.5, -1075.0, -1075.5}) {
        for (long i = 0, n = have_mpfr ? scaled(20000) : 0; i < n; ++i) {
            double b = random_binade(rng, -1074, 1023);
            if (b == 1.0)
                continue;
            double e = y / std::log2(b);
            for (int s = 0; s < 3; ++s, e = std::nextafter(e, -e))
                t.check_reference(b, e);
        }
    }
    EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    const double zero[][2] = {{0.5, 1e300}, {2.0, -1e300}, {1.0 - 0x1p-53, 0x1p64},
                              {1e-300, 5.0}};
    for (const auto& c : zero) {
        double r = 42.0;
        EXPECT_TRUE(realpow::real_power(c[0], c[1], r)) << describe(c[0], c[1]);
        EXPECT_EQ(r, 0.0) << describe(c[0], c[1]);
        EXPECT_FALSE(std::signbit(r));
    }
}

TEST(RealPower, HugeExponents) {
    REQUIRE_MPFR();
    Tally t;
    for (double b : {1.0 - 0x1p-53, 1.0 + 0x1p-52, 1.0 - 0x1p-30, 0.5, 2.0, 1e-300, 1e300})
        for (double e : {0x1p63, 0x1p64, 0x1p64 * (1 - 0x1p-53), 1e300, dbl_max}) {
            t.check_reference(b, e);
            t.check_reference(b, -e);
        }
    EXPECT_EQ(t.differences, 0) << "of " << t.cases;
}

TEST(RealPower, CasesBuiltNearRoundingBoundaries) {
    REQUIRE_MPFR();
    {
        // Found by the constructions below: b^e within 2^-107 of the
        // midpoints 1 - 41 2^-54 and 1 - 2^-54.
        Tally t;
        t.check_reference(0x1.be1c8b7c50482p+486, -0x1.eba11e1c5c262p-57);
        t.check_reference(0x1.ffffffffffffep-1, 0.25);
        EXPECT_EQ(t.differences, 0);
    }
    std::mt19937_64 rng(17);
    const long n = scaled(20000);
    {
        SCOPED_TRACE("bases whose power is near a midpoint, and their neighbours");
        Tally t;
        for (long i = 0; i < n; ++i) {
            double e = i % 2 == 0 ? -0.887 : std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
            if (std::fabs(e) < 0.05)
                continue;
            double b = base_near_midpoint(log_uniform(rng, 0.03, 15.0), e);
            if (!(b > 0.0 && b <= dbl_max))
                continue;
            for (int s = -4; s <= 4; ++s)
                t.check_reference(b + s * b * 0x1p-52, e);
        }
        EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    }
    {
        // b^e misses the midpoint by up to 2^-107 |k|, often by far less:
        // small k, drawn most often, are the hardest.
        SCOPED_TRACE("results next to 1 that miss a midpoint by at most 2^-107 |k|");
        Tally t;
        for (long i = 0; i < n; ++i) {
            double b = random_binade(rng, -1074, 1023);
            long k = static_cast<long>(rng() % (std::uint64_t{1} << (1 + rng() % 20))) * 2 + 1;
            if (b == 1.0)
                continue;
            for (long sk : {2 * k, -k}) {  // 1 + k 2^-53 above 1, 1 - k 2^-54 below
                double e = exponent_near_midpoint(b, sk);
                t.check_reference(b, e);
                t.check_reference(b, std::nextafter(e, 0.0));
            }
        }
        EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    }
    {
        SCOPED_TRACE("quarter powers of exact fourth powers: exact results and ties");
        Tally t;
        for (long i = 0; i < n; ++i) {
            double c = static_cast<double>((rng() % (1u << 13)) | (1u << 10) | 1);  // odd, 11 to 13 bits
            double b = std::ldexp(c * c * c * c, 4 * static_cast<int>(rng() % 40) - 80);
            int q = static_cast<int>(rng() % 33) - 16;
            if (q != 0)
                t.check_reference(b, q / 4.0);
        }
        EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    }
    {
        // (1 + t)^e = 1 + e t + e (e - 1) t^2 / 2 + ...: with e t on a
        // midpoint the exact value misses it by about t^2.
        // Scaled by 2^(32 k), whose powers stay powers of two.
        SCOPED_TRACE("short dyadic exponents of bases next to 1 (or next to 2^(32 k))");
        Tally t;
        for (long j = 1; j <= 64; ++j)
            for (double b : {1.0 + j * 0x1p-52, 1.0 - j * 0x1p-53})
                for (double scale : {1.0, 0x1p-96, 0x1p160})
                    for (int s = 0; s <= 5; ++s)
                        for (int q = -63; q <= 63; q += 2)
                            t.check_reference(b * scale, std::ldexp(q, -s));
        EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    }
    {
        // The same with exponents that are not short dyadics: e the double
        // nearest to o/(2 j) puts e (b - 1) next to a midpoint.
        SCOPED_TRACE("other exponents of bases next to 1");
        Tally t;
        for (long j = 3; j <= 1023; j += 2)
            for (long o = 1; o < 40; o += 2) {
                double e = static_cast<double>(o) / static_cast<double>(2 * j);
                t.check_reference(1.0 + j * 0x1p-52, e);
                t.check_reference(1.0 + j * 0x1p-52, -e);
                t.check_reference(1.0 - j * 0x1p-53, e / 2);
            }
        EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    }
}

// A fixed set of cases drawn from the raw bits of splitmix64 with IEEE
// operations alone, the same on every machine and library: bases over the
// model's range with e = -0.887 and with random exponents, and any base
// with exponents that keep b^e mostly in range.
struct FixedCases {
    std::uint64_t state = 20261224;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1), exact
    // A random mantissa with a binary exponent in [lo, lo + span).
    double binade(int lo, int span) {
        auto ex = static_cast<std::uint64_t>(1023 + lo + static_cast<int>(next() % static_cast<unsigned>(span)));
        return std::bit_cast<double>((next() >> 12) | (ex << 52));
    }
    void draw(long i, double& b, double& e) {
        switch (i % 3) {
        case 0:
            b = binade(-5, 11);  // 2^-5 to 2^6
            e = -0.887;
            break;
        case 1:
            b = binade(-5, 11);
            e = unit() * 8.0 - 4.0;
            break;
        default: {
            b = binade(-1022, 2046);
            int ex = static_cast<int>(std::bit_cast<std::uint64_t>(b) >> 52) - 1023;
            double y = unit() * 1800.0 - 1000.0;  // about log2 of the result
            e = ex == 0 ? unit() - 0.5 : y / (ex + 0.5);
        }
        }
    }
};

TEST(RealPower, FixedCasesGiveTheDigestOfTheirCorrectRoundings) {
    // The digest of the correctly rounded results of these cases, checked
    // against MPFR where the build has it: a machine without MPFR (a cross
    // build under an emulator) still shows that it gives the same bits.
    const std::uint64_t correct = 0x189ef06e6e5a88c0u;
    const long n = 150000;
    std::vector<std::uint64_t> digests(variants().size(), 0);
    Tally t;
    FixedCases cases;
    for (long i = 0; i < n; ++i) {
        double b, e;
        cases.draw(i, b, e);
        for (std::size_t v = 0; v < variants().size(); ++v) {
            double r = -1.0;
            bool ok = variants()[v].power(b, e, r);
            digests[v] = (digests[v] ^ (ok ? std::bit_cast<std::uint64_t>(r) : 1)) * 0x100000001b3u;
        }
        if (have_mpfr)
            t.check_reference(b, e);
    }
    EXPECT_EQ(t.differences, 0) << "of " << t.cases;
    for (std::size_t v = 0; v < variants().size(); ++v)
        EXPECT_EQ(digests[v], correct) << variants()[v].name << std::hex << " 0x" << digests[v];
}

// Cases of every kind, for the runs with traps armed.
void run_extremes(std::uint64_t& sink) {
    const double bases[] = {denorm_min, 3 * denorm_min, dbl_min, 1e-300, 0.05, 0.894, 1.0 - 0x1p-53, 1.0,
                            1.0 + 0x1p-52, 1.18, 2.0, 50.0, 1e300, dbl_max, 0x1p-43, 3.0 * 0x1p-215};
    const double exps[] = {-dbl_max, -1e300, -0x1p64, -1075.0, -1074.0, -1024.0, -25.0, -1.0, -0.887,
                           -0.5, -denorm_min, 0.0, denorm_min, 1e-300, 0.5, 1.0, 2.0, 5.0, 25.0,
                           1023.0, 1024.0, 0x1p64, 1e300, dbl_max};
    for (const Variant& v : variants())
        for (double b : bases)
            for (double e : exps) {
                double r = 0.0;
                if (v.power(b, e, r))
                    sink = sink * 31 + std::bit_cast<std::uint64_t>(r);
                for (double y : {1024.0, 1023.9999, -1022.0, -1074.0, -1075.0, -1076.0})
                    if (b != 1.0 && v.power(b, y / std::log2(b), r))
                        sink = sink * 31 + std::bit_cast<std::uint64_t>(r);
            }
}

TEST(RealPower, RaisesNoFaultFlag) {
    std::uint64_t sink = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    run_extremes(sink);
    EXPECT_EQ(std::fetestexcept(fault_flags), 0);
    EXPECT_NE(sink, 0u);
}

TEST(RealPowerTrapsDeathTest, RunsWithTrapsArmed) {
    EXPECT_EXIT(
        {
            feenableexcept(fault_flags);
            static std::uint64_t sink = 0;
            run_extremes(sink);
            std::exit(std::fetestexcept(fault_flags) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
