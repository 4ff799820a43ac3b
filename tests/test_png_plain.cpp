// The plain PNG encoder (the program's one image writer): its images,
// decoded by libpng, give back every pixel's colour bit for bit, for run
// lengths across every length code of the deflate stream.
#include "plot/png_plain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/png_decode.h"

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
