#include "shiftfit/distributions.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace shiftfit::distributions {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The quantiles are tables computed once by their generator: the same bits
// on every machine, and no long-double mathematics in the program.
#include "shiftfit/t_quantiles.inc"

static_assert(t_table_dof == t_tabulated_dof);

// The t quantile beyond the tables, from the normal's quantile z.
double fisher_expansion(double z, int dof) {
    const double z2 = z * z, v = static_cast<double>(dof);
    const double g1 = (z2 + 1.0) * z / 4.0;
    const double g2 = ((5.0 * z2 + 16.0) * z2 + 3.0) * z / 96.0;
    const double g3 = (((3.0 * z2 + 19.0) * z2 + 17.0) * z2 - 15.0) * z / 384.0;
    const double g4 = ((((79.0 * z2 + 776.0) * z2 + 1482.0) * z2 - 1920.0) * z2 - 945.0) * z / 92160.0;
    const double g5 =
        (((((27.0 * z2 + 339.0) * z2 + 930.0) * z2 - 1782.0) * z2 - 765.0) * z2 + 17955.0) * z / 368640.0;
    return z + (g1 + (g2 + (g3 + (g4 + g5 / v) / v) / v) / v) / v;
}

// c[0] x^(N-1) + c[1] x^(N-2) + ... + c[N-1], in Horner's order.
template <std::size_t N>
double horner(double x, const double (&c)[N]) {
    double s = c[0];
    for (std::size_t i = 1; i < N; ++i)
        s = s * x + c[i];
    return s;
}

// 2^k for -1022 <= k <= 1023, made from its bits.
double pow2(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

// ln 2 in two parts: k * ln2_hi is exact for |k| < 2^20 (32 bits).
constexpr double ln2_hi = 0x1.62e42feep-1;
constexpr double ln2_lo = 0x1.a39ef35793c76p-33;

// e^(x + x_lo): x + x_lo = k ln 2 + r with |r| <= ln 2 / 2, the multiple
// of ln 2 taken from x before x_lo is added (so that x_lo, the rounding
// error of a sum that x is, still counts), e^r from its Taylor polynomial
// to the 13th power (the next term is below 2^-57 of it), scaled by 2^k in
// exact multiplications; a subnormal result is rounded once, in the last.
double exponential(double x, double x_lo = 0.0) {
    const double sum = x + x_lo;
    if (sum > 709.78)
        return inf;
    if (sum < -745.2)
        return 0.0;
    const double q = sum * 0x1.71547652b82fep+0;  // / ln 2
    const int k = static_cast<int>(q < 0.0 ? q - 0.5 : q + 0.5);
    const double kd = static_cast<double>(k);
    const double r = ((x - kd * ln2_hi) + x_lo) - kd * ln2_lo;
    constexpr double taylor[] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                 1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                                 1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,        0.5,
                                 1.0,                1.0};
    const double p = horner(r, taylor);
    if (k < -1022)
        return p * pow2(k + 200) * pow2(-200);
    if (k > 1023)
        return p * pow2(k - 1) * 2.0;
    return p * pow2(k);
}

// (atanh(f) - f) / f^3 = 1/3 + f^2/5 + f^4/7 + ..., for f^2 <= 1/9, to the
// power f^34: the rest is below 2^-60 of it.
double atanh_series(double f2) {
    constexpr double odd[] = {1.0 / 37.0, 1.0 / 35.0, 1.0 / 33.0, 1.0 / 31.0, 1.0 / 29.0, 1.0 / 27.0,
                              1.0 / 25.0, 1.0 / 23.0, 1.0 / 21.0, 1.0 / 19.0, 1.0 / 17.0, 1.0 / 15.0,
                              1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0,  1.0 / 7.0,  1.0 / 5.0,  1.0 / 3.0};
    return horner(f2, odd);
}

// ln x for a positive normal x: x = 2^e m with m within sqrt 2 of 1,
// ln m = 2 atanh((m - 1) / (m + 1)).
double logarithm(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    int e = static_cast<int>(bits >> 52) - 1023;
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffu) | 0x3ff0000000000000u);
    if (m > 0x1.6a09e667f3bcdp+0) {
        m = m / 2.0;
        e = e + 1;
    }
    const double f = (m - 1.0) / (m + 1.0), f2 = f * f;
    const double ed = static_cast<double>(e);
    return ed * ln2_hi + ((2.0 * f) * (f2 * atanh_series(f2)) + ed * ln2_lo + 2.0 * f);
}

// t - ln(1 + t) for t >= 0, up to t = 1 without the cancellation of its
// two parts: with f = t / (2 + t) <= 1/3 it is t f - 2 f^3 (1/3 + f^2/5 +
// ...). Beyond, it is above 0.3 t: the difference loses less than 2 bits.
double t_minus_log1p(double t, double one_plus_t) {
    if (t > 1.0)
        return t - logarithm(one_plus_t);
    const double f = t / (2.0 + t), f2 = f * f;
    return t * f - 2.0 * f * f2 * atanh_series(f2);
}

