// Fuzz target: the integer and real fields, any width and number of
// decimals, against references written here from the rules of the fields
// alone.
// - Input: the reference keeps the mantissa's digits as text, cuts them
//   after the 19th significant one and converts with strtod; it compares the
//   range limits exactly on the decimal digits. Value (bit for bit, sign of
//   zero included) and status must agree; a failing conversion leaves its
//   result untouched.
// - Output: the reference rounds the exact decimal expansion of the double
//   (the C library's %.1100e, exact for every double) on its first dropped
//   digit, to at most 16 significant digits, and lays the text out by the
//   rules of Iw, Fw.d and the free-form double.
//
// Input: byte 0 chooses the case (mod 5: 0 integer input, 1 real input,
// 2 integer output, 3 real output, 4 free-form double); byte 1 the width (1
// to 100), byte 2 the number of decimals (0 to 31); the rest is the field,
// cut or filled up with blanks to the width, or the bytes of the value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recio/fields.h"

namespace {

using recio::fields::Status;

const char* name(Status s) {
    switch (s) {
    case Status::ok: return "ok";
    case Status::bad_character: return "bad character";
    case Status::integer_overflow: return "integer overflow";
    case Status::range_exceeded: return "range exceeded";
    }
    return "?";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Iw from position `i` to the end of `f`: blanks skipped at first, then an
// optional sign, then digits with blanks anywhere. The first fault met from
// the left decides.
Status ref_int(const std::string& f, std::size_t i, std::int64_t& value) {
    while (i < f.size() && f[i] == ' ')
        ++i;
    bool neg = false, sign = false, digit = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
        sign = true;
        neg = f[i] == '-';
        ++i;
    }
    std::int64_t m = 0;
    const std::int64_t limit = neg ? 2147483648LL : 2147483647LL;
    for (; i < f.size(); ++i) {
        if (f[i] == ' ')
            continue;
        if (!is_digit(f[i]))
            return Status::bad_character;
        digit = true;
        m = m * 10 + (f[i] - '0');
        if (m > limit)
            return Status::integer_overflow;
    }
    if (sign && !digit)
        return Status::bad_character;
    value = neg ? -m : m;
    return Status::ok;
}

bool is_exponent_letter(char c) {
    return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}

// Compares two digit strings of equal length as numbers.
int compare_digits(const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()); }

Status ref_real(const std::string& f, int d, double& v) {
    std::size_t i = 0;
    const std::size_t w = f.size();
    while (i < w && f[i] == ' ')
        ++i;
    bool neg = false;
    bool mark = false, blank_after_mark = false;  // a sign or point; a blank right after one
    auto note_mark = [&](std::size_t at) {
        mark = true;
        if (at + 1 < w && f[at + 1] == ' ')
            blank_after_mark = true;
    };
    if (i < w && (f[i] == '+' || f[i] == '-')) {
        neg = f[i] == '-';
        note_mark(i);
        ++i;
    }
    std::string digits;
    bool point = false;
    std::size_t before_point = 0;
    std::int64_t exponent = 0;
    bool has_exponent = false;
    for (; i < w; ++i) {
        char c = f[i];
        if (c == ' ')
            continue;
        if (is_digit(c)) {
            digits += c;
            continue;
        }
        if (c == '.' && !point) {
            point = true;
            before_point = digits.size();
            note_mark(i);
            continue;
        }
        if (is_exponent_letter(c) || c == '+' || c == '-') {
            has_exponent = true;
            std::size_t from = i;
            if (is_exponent_letter(c)) {
                if (i + 1 == w)
                    return Status::bad_character;
                from = i + 1;
            }
            Status s = ref_int(f, from, exponent);
            if (s != Status::ok)
                return s;
            break;
        }
        return Status::bad_character;
    }
    if (digits.empty()) {
        if (!mark && !has_exponent) {
            v = 0.0;
            return Status::ok;
        }
        if (mark && blank_after_mark) {
            v = 0.0;
            return Status::ok;
        }
        return Status::bad_character;
    }
    // value = digits * 10^(ipos - len + exponent)
    std::int64_t ipos = point ? static_cast<std::int64_t>(before_point)
                              : static_cast<std::int64_t>(digits.size()) - d;
    std::int64_t scale = ipos - static_cast<std::int64_t>(digits.size()) + exponent;
    std::size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        v = neg ? -0.0 : 0.0;
        return Status::ok;
    }
    std::string sig = digits.substr(lead);
    if (sig.size() > 19) {
        scale += static_cast<std::int64_t>(sig.size()) - 19;
        sig.resize(19);
    }
    // The decimal exponent of the first significant digit.
    const std::int64_t top = static_cast<std::int64_t>(sig.size()) - 1 + scale;
    std::string padded = sig + std::string(19 - sig.size(), '0');
    // Largest double 1.7976931348623157081452...e308; smallest 4.9406564584124654417656...e-324.
    if (top > 308 || (top == 308 && compare_digits(padded, "1797693134862315708") > 0))
        return Status::range_exceeded;
    if (top < -324 || (top == -324 && compare_digits(padded, "4940656458412465441") <= 0))
        return Status::range_exceeded;
    std::string text = sig + "e" + std::to_string(scale);
    double r = std::strtod(text.c_str(), nullptr);
    v = neg ? -r : r;
    return Status::ok;
}

