// Test support: the bytes of numbers as an unformatted record holds them,
// little-endian on every machine, built and read from the numbers' bit
// patterns -- never from their in-memory form, which is big-endian on some.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace testsupport {

// The `size` low bytes of `bits`, least significant first.
inline std::string le_bytes(std::uint64_t bits, int size) {
    std::string s(static_cast<std::size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xff);
    return s;
}

inline std::string le_bytes(double v) { return le_bytes(std::bit_cast<std::uint64_t>(v), 8); }
inline std::string le_bytes(std::int32_t v) { return le_bytes(std::bit_cast<std::uint32_t>(v), 4); }

// `n` doubles from `p`, one after the other.
inline std::string le_bytes(const double* p, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += le_bytes(p[i]);
    return s;
}

// The double whose 8 little-endian bytes begin at `at` in `bytes`.
inline double le_double(const std::string& bytes, std::size_t at) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return std::bit_cast<double>(bits);
}

}  // namespace testsupport
