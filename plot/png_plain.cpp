/*
 * Builds a palette PNG in memory by appending to strings. The encoder lays the pixels out as rows
 * with a leading filter byte, compresses them, and wraps each part in a chunk whose length and
 * checksum are computed from the finished data. So a chunk's data must be complete before it is
 * framed. Compression goes through a bit writer that holds a partial byte between calls, and it
 * must be flushed before whole bytes follow it in the same string.
 */
#include "plot/png_plain.h"

#include <array>

namespace plot {

namespace {

// Entry n is the CRC register after byte n alone has been shifted through it, low bit first, so
// crc32 can replace eight shift steps with one lookup.
std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

std::uint32_t crc32(const std::string& s, std::size_t from) {
    static const auto table = make_crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < s.size(); ++i)
        c = table[(c ^ static_cast<unsigned char>(s[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so its start is noted after the
    // length has been written.
    const std::size_t typed = png.size();
    png += type;
    png += data;
    put32(png, crc32(png, typed));
}

// Bits of the deflate stream, least significant first.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    // `value` must have no bits set at or above `count`, since they would be ORed into the bits
    // that follow. Fewer than 8 bits stay pending between calls.
    void bits(std::uint32_t value, int count) {
        acc_ |= static_cast<std::uint64_t>(value) << fill_;
        fill_ += count;
        while (fill_ >= 8) {
            out_ += static_cast<char>(acc_ & 0xFF);
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    // A Huffman code goes out from its most significant bit.
    void code(std::uint32_t value, int count) {
        // For example, the 7-bit code 0000001 becomes 1000000, so that bits(), which sends the low
        // bit first, emits its leading zeros first.
        std::uint32_t reversed = 0;
        for (int i = 0; i < count; ++i)
            reversed |= ((value >> i) & 1u) << (count - 1 - i);
        bits(reversed, count);
    }
    void flush() {
        // The unused high bits of the last byte go out as zeros.
        if (fill_ > 0)
            out_ += static_cast<char>(acc_ & 0xFF);
        acc_ = 0;
        fill_ = 0;
    }

private:
    std::string& out_;
    std::uint64_t acc_ = 0;
    int fill_ = 0;
};

// The fixed literal/length code of symbol 0..287.
void fixed_symbol(BitWriter& w, int symbol) {
    if (symbol < 144)
        w.code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.code(0x190 + (symbol - 144), 9);
    else if (symbol < 280)
        w.code(symbol - 256, 7);
    else
        w.code(0xC0 + (symbol - 280), 8);
}

constexpr int length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// A match of `length` (3..258) bytes at distance 1.
void run_of(BitWriter& w, int length) {
    // Searches down for the largest base not above the length; it stops at index 0 at the latest,
    // as length is at least 3. Length 20 gives base 19 at index 12: symbol 269, then the remainder
    // 1 in 2 extra bits.
    int i = 28;
    while (length_base[i] > length)
        --i;
    fixed_symbol(w, 257 + i);
    w.bits(static_cast<std::uint32_t>(length - length_base[i]), length_extra[i]);
    w.code(0, 5);  // distance code 0: distance 1
}

std::string zlib_stream(const std::string& raw) {
    std::string z;
    z += static_cast<char>(0x78);  // deflate, 32 KiB window
    z += static_cast<char>(0x01);  // no dictionary, check bits
    BitWriter w(z);
    w.bits(1, 1);  // the final block
    w.bits(1, 2);  // fixed codes
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t run = 0;
        // The first byte has no predecessor to copy. Later runs are compared with the byte before
        // them, so ten equal bytes at the start become one literal and a match of 9.
        if (i > 0)
            while (run < 258 && i + run < raw.size() && raw[i + run] == raw[i - 1])
                ++run;
        // Deflate has no match shorter than 3 bytes, so shorter repeats go out as literals.
        if (run >= 3) {
            run_of(w, static_cast<int>(run));
            i += run;
        } else {
            fixed_symbol(w, static_cast<unsigned char>(raw[i]));
            ++i;
        }
    }
    fixed_symbol(w, 256);  // end of block
    w.flush();
    // The Adler-32 checksum is taken over the uncompressed bytes; reducing at each step keeps both
    // sums below 65521, so each fits its 16-bit half.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    put32(z, b << 16 | a);
    return z;
}

}  // namespace

std::string encode_indexed_png(const std::uint8_t* pixels, int width, int height,
                               std::span<const Rgb> palette) {
    if (palette.empty() || palette.size() > 256 || width <= 0 || height <= 0)
        return {};
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header += static_cast<char>(8);  // bits per index
    header += static_cast<char>(3);  // palette colours
    header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
    chunk(png, "IHDR", header);
    std::string colours;
    for (const Rgb& c : palette) {
        colours += static_cast<char>(c.r);
        colours += static_cast<char>(c.g);
        colours += static_cast<char>(c.b);
    }
    chunk(png, "PLTE", colours);
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) + 1));
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(pixels) + static_cast<std::size_t>(y) * width,
                   static_cast<std::size_t>(width));
    }
    chunk(png, "IDAT", zlib_stream(raw));
    chunk(png, "IEND", {});
    return png;
}

}  // namespace plot
