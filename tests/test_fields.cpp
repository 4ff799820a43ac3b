// Field conversions: hand-derived tables, and property tests against a
// reference that works on the exact decimal expansion glibc prints for a
// double ("%.1100f" shows every digit of any double) with plain string
// manipulation, and against strtod for input.
#include "recio/fields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fenv.h>

namespace {

using recio::fields::Status;
namespace f = recio::fields;

// Gives exactly the w bytes put_int writes. The string starts as question marks, so a column the
// conversion leaves untouched shows up in the comparison instead of passing as a blank.
std::string put_int_s(int w, std::int32_t v) {
    std::string s(static_cast<std::size_t>(w), '?');
    f::put_int(s.data(), w, v);
    return s;
}

// Works as put_int_s does, for a field of w columns with d decimals; any column left unwritten
// stays a question mark.
std::string put_real_s(int w, int d, double v) {
    std::string s(static_cast<std::size_t>(w), '?');
    f::put_real(s.data(), w, d, v);
    return s;
}

std::string put_free_s(double v) {
    std::string s(f::free_real_width, '?');
    f::put_free_real(s.data(), v);
    return s;
}

// Lays a text right-justified in w columns, or fills the field with stars when the text is too
// long: "100" in two columns gives "**". The expected texts of the integer width test and of the
// real reference go through here, so this is the one place where the reference decides on
// overflow.
std::string pad_left(const std::string& t, int w) {
    if (static_cast<int>(t.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
}

// ---------------------------------------------------------------------------
// Reference output, from the exact decimal expansion.

// |v| = 0.digits x 10^(e + 1): digits[0] is the first significant digit and
// e its decimal exponent.
struct Exact {
    // Holds no leading and no trailing zeros; digit_at supplies the zeros beyond its end.
    std::string digits;
    int e;
};

// The argument must be finite and above zero: for zero no significant digit would be found and
// substr would throw, so callers sort out zero, NaN and infinity first and pass a magnitude. The
// buffer is long enough, because the largest double needs 309 integer digits, the point, 1100
// decimals and the terminator, 1411 bytes in all.
Exact exact_decimal(double a) {
    std::vector<char> buf(1500);
    std::snprintf(buf.data(), buf.size(), "%.1100f", a);
    std::string s(buf.data());
    std::size_t point = s.find('.');
    std::string all = s.substr(0, point) + s.substr(point + 1);
    std::size_t first = all.find_first_not_of('0');
    std::size_t last = all.find_last_not_of('0');
    Exact x;
    x.digits = all.substr(first, last - first + 1);
    // The index of the point is the number of integer digits, so the digit at index i of the
    // joined text has exponent point - 1 - i. For 12.5 the point is at 2 and the first digit at 0,
    // giving 1; for 0.05 the point is at 1 and the first nonzero digit at 2, giving -2.
    x.e = static_cast<int>(point) - 1 - static_cast<int>(first);
    return x;
}

// Reading past the stored digits gives '0', which is exact because only trailing zeros were
// trimmed. It lets round_decimal keep more digits than the value has.
char digit_at(const std::string& digits, std::size_t i) { return i < digits.size() ? digits[i] : '0'; }

// Adds one unit in the last place of r; a carry out of the first digit
// makes r one digit longer and raises its exponent.
void increment(std::string& r, int& e) {
    // Runs from the last digit to the first; the test before the decrement ends the loop at index
    // 0 without wrapping the unsigned counter. Nines turn to zero and pass the carry on to the
    // left, and the first other digit absorbs it.
    for (std::size_t i = r.size(); i-- > 0;) {
        if (r[i] != '9') {
            ++r[i];
            return;
        }
        r[i] = '0';
    }
    // Reached only when every digit was a nine: "999" at exponent 0 becomes "1000" at exponent 1,
    // that is 9.99 becomes 10.00.
    r.insert(r.begin(), '1');
    ++e;
}

// A rounded result: the digits r with r[0] at decimal exponent e; empty r
// is zero.
struct Rounded {
    std::string r;
    int e = 0;
};

// Keeps k significant digits of x. A negative k means that the last kept place lies at least two
// places above the first digit, so the value is less than a tenth of that place and rounds to
// zero, told by an empty r.
Rounded round_decimal(const Exact& x, int k) {
    Rounded out;
    if (k < 0) return out;
    if (k == 0) {
        // With k == 0 the first significant digit is the one just below the last kept place. In
        // F10.3 the value 0.0006 has k = 3 - 4 + 1 = 0 and a first digit of at least 5, so the
        // result is a single 1 one place higher, at exponent -3, printed as 0.001.
        if (x.digits[0] >= '5') out = Rounded{"1", x.e + 1};
        return out;
    }
    for (int i = 0; i < k; ++i) out.r += digit_at(x.digits, static_cast<std::size_t>(i));
    out.e = x.e;
    // Since the digits are the exact expansion, the first dropped digit is enough to round to
    // nearest with halves away from zero. 0.125 to two decimals drops an exact 5 and gives 0.13,
    // while 2.675 is stored as 2.67499... and drops a 4, giving 2.67.
    if (digit_at(x.digits, static_cast<std::size_t>(k)) >= '5') increment(out.r, out.e);
    return out;
}

// Picks the digit that stands at 10^exponent. Places to the right of the rounded digits give '0',
// and this is how the zeros after the 16th significant digit get into a long field.
char rounded_digit(const Rounded& x, int exponent) {
    int i = x.e - exponent;
    return (i >= 0 && i < static_cast<int>(x.r.size())) ? x.r[static_cast<std::size_t>(i)] : '0';
}

// Builds the expected F field from strings alone: specials first, then rounding, integer part,
// decimals, sign, and last the fit into w columns. Rounding has to come before the rest, because a
// carry can lengthen the integer part and a value rounded to zero loses its sign.
std::string ref_fixed(int w, int d, double v) {
    bool sign = std::signbit(v);
    if (std::isnan(v)) return pad_left(sign ? "-nan" : "nan", w);
    if (std::isinf(v)) return pad_left(sign ? "-inf" : "inf", w);
    Rounded x;
    if (v != 0) {
        Exact ex = exact_decimal(std::fabs(v));
        // The digits down to the last decimal are ex.e + 1 integer places plus d, capped at 16.
        // 1234.5678 with 14 decimals would ask for 3 + 1 + 14 = 18, so it is rounded to 16 and the
        // last two decimals print as zeros. Below 1 the sum shrinks and can reach zero or less.
        x = round_decimal(ex, std::min(d + ex.e + 1, 16));
    }
    // True for a zero and also for a value that rounded away; both print without a sign, so
    // -0.0004 with three decimals is 0.000 and not -0.000.
    bool zero = x.r.empty();
    std::string ip;
    if (zero || x.e < 0) {
        ip = "0";
    } else {
        // Starts at the exponent after rounding, so a carry gains its column: 9.9951 with two
        // decimals becomes the digits 1000 at exponent 1 and prints 10.00.
        for (int p = x.e; p >= 0; --p) ip += rounded_digit(x, p);
    }
    std::string fp;
    for (int p = -1; p >= -d; --p) fp += zero ? '0' : rounded_digit(x, p);
    std::string sgn = (sign && !zero) ? "-" : "";
    std::string text = sgn + ip + "." + fp;
    // The leading 0 is given up only when the text is too long with it: -0.5 in F3.1 would be
    // "-0.5", four characters, and becomes "-.5". If the shorter text is still too long, pad_left
    // turns it into stars.
    if (static_cast<int>(text.size()) > w && ip == "0") text = sgn + "." + fp;
    return pad_left(text, w);
}

// Expected text of the 25-column free form: fixed with 16 decimals for magnitudes from 2^-11 up to
// but not including 1000000, otherwise one digit, the point, 16 decimals and a three-digit
// exponent after D.
std::string ref_free(double v) {
    double a = std::fabs(v);
    // Zeros and subnormals go through the fixed form too, where 16 decimals show them as plain
    // zero. NaN and infinity must also leave here, since exact_decimal cannot take them.
    if (!std::isfinite(v) || a < DBL_MIN || (a >= 0.00048828125 && a < 1000000.0)) return ref_fixed(25, 16, v);
    Exact ex = exact_decimal(a);
    Rounded x = round_decimal(ex, 16);
    // Only a carry through all 16 digits makes a 17th. It is a zero, and round_decimal has already
    // raised the exponent, so dropping it changes nothing: 1e24 is stored just below its name,
    // rounds from sixteen nines and ends as 1.000... with D+024.
    if (x.r.size() == 17) x.r.pop_back();  // the carry made 10000000000000000
    char exp[16];
    std::snprintf(exp, sizeof exp, "%c%03d", x.e < 0 ? '-' : '+', std::abs(x.e));
    // One digit, 15 more and a fixed 0 make the 16 decimals; that last 0 is never a rounded digit
    // of the value. 1234567 gives "1." then "234567000000000", "0" and "D+006". The longest text,
    // with a minus sign, has 24 characters, so the field never overflows here.
    std::string text = std::string(std::signbit(v) ? "-" : "") + x.r[0] + "." + x.r.substr(1) + "0D" + exp;
    return pad_left(text, 25);
}

// ---------------------------------------------------------------------------
// Integer output.

struct IntOut {
    int w;
    std::int32_t v;
    const char* text;
};

// The sign takes a column like a digit, so -5 fits two columns while -10 gives stars. The smallest
// integer is written as -2147483647 - 1 because 2147483648 by itself is not an int.
TEST(FieldsIntOutput, Table) {
    const IntOut cases[] = {
        {2, 7, " 7"},
        {2, -5, "-5"},
        {2, 100, "**"},
        {2, -10, "**"},
        {1, 0, "0"},
        {3, 0, "  0"},
        {4, -1, "  -1"},
        {12, 1, "           1"},
        {10, 2147483647, "2147483647"},
        {9, 2147483647, "*********"},
        {11, -2147483647 - 1, "-2147483648"},
        {10, -2147483647 - 1, "**********"},
        {12, -2147483647 - 1, " -2147483648"},
    };
    for (const auto& c : cases) EXPECT_EQ(put_int_s(c.w, c.v), c.text) << "I" << c.w << " of " << c.v;
}

TEST(FieldsIntOutput, EveryWidthMatchesTheDecimalText) {
    // Narrow and wide fields, around the widths where the blanks are laid
    // down in groups of eight and beyond the usual widths.
    for (int w = 1; w <= 64; ++w)
        for (std::int32_t v : {0, 7, -7, 10, -99, 12345678, -12345678, 2147483647, -2147483647 - 1})
            EXPECT_EQ(put_int_s(w, v), pad_left(std::to_string(v), w)) << "I" << w << " of " << v;
}

// ---------------------------------------------------------------------------
// Real output.

struct RealOut {
    int w, d;
    double v;
    const char* text;
};

TEST(FieldsRealOutput, Table) {
    // The sign bit of a NaN is printed, hence the separate rows for nan and -nan; a NaN or an
    // infinity that does not fit gives stars as a number would.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const RealOut cases[] = {
        {4, 2, 0.125, "0.13"},
        {5, 2, 2.675, " 2.67"},
        {3, 1, 0.5, "0.5"},
        {3, 1, -0.5, "-.5"},
        {3, 1, 12.5, "***"},
        {20, 14, 1234.5678, " 1234.56780000000000"},
        {12, 8, 0.099999999, "  0.10000000"},
        {10, 3, -0.0004, "     0.000"},
        {10, 3, -0.0006, "    -0.001"},
        {10, 3, 0.0, "     0.000"},
        {10, 3, -0.0, "     0.000"},
        {4, 3, 0.0, ".000"},
        {3, 3, 0.0, "***"},
        // k == 0: the first significant digit alone decides.
        {10, 3, 0.0005, "     0.001"},  // stored just above 0.0005
        {10, 3, -0.0005, "    -0.001"},
        {10, 3, 0.00049999, "     0.000"},
        {10, 3, 0.0009, "     0.001"},
        // d == 0 keeps the point.
        {3, 0, 0.5, " 1."},
        {2, 0, 0.4, "0."},
        {1, 0, 0.4, "."},
        {1, 0, 0.5, "*"},
        {4, 0, -2.5, " -3."},
        // Carries that add a digit.
        {5, 2, 9.9951, "10.00"},
        {4, 2, 9.9951, "****"},
        {5, 2, 9.995, " 9.99"},  // stored below 9.995
        {6, 1, -99.96, "-100.0"},
        // Only the first dropped digit counts: 0.4999999999 rounds down.
        {2, 0, 0.49999999999, "0."},
        {6, 2, 1.005, "  1.00"},   // 1.00499999999999989...
        {6, 2, 1.015, "  1.01"},   // 1.01499999999999990...
        {6, 2, 1.025, "  1.02"},   // 1.02499999999999991...
        {6, 2, 1.125, "  1.13"},   // exact halfway goes away from zero
        {6, 2, -1.125, " -1.13"},
        // 16 significant digits at most.
        {25, 16, 0.1, "       0.1000000000000000"},
        {25, 16, 2.0 / 3.0, "       0.6666666666666666"},  // 0.66666666666666662966
        {25, 2, 1e20, " 100000000000000000000.00"},
        {25, 2, 123456789012345678901.0, " 123456789012345700000.00"},
        {23, 16, 999999.99999999988, "999999.9999999999000000"},
        // Specials.
        {5, 1, nan, "  nan"},
        {5, 1, -nan, " -nan"},
        {3, 0, inf, "inf"},
        {4, 0, -inf, "-inf"},
        {3, 0, -inf, "***"},
        {2, 1, nan, "**"},
        // The layouts of the system.
        {10, 5, 3.14159265, "   3.14159"},
        {11, 4, -271.82818, "  -271.8282"},
        {9, 4, 0.12345, "   0.1235"},  // 0.123450000000000004174...
        {1, 1, 0.5, "*"},
        {1, 1, 0.04, "*"},
        {1, 1, 0.0, "*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(put_real_s(c.w, c.d, c.v), c.text) << "F" << c.w << "." << c.d << " of " << c.v;
        // The same rows check the reference. This ties ref_fixed to texts derived by hand before
        // the random tests below rely on it.
        EXPECT_EQ(ref_fixed(c.w, c.d, c.v), c.text) << "reference, F" << c.w << "." << c.d << " of " << c.v;
    }
}

TEST(FieldsRealOutput, ExtremeMagnitudes) {
    // Huge values print their 16 leading digits followed by zeros.
    std::string big = put_real_s(320, 0, DBL_MAX);
    // The largest double has 309 integer digits: 16 kept ones and 293 zeros. The point that stays
    // with d == 0 makes 310 characters, and the other ten columns are blank.
    std::string want = std::string(320 - 310, ' ') + "1797693134862316" + std::string(293, '0') + ".";
    EXPECT_EQ(big, want);
    // The smallest subnormal with enough decimals to reach its digits.
    std::string tiny = put_real_s(340, 337, 4.9406564584124654e-324);
    // The first digit stands at the 324th decimal, so 337 decimals show 14 digits: 49406564584124
    // followed by a dropped 6, which rounds up to ...125. With "0." the text has 339 characters,
    // leaving one blank, and the negative value below uses that blank for its sign.
    EXPECT_EQ(tiny, " 0." + std::string(323, '0') + "49406564584125");
    EXPECT_EQ(put_real_s(340, 337, -4.9406564584124654e-324), "-" + tiny.substr(1));
}

// ---------------------------------------------------------------------------
// Free-form doubles.

struct FreeOut {
    double v;
    const char* text;
};

TEST(FieldsFreeOutput, Table) {
    const FreeOut cases[] = {
        {0.592, "       0.5920000000000000"},
        {1234567.0, "  1.2345670000000000D+006"},
        {-1234567.0, " -1.2345670000000000D+006"},
        {0.0, "       0.0000000000000000"},
        {-0.0, "       0.0000000000000000"},
        {0.00048828125, "       0.0004882812500000"},  // 2^-11: fixed form
        {0.00048828124999999995, "  4.8828124999999990D-004"},
        {999999.99999999988, "  999999.9999999999000000"},
        {-999999.99999999988, " -999999.9999999999000000"},
        {1000000.0, "  1.0000000000000000D+006"},
        {4.9406564584124654e-324, "       0.0000000000000000"},  // subnormal
        {-2.2250738585072009e-308, "       0.0000000000000000"},
        {2.2250738585072014e-308, "  2.2250738585072010D-308"},
        {DBL_MAX, "  1.7976931348623160D+308"},
        {-DBL_MAX, " -1.7976931348623160D+308"},
        {1e-5, "  1.0000000000000000D-005"},
        {1e300, "  1.0000000000000000D+300"},  // 1.00000000000000005250...e300
        // 9.9999999999999998322e23 and 9.99999999999999996282e-306: the
        // rounding carries into a new leading digit and raises the exponent.
        {1e24, "  1.0000000000000000D+024"},
        {1e-305, "  1.0000000000000000D-305"},
        {123456789.0, "  1.2345678900000000D+008"},
        {std::numeric_limits<double>::quiet_NaN(), "                      nan"},
        {-std::numeric_limits<double>::infinity(), "                     -inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(put_free_s(c.v), c.text) << c.v;
        // As with the fixed form, the hand-made rows also vouch for ref_free, which later tests
        // use alone.
        EXPECT_EQ(ref_free(c.v), c.text) << "reference, " << c.v;
    }
}

// ---------------------------------------------------------------------------
// Property tests against the reference.

struct Layout {
    int w, d;
};
// The random tests draw from this list and the edge test walks through it. The layout {1, 1} has
// no room for a point and a decimal together, so whatever the value, it must give a star.
const Layout system_layouts[] = {{10, 3}, {10, 5}, {11, 4}, {20, 14}, {12, 8}, {9, 4}, {25, 16}, {1, 1}, {15, 3}, {12, 3}};

// Doubles whose first dropped digit at some place is a 4 or a 5 followed
// by nines or zeros: the nearest doubles to n.5 x 10^-p and their
// neighbours.
double near_boundary(std::mt19937_64& rng) {
    // Draws 1 to 17 digits and appends a 5, scaled by 10^-20 to 10^19. The digits 26 with a scale
    // of 10^-2 make 2.65, whose second decimal is the boundary when one decimal is kept.
    int ndig = 1 + static_cast<int>(rng() % 17);
    std::string s;
    for (int i = 0; i < ndig; ++i) s += static_cast<char>('0' + rng() % 10);
    s += '5';
    int p = static_cast<int>(rng() % 40) - 20;
    s += "e" + std::to_string(p);
    double v = std::strtod(s.c_str(), nullptr);
    // Moves up to two doubles to either side, since the neighbours of a halfway value must round
    // in different directions. The value is at least 5e-20 here, so stepping towards zero never
    // reaches it.
    int steps = static_cast<int>(rng() % 5) - 2;
    for (; steps > 0; --steps) v = std::nextafter(v, HUGE_VAL);
    for (; steps < 0; ++steps) v = std::nextafter(v, 0.0);
    return (rng() & 1) ? -v : v;
}

// Any bit pattern can come up, so NaNs of either sign, infinities and subnormals are among the
// values, and the whole exponent range is covered evenly.
double random_bits(std::mt19937_64& rng) { return std::bit_cast<double>(rng()); }

double realistic(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    double v = u(rng);
    return (rng() % 3 == 0) ? v * 1e-4 : v;
}

TEST(FieldsRealOutput, MatchesExactReference) {
    // The seed is fixed, so each run of the test sees the same values and a failure can be
    // repeated.
    std::mt19937_64 rng(20240611);
    double (*sources[])(std::mt19937_64&) = {random_bits, near_boundary, realistic};
    for (int i = 0; i < 60000; ++i) {
        double v = sources[i % 3](rng);
        Layout l = system_layouts[rng() % std::size(system_layouts)];
        // One value in four gets a random layout instead, of 1 to 40 columns and 0 to w decimals.
        // With d equal to w there is no column for the point, so these cases must end in stars.
        if (rng() % 4 == 0) {
            l.w = 1 + static_cast<int>(rng() % 40);
            l.d = static_cast<int>(rng() % (l.w + 1));
        }
        ASSERT_EQ(put_real_s(l.w, l.d, v), ref_fixed(l.w, l.d, v))
            << "F" << l.w << "." << l.d << " of " << std::hexfloat << v;
    }
}

TEST(FieldsRealOutput, WideFieldsMatchExactReference) {
    // Decimals deep enough to reach the digits of subnormals and widths
    // for the largest integers: the paths beyond 128-bit arithmetic.
    std::mt19937_64 rng(77);
    // {330, 0} and {340, 20} hold any finite double: the largest needs 309 digits, a point, a sign
    // and the decimals, 311 and 331 columns. The layouts with 330 and 340 decimals reach past the
    // 324th decimal, where the smallest subnormal begins.
    const Layout wide[] = {{400, 330}, {360, 340}, {330, 0}, {340, 20}, {60, 40}, {50, 25}};
    for (int i = 0; i < 6000; ++i) {
        double v = random_bits(rng);
        Layout l = wide[rng() % std::size(wide)];
        ASSERT_EQ(put_real_s(l.w, l.d, v), ref_fixed(l.w, l.d, v))
            << "F" << l.w << "." << l.d << " of " << std::hexfloat << v;
    }
}

TEST(FieldsRealOutput, AtTheEdgesOfItsFieldMatchesExactReference) {
    // Around every power of ten a field can hold: where the integer part
    // gains a digit, where the leading 0 must go to make room for the sign,
    // and where the field overflows into stars; both signs, the doubles
    // next to each rounding boundary of the last decimal.
    std::vector<Layout> layouts(std::begin(system_layouts), std::end(system_layouts));
    layouts.insert(layouts.end(), {{4, 3}, {5, 3}, {2, 1}, {3, 1}, {3, 0}, {40, 20}});
    for (const Layout& l : layouts) {
        for (int k = -l.d - 2; k <= l.w; ++k) {
            const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
            // Half a unit of the last decimal. With d = 3 it is 0.0005, so p - half for p = 1000
            // is 999.9995, the point where the text grows from 999.999 to 1000.000.
            const double half = std::strtod(("5e" + std::to_string(-l.d - 1)).c_str(), nullptr);
            for (double base : {p, p - half, p + half, p * 0.5, p * 0.95}) {
                double x = base;
                // Starts three doubles nearer to zero; the next loop then steps upwards through
                // six. For a positive base these are the three below it, the base itself and the
                // two above it.
                for (int i = 0; i < 3; ++i) x = std::nextafter(x, 0.0);
                for (int i = 0; i < 6; ++i, x = std::nextafter(x, HUGE_VAL)) {
                    ASSERT_EQ(put_real_s(l.w, l.d, x), ref_fixed(l.w, l.d, x))
                        << "F" << l.w << "." << l.d << " of " << std::hexfloat << x;
                    ASSERT_EQ(put_real_s(l.w, l.d, -x), ref_fixed(l.w, l.d, -x))
                        << "F" << l.w << "." << l.d << " of " << std::hexfloat << -x;
                }
            }
        }
    }
}

TEST(FieldsFreeOutput, MatchesExactReference) {
    std::mt19937_64 rng(4242);
    for (int i = 0; i < 40000; ++i) {
        // The extra power of ten spreads the boundary values far to both sides of the fixed range,
        // so that the form with an exponent is met as well. The product is rounded again and need
        // not lie right at a boundary any more.
        double v = (i % 2 == 0) ? random_bits(rng) : near_boundary(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
        ASSERT_EQ(put_free_s(v), ref_free(v)) << std::hexfloat << v;
    }
}

TEST(FieldsFreeOutput, CarryCasesMatchReference) {
    // The doubles nearest to and just below the powers of ten hold all
    // the cases where 16-digit rounding carries into a new leading digit.
    int carries = 0;
    // Begins at -307 because 1e-308 is subnormal and would print as zero, and ends at 308, the
    // last power of ten a double can hold.
    for (int n = -307; n <= 308; ++n) {
        double p = std::strtod(("1e" + std::to_string(n)).c_str(), nullptr);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)}) {
            ASSERT_EQ(put_free_s(v), ref_free(v)) << std::hexfloat << v;
            ASSERT_EQ(put_free_s(-v), ref_free(-v)) << std::hexfloat << -v;
            std::string text = put_free_s(v);
            std::size_t dpos = text.find('D');
            // A carry shows as a printed exponent that differs from the exact one: 1e24 is stored
            // as 9.99...e23, so its exact exponent is 23 while the text says D+024. Texts in fixed
            // form have no D and are not counted.
            if (dpos != std::string::npos && std::atoi(text.c_str() + dpos + 1) != exact_decimal(v).e) ++carries;
        }
    }
    // Without this count the test could pass without having met the carry it is meant for.
    EXPECT_GT(carries, 50);
}

TEST(FieldsRealOutput, AroundFixedFormLimits) {
    for (double v : {0.00048828125, 1000000.0, DBL_MIN, 1.0, 0.1, 1e-4}) {
        double x = v;
        // Goes 50 doubles down, after which the loop below checks 100 in a row across the limit.
        // Around DBL_MIN this crosses from subnormals, printed as zero in free form, to the first
        // value printed with D-308.
        for (int i = 0; i < 50; ++i) x = std::nextafter(x, 0.0);
        for (int i = 0; i < 100; ++i, x = std::nextafter(x, HUGE_VAL)) {
            ASSERT_EQ(put_free_s(x), ref_free(x)) << std::hexfloat << x;
            ASSERT_EQ(put_real_s(25, 16, x), ref_fixed(25, 16, x)) << std::hexfloat << x;
        }
    }
}

// ---------------------------------------------------------------------------
// Integer input.

struct IntIn {
    const char* field;
    Status st;
    std::int32_t v;
};

// Blanks count for nothing wherever they stand, so "1 2" is 12 and "- 5" is -5. A field of blanks,
// or of no columns, is zero, but a sign without a digit is an error.
TEST(FieldsIntInput, Table) {
    const IntIn cases[] = {
        {"   ", Status::ok, 0},
        {"", Status::ok, 0},
        {"-", Status::bad_character, 0},
        {" - ", Status::bad_character, 0},
        {"+", Status::bad_character, 0},
        {"1 2", Status::ok, 12},
        {" 12", Status::ok, 12},
        {"12 ", Status::ok, 12},
        {"- 5", Status::ok, -5},
        {"+7", Status::ok, 7},
        {" -0", Status::ok, 0},
        {"99999999999", Status::integer_overflow, 0},
        {"-2147483648", Status::ok, -2147483647 - 1},
        {" 2147483647", Status::ok, 2147483647},
        {" 2147483648", Status::integer_overflow, 0},
        {"-2147483649", Status::integer_overflow, 0},
        {"00000000000000000042", Status::ok, 42},
        {"\t5", Status::bad_character, 0},
        {"5\t", Status::bad_character, 0},
        {"1-", Status::bad_character, 0},
        {"--1", Status::bad_character, 0},
        {"12a", Status::bad_character, 0},
        {"1.0", Status::bad_character, 0},
        {"1E2", Status::bad_character, 0},
        // The first fault from the left is the one reported.
        {"99999999999x", Status::integer_overflow, 0},
        {"x99999999999", Status::bad_character, 0},
    };
    for (const auto& c : cases) {
        // The preset value shows that get_int leaves its target alone when it reports an error:
        // after a failure 12345 must still be there.
        std::int32_t v = 12345;
        int w = static_cast<int>(std::strlen(c.field));
        EXPECT_EQ(f::get_int(c.field, w, v), c.st) << '"' << c.field << '"';
        EXPECT_EQ(v, c.st == Status::ok ? c.v : 12345) << '"' << c.field << '"';
    }
}

TEST(FieldsIntInput, ReadsOnlyItsColumns) {
    std::int32_t v = 0;
    // The x lies just outside the two columns; looking at it would turn a good field into a bad
    // one.
    EXPECT_EQ(f::get_int("12x", 2, v), Status::ok);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(f::get_int("-x", 1, v), Status::bad_character);
}

// ---------------------------------------------------------------------------
// Real input.

struct RealIn {
    const char* field;
    // Decimals implied when the field has no point; a point in the field overrides them. An
    // exponent is applied on top: "12E1" with d = 3 is 0.012 times 10, or 0.12.
    int d;
    Status st;
    double v;
};

// Where no digit is given, the position matters: a sign or a point in the last column is refused,
// while one followed by blanks reads as zero. An E behaves alike after a mantissa: in the last
// column it is an error, before blanks it means exponent zero. A bare exponent sign is refused in
// both places.
TEST(FieldsRealInput, Table) {
    const RealIn cases[] = {
        {"   1234567", 3, Status::ok, 1234.567},
        {"       1.5", 3, Status::ok, 1.5},
        {"       1.5", 0, Status::ok, 1.5},
        {"     1.5E2", 3, Status::ok, 150.0},
        {"     1.5D2", 3, Status::ok, 150.0},
        {"    1.5e+2", 3, Status::ok, 150.0},
        {"     1.5+2", 3, Status::ok, 150.0},
        {"     1.5d2", 3, Status::ok, 150.0},
        {"     1.5Q2", 3, Status::ok, 150.0},
        {"     1.5q2", 3, Status::ok, 150.0},
        {"    1.5E-2", 3, Status::ok, 0.015},
        {"     1.5-2", 3, Status::ok, 0.015},
        {"  1.5E 2  ", 3, Status::ok, 150.0},
        {"      12E1", 3, Status::ok, 0.12},
        {"        12", 3, Status::ok, 0.012},
        {"0000001234", 3, Status::ok, 1.234},
        {"        .5", 3, Status::ok, 0.5},
        {"        5.", 3, Status::ok, 5.0},
        {"  1 2.5   ", 3, Status::ok, 12.5},
        {"      +1.5", 3, Status::ok, 1.5},
        {"      -1.5", 3, Status::ok, -1.5},
        {"  -  1.5  ", 3, Status::ok, -1.5},
        {"          ", 3, Status::ok, 0.0},
        {"", 3, Status::ok, 0.0},
        // Without mantissa digits.
        {"         E", 3, Status::bad_character, 0},
        {"E         ", 3, Status::bad_character, 0},
        {"         .", 3, Status::bad_character, 0},
        {"         -", 3, Status::bad_character, 0},
        {"         +", 3, Status::bad_character, 0},
        {"-         ", 3, Status::ok, 0.0},
        {".         ", 3, Status::ok, 0.0},
        {"    -     ", 3, Status::ok, 0.0},
        {"    +.    ", 3, Status::ok, 0.0},
        {"    -.E1  ", 3, Status::bad_character, 0},
        {"    - E1  ", 3, Status::ok, 0.0},
        {"    --1   ", 3, Status::bad_character, 0},
        // Exponents.
        {"      1.5E", 3, Status::bad_character, 0},
        {"1.5E      ", 3, Status::ok, 1.5},  // the integer field after E is blank
        {"1.5E+     ", 3, Status::bad_character, 0},
        {"1.5+      ", 3, Status::bad_character, 0},
        {"      1.5+", 3, Status::bad_character, 0},
        {"   1.5EX  ", 3, Status::bad_character, 0},
        {"  1.5E2.0 ", 3, Status::bad_character, 0},
        {"  1.5E2E1 ", 3, Status::bad_character, 0},
        {"  1.5E+-2 ", 3, Status::bad_character, 0},
        {"  1.5E2 1 ", 3, Status::ok, 1.5e21},
        // Other characters.
        {"     1.2.3", 3, Status::bad_character, 0},
        {"      1.5\t", 3, Status::bad_character, 0},
        {"\t     1.5", 3, Status::bad_character, 0},
        {"       1,5", 3, Status::bad_character, 0},
        {"     0x1p3", 3, Status::bad_character, 0},
        {"       inf", 3, Status::bad_character, 0},
        // Range.
        {"     1E400", 3, Status::range_exceeded, 0},
        // Just beyond the largest double's decade: the decimal scale 309.
        {"   1.0E309", 3, Status::range_exceeded, 0},
        {"  -1.0E309", 3, Status::range_exceeded, 0},
        {"  0.1E+310", 3, Status::range_exceeded, 0},
        {"   9.0E308", 3, Status::range_exceeded, 0},
        {"    -1E400", 3, Status::range_exceeded, 0},
        {"    1E-400", 3, Status::range_exceeded, 0},
        {"    0E-400", 3, Status::ok, 0.0},
        {"  0E999999", 3, Status::ok, 0.0},
        {"1E99999999999", 3, Status::integer_overflow, 0},
        {"1E2147483647", 0, Status::range_exceeded, 0},
        {"1E-2147483648", 0, Status::range_exceeded, 0},
        {"1.797693134862315708E308", 0, Status::ok, DBL_MAX},
        {"1.797693134862315709E308", 0, Status::range_exceeded, 0},
        {"17976931348623157081E289", 0, Status::ok, DBL_MAX},  // 20th digit dropped
        {"4.940656458412465442E-324", 0, Status::ok, 4.9406564584124654e-324},
        {"4.940656458412465441E-324", 0, Status::range_exceeded, 0},
        {"2.5E-324", 0, Status::range_exceeded, 0},
        {"2.2250738585072011E-308", 0, Status::ok, 2.2250738585072009e-308},
        // Truncation after 19 significant digits: 2^53 + 1 + 1e-4 would
        // round up, its first 19 digits are the exact midpoint and round
        // to even.
        {"9007199254740993.0001", 0, Status::ok, 9007199254740992.0},
        {"9007199254740993.001", 0, Status::ok, 9007199254740994.0},
        {"000000000000000000000000001234", 0, Status::ok, 1234.0},
        {"12345678901234567890123", 0, Status::ok, 1.234567890123456789e22},
        {"0.0000000000000000000001234567890123456789999", 0, Status::ok, 1.234567890123456789e-22},
    };
    for (const auto& c : cases) {
        double v = 777.0;
        int w = static_cast<int>(std::strlen(c.field));
        EXPECT_EQ(f::get_real(c.field, w, c.d, v), c.st) << '"' << c.field << "\" d=" << c.d;
        // A failed conversion must leave the preset 777 in place. The comparison is of bits, so a
        // zero with the wrong sign is caught, which == would let pass.
        double want = c.st == Status::ok ? c.v : 777.0;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(want))
            << '"' << c.field << "\" d=" << c.d << " gave " << v;
    }
}

TEST(FieldsRealInput, NegativeZeroKeepsItsSign) {
    double v = 1.0;
    ASSERT_EQ(f::get_real("  -0.000", 8, 3, v), Status::ok);
    EXPECT_TRUE(v == 0.0 && std::signbit(v));
    // A minus sign without any digit gives plus zero; the sign is kept only when there are digits,
    // as in the case above.
    ASSERT_EQ(f::get_real("   -    ", 8, 3, v), Status::ok);
    EXPECT_TRUE(v == 0.0 && !std::signbit(v));
}

// A field of one column with one implied decimal, so the digit 7 reads as 0.7. The only column is
// also the last one, which is why a lone sign, point or exponent letter is an error here.
TEST(FieldsRealInput, PauseField) {
    struct {
        const char* c;
        Status st;
        double v;
    } cases[] = {{" ", Status::ok, 0.0}, {"7", Status::ok, 0.7}, {"0", Status::ok, 0.0},
                 {".", Status::bad_character, 0}, {"-", Status::bad_character, 0}, {"+", Status::bad_character, 0},
                 {"E", Status::bad_character, 0}, {"D", Status::bad_character, 0}, {"Q", Status::bad_character, 0},
                 {"x", Status::bad_character, 0}, {"\t", Status::bad_character, 0}};
    for (const auto& c : cases) {
        double v = 5.0;
        EXPECT_EQ(f::get_real(c.c, 1, 1, v), c.st) << c.c;
        if (c.st == Status::ok) {
            EXPECT_EQ(v, c.v) << c.c;
        }
    }
}

// Random well-formed fields: sign, digits, point, exponent and stray
// blanks, each assembled from known parts so that the reference value
// follows from the parts directly.
struct Generated {
    std::string field;
    int d;
    std::string ref_text;  // for strtod
};

std::string random_digits(std::mt19937_64& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
}

// The decimal the field denotes, cut after 19 significant digits.
std::string reference_text(bool neg, const std::string& digits, long long exp10) {
    std::size_t first = digits.find_first_not_of('0');
    // With no nonzero digit the exponent has no effect, and the sign is kept so that the bit
    // comparison also covers minus zero.
    if (first == std::string::npos) return neg ? "-0" : "0";
    std::string sig = digits.substr(first);
    if (sig.size() > 19) {
        // Each digit cut from the end raises the exponent by one, so the value is truncated and
        // not rounded. 9007199254740993.0001 has 20 digits at 10^-4; the first 19 at 10^-3 are an
        // exact midpoint, which strtod then rounds to the even neighbour.
        exp10 += static_cast<long long>(sig.size() - 19);
        sig.resize(19);
    }
    return std::string(neg ? "-" : "") + sig + "e" + std::to_string(exp10);
}

Generated generate_field(std::mt19937_64& rng) {
    Generated g;
    g.d = static_cast<int>(rng() % 7);
    int sign = static_cast<int>(rng() % 3);
    std::string ip = random_digits(rng, static_cast<int>(rng() % 13));
    bool point = rng() % 3 != 0;
    std::string fp = point ? random_digits(rng, static_cast<int>(rng() % 13)) : "";
    // Makes sure of at least one digit, because a field without any can be an error. Up to 25
    // digits are drawn here, so some fields go beyond the 19 that are kept.
    if (ip.empty() && fp.empty()) ip = random_digits(rng, 1 + static_cast<int>(rng() % 25));
    long long exp = 0;
    std::string et;
    if (rng() % 2 == 0) {
        exp = static_cast<long long>(rng() % 60) - 30;
        // The wider exponents still stay inside the range of a double: 25 digits with 10^279
        // remain below 10^304, and the smallest nonzero value is 10^-280 with 12 decimals,
        // 10^-292. The caller can therefore expect Status::ok for every field.
        if (rng() % 8 == 0) exp = static_cast<long long>(rng() % 560) - 280;
        const char* letters[] = {"E", "e", "D", "d", "Q", "q", ""};
        std::string letter = letters[rng() % 7];
        // Without a letter the sign alone marks the start of the exponent, so a plus must then be
        // written; otherwise its digits would run on from the mantissa.
        std::string es = exp < 0 ? "-" : (letter.empty() || rng() % 2 ? "+" : "");
        et = letter + es + std::to_string(exp < 0 ? -exp : exp);
    }
    std::string body = std::string(sign == 1 ? "+" : sign == 2 ? "-" : "") + ip + (point ? "." : "") + fp + et;
    // Stray blanks after the first character.
    int blanks = static_cast<int>(rng() % 3);
    // Positions run from 1 to the end of the body, so a blank can fall inside the digits, after
    // the sign, within the exponent or at the very end, none of which may change the value.
    for (int i = 0; i < blanks; ++i) body.insert(1 + rng() % body.size(), " ");
    g.field = std::string(rng() % 4, ' ') + body;
    long long frac = point ? static_cast<long long>(fp.size()) : g.d;
    // The digits are taken as one integer and the point is moved into the exponent. For "12E1"
    // with d = 3 that is 12 times 10^(1 - 3), or 0.12.
    g.ref_text = reference_text(sign == 2, ip + fp, exp - frac);
    return g;
}

TEST(FieldsRealInput, MatchesCorrectlyRoundedReference) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 100000; ++i) {
        Generated g = generate_field(rng);
        double want = std::strtod(g.ref_text.c_str(), nullptr);
        double v = 0;
        int w = static_cast<int>(g.field.size());
        ASSERT_EQ(f::get_real(g.field.c_str(), w, g.d, v), Status::ok) << '"' << g.field << '"';
        ASSERT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(want))
            << '"' << g.field << "\" d=" << g.d << " ref " << g.ref_text;
    }
}

