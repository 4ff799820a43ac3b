#include "realpow/realpow.h"

#include "platform/cpu.h"
#include "realpow/realpow_variants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// How it works. log2 b = k + log2 m with m in [0.709, 1.418); log2 m comes
// from three table reductions, m r1 r2 r3 = 1 + z with |z| < 2^-26, each
// table giving -log2 r in double-double, and a short series for log2(1 + z).
// Every reduction step is exact or carries its rounding error along, so
// log2 b is known to about 2^-104 of its size. y = e log2 b is formed in
// double-double with e k exact, and 2^y as 2^E 2^(i/256) 2^(j/65536)
// exp(r), |r| < 2^-17.5, again in double-double, before the one rounding to
// a double (or to the subnormal grid). The whole error stays below 2^-92 of
// the result (measured: 2^-95); a result that comes within 2^-89 of a
// rounding boundary goes to an exact computation,
// which settles every case where b^e is a dyadic rational that can lie on
// a boundary, b^-1 and b^0.5 by a single IEEE operation, every short
// dyadic exponent q/2^s by comparing integer powers with the midpoint, and
// every result next to 1 by comparing y with the midpoint's logarithm.
//
// That accurate evaluation runs only when a cheaper first attempt, with an
// error bound of about 2^-64, cannot tell the rounding for sure; both give
// the correctly rounded result, so which one answers never shows. There
// are two first attempts: the generic one from plain IEEE operations, and
// one with fused multiply-adds where the processor has them (chosen once,
// at start-up); each hands the cases it cannot settle to the same accurate
// evaluation.
//
// The tables (realpow/realpow_tables.inc, written by
// realpow/gen_realpow_tables.py) hold, as exact hex literals, the values of
// the expressions in their comments correctly rounded to double and the
// remainder rounded again; the reciprocals r of the first two levels are
// rounded to 26 significant bits so that products with them split exactly,
// those of the fused attempt's table to 9 bits so that m r - 1 is exact.

namespace realpow {

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

// The first attempt is one straight run of code: its helpers are inlined.
#define REALPOW_INLINE [[gnu::always_inline]] inline

REALPOW_INLINE u64 bits_of(double x) { return std::bit_cast<u64>(x); }
REALPOW_INLINE double from_bits(u64 u) { return std::bit_cast<double>(u); }

constexpr u64 sign_bit = 0x8000000000000000u;
constexpr u64 exponent_bits = 0x7ff0000000000000u;
constexpr u64 mantissa_bits = 0x000fffffffffffffu;

// Adding this to a double of magnitude below 2^51 rounds it to an integer,
// which the low bits then hold in two's complement.
constexpr double round_shift = 0x1.8p52;

// hi + lo, |lo| at most about an ulp of hi.
struct DD {
    double hi, lo;
};

// a + b exactly, when a == 0 or |a| >= |b|.
REALPOW_INLINE DD fast_two_sum(double a, double b) {
    double s = a + b;
    return {s, b - (s - a)};
}

// a + b exactly, for any a and b.
REALPOW_INLINE DD two_sum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Halves of 26 and 27 bits whose products with halves are exact. Only for
// |a| < 2^995, so that the scaling cannot overflow.
REALPOW_INLINE DD split(double a) {
    double c = 134217729.0 * a;
    double h = c - (c - a);
    return {h, a - h};
}

// Halves of 26 and 27 bits by cutting the bits, cheaper than split(): the
// products of the halves with a factor of at most 26 bits are exact.
REALPOW_INLINE DD split_cut(double a) {
    double h = from_bits(bits_of(a) & 0xfffffffff8000000u);
    return {h, a - h};
}

// The rounding error of p = a * b, from the halves of a and b.
REALPOW_INLINE double product_error(double p, DD a, DD b) {
    return ((a.hi * b.hi - p) + a.hi * b.lo + a.lo * b.hi) + a.lo * b.lo;
}

// The nearest integer (ties to even) of |x| < 2^31 and its double.
REALPOW_INLINE int nearest_int(double x, double& as_double) {
    double t = x + round_shift;
    as_double = t - round_shift;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits_of(t)));
}

struct Level1 {
    double r, hi, lo;
};
struct Level2 {
    double r, hi, lo;
};
struct Exp2Entry {
    double hi, lo, hi_high, hi_low;
};

constexpr int level2_first = -255;
constexpr int level3_first = -258;

#include "realpow/realpow_tables.inc"

// log2 b = k + m.hi + m.lo.
struct Log2 {
    i64 k;
    DD m;
};

// m = b 2^-k in [0.709, 1.418) and the index i of its interval, from the
// top Bits bits of m's mantissa.
template <int Bits = 7>
REALPOW_INLINE double locate(double b, i64& k, unsigned& i) {
    constexpr u64 off = 0x3fe6b00000000000u;  // m's interval starts here
    u64 ix = bits_of(b);
    k = 0;
    if (ix < 0x0010000000000000u) {  // subnormal: scale exactly
        ix = bits_of(b * 0x1p54);
        k = -54;
    }
    u64 tmp = ix - off;
    i = (tmp >> (52 - Bits)) & ((1u << Bits) - 1);
    k += static_cast<i64>(tmp) >> 52;
    return from_bits(ix - (tmp & 0xfff0000000000000u));
}

