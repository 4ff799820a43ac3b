// The image file as the program writes it (the plain encoder, then the
// guarded output file): pictures decoded back with libpng give every
// pixel's colour bit for bit; an older file is replaced whole. (The file
// calls' failures are the output file's tests, test_outfile.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extras/outfile.h"
#include "plot/graphics.h"
#include "plot/png_plain.h"
#include "platform/sys.h"
#include "support/png_decode.h"
#include "support/run.h"

using testsupport::decode_png;
using testsupport::random_indices;
using testsupport::TempDir;

namespace {

// The plot's sixteen colours, from the independent table of the tests.
std::vector<plot::Rgb> screen_palette() {
    // Entries keep the table's order, because a pixel's index is its position in this vector.
    std::vector<plot::Rgb> p;
    for (const auto& c : testsupport::screen_colours)
        p.push_back({c.r, c.g, c.b});
    return p;
}
const std::vector<plot::Rgb> sixteen = screen_palette();

// Each index in px must be below palette.size(), as the lookup is unchecked. A failed ASSERT here
// leaves only this helper; the calling test runs on.
void expect_same_colours(const testsupport::DecodedPng& d, const std::vector<std::uint8_t>& px,
                         const std::vector<plot::Rgb>& palette) {
    ASSERT_EQ(d.error, "");
    // Three bytes per pixel, red first; this must hold before the loop reads up to d.rgb[3 * i +
    // 2].
    ASSERT_EQ(d.rgb.size(), px.size() * 3);
    // Mismatches are counted, so a wrong picture gives one failure instead of one per pixel.
    int wrong = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
        const plot::Rgb& c = palette[px[i]];
        if (d.rgb[3 * i] != c.r || d.rgb[3 * i + 1] != c.g || d.rgb[3 * i + 2] != c.b)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// The picture is encoded in memory before the path is touched, so a refused picture leaves no file
// and no change to an older one. px holds width * height palette indices, row by row.
bool write_png(const std::string& path, const std::uint8_t* px, int width, int height,
               const std::vector<plot::Rgb>& palette, std::string& why) {
    const std::string png = plot::encode_indexed_png(px, width, height, palette);
    if (png.empty()) {
        why = "the picture cannot be encoded";
        return false;
    }
    return extras::outfile::write(path, png, why);
}

class Png : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test's body from running.
        if (!MESFIT_HAVE_PNG)
            GTEST_SKIP() << "this build has no libpng";
    }
};

TEST_F(Png, TheScreenSizedPictureInTheSixteenColoursComesBackExactly) {
    // The program's own colours must match the independent table first, since the table serves
    // below as both the palette written and the colours expected.
    for (int i = 0; i < 16; ++i) {
        const plot::Rgb c = plot::rgb8(i);
        EXPECT_TRUE(c.r == sixteen[i].r && c.g == sixteen[i].g && c.b == sixteen[i].b) << i;
    }
    TempDir dir;
    const auto px = random_indices(plot::screen_width * plot::screen_height, 16, 7);
    std::string why;
    ASSERT_TRUE(write_png(dir.file("s.png"), px.data(), plot::screen_width, plot::screen_height,
                                            sixteen, why))
        << why;
    const auto d = decode_png(dir.read("s.png"));
    // Plain numbers here, so a change of the screen constants shows up as a failure.
    EXPECT_EQ(d.width, 1024);
    EXPECT_EQ(d.height, 768);
    EXPECT_TRUE(d.indexed);
    EXPECT_EQ(d.palette_entries, 16);
    expect_same_colours(d, px, sixteen);
}

TEST_F(Png, SizesAndPalettesAtTheirLimits) {
    struct Case {
        int width, height, entries;
    } cases[] = {{1, 1, 1}, {3, 2, 2}, {7, 5, 16}, {17, 3, 256}, {1024, 1, 5}};
    for (const Case& c : cases) {
        std::vector<plot::Rgb> palette;
        // With at most 256 entries red is i itself, so all colours differ even where i * 7 wraps:
        // i = 37 gives 259, stored as 3.
        for (int i = 0; i < c.entries; ++i)
            palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i * 7)});
        const auto px = random_indices(c.width * c.height, c.entries, 99);
        TempDir dir;
        std::string why;
        ASSERT_TRUE(write_png(dir.file("p.png"), px.data(), c.width, c.height, palette, why))
            << why;
        const auto d = decode_png(dir.read("p.png"));
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_TRUE(d.indexed);
        // The whole palette must be written, used or not: 17 x 3 is 51 pixels, yet 256 entries are
        // expected.
        EXPECT_EQ(d.palette_entries, c.entries);
        expect_same_colours(d, px, palette);
    }
}

TEST_F(Png, AnOlderLongerFileIsReplaced) {
    TempDir dir;
    dir.write("p.png", std::string(100000, 'x'));
    const std::uint8_t px[4] = {0, 1, 1, 0};
    std::string why;
    ASSERT_TRUE(write_png(dir.file("p.png"), px, 2, 2, sixteen, why)) << why;
    const auto d = decode_png(dir.read("p.png"));
    expect_same_colours(d, {0, 1, 1, 0}, sixteen);
    // Catches old bytes left behind the new image, which a decoder that stops at the image's end
    // would not notice.
    EXPECT_LT(dir.read("p.png").size(), 1000u);
}

TEST_F(Png, APictureWithoutColoursIsRefused) {
    TempDir dir;
    const std::uint8_t px[1] = {0};
    std::string why;
    EXPECT_FALSE(write_png(dir.file("p.png"), px, 1, 1, {}, why));
    // The reason comes from write_png itself, which returns before the output file is called.
    EXPECT_NE(why, "");
    EXPECT_FALSE(dir.exists("p.png"));
}

}  // namespace