TEST(FieldsRealInput, PlainFieldsMatchCorrectlyRoundedReference) {
    // The form of the tables: blanks, a sign, digits around a point (or
    // none, the layout's decimals implied), blanks to the end; leading
    // zeros, and 18 to 21 significant digits around the 19 that are kept.
    std::mt19937_64 rng(2026);
    for (int i = 0; i < 60000; ++i) {
        const int d = static_cast<int>(rng() % 6);
        const int sign = static_cast<int>(rng() % 3);
        const bool point = rng() % 4 != 0;
        const bool long_digits = rng() % 4 == 0;
        // One field in four draws up to 21 random digits on each side of the point, with up to two
        // zeros in front. Zeros before the first nonzero digit do not use up any of the 19 kept
        // digits.
        std::string ip = std::string(rng() % 3, '0') + random_digits(rng, static_cast<int>(rng() % (long_digits ? 22 : 8)));
        std::string fp = point ? std::string(rng() % 3, '0') + random_digits(rng, static_cast<int>(rng() % (long_digits ? 22 : 8))) : "";
        if (ip.empty() && fp.empty()) ip = random_digits(rng, 1 + static_cast<int>(rng() % 21));
        const std::string field = std::string(rng() % 4, ' ') + (sign == 1 ? "+" : sign == 2 ? "-" : "") + ip +
                                  (point ? "." : "") + fp + std::string(rng() % 4, ' ');
        // There is no exponent in these fields, so the scale comes from the point or, without one,
        // from the layout: "1234" with d = 3 is 1234 times 10^-3.
        const long long frac = point ? static_cast<long long>(fp.size()) : d;
        const double want = std::strtod(reference_text(sign == 2, ip + fp, -frac).c_str(), nullptr);
        double v = 1.0;
        ASSERT_EQ(f::get_real(field.c_str(), static_cast<int>(field.size()), d, v), Status::ok) << '"' << field << '"';
        ASSERT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(want)) << '"' << field << "\" d=" << d;
    }
}

