// draw_marker and plot_residuals on the headless screen: marker positions,
// truncation, the strokes of each shape, clipping and the error of a point
// beyond the integer range; and the side of the zero line a residual's
// marker takes in the real program's image, without any display.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "mesfit/mesfit.h"
#include "common/shared.h"
#include "plot/graphics.h"
#include "support/png_decode.h"
#include "support/run.h"
#include "support/source.h"

using common::blk;

namespace {

using Pixels = std::set<std::pair<int, int>>;

Pixels lit() {
    Pixels p;
    for (int y = 0; y < plot::screen_height; ++y)
        for (int x = 0; x < plot::screen_width; ++x)
            if (plot::pixel(x, y) != 0)
                p.insert({x, y});
    return p;
}

// The documented line rule, written out: one pixel per step of the longer
// axis, the other coordinate rounded to nearest, a half going to the smaller.
void add_line(Pixels& p, int x0, int y0, int x1, int y1) {
    const int dx = x1 - x0, dy = y1 - y0;
    const bool along_x = std::abs(dx) >= std::abs(dy);
    const int n = along_x ? std::abs(dx) : std::abs(dy);
    for (int i = 0; i <= n; ++i) {
        const double f = n == 0 ? 0.0 : static_cast<double>(i) / n;
        int x, y;
        if (along_x) {
            x = x0 + (dx >= 0 ? i : -i);
            y = static_cast<int>(std::ceil(y0 + f * dy - 0.5));
        } else {
            y = y0 + (dy >= 0 ? i : -i);
            x = static_cast<int>(std::ceil(x0 + f * dx - 0.5));
        }
        if (x >= 0 && x < plot::screen_width && y >= 0 && y < plot::screen_height)
            p.insert({x, y});
    }
}

class Plot : public ::testing::Test {
protected:
    void SetUp() override {
        blk = common::SharedBlock{};
        blk.plot_yscale = 1000.0;
        blk.plot_y0 = 383.0;
        blk.plot_x0 = 0.0;
        blk.plot_xscale = 1000.0;
        plot::use_presenter(&plot::headless_presenter());
        ASSERT_EQ(plot::set_video_mode(260), 48);
        plot::set_colour(12);
    }
    void TearDown() override {
        plot::set_video_mode(-1);
        plot::use_presenter(nullptr);
    }
};

Pixels thick_plus(int ix, int iy) {
    Pixels p;
    for (int d = -1; d <= 1; ++d) {
        add_line(p, ix + 4, iy + d, ix - 4, iy + d);
        add_line(p, ix + d, iy + 4, ix + d, iy - 4);
    }
    return p;
}

TEST_F(Plot, ThickPlusIsNinePixelsAcrossAndThreeThick) {
    mesfit::draw_marker(0.5, 0.0, 0);
    Pixels expected;
    for (int x = 496; x <= 504; ++x)
        for (int y = 382; y <= 384; ++y)
            expected.insert({x, y});
    for (int y = 379; y <= 387; ++y)
        for (int x = 499; x <= 501; ++x)
            expected.insert({x, y});
    EXPECT_EQ(lit(), expected);
    EXPECT_EQ(expected.size(), 45u);
}

TEST_F(Plot, BoldCrossStrokes) {
    mesfit::draw_marker(0.3, 0.1, 1);  // ix = 300, iy = 483
    const int ix = 300, iy = 483;
    Pixels expected;
    add_line(expected, ix + 4, iy + 4, ix - 4, iy - 4);
    add_line(expected, ix - 4, iy + 4, ix + 4, iy - 4);
    add_line(expected, ix + 7, iy + 4, ix - 5, iy - 4);
    add_line(expected, ix - 5, iy + 4, ix + 7, iy - 4);
    add_line(expected, ix + 5, iy + 4, ix - 7, iy - 4);
    add_line(expected, ix - 7, iy + 4, ix + 5, iy - 4);
    EXPECT_EQ(lit(), expected);
    // The flat strokes reach one pixel further on each side than the diagonals.
    EXPECT_TRUE(expected.count({ix + 7, iy + 4}) && expected.count({ix - 7, iy - 4}));
}

TEST_F(Plot, AnyOtherShapeIsTheSmallCross) {
    for (int shape : {2, -12, 99}) {
        plot::set_video_mode(260);
        plot::set_colour(14);
        mesfit::draw_marker(0.2, -0.2, shape);  // ix = 200, iy = 183
        Pixels expected;
        for (int d = -2; d <= 2; ++d) {
            expected.insert({200 + d, 183 + d});
            expected.insert({200 - d, 183 + d});
        }
        EXPECT_EQ(lit(), expected) << shape;
    }
}

// Marker rows after truncation toward zero of y * 1000 + 383.
TEST_F(Plot, TruncationOfTheMarkerPosition) {
    struct Case {
        double x, y;
        int ix, iy;
    } cases[] = {
        {0.5, -0.0005, 500, 382},  // 382.5 -> 382
        {0.5, 0.0005, 500, 383},   // 383.5 -> 383
        {0.5, 0.0, 500, 383},      // on the zero line
        {0.5, -0.3835, 500, 0},    // -0.5 -> 0, not -1
        {0.5, -0.38399, 500, 0},   // the band between -0.384 and -0.383
        {0.1234567, 0.0, 123, 383},
        {-0.0009, 0.0, 0, 383},    // -0.9 -> 0
    };
    for (const auto& c : cases) {
        plot::set_video_mode(260);
        plot::set_colour(12);
        mesfit::draw_marker(c.x, c.y, 0);
        Pixels expected = thick_plus(c.ix, c.iy);
        EXPECT_EQ(lit(), expected) << c.x << " " << c.y;
    }
}

TEST_F(Plot, MarkerAtTheRightEdgeIsCut) {
    mesfit::draw_marker(1.022, 0.0, 0);
    Pixels p = lit();
    for (int x = 1018; x <= 1023; ++x)
        EXPECT_TRUE(p.count({x, 383})) << x;
    EXPECT_EQ(p, thick_plus(1022, 383));
    EXPECT_EQ(p.size(), 6u * 3 + 3u * 9 - 9u);  // three rows cut to 6 pixels, columns 1021..1023
}

TEST_F(Plot, WorkedExampleMarker) {
    // Observed 4.8 against a model shift of about 4.8067544.
    const double y = 4.8 - 4.8067544;
    mesfit::draw_marker(1.0, y, 0);
    EXPECT_EQ(lit(), thick_plus(1000, 376));
}

// Points beyond the 16-bit range are clipped as their true values: a wrap
// would bring these markers back onto the screen.
TEST_F(Plot, PointsBeyondSixteenBitsAreNeverWrapped) {
    mesfit::draw_marker(0.5, 65.553, 0);  // iy = 65936 = 65536 + 400
    mesfit::draw_marker(66.036, 0.0, 1);  // ix = 66036 = 65536 + 500
    mesfit::draw_marker(2147483.645, 0.0, 1);  // ix + 7 beyond 32 bits
    mesfit::draw_marker(-2147483.6, -2147.0, 0);
    // Markers that straddle the limit: ix + 4 and iy + 4 lie beyond 32767,
    // ix - 7 below -32768; wrapped, each would stroke across the screen.
    mesfit::draw_marker(32.766, 0.0, 0);   // ix = 32766
    mesfit::draw_marker(0.5, 32.383, 0);   // iy = 32766
    mesfit::draw_marker(-32.765, 0.0, 1);  // ix = -32765
    mesfit::draw_marker(0.5, -33.148, 1);  // iy = -32765
    EXPECT_TRUE(lit().empty());
}

TEST(PlotErrors, PointBeyondTheIntegerRangeEndsTheRunInGraphicsMode) {
    auto r = testsupport::run_in_child([] {
        plot::use_presenter(&plot::headless_presenter());
        mesfit::init_parameters();
        blk.nmeas = 1;
        blk.meas_elem(1) = 1;
        blk.meas_v2(1) = 3e9;
        mesfit::plot_residuals();
    });
    auto line = [](const char* s) { return std::to_string(testsupport::source_line("mesfit/mesfit.cpp", s)); };
    EXPECT_EQ(r.out, "*ERR* KO-06 integer overflow\r\n - Executing line " +
                         line("int32_t ix = runtime::to_int32(model::pixel_column(x, blk.plot_x0, blk.plot_xscale));") +
                         " in file mesfit\r\n - Called from line " + line("STMT; draw_marker(x, y, model::shape_of(colour_of(k)));") +
                         " in file mesfit\r\n");
    EXPECT_EQ(r.status, 0);
}

// Two elements with the same row and one measurement each, of the same
// quantities: the one parameter fitted, both share one model shift, the
// mean of the two observed shifts, so each lies `offset` MHz from it, one
// above and one below. A measurement observed above its model is drawn
// below the zero line (row 383 + 1000 * offset), the other one as far
// above it. The image of the real program (--batch --plot) decoded with
// libpng shows where each element's colour lies.
TEST(PlotImage, ResidualSignDecidesTheSideOfTheZeroLine) {
    if (!MESFIT_HAVE_PNG)
        GTEST_SKIP() << "this build has no libpng";
    struct Case {
        const char* first;   // observed shift of element 1 (colour 12)
        const char* second;  // observed shift of element 2 (colour 13)
        int first_row, second_row;  // the rows of the markers' centres
    };
    const Case cases[] = {
        {"  -151.463", "  -151.563", 433, 333},  // element 1 observed above the model
        {"  -151.583", "  -151.443", 313, 453},  // element 1 observed below it
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        dir.write("ELEMENT.DAT", " 1   150.000    12.500   299.729\n 2   150.000    12.500   299.729\n");
        dir.write("MESSHIFT.DAT", std::string(" 1 0       1334.283     195.510    168.248") + c.first + "\n" +
                                      " 2 0       1334.283     195.510    168.248" + c.second + "\n");
        const auto r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--plot", "plot.png"});
        // The two measurements pull P1 apart evenly: the sum never rises
        // again and the fit ends at its iteration limit (status 6).
        ASSERT_TRUE(r.status == 0 || r.status == 6) << r.err;
        const auto png = testsupport::decode_png(dir.read("plot.png"));
        ASSERT_EQ(png.error, "");
        ASSERT_EQ(png.width, plot::screen_width);
        ASSERT_EQ(png.height, plot::screen_height);
        // The rows each marker colour covers.
        std::map<int, std::set<int>> rows;
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x) {
                const std::uint8_t* p = &png.rgb[3 * (static_cast<std::size_t>(y) * png.width + x)];
                for (int colour : {12, 13}) {
                    const auto& want = testsupport::screen_colours[colour];
                    if (p[0] == want.r && p[1] == want.g && p[2] == want.b)
                        rows[colour].insert(y);
                }
            }
        // Both markers reach four rows up and down from their centres; the
        // fit's last digits may move a centre by a row.
        for (const auto& [colour, centre] : {std::pair{12, c.first_row}, std::pair{13, c.second_row}}) {
            ASSERT_FALSE(rows[colour].empty()) << c.first << " colour " << colour;
            const int top = *rows[colour].begin(), bottom = *rows[colour].rbegin();
            EXPECT_EQ(bottom - top, 8) << c.first << " colour " << colour;
            EXPECT_NEAR((top + bottom) / 2, centre, 1) << c.first << " colour " << colour;
            EXPECT_EQ(top > 383, centre > 383) << c.first << " colour " << colour;
        }
    }
}

}  // namespace