// First level: m = b 2^-k and m r1 - 1 exactly.
REALPOW_INLINE DD reduce_level1(double b, i64& k, unsigned& i) {
    double m = locate(b, k, i);
    const Level1* t = &level1[i];
    double p = m * t->r;
    DD ms = split_cut(m);
    double pe = (ms.hi * t->r - p) + ms.lo * t->r;  // r has 26 bits
    return fast_two_sum(p - 1.0, pe);                // p - 1 is exact
}

// Second level: (1 + z) r2 - 1, with r2 ~ 1/(1 + j 2^-16). The rounding
// errors left are those of the terms in z.lo, which is zero when b is near
// 1 and at most 2^-62 (against |log2 b| > 2^-9) otherwise.
DD reduce_level2(DD z, const Level2*& u) {
    double jd;
    u = &level2[nearest_int(z.hi * 0x1p16, jd) - level2_first];
    double p = z.hi * u->r;
    DD zs = split(z.hi);
    double pe = (zs.hi * u->r - p) + zs.lo * u->r;  // r has 26 bits
    DD s = two_sum(u->r - 1.0, p);
    DD t = two_sum(s.hi, pe);
    return two_sum(t.hi, t.lo + (s.lo + z.lo * u->r));
}

// Third level: (1 + z)(1 - x) - 1 with x = j 2^-25, |j| <= 258.
DD reduce_level3(DD z, const DD*& w) {
    double jd;
    w = &level3[nearest_int(z.hi * 0x1p25, jd) - level3_first];
    double x = jd * 0x1p-25;
    double d = z.hi - x;  // exact: z.hi is within half of x from x
    double p = z.hi * x;
    DD zs = split(z.hi);
    double pe = (zs.hi * x - p) + zs.lo * x;  // x has 9 bits
    DD s = two_sum(d, -p);
    return {s.hi, s.lo + ((z.lo - pe) - z.lo * x)};
}

// log2(1 + z) for |z| < 2^-25.9.
DD log2_1p(DD z) {
    double h = z.hi;
    DD hs = split(h);
    double sq = h * h;
    double sq_err = product_error(sq, hs, hs);
    DD n = fast_two_sum(h, -0.5 * sq);
    double tail = sq * h * (0x1.5555555555555p-2 - h * (0.25 - h * 0.2));
    double n_lo = n.lo + z.lo - (0.5 * sq_err + h * z.lo) + tail;
    double q = n.hi * inv_ln2.hi;
    double q_err = product_error(q, split(n.hi), inv_ln2_halves);
    return {q, q_err + (n.hi * inv_ln2.lo + n_lo * inv_ln2.hi)};
}

// Adds a table value to a smaller sum (or to any sum when it is zero).
REALPOW_INLINE DD add_table(DD table, DD sum) {
    DD s = fast_two_sum(table.hi, sum.hi);
    return {s.hi, s.lo + (sum.lo + table.lo)};
}

Log2 log2_dd(double b) {
    Log2 res;
    unsigned i;
    const Level2* u;
    const DD* w;
    DD z1 = reduce_level1(b, res.k, i);
    DD z2 = reduce_level2(z1, u);
    DD z3 = reduce_level3(z2, w);
    DD s = add_table(*w, log2_1p(z3));
    s = add_table({u->hi, u->lo}, s);
    s = add_table({level1[i].hi, level1[i].lo}, s);
    res.m = fast_two_sum(s.hi, s.lo);
    return res;
}

// e log2 b for |e| < 2^64; e k is exact, as the halves of e times an
// integer below 2^11 are, and |e k| >= 2 |e m| unless k == 0.
DD times_log2(double e, const Log2& l) {
    DD es = split(e);
    double kd = static_cast<double>(l.k);
    DD ek = fast_two_sum(es.hi * kd, es.lo * kd);
    double p = e * l.m.hi;
    double pe = product_error(p, es, split(l.m.hi));
    DD s = fast_two_sum(ek.hi, p);
    return fast_two_sum(s.hi, s.lo + (ek.lo + (pe + e * l.m.lo)));
}

// exp(r) - 1 for |r| < 2^-17.5.
DD expm1_small(DD r) {
    double h = r.hi;
    DD hs = split(h);
    double sq = h * h;
    double sq_err = product_error(sq, hs, hs);
    DD q = fast_two_sum(h, 0.5 * sq);
    double tail = sq * h * (0x1.5555555555555p-3 + h * (0x1.5555555555555p-5 + h * 0x1.1111111111111p-7));
    return {q.hi, q.lo + (r.lo + ((0.5 * sq_err + h * r.lo) + tail))};
}