TEST(FieldsRealInput, ReadsBackWhatOutputWrote) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; ++i) {
        double v = realistic(rng);
        std::string text = put_real_s(20, 14, v);
        double back = 0;
        ASSERT_EQ(f::get_real(text.c_str(), 20, 14, back), Status::ok) << text;
        // Compared with strtod of the text and not with v, because the 16 digits written need not
        // identify v exactly. The text carries its own point, so the 14 given to get_real as
        // implied decimals has no effect.
        EXPECT_EQ(back, std::strtod(text.c_str(), nullptr)) << text;
    }
}

// ---------------------------------------------------------------------------
// Floating-point traps.

// Conversions at the edges of the double range, run with no library call
// in between; the outputs are checked afterwards.
struct ExtremeResults {
    // run_extremes fills 75 rows, 15 values in five forms each, and 17 statuses, the widest row
    // being 380 columns. It checks no bounds, so adding values, layouts or fields there may call
    // for larger arrays here.
    char out[96][400];
    Status st[32];
    // An entry is meaningful only where the status of the same index is ok, since get_real does
    // not store a value on failure. The last status belongs to get_int and has no entry here.
    double v[32];
    int nout = 0, nin = 0;
};

// Appends from the counters on, so each ExtremeResults can be passed only once: a second call
// would need 150 rows where there are 96.
void run_extremes(ExtremeResults& r) {
    const double values[] = {DBL_MAX,
                             -DBL_MAX,
                             DBL_MIN,
                             4.9406564584124654e-324,
                             -4.9406564584124654e-324,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::signaling_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             0.0,
                             -0.0,
                             1e24,
                             1e-305,
                             999999.99999999988,
                             0.00048828125};
    const Layout layouts[] = {{1, 1}, {10, 3}, {20, 14}, {380, 340}};
    // The signaling NaN is the strict case: arithmetic on it raises the invalid flag, so the
    // conversions have to recognise it without any.
    for (double x : values) {
        for (const Layout& l : layouts) f::put_real(r.out[r.nout++], l.w, l.d, x);
        f::put_free_real(r.out[r.nout++], x);
    }
    // The order matters: a test below looks up the entries 0, 5 and 11 by index, which are
    // "1E400", the longest decimal that still rounds to DBL_MAX, and "1E99999999999".
    const char* fields[] = {"1E400",
                            "-1E400",
                            "1E-400",
                            "9.99E308",
                            "1.797693134862315709E308",
                            "1.797693134862315708E308",
                            "4.9E-324",
                            "2.5E-324",
                            "1E2147483647",
                            "1E-2147483648",
                            "0E2147483647",
                            "1E99999999999",
                            "2.2250738585072011E-308",
                            "123456789012345678901234567890E-340",
                            "99999999999999999999999999E282",
                            "  -123.456"};
    for (const char* s : fields) {
        r.st[r.nin] = f::get_real(s, static_cast<int>(std::strlen(s)), 3, r.v[r.nin]);
        ++r.nin;
    }
    std::int32_t iv = 0;
    r.st[r.nin++] = f::get_int("-2147483649", 11, iv);
}

