// Field conversions. Real output works on the binary form of the double
// (m * 2^q) with integer arithmetic only: a 128-bit product for the usual
// magnitudes and a small fixed-size big integer for the rest, so the digits
// are always those of the exact stored value and no floating-point operation
// can trap. Real input takes the Clinger fast path (one correctly rounded
// multiplication or division of exact operands) when it applies and
// std::from_chars otherwise, after deciding the range itself.
#include "recio/fields.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace recio::fields {
namespace {

using u128 = unsigned __int128;

constexpr std::array<std::uint64_t, 20> make_pow10_64() {
    std::array<std::uint64_t, 20> t{};
    std::uint64_t p = 1;
    for (auto& x : t) {
        x = p;
        p *= 10;
    }
    return t;
}
constexpr auto pow10_64 = make_pow10_64();

constexpr std::array<u128, 39> make_pow10_128() {
    std::array<u128, 39> t{};
    u128 p = 1;
    for (auto& x : t) {
        x = p;
        p *= 10;
    }
    return t;
}
constexpr auto pow10_128 = make_pow10_128();

// Powers of ten that doubles hold exactly.
constexpr double pow10_exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t ten17 = 100000000000000000ULL;

// ---------------------------------------------------------------------------
// Exact scaling of m * 2^q by a power of ten.

// Unsigned big integer, little-endian 32-bit limbs. The largest value ever
// held is m * 10^340 < 2^1183 (a subnormal scaled to 17 significant
// digits); 40 limbs cover it.
struct Big {
    static constexpr int cap = 40;
    std::uint32_t limb[cap];
    int n;
};

void big_set(Big& b, std::uint64_t v) {
    b.limb[0] = static_cast<std::uint32_t>(v);
    b.limb[1] = static_cast<std::uint32_t>(v >> 32);
    b.n = b.limb[1] != 0 ? 2 : 1;
}

void big_mul(Big& b, std::uint32_t f) {
    std::uint64_t carry = 0;
    for (int i = 0; i < b.n; ++i) {
        std::uint64_t t = std::uint64_t{b.limb[i]} * f + carry;
        b.limb[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    if (carry != 0) b.limb[b.n++] = static_cast<std::uint32_t>(carry);
}

// Floor division; drops leading zero limbs.
void big_div(Big& b, std::uint32_t dv) {
    std::uint64_t rem = 0;
    for (int i = b.n - 1; i >= 0; --i) {
        std::uint64_t t = (rem << 32) | b.limb[i];
        b.limb[i] = static_cast<std::uint32_t>(t / dv);
        rem = t % dv;
    }
    while (b.n > 1 && b.limb[b.n - 1] == 0) --b.n;
}

void big_shl(Big& b, int bits) {
    int words = bits / 32, r = bits % 32;
    b.limb[b.n] = 0;
    for (int i = b.n; i >= 0; --i) {
        std::uint32_t hi = b.limb[i] << r;
        std::uint32_t lo = (r != 0 && i > 0) ? b.limb[i - 1] >> (32 - r) : 0;
        b.limb[i + words] = hi | lo;
    }
    for (int i = 0; i < words; ++i) b.limb[i] = 0;
    b.n += words + 1;
    while (b.n > 1 && b.limb[b.n - 1] == 0) --b.n;
}

void big_shr(Big& b, int bits) {
    int words = bits / 32, r = bits % 32;
    if (words >= b.n) {
        big_set(b, 0);
        return;
    }
    int n = b.n - words;
    for (int i = 0; i < n; ++i) {
        std::uint32_t lo = b.limb[i + words] >> r;
        std::uint32_t hi = (r != 0 && i + words + 1 < b.n) ? b.limb[i + words + 1] << (32 - r) : 0;
        b.limb[i] = lo | hi;
    }
    b.n = n;
    while (b.n > 1 && b.limb[b.n - 1] == 0) --b.n;
}

std::uint64_t big_low64(const Big& b) {
    std::uint64_t v = b.limb[0];
    if (b.n > 1) v |= std::uint64_t{b.limb[1]} << 32;
    return v;
}

std::uint64_t scaled_floor_big(std::uint64_t m, int q, int p) {
    Big b;
    big_set(b, m);
    for (int k = p; k > 0; k -= 9) big_mul(b, static_cast<std::uint32_t>(pow10_64[k < 9 ? k : 9]));
    if (q > 0) big_shl(b, q);
    if (q < 0) big_shr(b, -q);
    for (int k = -p; k > 0; k -= 9) big_div(b, static_cast<std::uint32_t>(pow10_64[k < 9 ? k : 9]));
    return big_low64(b);
}

// scaled_floor beyond a 128-bit product shifted right.
std::uint64_t scaled_floor_rest(std::uint64_t m, int q, int p);

// floor(m * 2^q * 10^p), exactly. The caller guarantees a result below
// 10^18. Floors compose (floor(floor(x) / n) = floor(x / n)), so the order
// of the steps does not matter for the result. The usual case (the
// magnitudes of the program's fields) is inline in every rounding.
[[gnu::always_inline]] inline std::uint64_t scaled_floor(std::uint64_t m, int q, int p) {
    if (p >= 0 && p <= 22 && q <= 0) {
        u128 prod = u128{m} * pow10_128[p];  // < 2^53 * 2^74
        return q <= -128 ? 0 : static_cast<std::uint64_t>(prod >> -q);
    }
    return scaled_floor_rest(m, q, p);
}

std::uint64_t scaled_floor_rest(std::uint64_t m, int q, int p) {
    if (p >= 0 && p <= 22) return static_cast<std::uint64_t>((u128{m} * pow10_128[p]) << q);
    if (p < 0 && p >= -38 && q >= 0 && q <= 74) {
        return static_cast<std::uint64_t>((u128{m} << q) / pow10_128[-p]);
    }
    return scaled_floor_big(m, q, p);
}

// ---------------------------------------------------------------------------
// Decimal rounding of a finite non-zero magnitude m * 2^q.

struct Binary {
    std::uint64_t m;  // 0 only for a zero
    int q;
    bool neg;
};

// Returns false for NaN and infinities; zero gives m == 0.
bool decompose(double v, Binary& b) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    int be = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
    b.neg = (bits >> 63) != 0;
    if (be == 0x7ff) {
        b.m = frac;  // non-zero for NaN
        b.q = 0;
        return false;
    }
    b.m = be == 0 ? frac : frac | (std::uint64_t{1} << 52);
    b.q = be == 0 ? -1074 : be - 1075;
    return true;
}

// floor(log10(2^e)) for |e| < 2600.
constexpr int floor_log10_pow2(int e) { return (e * 315653) >> 20; }

// A lower bound e0 of the decimal exponent e of m * 2^q: e0 <= e <= e0 + 1.
int decimal_exponent_bound(const Binary& b) {
    int bexp = b.q + 63 - std::countl_zero(b.m);
    return floor_log10_pow2(bexp);
}

// The rounded value n * 10^-s.
struct Scaled {
    std::uint64_t n;
    int s;
};

// t holds the digits of the magnitude down to the 10^-(s+1) place, at most
// 17 significant ones; its last digit alone decides the rounding.
Scaled round_last(std::uint64_t t, int s) {
    return {t / 10 + (t % 10 >= 5 ? 1 : 0), s};
}

// Rounding at the d-th decimal place, keeping at most 16 significant
// digits. With fewer than one retained digit the same rule gives one unit
// in the d-th place or zero, because t then is 0 or the first digit.
Scaled round_fixed(const Binary& b, int d) {
    int e0 = decimal_exponent_bound(b);
    int s = d < 15 - e0 ? d : 15 - e0;
    std::uint64_t t = scaled_floor(b.m, b.q, s + 1);
    if (t >= ten17) {  // e was e0 + 1: one significant digit too many
        t /= 10;
        --s;
    }
    return round_last(t, s);
}

// ---------------------------------------------------------------------------
// Text.

void fill(char* out, int w, char c) { std::memset(out, c, static_cast<std::size_t>(w)); }

// "00" "01" ... "99": two digits for each division.
constexpr auto digit_pairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// Digits of n > 0 at the end of buf[20]; returns the count.
inline int digits_of(std::uint64_t n, char* buf) {
    int i = 20;
    while (n >= 100) {
        const std::size_t pair = 2 * static_cast<std::size_t>(n % 100);
        n /= 100;
        i -= 2;
        buf[i] = digit_pairs[pair];
        buf[i + 1] = digit_pairs[pair + 1];
    }
    if (n >= 10) {
        i -= 2;
        buf[i] = digit_pairs[2 * n];
        buf[i + 1] = digit_pairs[2 * n + 1];
    } else {
        buf[--i] = static_cast<char>('0' + n);
    }
    return 20 - i;
}

void put_special(char* out, int w, const char* name, bool neg) {
    int len = 3 + (neg ? 1 : 0);
    if (len > w) {
        fill(out, w, '*');
        return;
    }
    fill(out, w - len, ' ');
    char* p = out + (w - len);
    if (neg) *p++ = '-';
    std::memcpy(p, name, 3);
}

// The text of n * 10^-s with d decimals (d >= s): its digits and how its
// integer part is made.
struct FixedText {
    char buf[20];
    const char* dig;  // the digits of n
    int int_digits;   // how many of them form the integer part, <= 0 for none
    int int_zeros;    // zeros after them when s < 0
    bool lone_zero;   // the integer part is the single 0
    int total;        // length with the sign and the 0, if written
};

FixedText layout_fixed(bool neg, Scaled r, int d) {
    FixedText t;
    int len = r.n == 0 ? 0 : digits_of(r.n, t.buf);
    t.dig = t.buf + 20 - len;
    t.int_digits = r.s >= 0 ? len - r.s : len;
    t.int_zeros = r.s < 0 ? -r.s : 0;
    t.lone_zero = t.int_digits <= 0;
    int int_len = t.lone_zero ? 1 : t.int_digits + t.int_zeros;
    t.total = (neg ? 1 : 0) + int_len + 1 + d;
    return t;
}

void put_scaled(char* out, int w, int d, bool neg, Scaled r) {
    FixedText t = layout_fixed(neg, r, d);
    bool write_zero = t.lone_zero;
    if (t.total > w && t.lone_zero) {
        --t.total;
        write_zero = false;
    }
    if (t.total > w) {
        fill(out, w, '*');
        return;
    }
    fill(out, w - t.total, ' ');
    char* p = out + (w - t.total);
    if (neg) *p++ = '-';
    if (write_zero) *p++ = '0';
    if (!t.lone_zero) {
        std::memcpy(p, t.dig, static_cast<std::size_t>(t.int_digits));
        p += t.int_digits;
        fill(p, t.int_zeros, '0');
        p += t.int_zeros;
    }
    *p++ = '.';
    for (int j = 1; j <= d; ++j) {
        int idx = t.int_digits + j - 1;  // index into dig of the j-th decimal
        *p++ = (j <= r.s && idx >= 0) ? t.dig[idx] : '0';
    }
}

int digit_count(std::uint64_t m);

// Blanks over the whole field of w <= 40 columns, eight at a time.
void blank_short_field(char* out, int w) {
    static constexpr char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (w < 8) {
        for (int i = 0; i < w; ++i) out[i] = ' ';
        return;
    }
    for (int i = 0; i + 8 <= w; i += 8) std::memcpy(out + i, blanks, 8);
    std::memcpy(out + w - 8, blanks, 8);
}

// The k lowest digits of v, zeros in front, ending at p; returns their start.
char* put_digits_before(char* p, std::uint64_t v, int k) {
    for (; k >= 2; k -= 2) {
        const std::size_t pair = 2 * static_cast<std::size_t>(v % 100);
        v /= 100;
        p -= 2;
        std::memcpy(p, &digit_pairs[pair], 2);
    }
    if (k == 1)
        *--p = static_cast<char>('0' + v % 10);
    return p;
}

// put_scaled for the usual case, a rounded value n > 0 with exactly d
// decimals in a field of at most 40 columns: the same bytes, written from
// the right, the integer part and the decimals of n taken apart by one
// division instead of the general layout's digit by digit copy.
bool put_scaled_short(char* out, int w, int d, bool neg, Scaled r) {
    if (r.s != d || r.n == 0 || w > 40 || d > 19)
        return false;
    const int int_digits = digit_count(r.n) - d;
    const bool lone_zero = int_digits <= 0;
    int total = (neg ? 1 : 0) + (lone_zero ? 1 : int_digits) + 1 + d;
    const bool write_zero = lone_zero && total <= w;
    if (lone_zero && !write_zero)
        --total;
    if (total > w) {
        for (int i = 0; i < w; ++i) out[i] = '*';
        return true;
    }
    blank_short_field(out, w);
    const std::uint64_t unit = pow10_64[d];
    char* p = put_digits_before(out + w, r.n % unit, d);
    *--p = '.';
    if (!lone_zero)
        p = put_digits_before(p, r.n / unit, int_digits);
    else if (write_zero)
        *--p = '0';
    if (neg)
        *--p = '-';
    return true;
}

// Exponent form: n holds 16 significant digits, the value is
// n * 10^(e - 15).
void put_exponent_form(char* out, bool neg, std::uint64_t n, int e) {
    char text[24];
    char* p = text;
    if (neg) *p++ = '-';
    char buf[20];
    digits_of(n, buf);  // exactly 16 digits at buf + 4
    *p++ = buf[4];
    *p++ = '.';
    std::memcpy(p, buf + 5, 15);
    p += 15;
    *p++ = '0';
    *p++ = 'D';
    *p++ = e < 0 ? '-' : '+';
    int a = e < 0 ? -e : e;
    *p++ = static_cast<char>('0' + a / 100);
    *p++ = static_cast<char>('0' + a / 10 % 10);
    *p++ = static_cast<char>('0' + a % 10);
    int len = static_cast<int>(p - text);
    fill(out, free_real_width - len, ' ');
    std::memcpy(out + (free_real_width - len), text, static_cast<std::size_t>(len));
}

bool in_fixed_range(const Binary& b) {
    // Subnormals, 2^-11 <= |v| < 1e6. 1e6 lies between 2^19 and 2^20, so
    // the comparison is exact on the integer m * 2^q.
    if (b.m < (std::uint64_t{1} << 52)) return true;
    int bexp = b.q + 63 - std::countl_zero(b.m);
    if (bexp < -11) return false;
    if (bexp < 19) return true;
    if (bexp > 19) return false;
    return (b.m >> -b.q) < 1000000;  // 2^19 <= v < 2^20: q = -33, v integral part
}

// ---------------------------------------------------------------------------
// Input.

bool is_blank(char c) { return c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

Status parse_int(const char* f, int w, std::int32_t& v) {
    int i = 0;
    while (i < w && is_blank(f[i])) ++i;
    if (i == w) {
        v = 0;
        return Status::ok;
    }
    bool neg = f[i] == '-';
    if (f[i] == '+' || f[i] == '-') ++i;
    const std::int64_t limit = neg ? 2147483648LL : 2147483647LL;
    std::int64_t mag = 0;
    bool any = false;
    for (; i < w; ++i) {
        char c = f[i];
        if (is_blank(c)) continue;
        if (!is_digit(c)) return Status::bad_character;
        mag = mag * 10 + (c - '0');
        if (mag > limit) return Status::integer_overflow;
        any = true;
    }
    if (!any) return Status::bad_character;
    v = static_cast<std::int32_t>(neg ? -mag : mag);
    return Status::ok;
}

struct Decimal {
    std::uint64_t m = 0;  // first 19 significant digits
    int nsig = 0;
    std::int64_t scale = 0;  // value = m * 10^scale once complete
    bool neg = false;
    bool any_digit = false;
    bool point = false;
    bool mark = false;           // a sign, point or exponent was seen
    bool blank_after_mark = false;  // a blank right after the sign or the point
    std::int32_t exponent = 0;
};

void add_digit(Decimal& x, int dig) {
    x.any_digit = true;
    if (x.nsig == 0 && dig == 0) {
        if (x.point) --x.scale;
        return;
    }
    if (x.nsig < 19) {
        x.m = x.m * 10 + static_cast<std::uint64_t>(dig);
        ++x.nsig;
        if (x.point) --x.scale;
    } else if (!x.point) {
        ++x.scale;
    }
}

bool is_exponent_letter(char c) {
    return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}

void note_mark(Decimal& x, const char* f, int w, int i) {
    x.mark = true;
    if (i + 1 < w && is_blank(f[i + 1])) x.blank_after_mark = true;
}

// The exponent: after a letter the rest of the field is an integer field;
// a sign alone starts that integer field itself.
Status parse_exponent(Decimal& x, const char* f, int w, int i) {
    x.mark = true;
    if (is_exponent_letter(f[i])) {
        if (i == w - 1) return Status::bad_character;
        return parse_int(f + i + 1, w - i - 1, x.exponent);
    }
    return parse_int(f + i, w - i, x.exponent);
}

Status parse_real(const char* f, int w, Decimal& x) {
    int i = 0;
    while (i < w && is_blank(f[i])) ++i;
    if (i < w && (f[i] == '+' || f[i] == '-')) {
        x.neg = f[i] == '-';
        note_mark(x, f, w, i);
        ++i;
    }
    for (; i < w; ++i) {
        char c = f[i];
        if (is_blank(c)) continue;
        if (is_digit(c)) {
            add_digit(x, c - '0');
        } else if (c == '.') {
            if (x.point) return Status::bad_character;
            x.point = true;
            note_mark(x, f, w, i);
        } else if (c == '+' || c == '-' || is_exponent_letter(c)) {
            return parse_exponent(x, f, w, i);
        } else {
            return Status::bad_character;
        }
    }
    return Status::ok;
}

// The usual field, read as parse_real reads it: blanks, an optional sign,
// digits with at most one point and at least one digit, then blanks to the
// end, with at most 19 significant digits. Anything else (an exponent, a
// blank inside the number, a second point, no digit) is left to
// parse_real: false, and x untouched.
bool scan_plain_real(const char* f, int w, Decimal& x) {
    int i = 0;
    while (i < w && f[i] == ' ') ++i;
    if (i == w)
        return false;
    const bool neg = f[i] == '-';
    const bool sign = neg || f[i] == '+';
    if (sign)
        ++i;
    std::uint64_t m = 0;
    int nsig = 0;
    std::int64_t scale = 0;
    bool point = false, any = false;
    for (; i < w; ++i) {
        const char c = f[i];
        const unsigned dig = static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'};
        if (dig <= 9) {
            any = true;
            if (nsig == 0 && dig == 0) {
                scale -= point ? 1 : 0;
                continue;
            }
            if (nsig == 19)
                return false;
            m = m * 10 + dig;
            ++nsig;
            scale -= point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    for (; i < w; ++i)
        if (f[i] != ' ')
            return false;
    if (!any)
        return false;
    x.m = m;
    x.nsig = nsig;
    x.scale = scale;
    x.neg = neg;
    x.any_digit = true;
    x.point = point;
    x.mark = sign || point;
    return true;
}

// The number of decimal digits of m > 0: from its bit length, the count of
// either m's smallest or largest possible digit count, told apart by one
// comparison (2^(b-1) <= m < 2^b holds about log10(2) * b digits).
int digit_count(std::uint64_t m) {
    const int bits = 64 - std::countl_zero(m);
    const int n = (bits * 1233) >> 12;  // floor(bits * log10(2)), from 1233 / 4096
    return n < 20 && m >= pow10_64[n] ? n + 1 : n;
}

// The first 19 digits of the largest double and of 2^-1074; both go on
// with further non-zero digits.
constexpr std::uint64_t max_double_19 = 1797693134862315708ULL;
constexpr std::uint64_t min_double_19 = 4940656458412465441ULL;

// m * 10^scale (m > 0, at most 19 digits) outside [2^-1074, max double]?
bool out_of_range(std::uint64_t m, std::int64_t scale) {
    int n = digit_count(m);
    std::int64_t e = scale + n - 1;
    std::uint64_t m19 = m * pow10_64[19 - n];
    if (e > 308 || (e == 308 && m19 > max_double_19)) return true;
    return e < -324 || (e == -324 && m19 <= min_double_19);
}

double to_double(std::uint64_t m, int scale) {
    if (m < (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        double x = static_cast<double>(m);
        return scale >= 0 ? x * pow10_exact[scale] : x / pow10_exact[-scale];
    }
    char buf[40];
    char* p = std::to_chars(buf, buf + 20, m).ptr;
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof buf, scale).ptr;
    double x = 0;
    std::from_chars(buf, p, x);  // in range by the caller's check
    return x;
}

}  // namespace

void put_int(char* out, int w, std::int32_t v) {
    bool neg = v < 0;
    std::int64_t wide = v;
    std::uint64_t mag = static_cast<std::uint64_t>(neg ? -wide : wide);
    char buf[20];
    int len = digits_of(mag, buf);
    int total = len + (neg ? 1 : 0);
    if (total > w) {
        fill(out, w, '*');
        return;
    }
    if (w <= 40) {
        // A field of the usual width: blanks eight at a time, then the
        // digits and the sign from the right.
        blank_short_field(out, w);
        char* p = put_digits_before(out + w, mag, len);
        if (neg) *--p = '-';
        return;
    }
    fill(out, w - total, ' ');
    if (neg) out[w - total] = '-';
    std::memcpy(out + (w - len), buf + 20 - len, static_cast<std::size_t>(len));
}

void put_real(char* out, int w, int d, double v) {
    Binary b;
    if (!decompose(v, b)) {
        put_special(out, w, b.m != 0 ? "nan" : "inf", b.neg);
        return;
    }
    if (b.m == 0) {
        put_scaled(out, w, d, false, Scaled{0, d});
        return;
    }
    Scaled r = round_fixed(b, d);
    if (!put_scaled_short(out, w, d, b.neg && r.n != 0, r))
        put_scaled(out, w, d, b.neg && r.n != 0, r);
}

void put_free_real(char* out, double v) {
    Binary b;
    if (!decompose(v, b) || b.m == 0 || in_fixed_range(b)) {
        put_real(out, free_real_width, 16, v);
        return;
    }
    int e = decimal_exponent_bound(b);
    std::uint64_t t = scaled_floor(b.m, b.q, 16 - e);
    if (t >= ten17) {
        t /= 10;
        ++e;
    }
    std::uint64_t n = round_last(t, 0).n;
    if (n == ten17 / 10) {  // 9.99...9|5 carried into a new leading digit
        n /= 10;
        ++e;
    }
    put_exponent_form(out, b.neg, n, e);
}

Status get_int(const char* field, int w, std::int32_t& v) { return parse_int(field, w, v); }

Status get_real(const char* field, int w, int d, double& v) {
    Decimal x;
    if (!scan_plain_real(field, w, x)) {
        Status st = parse_real(field, w, x);
        if (st != Status::ok) return st;
    }
    if (!x.any_digit) {
        if (x.mark && !x.blank_after_mark) return Status::bad_character;
        v = 0.0;
        return Status::ok;
    }
    if (x.m == 0) {
        v = x.neg ? -0.0 : 0.0;
        return Status::ok;
    }
    std::int64_t scale = x.scale + x.exponent - (x.point ? 0 : d);
    // At most 19 digits times 10^-22 ... 10^22 lies far inside the range of
    // a double: only other scales need the test.
    const bool plainly_in_range = scale >= -22 && scale <= 22;
    if (!plainly_in_range && out_of_range(x.m, scale)) return Status::range_exceeded;
    double r = to_double(x.m, static_cast<int>(scale));
    v = x.neg ? -r : r;
    return Status::ok;
}

}  // namespace recio::fields