// (1 + f)(1 + q) - 1 for the fine table entry f = 2^(j/65536) - 1.
DD times_fine(const Exp2Entry& f, DD q) {
    double p = f.hi * q.hi;
    double pe = product_error(p, {f.hi_high, f.hi_low}, split(q.hi));
    DD s = fast_two_sum(f.hi, q.hi);  // f.hi == 0 or |f.hi| > |q.hi|
    DD t = fast_two_sum(s.hi, p);
    double lo = (s.lo + t.lo) + (pe + (f.hi * q.lo + f.lo * q.hi) + (f.lo + q.lo));
    return {t.hi, lo};
}

// c (1 + w) for the coarse table entry c = 2^(i/256).
DD times_coarse(const Exp2Entry& c, DD w) {
    double p = c.hi * w.hi;
    double pe = product_error(p, {c.hi_high, c.hi_low}, split(w.hi));
    DD s = fast_two_sum(c.hi, p);
    return fast_two_sum(s.hi, s.lo + (pe + (c.hi * w.lo + c.lo * w.hi) + c.lo));
}

// 2^y = 2^E v, v in [0.99, 2.001], for |y.hi| <= 1077.
DD exp2_dd(DD y, i64& E) {
    double kd;
    int K = nearest_int(y.hi * 0x1p16, kd);
    DD f = fast_two_sum(y.hi - kd * 0x1p-16, y.lo);  // |f| <= 2^-17
    double r = f.hi * ln2.hi;
    double r_err = product_error(r, split(f.hi), ln2_halves);
    DD rr = {r, r_err + (f.hi * ln2.lo + f.lo * ln2.hi)};
    E = K >> 16;
    DD w = times_fine(exp2_fine[K & 255], expm1_small(rr));
    return times_coarse(exp2_coarse[(K >> 8) & 255], w);
}

// Exact values n 2^exp, n held in 64-bit limbs, least significant first;
// room for b^64 of any double b times the 32nd power of a 54-bit integer.
struct Exact {
    static constexpr int room = 84;
    u64 limb[room];
    int size;
    i64 exp;
};

void set_exact(Exact& x, u64 n, i64 exp) {
    x.limb[0] = n;
    x.size = 1;
    x.exp = exp;
}

// x.n *= m; false when the product does not fit.
bool multiply(Exact& x, u64 m) {
    unsigned __int128 carry = 0;
    for (int i = 0; i < x.size; ++i) {
        carry += static_cast<unsigned __int128>(x.limb[i]) * m;
        x.limb[i] = static_cast<u64>(carry);
        carry >>= 64;
    }
    if (carry == 0)
        return true;
    if (x.size == Exact::room)
        return false;
    x.limb[x.size++] = static_cast<u64>(carry);
    return true;
}

i64 bit_length(const Exact& x) {
    int top = x.size - 1;
    while (top > 0 && x.limb[top] == 0)
        --top;
    return 64 * i64{top} + (64 - std::countl_zero(x.limb[top]));
}

bool bit_at(const Exact& x, i64 pos) {
    return pos >= 0 && pos < 64 * i64{x.size} && ((x.limb[pos / 64] >> (pos % 64)) & 1) != 0;
}

bool any_bit_below(const Exact& x, i64 pos) {
    for (i64 i = 0; i < pos && i < 64 * i64{x.size}; ++i)
        if (bit_at(x, i))
            return true;
    return false;
}

// The bits of x.n from position pos up, at most 53 of them (pos >= 0).
u64 bits_from(const Exact& x, i64 pos) {
    u64 q = 0;
    for (int i = 52; i >= 0; --i)
        q = (q << 1) | (bit_at(x, pos + i) ? 1 : 0);
    return q;
}

// x rounded to a double (ties to even); false on overflow.
bool round_exact(const Exact& x, double& result) {
    i64 len = bit_length(x);
    i64 top = x.exp + len - 1;
    if (top >= 1024)
        return false;
    i64 drop = top >= -1022 ? len - 53 : -1074 - x.exp;  // q 2^(exp + drop)
    u64 q;
    if (drop <= 0) {
        q = x.limb[0] << -drop;  // len <= 53: a single limb
    } else {
        q = bits_from(x, drop);
        if (bit_at(x, drop - 1) && ((q & 1) != 0 || any_bit_below(x, drop - 1)))
            ++q;
    }
    if (top < -1022) {  // exp + drop == -1074: q is the bit pattern
        result = from_bits(q);
        return true;
    }
    i64 g = x.exp + drop;
    if (q == u64{1} << 53) {
        q >>= 1;
        ++g;
    }
    if (g + 52 >= 1024)
        return false;
    result = from_bits((static_cast<u64>(g + 52 + 1023) << 52) | (q & mantissa_bits));
    return true;
}

bool is_integral(double x) {  // for |x| < 2^51
    return (x + round_shift) - round_shift == x;
}