TEST(FieldsTraps, ExtremeConversionsRaiseNoFaultFlags) {
    ExtremeResults r;
    std::feclearexcept(FE_ALL_EXCEPT);
    run_extremes(r);
    // The flags are sticky, so one reading after the run tells of a fault in any of the
    // conversions. It is taken before the assertions, whose own code could touch the flags.
    // Underflow and inexact are left out, as rounding raises them in normal work.
    int raised = std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(std::string(r.out[0], 1), "*");
    EXPECT_EQ(r.st[0], Status::range_exceeded);
    EXPECT_EQ(r.st[5], Status::ok);
    EXPECT_EQ(r.v[5], DBL_MAX);
    EXPECT_EQ(r.st[11], Status::integer_overflow);
}

// The statement runs in a child process, where a trapped fault would end it by a signal and not
// with exit status 0. The earlier trap mask is put back before the exit, so only the conversions
// run with these traps armed.
TEST(FieldsTrapsDeathTest, ExtremeConversionsRunWithTrapsEnabled) {
    EXPECT_EXIT(
        {
            int old = fegetexcept();
            feenableexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
            static ExtremeResults r;
            run_extremes(r);
            fedisableexcept(FE_ALL_EXCEPT);
            feenableexcept(old);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FieldsTraps, ExtremeOutputsMatchReference) {
    static ExtremeResults r;
    run_extremes(r);
    const double probes[] = {DBL_MAX, DBL_MIN, -4.9406564584124654e-324, 1e-305, 999999.99999999988};
    for (double x : probes) {
        // With 340 decimals DBL_MAX cannot fit 380 columns and must give stars, while the other
        // probes fit and reach down to the digits of the smallest subnormal.
        EXPECT_EQ(put_real_s(380, 340, x), ref_fixed(380, 340, x));
        EXPECT_EQ(put_free_s(x), ref_free(x));
    }
}

}  // namespace
