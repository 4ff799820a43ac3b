// Fuzz target: the integer and real input fields, any width and number of
// decimals, against a reference written here from the rules of the fields
// alone. The reference keeps the mantissa's digits as text, cuts them after
// the 19th significant one and converts with strtod; it compares the range
// limits exactly on the decimal digits. Value (bit for bit, sign of zero
// included) and status must agree; a failing conversion leaves its result
// untouched.
//
// Input: byte 0 chooses integer (even) or real (odd), byte 1 the width
// (1 to 100), byte 2 the number of decimals (0 to 31); the rest is the
// field, cut or filled up with blanks to the width.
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
    const bool real = data[0] & 1;
    const int w = 1 + data[1] % 100;
    const int d = data[2] % 32;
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