u64 isqrt(u64 n) {  // floor(sqrt(n)) for n < 2^54
    u64 lo = 0, hi = u64{1} << 27;
    while (hi - lo > 1) {
        u64 mid = (lo + hi) / 2;
        (mid * mid <= n ? lo : hi) = mid;
    }
    return lo;
}

// Whether a * b is exactly the integer n (|a b| < 2^51).
bool product_is(double a, double b, double n) {
    double p = a * b;
    return p == n && product_error(p, split(a), split(b)) == 0.0;
}

// b = B 2^beta with B odd.
void odd_part(double b, u64& odd, i64& beta) {
    u64 ix = bits_of(b);
    u64 mant = ix & mantissa_bits;
    i64 ex = static_cast<i64>(ix >> 52);
    if (ex == 0)
        ex = 1;
    else
        mant |= mantissa_bits + 1;
    int tz = std::countr_zero(mant);
    odd = mant >> tz;
    beta = ex - 1075 + tz;
}

// b^e exactly, when it is a dyadic rational of a kind that can come near a
// rounding boundary: a power of two, b^n for an integer 1 <= n <= 64, or
// c^n for b = c^(2^s) and e = n/2^s, s <= 5. Called only with |e log2 b| <
// 1100.
bool exact_power(double b, double e, Exact& x) {
    u64 odd;
    i64 beta;
    odd_part(b, odd, beta);
    if (odd == 1) {  // 2^(beta e)
        double bd = static_cast<double>(beta), n;
        nearest_int(bd * e, n);
        set_exact(x, 1, static_cast<i64>(n));
        return product_is(bd, e, n);
    }
    if (!(e > 0.0 && e <= 64.0))
        return false;
    int s = 0;
    double t = e;
    for (; !is_integral(t); t *= 2.0)
        if (++s > 5)
            return false;
    for (int i = 0; i < s; ++i) {
        u64 root = isqrt(odd);
        if (root * root != odd)
            return false;
        odd = root;
    }
    if (beta % (i64{1} << s) != 0)
        return false;
    auto n = static_cast<i64>(t);
    set_exact(x, 1, (beta >> s) * n);
    for (i64 i = 0; i < n; ++i)
        if (!multiply(x, odd))
            return false;
    return true;
}

// The value 2^E v rounded to the subnormal grid, for E + exponent(v.hi) <
// -1022. Sets `hard` when the value may lie too near a rounding boundary.
double round_subnormal(DD v, i64 E, bool& hard) {
    hard = false;
    if (E < -1076)  // below 2^-1075
        return 0.0;
    double s = from_bits(static_cast<u64>(E + 1074 + 1023) << 52);
    double xh = v.hi * s, xl = v.lo * s;  // exact; 0 < xh < 2^52
    double t = xh + 0x1p52;               // rounds xh to an integer q
    double f = xh - (t - 0x1p52);
    u64 q = bits_of(t) - bits_of(0x1p52);
    if (f == 0.5 && xl > 0.0)
        ++q;
    else if (f == -0.5 && xl < 0.0)
        --q;
    double g = f + xl;
    double dist = 0.5 - (g < 0.0 ? -g : g);
    hard = (dist < 0.0 ? -dist : dist) <= 0x1p-52 + xh * 0x1p-88;
    return from_bits(q);  // q 2^-1074; q == 2^52 is the least normal
}

// Whether the rounded v.hi may differ from the rounding of the exact value.
bool near_boundary(DD v) {
    u64 vb = bits_of(v.hi);
    double half = from_bits((vb & exponent_bits) - (u64{53} << 52));
    if ((vb & mantissa_bits) == 0 && v.lo < 0.0)
        half *= 0.5;
    double a = from_bits(bits_of(v.lo) & ~sign_bit);
    return a >= half - half * 0x1p-36;
}

// Exponents whose results IEEE operations give correctly rounded, for the
// values that come near a rounding boundary without being dyadic.
bool settle_by_operation(double b, double e, double& result) {
    if (e == -1.0 && b > 0x1p-1024) {
        result = 1.0 / b;
        return true;
    }
    if (e == 0.5) {
        result = std::sqrt(b);
        return true;
    }
    return false;
}

// -1, 0 or 1 as x < y, x == y or x > y.
int compare(const Exact& x, const Exact& y) {
    i64 tx = x.exp + bit_length(x) - 1, ty = y.exp + bit_length(y) - 1;
    if (tx != ty)
        return tx < ty ? -1 : 1;
    for (i64 p = tx; p >= std::min(x.exp, y.exp); --p) {
        bool bx = bit_at(x, p - x.exp), by = bit_at(y, p - y.exp);
        if (bx != by)
            return bx ? 1 : -1;
    }
    return 0;
}

// e = q/2^s in lowest terms with 1 <= |q| <= 64 and s <= 5.
bool short_dyadic(double e, i64& q, int& s) {
    double t = e;
    for (s = 0; !is_integral(t); t *= 2.0)
        if (++s > 5)
            return false;
    q = static_cast<i64>(t);
    return q != 0 && q >= -64 && q <= 64;
}