// ---------------------------------------------------------------- output

std::string ref_put_int(int w, std::int32_t v) {
    std::string t = std::to_string(v);
    if (static_cast<int>(t.size()) > w)
        return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
}

// The exact decimal digits of |v| > 0 and the exponent of the first.
void exact_digits(double v, std::string& digits, int& e) {
    static char buf[1200];
    std::snprintf(buf, sizeof buf, "%.1100e", v < 0 ? -v : v);
    std::string s(buf);
    std::size_t x = s.find('e');
    digits = s.substr(0, 1) + s.substr(2, x - 2);
    e = std::atoi(s.c_str() + x + 1);
}

// |v| rounded to `k` significant digits at most (the digits of the place
// 10^(e - k + 1) and above), half away from zero on the first dropped digit
// alone: the digits and the exponent of the last one; "0" when nothing is
// left.
void round_digits(const std::string& digits, int e, int k, std::string& r, int& last) {
    if (k < 0) {
        r = "0";
        last = 0;
        return;
    }
    if (k == 0) {
        r = digits[0] >= '5' ? "1" : "0";
        last = e + 1;
        return;
    }
    r = digits.substr(0, static_cast<std::size_t>(k));
    last = e - k + 1;
    if (digits[static_cast<std::size_t>(k)] >= '5') {
        int i = k - 1;
        while (i >= 0 && r[static_cast<std::size_t>(i)] == '9')
            r[static_cast<std::size_t>(i--)] = '0';
        if (i < 0)
            r.insert(r.begin(), '1');
        else
            ++r[static_cast<std::size_t>(i)];
    }
}

std::string fit_field(std::string text, bool lone_zero, int w) {
    if (static_cast<int>(text.size()) > w && lone_zero) {
        std::size_t z = text.find("0.");
        text.erase(z, 1);
    }
    if (static_cast<int>(text.size()) > w)
        return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

std::string ref_put_real(int w, int d, double v) {
    const bool neg = std::signbit(v);
    if (std::isnan(v) || std::isinf(v))
        return fit_field(std::string(neg ? "-" : "") + (std::isnan(v) ? "nan" : "inf"), false, w);
    std::string r = "0";
    int last = -d;
    if (v != 0.0) {
        std::string digits;
        int e;
        exact_digits(v, digits, e);
        int k = d + e + 1;
        if (k > 16)
            k = 16;
        round_digits(digits, e, k, r, last);
    }
    const bool zero = r.find_first_not_of('0') == std::string::npos;
    // The result r * 10^last written with d decimals (last >= -d).
    std::string n = zero ? std::string("0") : r + std::string(static_cast<std::size_t>(last + d), '0');
    if (n.size() <= static_cast<std::size_t>(d))
        n = std::string(static_cast<std::size_t>(d) + 1 - n.size(), '0') + n;
    std::string ip = n.substr(0, n.size() - static_cast<std::size_t>(d));
    std::string fp = n.substr(n.size() - static_cast<std::size_t>(d));
    ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size() - 1));
    std::string text = std::string(neg && !zero ? "-" : "") + ip + "." + fp;
    return fit_field(text, ip == "0", w);
}

