// Conversions of single fixed-width fields between text and numbers.
//
// Contract: each function works on exactly the `w` characters it is given
// and nothing else; output functions always fill all `w` characters (right-
// justified, blanks in front, or `w` asterisks when the value does not fit);
// input functions never write their result unless the field converts
// without error. Real output is derived from the exact decimal value of the
// stored double, never from a library's own rounding. Real input gives the
// nearest double. No function allocates, raises an error report or touches
// the floating-point environment's flags in a way that can be observed
// (the conversions are safe with floating-point traps enabled: no division
// by zero, overflow or invalid operation is ever raised).
// Callers pass w >= 1 and d >= 0.
#pragma once

#include <cstdint>

namespace recio::fields {

enum class Status { ok, bad_character, integer_overflow, range_exceeded };

// Iw output: sign and digits right-justified, at least one digit.
void put_int(char* out, int w, std::int32_t v);

// Fw.d output: at most 16 significant digits, rounded on the first dropped
// digit of the exact value alone (half away from zero); a zero result has
// no sign; the integer part's lone 0 is left out when the text would not
// fit otherwise. NaN and infinities are written as nan and inf.
void put_real(char* out, int w, int d, double v);

// The double of a free-form line: 25 columns, F25.16 for zero, subnormal
// values and magnitudes in [2^-11, 1e6), exponent form (1.2345670000000000D+006)
// otherwise, with the same rounding on 16 significant digits (a carry into
// a new leading digit raises the exponent). NaN and infinities are written
// as by F25.16.
constexpr int free_real_width = 25;
void put_free_real(char* out, double v);

// Iw input of the `w` characters at `field`. The first fault met from the
// left decides the status.
Status get_int(const char* field, int w, std::int32_t& v);

// Fw.d input of the `w` characters at `field`. The exponent is an integer
// field of its own, so an exponent beyond 32 bits is an integer_overflow.
// range_exceeded when the decimal value, cut after its 19th significant
// digit, is above the largest double or is non-zero and below 2^-1074,
// compared exactly (so 2.5E-324 is out of range although it lies nearer to
// 2^-1074 than to 0). A negative zero with digits keeps its sign; a field
// without digits gives +0.0. A field whose mantissa has no digit is a
// bad character unless a blank directly follows its sign or point, when it
// gives +0.0 whatever else it holds. An exponent letter followed by blanks
// only is an exponent of 0; in the last column it is a bad character.
Status get_real(const char* field, int w, int d, double& v);

}  // namespace recio::fields