// The midpoint M = mid 2^mexp that 2^E v points to (v normal, within
// 2^-36 of half an ulp of it), and the doubles below and above it (before
// the scaling by 2^E).
struct Midpoint {
    u64 mid;
    i64 mexp;
    double below, above;
};

Midpoint midpoint_of(DD v, i64 E) {
    u64 vb = bits_of(v.hi);
    u64 mant = (vb & mantissa_bits) | (mantissa_bits + 1);
    Midpoint m{0, static_cast<i64>(vb >> 52) - 1076 + E, v.hi, v.hi};
    if (v.lo > 0.0) {
        m.mid = 2 * mant + 1;
        m.above = from_bits(vb + 1);
    } else {
        bool bottom = (vb & mantissa_bits) == 0;  // half as far below a power of two
        m.mid = bottom ? 4 * mant - 1 : 2 * mant - 1;
        m.mexp -= bottom ? 1 : 0;
        m.below = from_bits(vb - 1);
    }
    return m;
}

// 2^E times the double below (side < 0), above (side > 0), or the even one
// of the two (side == 0: a tie) of the midpoint.
double pick(const Midpoint& m, int side, i64 E, bool& overflow) {
    double d = side > 0 ? m.above : side < 0 ? m.below : ((bits_of(m.below) & 1) == 0 ? m.below : m.above);
    overflow = static_cast<i64>(bits_of(d) >> 52) + E >= 2047;
    return from_bits(bits_of(d) + (static_cast<u64>(E) << 52));
}

// For a short dyadic exponent e = q/2^s, the rounding of b^e near the
// midpoint M that v points to, decided exactly: b^e > M exactly when b^q >
// M^(2^s) (q > 0), or b^|q| M^(2^s) < 1 (q < 0), both products of integers
// and powers of two. Such exponents of bases next to 1 put b^e within about
// (b - 1)^2 of a midpoint, closer than the evaluation can see. False when
// the case is of another kind, or the double below M is not normal.
bool settle_dyadic(double b, double e, DD v, i64 E, bool& overflow, double& result) {
    i64 q;
    int s;
    if (!short_dyadic(e, q, s))
        return false;
    Midpoint mp = midpoint_of(v, E);
    if (static_cast<i64>(bits_of(mp.below) >> 52) + E <= 0)
        return false;
    u64 odd;
    i64 beta;
    odd_part(b, odd, beta);
    i64 n = q < 0 ? -q : q, scale = i64{1} << s;
    Exact x, y;  // b^q against M^(2^s), or 1 against b^|q| M^(2^s)
    set_exact(x, 1, beta * n);
    for (i64 i = 0; i < n; ++i)
        multiply(x, odd);  // the room holds any b^64 M^32
    set_exact(y, 1, q > 0 ? mp.mexp * scale : 0);
    Exact& powered = q > 0 ? y : x;
    if (q < 0)
        x.exp += mp.mexp * scale;
    for (i64 i = 0; i < scale; ++i)
        multiply(powered, mp.mid);
    result = pick(mp, q > 0 ? compare(x, y) : compare(y, x), E, overflow);
    return true;
}

// Results next to 1 (|y| < 2^-30, y = e log2 b, so E == 0): the double-
// double v cannot hold them to better than about 2^-107, and a midpoint
// M = 1 + m can be nearer. But b^e > M exactly when y > log2(1 + m), and
// both are known to about 2^-103 of their size, while they differ by
// about (b^e - M)/ln 2: the sign of the difference decides, unless it is
// below 2^-96 of y.
bool settle_near_one(DD y, DD v, i64 E, double& result) {
    if (!(y.hi > -0x1p-30 && y.hi < 0x1p-30) || E != 0)
        return false;
    Midpoint mp = midpoint_of(v, 0);
    // m = M - 1 exactly: mid - 2^-mexp is below 2^34 in magnitude
    auto offset = static_cast<i64>(mp.mid) - (i64{1} << -mp.mexp);
    double m = static_cast<double>(offset) * from_bits(static_cast<u64>(1023 + mp.mexp) << 52);
    DD l = log2_1p({m, 0.0});
    double diff = (y.hi - l.hi) + (y.lo - l.lo);  // y.hi - l.hi is exact
    if (!(__builtin_fabs(diff) > __builtin_fabs(y.hi) * 0x1p-96))
        return false;
    bool overflow;
    result = pick(mp, diff > 0.0 ? 1 : -1, 0, overflow);
    return true;
}