std::string ref_free_real(double v) {
    const double a = std::fabs(v);
    if (std::isnan(v) || std::isinf(v) || a == 0.0 || a < 2.2250738585072014e-308 ||
        (a >= 0.00048828125 && a < 1000000.0))
        return ref_put_real(25, 16, v);
    std::string digits, r;
    int e, last;
    exact_digits(v, digits, e);
    round_digits(digits, e, 16, r, last);
    if (r.size() == 17) {  // the carry made a new leading digit
        r.pop_back();
        ++e;
    }
    char exp[8];
    std::snprintf(exp, sizeof exp, "%c%03d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    std::string text = std::string(v < 0 ? "-" : "") + r.substr(0, 1) + "." + r.substr(1) + "0D" + exp;
    return std::string(25 - text.size(), ' ') + text;
}

[[noreturn]] void output_differs(const char* what, double v, int w, int d, const std::string& got,
                                 const std::string& want) {
    std::fprintf(stderr, "%s of %.17g (w=%d d=%d): got [%s], reference [%s]\n", what, v, w, d, got.c_str(),
                 want.c_str());
    std::abort();
}

void check_output(int kind, int w, int d, const std::uint8_t* p, std::size_t n) {
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, p, n < 8 ? n : 8);
    if (kind == 2) {
        std::int32_t v;
        std::memcpy(&v, bytes, sizeof v);
        std::string got(static_cast<std::size_t>(w), '?');
        recio::fields::put_int(got.data(), w, v);
        std::string want = ref_put_int(w, v);
        if (got != want)
            output_differs("I", v, w, 0, got, want);
        return;
    }
    double v;
    std::memcpy(&v, bytes, sizeof v);
    if (kind == 3) {
        std::string got(static_cast<std::size_t>(w), '?');
        recio::fields::put_real(got.data(), w, d, v);
        std::string want = ref_put_real(w, d, v);
        if (got != want)
            output_differs("F", v, w, d, got, want);
        return;
    }
    std::string got(recio::fields::free_real_width, '?');
    recio::fields::put_free_real(got.data(), v);
    std::string want = ref_free_real(v);
    if (got != want)
        output_differs("free-form", v, 25, 16, got, want);
}

[[noreturn]] void differ(const std::string& field, int d, const char* what, Status got, Status want, double gv,
                         double wv) {
    std::fprintf(stderr, "field [%s] d=%d %s: got %s %.17g, reference %s %.17g\n", field.c_str(), d, what,
                 name(got), gv, name(want), wv);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const int kind = data[0] % 5;
    const bool real = kind == 1;
    const int w = 1 + data[1] % 100;
    const int d = data[2] % 32;
    if (kind >= 2) {
        check_output(kind, w, d, data + 3, size - 3);
        return 0;
    }
    std::string field(reinterpret_cast<const char*>(data + 3), size - 3);
    field.resize(static_cast<std::size_t>(w), ' ');
    // Only the w characters are given: a copy on the heap with nothing
    // around it lets AddressSanitizer see any read past them.
    char* exact = static_cast<char*>(std::malloc(static_cast<std::size_t>(w)));
    std::memcpy(exact, field.data(), static_cast<std::size_t>(w));
    if (!real) {
        const std::int32_t untouched = 0x5a5a5a5a;
        std::int32_t got = untouched;
        Status gs = recio::fields::get_int(exact, w, got);
        std::int64_t want = 0;
        Status ws = ref_int(field, 0, want);
        if (gs != ws || (gs == Status::ok && got != want) || (gs != Status::ok && got != untouched))
            differ(field, d, "I", gs, ws, got, static_cast<double>(want));
    } else {
        const double untouched = 12345.678;
        double got = untouched;
        Status gs = recio::fields::get_real(exact, w, d, got);
        double want = 0.0;
        Status ws = ref_real(field, d, want);
        if (gs != ws || (gs == Status::ok && std::memcmp(&got, &want, sizeof got) != 0) ||
            (gs != Status::ok && std::memcmp(&got, &untouched, sizeof got) != 0))
            differ(field, d, "F", gs, ws, got, want);
    }
    std::free(exact);
    return 0;
}
