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
// (the conversions are safe with floating-point traps enabled).
#pragma once

#include <cstdint>

namespace recio::fields {

enum class Status { ok, bad_character, integer_overflow, range_exceeded };

// Iw output.
void put_int(char* out, int w, std::int32_t v);

// Fw.d output.
void put_real(char* out, int w, int d, double v);

// The double of a free-form line: 25 columns, F25.16 for zero, subnormal
// values and magnitudes in [2^-11, 1e6), exponent form (1.2345670000000000D+006)
// otherwise.
constexpr int free_real_width = 25;
void put_free_real(char* out, double v);

// Iw input of the `w` characters at `field`.
Status get_int(const char* field, int w, std::int32_t& v);

// Fw.d input of the `w` characters at `field`.
Status get_real(const char* field, int w, int d, double& v);

}  // namespace recio::fields