// 2^E v rounded, v.hi being v rounded to 53 bits; the exact paths take over
// near a rounding boundary.
bool round_result(DD v, i64 E, DD y, double b, double e, double& result) {
    i64 biased = static_cast<i64>(bits_of(v.hi) >> 52) + E;
    bool hard;
    double sub = biased <= 0 ? round_subnormal(v, E, hard) : 0.0;
    if (biased > 0)
        hard = near_boundary(v);
    if (hard) {
        Exact exact;
        if (exact_power(b, e, exact))
            return round_exact(exact, result);
        if (settle_by_operation(b, e, result))
            return true;
        bool overflow = false;
        double r = 0.0;
        if (biased > 0 && settle_dyadic(b, e, v, E, overflow, r)) {
            if (overflow)
                return false;
            result = r;
            return true;
        }
        if (biased > 0 && settle_near_one(y, v, E, result))
            return true;
    }
    if (biased >= 2047)
        return false;
    result = biased <= 0 ? sub : from_bits(bits_of(v.hi) + (static_cast<u64>(E) << 52));
    return true;
}

// The accurate evaluation, for the results that the first attempt cannot
// round with certainty.
[[gnu::noinline, gnu::cold]] bool accurate_power(double b, double e, double& result) {
    DD y = times_log2(e, log2_dd(b));
    if (y.hi > 1025.0)
        return false;
    if (y.hi < -1077.0) {
        result = 0.0;
        return true;
    }
    i64 E;
    DD v = exp2_dd(y, E);
    return round_result(fast_two_sum(v.hi, v.lo), E, y, b, e, result);
}

// The generic first attempt, cheaper and less accurate: natural logarithm
// with one table level and a longer series, exp with one table. Its error
// stays below 2^-64 + 2^-65 |y| of the result, y = e ln b (measured: 2^-71
// + 2^-68.7 |y|); a result farther than that from a rounding boundary is
// the correctly rounded one, and the rest (one call in 575 at the
// program's exponent) go to the accurate evaluation.

// k ln 2 + (-ln r1) + n.hi + n_lo, with lo within an ulp of hi.
REALPOW_INLINE DD ln_assemble(i64 k, unsigned i, double n_hi, double n_lo) {
    const DD& l1 = level1_ln[i];
    double kd = static_cast<double>(k);
    DD s = fast_two_sum(kd * ln2_hi, l1.hi);  // |k ln2| > |l1| unless k == 0
    DD u = fast_two_sum(s.hi, n_hi);          // |s| > |ln(1 + z)| unless s == 0
    return fast_two_sum(u.hi, u.lo + (s.lo + (n_lo + (l1.lo + kd * ln2_lo))));
}

// ln b = hi + lo to about 2^-68 of its size, with lo within an ulp of hi.
REALPOW_INLINE DD ln_fast(double b) {
    unsigned i;
    i64 k;
    DD z = reduce_level1(b, k, i);  // |z| < 2^-8
    double h = z.hi;
    double sq = h * h;
    double sq_err = product_error(sq, split(h), split(h));
    DD n = fast_two_sum(h, -0.5 * sq);
    // z^3 (1/3 - z/4 + ... + z^6/9); z^10/10 < 2^-83
    double c = (0x1.5555555555555p-2 - 0.25 * h) + sq * (0x1.999999999999ap-3 - 0x1.5555555555555p-3 * h) +
               (sq * sq) * ((0x1.2492492492492p-3 - 0.125 * h) + sq * 0x1.c71c71c71c71cp-4);
    double n_lo = n.lo + z.lo - (0.5 * sq_err + h * z.lo) + sq * h * c;
    return ln_assemble(k, i, n.hi, n_lo);
}

// e ln b for |e| < 2^64, with lo within two ulps of hi.
REALPOW_INLINE DD times_ln(double e, DD l) {
    double p = e * l.hi;
    return {p, product_error(p, split(e), split(l.hi)) + e * l.lo};
}

// e^y = 2^E v for |y.hi| <= 747, to about 2^-63 of v.
REALPOW_INLINE DD exp_fast(DD y, i64& E) {
    double kd;
    int K = nearest_int(y.hi * (inv_ln2.hi * 256.0), kd);
    DD f = two_sum(y.hi - kd * ln2_256_hi, -(kd * ln2_256_lo));  // |f| <= 2^-9.5
    double r = f.hi;
    double r_lo = f.lo + y.lo;  // y.lo may reach 2^-51 |y|
    double r2 = r * r;          // exp(r) - 1 = r + r_lo + r^2 (1/2 + ... + r^4/720)
    double poly = (0.5 + r * 0x1.5555555555555p-3) + r2 * (0x1.5555555555555p-5 + r * 0x1.1111111111111p-7) +
                  (r2 * r2) * 0x1.6c16c16c16c17p-10;
    double q_lo = r_lo + (r2 * poly + r * r_lo);
    E = K >> 8;
    const Exp2Entry& c = exp2_coarse[K & 255];
    // c (1 + r + q_lo) = c.hi + c.hi r + (c.hi q_lo + c.lo (1 + r + q_lo))
    double p = c.hi * r;
    double pe = product_error(p, {c.hi_high, c.hi_low}, split(r));
    DD s = fast_two_sum(c.hi, p);
    return fast_two_sum(s.hi, s.lo + (pe + (c.hi * q_lo + c.lo * (1.0 + (r + q_lo)))));
}

