// The plain PNG encoder (the program's one image writer): its images,
// decoded by libpng, give back every pixel's colour bit for bit, for run
// lengths across every length code of the deflate stream and for streams
// that end at every bit of their last byte.
#include "plot/png_plain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/png_decode.h"

#if MESFIT_HAVE_PNG
#include <zlib.h>
#endif

using testsupport::random_indices;

namespace {

std::vector<plot::Rgb> palette_of(int entries) {
    std::vector<plot::Rgb> p;
    for (int i = 0; i < entries; ++i)
        p.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                     static_cast<std::uint8_t>(i * 37)});
    return p;
}

struct Picture {
    const char* name;
    int width, height, entries;
    std::vector<std::uint8_t> px;
};

// Runs of 1, 2, ..., 300 equal bytes in turn: every match length code,
// its extra bits, and runs longer than one match.
std::vector<std::uint8_t> growing_runs() {
    std::vector<std::uint8_t> px;
    for (int len = 1; len <= 300; ++len)
        px.insert(px.end(), static_cast<std::size_t>(len), static_cast<std::uint8_t>(len % 2 ? 3 : 250));
    return px;
}

std::vector<Picture> pictures() {
    std::vector<Picture> v;
    v.push_back({"screen of random colours", 1024, 768, 16, random_indices(1024 * 768, 16, 7)});
    v.push_back({"blank screen", 1024, 768, 16, std::vector<std::uint8_t>(1024 * 768, 0)});
    v.push_back({"one pixel", 1, 1, 1, {0}});
    v.push_back({"one column", 1, 300, 2, random_indices(300, 2, 1)});
    v.push_back({"all 256 colours", 256, 3, 256, random_indices(768, 256, 5)});
    const auto runs = growing_runs();
    v.push_back({"growing runs in one row", static_cast<int>(runs.size()), 1, 256, runs});
    v.push_back({"growing runs over rows of 7", 7, static_cast<int>(runs.size() / 7), 256,
                 std::vector<std::uint8_t>(runs.begin(), runs.begin() + static_cast<long>(runs.size() / 7 * 7))});
    return v;
}

TEST(PngEncode, DecodedPicturesGiveBackEveryColour) {
    if (!MESFIT_HAVE_PNG)
        GTEST_SKIP() << "this build has no libpng to decode with";
    for (const Picture& p : pictures()) {
        const auto palette = palette_of(p.entries);
        const std::string png = plot::encode_indexed_png(p.px.data(), p.width, p.height, palette);
        const auto d = testsupport::decode_png(png);
        ASSERT_EQ(d.error, "") << p.name;
        EXPECT_EQ(d.width, p.width) << p.name;
        EXPECT_EQ(d.height, p.height) << p.name;
        EXPECT_TRUE(d.indexed) << p.name;
        EXPECT_EQ(d.palette_entries, p.entries) << p.name;
        ASSERT_EQ(d.rgb.size(), p.px.size() * 3) << p.name;
        int wrong = 0;
        for (std::size_t i = 0; i < p.px.size(); ++i) {
            const plot::Rgb& c = palette[p.px[i]];
            wrong += d.rgb[3 * i] != c.r || d.rgb[3 * i + 1] != c.g || d.rgb[3 * i + 2] != c.b;
        }
        EXPECT_EQ(wrong, 0) << p.name;
    }
}

#if MESFIT_HAVE_PNG
// The data of the image's IDAT chunks, joined: its zlib stream.
std::string idat_of(const std::string& png) {
    std::string z;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
        const std::size_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (png.compare(at + 4, 4, "IDAT") == 0)
            z += png.substr(at + 8, length);
        at += 12 + length;
    }
    return z;
}

// What zlib makes of a zlib stream: whether it inflates to its end with a
// right check and nothing after it, and how many bits of the last byte of
// the deflate data are padding (zlib tells them where a block ends).
struct Inflated {
    bool whole = false;
    int padding = -1;
    std::string bytes;
};

Inflated inflate_all(const std::string& z) {
    Inflated r;
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return r;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    s.avail_in = static_cast<uInt>(z.size());
    std::vector<unsigned char> out(1 << 16);
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&s, Z_BLOCK);
        r.bytes.append(reinterpret_cast<const char*>(out.data()), out.size() - s.avail_out);
        // The end of the last block: the bits left in the byte are padding.
        if (rc == Z_OK && (s.data_type & 128) && (s.data_type & 64))
            r.padding = s.data_type & 7;
        if (rc == Z_BUF_ERROR && s.avail_out == 0)
            rc = Z_OK;
    }
    r.whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return r;
}
#endif

// Small pictures of random colours, one, two or seventeen rows of every
// width up to 40: their deflate data ends at every bit of its last byte
// (as often as a whole screen does), and each one is whole -- the last
// byte written even when it holds one bit of the stream -- and decodes to
// its colours, with libpng and with zlib alone.
TEST(PngEncode, StreamsEndingAtEveryBitOfTheirLastByteDecode) {
    if (!MESFIT_HAVE_PNG)
        GTEST_SKIP() << "this build has no libpng to decode with";
#if MESFIT_HAVE_PNG
    int endings[8] = {};
    std::uint32_t seed = 11;
    for (const int height : {1, 2, 17})
        for (int width = 1; width <= 40; ++width) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            const int entries = width % 3 == 0 ? 16 : 256;
            const auto px = random_indices(width * height, entries, ++seed);
            const auto palette = palette_of(entries);
            const std::string png = plot::encode_indexed_png(px.data(), width, height, palette);
            const Inflated z = inflate_all(idat_of(png));
            EXPECT_TRUE(z.whole);
            ASSERT_GE(z.padding, 0);
            ++endings[(8 - z.padding) % 8];
            std::string raw;
            for (int y = 0; y < height; ++y) {
                raw += '\0';
                raw.append(px.begin() + y * width, px.begin() + (y + 1) * width);
            }
            EXPECT_TRUE(z.bytes == raw);
            const auto d = testsupport::decode_png(png);
            ASSERT_EQ(d.error, "");
            ASSERT_EQ(d.rgb.size(), px.size() * 3);
            int wrong = 0;
            for (std::size_t i = 0; i < px.size(); ++i) {
                const plot::Rgb& c = palette[px[i]];
                wrong += d.rgb[3 * i] != c.r || d.rgb[3 * i + 1] != c.g || d.rgb[3 * i + 2] != c.b;
            }
            EXPECT_EQ(wrong, 0);
        }
    for (int bits = 0; bits < 8; ++bits)
        EXPECT_GT(endings[bits], 0) << "no stream whose length is " << bits << " bits past a whole byte";
#endif
}

TEST(PngEncode, BlankRowsTakeAFewBytesEach) {
    const std::vector<std::uint8_t> blank(1024 * 768, 0);
    const auto palette = palette_of(16);
    const std::string png = plot::encode_indexed_png(blank.data(), 1024, 768, palette);
    ASSERT_FALSE(png.empty());
    EXPECT_LT(png.size(), 768u * 8);
}

TEST(PngEncode, PicturesThatCannotBeAPngAreRefused) {
    const std::vector<std::uint8_t> px(4, 0);
    const struct {
        const char* name;
        int width, height, entries;
    } cases[] = {{"no colours", 2, 2, 0}, {"257 colours", 2, 2, 257}, {"no width", 0, 2, 2}, {"no height", 2, 0, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(plot::encode_indexed_png(px.data(), c.width, c.height, palette_of(c.entries)), "") << c.name;
}

}  // namespace