// ln Gamma(v + 1) - ((v + 1/2) ln v - v + ln(2 pi) / 2) for v >= 10: the
// Stirling series to 1/v^13, whose next term is below 2^-54 there.
double stirling_correction(double v) {
    constexpr double bernoulli[] = {1.0 / 156.0,   -691.0 / 360360.0, 1.0 / 1188.0, -1.0 / 1680.0,
                                    1.0 / 1260.0, -1.0 / 360.0,      1.0 / 12.0};
    return horner(1.0 / (v * v), bernoulli) / v;
}

constexpr double sqrt_pi = 0x1.c5bf891b4ef6bp+0;
constexpr double two_pi = 0x1.921fb54442d18p+2;

// D(v, y) = e^-y y^v / Gamma(v + 1) for v = 0, 1/2, 1, 3/2, ... and y >=
// 2^-121, through its logarithm, so that it underflows only where it is
// below the doubles itself. Below v = 10 as e^(v ln y - y) / Gamma(v + 1),
// the exact -y kept apart from the rounded v ln y; from 10 on in Stirling's
// form e^-(v (t - ln(1 + t)) + correction) / sqrt(2 pi v), t = (y - v) / v,
// whose exponent holds no large terms that cancel: its error stays that of
// Q's own dependence on y.
double poisson_term(double v, double y) {
    if (v < 10.0) {
        // Gamma(v + 1) = v (v - 1) ... (u + 1) Gamma(u + 1), u = 0 or 1/2.
        double gamma = 1.0, u = v;
        for (; u >= 1.0; u = u - 1.0)
            gamma = gamma * u;
        if (u == 0.5)
            gamma = gamma * (sqrt_pi / 2.0);
        return exponential(-y, v == 0.0 ? 0.0 : v * logarithm(y)) / gamma;
    }
    const double t = (y - v) / v;
    return exponential(-(v * t_minus_log1p(t, y / v) + stirling_correction(v))) / std::sqrt(two_pi * v);
}

// The sum of D(base + i, y) for i = 0 .. last (base 0 or 1/2), from the
// largest term outwards: the terms grow while base + i <= y and fall after,
// each from its neighbour by one ratio, until they no longer count
// (below 2^-60 of the sum).
double poisson_sum(double base, int last, double y) {
    const double above = y - base;
    const int top = above >= static_cast<double>(last) ? last : above > 0.0 ? static_cast<int>(above) : 0;
    const double largest = poisson_term(base + top, y);
    double sum = largest, term = largest;
    for (int i = top; i > 0 && term * 0x1p60 > sum; --i) {
        term = term * (base + i) / y;
        sum = sum + term;
    }
    term = largest;
    for (int i = top + 1; i <= last && term * 0x1p60 > sum; ++i) {
        term = term * y / (base + i);
        sum = sum + term;
    }
    return sum;
}

// Legendre's continued fraction of erfc(sqrt y) / (e^-y sqrt(y / pi)),
// 1 / (y + 1/2 - (1 * 1/2) / (y + 5/2 - (2 * 3/2) / (y + 9/2 - ...))),
// from its 120th level up: for y >= 1 that is within 2^-59 of its value,
// and each level's rounding fades in the levels above.
double legendre_fraction(double y) {
    double t = 0.0;
    for (int i = 120; i > 0; --i) {
        const double di = static_cast<double>(i);
        t = -(di * (di - 0.5)) / (y + (2.0 * di + 0.5) + t);
    }
    return 1.0 / (y + 0.5 + t);
}

// erfc(sqrt y) = Q(1/2, y): 1 - P(1/2, y) from P's series of Poisson terms
// while P is at most 0.85, the continued fraction above that. The series
// is given more terms than it takes (they stop counting within 30).
double erfc_sqrt(double y) {
    if (y < 1.0)
        return 1.0 - poisson_sum(0.5, 64, y);
    const double front = poisson_term(0.5, y) / 2.0;  // e^-y sqrt(y / pi)
    return front == 0.0 ? 0.0 : front * legendre_fraction(y);
}

}  // namespace

double t_quantile(Level level, int dof) {
    if (dof < 1)
        return nan;
    const bool one_sigma = level == Level::one_sigma;
    if (dof <= t_table_dof)
        return one_sigma ? t_table_one_sigma[dof - 1] : t_table[dof - 1];
    // The normal quantiles z(Phi(1)) and z(0.975).
    return fisher_expansion(one_sigma ? 1.0 : normal_975, dof);
}

double chi_square_quantile_1dof(Level level) { return level == Level::one_sigma ? 1.0 : 0x1.ebb4ec31e7ef9p+1; }

double chi_square_survival(double x, int dof) {
    if (dof < 1 || std::isnan(x) || x < 0.0)
        return nan;
    if (x == inf)
        return 0.0;
    // Below this, 1 - Q < 2^-54 for every dof: Q rounds to 1.
    if (x < 0x1p-120)
        return 1.0;
    // Q(n, y) = sum D(i, y), i < n; Q(n + 1/2, y) = erfc(sqrt y) + sum
    // D(i + 1/2, y), i < n.
    const double y = x / 2.0;
    const int n = dof / 2;
    double q = 0.0;
    if (dof % 2 == 0)
        q = poisson_sum(0.0, n - 1, y);
    else
        q = n == 0 ? erfc_sqrt(y) : erfc_sqrt(y) + poisson_sum(0.5, n - 1, y);
    // The sum's roundings may carry a Q next to 1 past it.
    return q < 1.0 ? q : 1.0;
}

}  // namespace shiftfit::distributions