// The rounding of 2^E v when v is at least slack times half an ulp from
// a rounding boundary; false otherwise, and for subnormal results.
REALPOW_INLINE bool round_fast(DD v, i64 E, double slack, bool& overflow, double& result) {
    u64 vb = bits_of(v.hi);
    i64 biased = static_cast<i64>(vb >> 52) + E;
    double half = from_bits((vb & exponent_bits) - (u64{53} << 52));
    if ((vb & mantissa_bits) == 0 && v.lo < 0.0)
        half *= 0.5;
    if (biased <= 0 || __builtin_fabs(v.lo) >= half - half * slack)
        return false;
    overflow = biased >= 2047;
    result = from_bits(vb + (static_cast<u64>(E) << 52));
    return true;
}

// Exponents of at least 2^64 in magnitude: |log2 b| > 2^-54 for b != 1, so
// |e log2 b| > 2^10 and b^e is 1, 0 or beyond the range.
REALPOW_INLINE bool huge_exponent(double e) { return (bits_of(e) & ~sign_bit) >= bits_of(0x1p64); }

bool huge_power(double b, double e, double& result) {
    if (b == 1.0 || (b > 1.0) != (e > 0.0)) {
        result = b == 1.0 ? 1.0 : 0.0;
        return true;
    }
    return false;
}

// The first attempt with fused multiply-adds: the same steps, with a
// first-level table of 256 reciprocals of 9 bits (fused_ln) so that one
// fused operation gives m r - 1 exactly, each other exact product error one
// fused operation instead of Dekker's halves, the polynomials with one
// rounding a term, and a shorter path to the result. Its error bound, worked out for it (u = 2^-53; measured
// against binary128 on millions of random cases, the error stays below a
// tenth of it):
// - ln b. h = m r - 1 exactly (m r is a multiple of 2^-61 within 2^-8.45
//   of 1); r = 1 on the two intervals next to 1, where h = m - 1. The
//   series truncated after h^9/9 misses h^10/10 < 2^-87; the roundings in
//   c (three of at most 2^-55 on a value near 1/3, and 1/3's own), in sq h
//   and in the last fused step add at most 2^-51.8 |h|^3; the sums of the
//   small terms (each below 2^-44) round by 2^-97. |ln b| >= |h| (1 -
//   2^-8) where r = 1, and >= 2^-9 elsewhere (with |h| <= 2^-9 on the
//   intervals below 1); so the relative error of hi + lo stays below
//   2^-67.
// - y = e ln b: e hi - yh is exact, the rest rounds by 2^-93, so
//   |y - (yh + yl)| <= 2^-67 |y| + 2^-92.
// - e^y = 2^E c exp(r + r_lo), K the nearest integer to y 256/ln 2 and
//   c = 2^((K mod 256)/256): r = yh - K C1 is exact (a multiple of 2^-62
//   below 2^-9.5), r_lo = yl - K C2 rounds by 2^-93 and K (C1 + C2) misses
//   K ln 2/256 by 2^-98. exp(r + r_lo) - 1 = r + q with r_lo's square and
//   r^3 r_lo dropped (2^-80, with the r^2 r_lo/2 term kept) and r^7/5040
//   (2^-78.9); the roundings of r2, of the polynomial and of q add
//   2^-70.6; c.lo q dropped 2^-73; x rounds by 2^-72 and the sums below it
//   by 2^-103. So s + x misses e^(yh + yl) 2^-E by at most 2^-69.5.
// - Together, with 0.998 <= s + x <= 2.01: |exact 2^-E - (s + x)| <=
//   2^-68.9 + 2^-66 |y|, and d = 2^-66 + 2^-65 |y| covers it twice over,
//   with the roundings of x - d and x + d (2^-71) too.
// The rounding is then decided by rounding s + (x - d) and s + (x + d):
// rounding is monotonic and both enclose the exact value, so when they
// agree, that is its correct rounding. Anything else (one case in one or
// two thousand on the benchmark's inputs, and every subnormal result) goes
// to the accurate evaluation.
#define REALPOW_FUSED [[gnu::always_inline]] inline PLATFORM_FMA_TARGET

REALPOW_FUSED double fused(double a, double b, double c) { return __builtin_fma(a, b, c); }

// ln b = hi + lo, normalised.
REALPOW_FUSED DD ln_fused(double b) {
    unsigned i;
    i64 k;
    double m = locate<8>(b, k, i);
    const Level1& t = fused_ln[i];
    double h = fused(m, t.r, -1.0);  // exact: r has 9 bits and |h| < 2^-8
    double sq = h * h;
    // ln(1 + h) = h - h^2/2 + h^3 c, c = 1/3 - h/4 + ... + h^6/9
    double c = fused(sq * sq, fused(sq, 0x1.c71c71c71c71cp-4, fused(h, -0.125, 0x1.2492492492492p-3)),
                     fused(sq, fused(h, -0x1.5555555555555p-3, 0x1.999999999999ap-3),
                           fused(h, -0.25, 0x1.5555555555555p-2)));
    double kd = static_cast<double>(k);
    DD s = fast_two_sum(kd * ln2_hi, t.hi);  // |k ln2| > |ln r| unless k == 0
    DD u = fast_two_sum(s.hi, h);            // |s| > |h| unless s == 0
    DD w = fast_two_sum(u.hi, -0.5 * sq);    // |u| > sq/2
    double rest = (w.lo + u.lo) + (fused(h, h, -sq) * -0.5 + (s.lo + (t.lo + kd * ln2_lo)));
    return fast_two_sum(w.hi, fused(sq * h, c, rest));
}

// e^y = 2^E (s + x), returning s (0.998 < s < 2.01) and setting x (|x| <
// 2^-18), for |y.hi| <= 747.
REALPOW_FUSED double exp_fused(DD y, i64& E, double& x) {
    double t = fused(y.hi, inv_ln2.hi * 256.0, round_shift);  // K = y 256/ln 2 rounded
    double kd = t - round_shift;
    int K = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits_of(t)));
    double r = fused(-kd, ln2.hi * 0x1p-8, y.hi);  // exact, |r| < 2^-9.5
    double r_lo = fused(-kd, ln2.lo * 0x1p-8, y.lo);
    // exp(r + r_lo) - 1 = r + q, q = r_lo + r r_lo + r^2 (1/2 + r_lo/2 + r/6 + ... + r^4/720)
    double r2 = r * r;
    double poly = fused(r2, fused(r2, 0x1.6c16c16c16c17p-10, fused(r, 0x1.1111111111111p-7, 0x1.5555555555555p-5)),
                        fused(r, 0x1.5555555555555p-3, fused(r_lo, 0.5, 0.5)));
    double q = fused(r2, poly, fused(r, r_lo, r_lo));
    E = K >> 8;
    const Exp2Entry& c = exp2_coarse[K & 255];
    // c (1 + r + q) = c.hi + c.hi r + c.hi q + c.lo (1 + r), dropping c.lo q
    double p = c.hi * r;
    DD s = fast_two_sum(c.hi, p);
    x = fused(c.hi, q, s.lo + (fused(c.hi, r, -p) + fused(c.lo, r, c.lo)));
    return s.hi;
}

PLATFORM_FMA_TARGET bool first_attempt_fused(double b, double e, double& result) {
    if (huge_exponent(e)) [[unlikely]]
        return huge_power(b, e, result);
    DD l = ln_fused(b);
    double yh = e * l.hi;
    DD y = {yh, fused(e, l.lo, fused(e, l.hi, -yh))};
    if (y.hi > 710.5)  // above 1025 ln 2
        return false;
    if (y.hi < -746.6) {  // below -1077 ln 2
        result = 0.0;
        return true;
    }
    i64 E;
    double x;
    double s = exp_fused(y, E, x);
    double d = fused(__builtin_fabs(y.hi), 0x1p-65, 0x1p-66);
    double below = s + (x - d), above = s + (x + d);
    u64 vb = bits_of(above);
    i64 biased = static_cast<i64>(vb >> 52) + E;
    if (below != above || biased <= 0) [[unlikely]]
        return accurate_power(b, e, result);
    if (biased >= 2047)
        return false;
    result = from_bits(vb + (static_cast<u64>(E) << 52));
    return true;
}

bool first_attempt_generic(double b, double e, double& result) {
    if (huge_exponent(e)) [[unlikely]]
        return huge_power(b, e, result);
    // b == 1 and e == 0 come out as exactly 1.
    DD y = times_ln(e, ln_fast(b));
    if (y.hi > 710.5)  // above 1025 ln 2
        return false;
    if (y.hi < -746.6) {  // below -1077 ln 2
        result = 0.0;
        return true;
    }
    i64 E;
    DD v = exp_fast(y, E);
    double slack = 0x1p-10 + __builtin_fabs(y.hi) * 0x1p-11;
    double r;
    bool overflow;
    if (!round_fast(v, E, slack, overflow, r)) [[unlikely]]
        return accurate_power(b, e, result);
    if (overflow)
        return false;
    result = r;
    return true;
}

// Chosen once: before this is set (a call from another initialiser) the
// generic attempt answers, with the same bits.
const bool use_fused = platform::cpu_has_fma();

}  // namespace

namespace variant {

bool accurate(double b, double e, double& result) {
    if (huge_exponent(e))
        return huge_power(b, e, result);
    return accurate_power(b, e, result);
}

bool generic(double b, double e, double& result) { return first_attempt_generic(b, e, result); }

bool fused(double b, double e, double& result) { return first_attempt_fused(b, e, result); }

bool fused_available() { return platform::cpu_has_fma(); }

}  // namespace variant

bool real_power(double b, double e, double& result) {
    if (use_fused)
        return first_attempt_fused(b, e, result);
    return first_attempt_generic(b, e, result);
}

}  // namespace realpow
