// The graphics layer without a display: modes, colours and the rasteriser,
// checked against an independent statement of the ideal line's pixels.
#include "plot/graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>


namespace {

using Pixel = std::pair<int, int>;  // (x, y)
using PixelSet = std::set<Pixel>;

// The ideal line's pixels as graphics.h promises them, computed in floating
// point: one pixel per integer step along the longer axis, the other
// coordinate rounded to nearest with halves going to the smaller value. An
// exact half is exact in double (an integer quotient that is a half), and
// no other value lies within rounding distance of a half.
PixelSet ideal_line(int x0, int y0, int x1, int y1) {
    // This is the expected value for the drawing tests, so it works without plot code and without
    // clipping: the points may lie far off the screen.
    PixelSet s;
    const int dx = x1 - x0, dy = y1 - y0;
    // A tie counts as x-major. On a diagonal both axes give the same pixels, because the other
    // coordinate is then a whole number at each step.
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const int n = x_major ? std::abs(dx) : std::abs(dy);
    // A single point has no longer axis to walk, and the division by n below would be zero by
    // zero.
    if (n == 0)
        return {{x0, y0}};
    const int step = (x_major ? dx : dy) > 0 ? 1 : -1;
    for (int i = 0; i <= n; ++i) {
        const int major = (x_major ? x0 : y0) + step * i;
        // The cast comes before the multiplication on purpose. With the extreme corners dy and i
        // both reach 65535, and their product would overflow an int.
        const double ideal = x_major ? y0 + static_cast<double>(dy) * i / n : x0 + static_cast<double>(dx) * i / n;
        // Subtracting a half and rounding up sends exact halves to the smaller value, also below
        // zero: 9.5 gives 9, 9.6 gives 10 and -0.5 gives -1. From (10, 10) to (12, 9) the middle
        // pixel has ideal y 9.5 and so lands on (11, 9).
        const int minor = static_cast<int>(std::ceil(ideal - 0.5));
        s.insert(x_major ? Pixel{major, minor} : Pixel{minor, major});
    }
    return s;
}

// Filters finished pixels instead of cutting the line, so the expected result of a clipped line
// keeps the rounding of the whole line.
PixelSet on_screen(const PixelSet& s) {
    PixelSet r;
    for (const Pixel& p : s)
        if (p.first >= 0 && p.first < plot::screen_width && p.second >= 0 && p.second < plot::screen_height)
            r.insert(p);
    return r;
}

// Every pixel that is not background.
PixelSet drawn() {
    PixelSet s;
    // The buffer holds one byte per pixel, row after row. A line drawn in colour 0 cannot be told
    // from background here, so tests that compare pixel sets draw in another colour.
    const std::uint8_t* px = plot::pixels();
    for (int y = 0; y < plot::screen_height; ++y)
        for (int x = 0; x < plot::screen_width; ++x)
            if (px[y * plot::screen_width + x] != 0)
                s.insert({x, y});
    return s;
}

int count_colour(std::uint8_t c) {
    int n = 0;
    const std::uint8_t* px = plot::pixels();
    for (int i = 0; i < plot::screen_width * plot::screen_height; ++i)
        n += px[i] == c;
    // The comparison adds 1 for a match and 0 otherwise.
    return n;
}

// Takes int so that the tables and ideal_line can share their coordinates, but the layer takes 16
// bits: callers must stay within -32768 to 32767 or the casts change the value. The current
// position ends up at the line's end, which a following line_to relies on.
void line(int x0, int y0, int x1, int y1) {
    plot::move_to(static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0));
    plot::line_to(static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1));
}

// A presenter that counts its calls and can refuse to open, like a machine
// without a display.
class Recorder : public plot::Presenter {
public:
    // The answer open() will give is fixed for the life of the object.
    explicit Recorder(bool can_open) : can_open_(can_open) {}
    bool open() override {
        // Counted before the answer is given, so a refused attempt shows up in opens as well.
        ++opens;
        return can_open_;
    }
    void close() override { ++closes; }
    int opens = 0, closes = 0;

private:
    bool can_open_;
};

// The layer's mode, colour, position, pixels and presenter are global and outlive a test. The
// fixture therefore starts each test on the headless presenter and ends it in text mode, whatever
// the test body installed.
class Graphics : public ::testing::Test {
protected:
    void SetUp() override { plot::use_presenter(&plot::headless_presenter()); }
    void TearDown() override {
        // Text mode comes before the change of presenter, so the layer is out of graphics mode
        // when the presenter is swapped.
        plot::set_video_mode(plot::mode_text);
        plot::use_presenter(&plot::headless_presenter());
    }
    // The default 9 is neither background 0 nor the colour 15 that a mode set selects, so pixels
    // drawn with it are recognisable as the test's own.
    void fresh_screen(std::int16_t colour = 9) {
        // An ASSERT needs a function returning void, and on failure it leaves this helper, not the
        // test that called it.
        ASSERT_EQ(plot::set_video_mode(260), 48);
        // Must follow the mode set, which puts the colour back to 15.
        plot::set_colour(colour);
    }
};

// First in this file, so that a run of the whole program meets the layer as
// the program does: never used before.
TEST_F(Graphics, DrawingBeforeAnyModeDrawsNothing) {
    EXPECT_FALSE(plot::graphics_active());
    plot::set_colour(5);
    line(0, 0, 1023, 767);
    line(10, 10, 10, 10);
    EXPECT_TRUE(drawn().empty());
    // The colour set before the mode did not take: lines come in colour 15.
    ASSERT_EQ(plot::set_video_mode(260), 48);
    // Both end points are drawn, so x from 0 to 3 makes four pixels.
    line(0, 0, 3, 0);
    EXPECT_EQ(count_colour(15), 4);
    EXPECT_EQ(count_colour(5), 0);
}

// The result tells the outcome: 48 for mode 260, 25 for text mode, and 0 in the tests where a mode
// cannot be set. Asking for the mode already in force gives the same result again.
TEST_F(Graphics, ModeResults) {
    EXPECT_EQ(plot::set_video_mode(-1), 25);  // text mode while in text mode
    EXPECT_EQ(plot::set_video_mode(260), 48);
    EXPECT_TRUE(plot::graphics_active());
    EXPECT_EQ(plot::set_video_mode(260), 48);
    EXPECT_EQ(plot::set_video_mode(-1), 25);
    EXPECT_FALSE(plot::graphics_active());
    EXPECT_EQ(plot::set_video_mode(-1), 25);
}

// The unseen presenter: the mode, the colour and the position behave as
// with any presenter that opens, and no pixel changes; a seen screen after
// it draws again.
TEST_F(Graphics, UnseenScreenKeepsItsStateAndDrawsNoPixel) {
    fresh_screen(9);
    line(0, 0, 9, 0);
    ASSERT_EQ(plot::set_video_mode(-1), 25);
    plot::use_presenter(&plot::unseen_presenter());
    // A copy is needed because pixels() points into the live screen; comparing through the pointer
    // later would compare the screen with itself.
    const std::vector<std::uint8_t> before(plot::pixels(), plot::pixels() + plot::screen_width * plot::screen_height);
    const std::uint64_t revision = plot::screen_revision();
    ASSERT_EQ(plot::set_video_mode(260), 48);
    EXPECT_TRUE(plot::graphics_active());
    // This colour must not survive into the next mode set, which is why the line at the end of the
    // test is counted in colour 15.
    plot::set_colour(12);
    line(0, 383, 1023, 383);
    line(5, 5, 500, 700);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), plot::pixels()));
    EXPECT_EQ(plot::screen_revision(), revision);
    ASSERT_EQ(plot::set_video_mode(-1), 25);
    plot::use_presenter(&plot::headless_presenter());
    ASSERT_EQ(plot::set_video_mode(260), 48);
    EXPECT_TRUE(drawn().empty());  // cleared when shown again
    line(0, 0, 3, 0);
    EXPECT_EQ(count_colour(15), 4);
}

TEST_F(Graphics, UnknownModesCannotBeSetAndChangeNothing) {
    // The list takes in the neighbours of the two valid values, 259 and 261 around 260 and -2 and
    // 0 around -1, and both ends of the 16-bit range.
    for (std::int16_t mode : {0, 3, 18, 259, 261, -2, 32767, -32768}) {
        EXPECT_EQ(plot::set_video_mode(mode), 0) << mode;
        EXPECT_FALSE(plot::graphics_active()) << mode;
    }
    fresh_screen(4);
    line(0, 0, 9, 0);
    // The same refusal from within graphics mode: unlike a successful mode set, it leaves the mode
    // and the pixels alone.
    EXPECT_EQ(plot::set_video_mode(261), 0);
    EXPECT_TRUE(plot::graphics_active());
    EXPECT_EQ(count_colour(4), 10);  // not cleared
}

TEST_F(Graphics, ModeSetClearsScreenAndResetsPositionAndColour) {
    fresh_screen(3);
    line(0, 0, 1023, 767);
    // Leaves the position at (600, 510), far from the origin, so a position that was not reset
    // would show in the line_to below.
    line(500, 500, 600, 510);
    ASSERT_FALSE(drawn().empty());
    ASSERT_EQ(plot::set_video_mode(260), 48);
    EXPECT_TRUE(drawn().empty());
    plot::line_to(2, 0);  // from the position the mode set: (0, 0)
    EXPECT_EQ(drawn(), (PixelSet{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(count_colour(15), 3);
}

TEST_F(Graphics, ModeAfterTextModeStartsClean) {
    fresh_screen(3);
    line(0, 0, 100, 100);
    plot::set_video_mode(-1);
    line(0, 10, 100, 10);  // no mode: nothing
    ASSERT_EQ(plot::set_video_mode(260), 48);
    EXPECT_TRUE(drawn().empty());
}

TEST_F(Graphics, ColourUsesLowFourBits) {
    const std::pair<std::int16_t, std::uint8_t> cases[] = {
        {0, 0}, {7, 7}, {15, 15}, {16, 0}, {23, 7}, {28, 12}, {255, 15}, {0x7FFF, 15}, {-1, 15}, {-16, 0}, {-32768, 0},
    };
    for (auto [given, used] : cases) {
        // No case expects colour 1, so a set_colour that had no effect would show up as a 1 in the
        // pixel read back.
        fresh_screen(1);
        plot::set_colour(given);
        line(10, 10, 10, 10);
        EXPECT_EQ(plot::pixel(10, 10), used) << given;
    }
}

TEST_F(Graphics, ModeThatCannotBeSetLeavesLayerInactive) {
    Recorder refusing(false);
    plot::use_presenter(&refusing);
    EXPECT_EQ(plot::set_video_mode(260), 0);
    EXPECT_EQ(refusing.opens, 1);
    EXPECT_FALSE(plot::graphics_active());
    plot::set_colour(12);
    line(0, 383, 1023, 383);
    EXPECT_TRUE(drawn().empty());
    // Text mode still reports success, since the refused mode left the layer in text mode.
    EXPECT_EQ(plot::set_video_mode(-1), 25);
    EXPECT_EQ(refusing.closes, 0);  // never opened
}

TEST_F(Graphics, PresenterOpensOnceAndClosesOnce) {
    Recorder rec(true);
    plot::use_presenter(&rec);
    EXPECT_EQ(plot::set_video_mode(260), 48);
    // Setting the mode again while the presenter is open must reuse it; the count of 1 below
    // covers both calls.
    EXPECT_EQ(plot::set_video_mode(260), 48);
    EXPECT_EQ(rec.opens, 1);
    EXPECT_EQ(plot::set_video_mode(-1), 25);
    EXPECT_EQ(plot::set_video_mode(-1), 25);
    EXPECT_EQ(rec.closes, 1);
}

TEST_F(Graphics, RevisionGrowsWhenPixelsChange) {
    fresh_screen();
    const std::uint64_t r0 = plot::screen_revision();
    line(5, 5, 6, 6);
    const std::uint64_t r1 = plot::screen_revision();
    EXPECT_GT(r1, r0);
    // Moving the position touches no pixel, so the revision has to stay where it was.
    plot::move_to(1, 1);
    EXPECT_EQ(plot::screen_revision(), r1);
}

TEST_F(Graphics, PaletteLevels) {
    const struct {
        int index;
        plot::Rgb six;
    } cases[] = {
        {0, {0, 0, 0}},    {1, {0, 0, 42}},   {2, {0, 42, 0}},   {3, {0, 42, 42}},
        {4, {42, 0, 0}},   {5, {42, 0, 42}},  {6, {42, 21, 0}},  {7, {42, 42, 42}},
        {8, {21, 21, 21}}, {9, {21, 21, 63}}, {10, {21, 63, 21}}, {11, {21, 63, 63}},
        {12, {63, 21, 21}}, {13, {63, 21, 63}}, {14, {63, 63, 21}}, {15, {63, 63, 63}},
    };
    // The levels follow the index bits: 1 gives blue 42, 2 green 42, 4 red 42, and 8 adds 21 to
    // all three. Index 6 is the exception, with green 21 where the pattern would give 42.
    for (const auto& c : cases) {
        const plot::Rgb& p = plot::palette6(c.index);
        EXPECT_EQ(p.r, c.six.r) << c.index;
        EXPECT_EQ(p.g, c.six.g) << c.index;
        EXPECT_EQ(p.b, c.six.b) << c.index;
    }
    // Levels from 0 to 63 are stretched over 0 to 255, so 21 becomes 21 * 255 / 63 = 85.
    EXPECT_EQ(plot::level8(0), 0);
    EXPECT_EQ(plot::level8(21), 85);
    EXPECT_EQ(plot::level8(42), 170);
    EXPECT_EQ(plot::level8(63), 255);
    // rgb8 uses the low four bits of its index: 30 is read as 14, whose levels 63, 63, 21 become
    // 255, 255, 85.
    const plot::Rgb grey = plot::rgb8(7), yellow = plot::rgb8(14 + 16);
    EXPECT_EQ(grey.r, 170);
    EXPECT_EQ(grey.g, 170);
    EXPECT_EQ(grey.b, 170);
    EXPECT_EQ(yellow.r, 255);
    EXPECT_EQ(yellow.g, 255);
    EXPECT_EQ(yellow.b, 85);
}

// The text is printed with a failed check to tell which row it came from.
struct LineCase {
    const char* what;
    int x0, y0, x1, y1;
};

// Lines that lie wholly on the screen: every direction, steep and shallow,
// the diagonals, halves in both senses, single points.
const LineCase on_screen_lines[] = {
    {"point", 300, 300, 300, 300},
    {"horizontal right", 10, 20, 30, 20},
    {"horizontal left", 30, 21, 10, 21},
    {"vertical down", 40, 10, 40, 50},
    {"vertical up", 41, 50, 41, 10},
    {"shallow E-SE", 100, 100, 137, 111},
    {"shallow E-NE", 100, 100, 137, 89},
    {"shallow W-SW", 100, 100, 63, 111},
    {"shallow W-NW", 100, 100, 63, 89},
    {"steep S-SE", 200, 200, 211, 237},
    {"steep S-SW", 200, 200, 189, 237},
    {"steep N-NE", 200, 200, 211, 163},
    {"steep N-NW", 200, 200, 189, 163},
    {"diagonal SE", 0, 0, 767, 767},
    {"diagonal NE", 0, 767, 767, 0},
    {"diagonal SW", 1023, 0, 256, 767},
    {"halves, shallow", 500, 500, 506, 503},
    {"halves, shallow up", 500, 500, 506, 497},
    {"halves, steep", 500, 500, 503, 506},
    {"halves, steep left", 500, 500, 497, 506},
    {"two by one", 600, 600, 602, 601},
    {"whole width", 0, 383, 1023, 383},
    {"whole height", 1023, 0, 1023, 767},
    {"corner to corner", 0, 0, 1023, 767},
    {"other corners", 1023, 0, 0, 767},
    {"bold cross stroke", 507, 404, 495, 396},
};

TEST_F(Graphics, LinesOnScreenMatchIdealLine) {
    for (const LineCase& c : on_screen_lines) {
        fresh_screen();
        line(c.x0, c.y0, c.x1, c.y1);
        const PixelSet want = ideal_line(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(drawn(), want) << c.what;
        // One pixel per step of the longer axis plus the start: (600, 600) to (602, 601) has 3.
        // This count does not depend on ideal_line.
        const int n = std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0));
        EXPECT_EQ(static_cast<int>(drawn().size()), n + 1) << c.what;
        EXPECT_EQ(plot::pixel(c.x0, c.y0), 9) << c.what << ": start point";
        EXPECT_EQ(plot::pixel(c.x1, c.y1), 9) << c.what << ": end point";
    }
}

// Holds because halves are settled by coordinate and not by direction. From (500, 500) to (506,
// 503), the pixel at x = 501 has ideal y 500.5 and is drawn at 500 from either end.
TEST_F(Graphics, LineIsTheSameDrawnEitherWay) {
    for (const LineCase& c : on_screen_lines) {
        fresh_screen();
        line(c.x0, c.y0, c.x1, c.y1);
        const PixelSet forward = drawn();
        fresh_screen();
        line(c.x1, c.y1, c.x0, c.y0);
        EXPECT_EQ(drawn(), forward) << c.what;
    }
}

// Worked by hand: a half goes to the smaller coordinate, whichever way the
// line runs; the flat stroke of the bold cross from (+7, +4) to (-5, -4).
TEST_F(Graphics, HandWorkedPixels) {
    // These sets are written out by hand, so they also guard against a mistake that the rasteriser
    // and ideal_line might share.
    const struct {
        LineCase line;
        PixelSet pixels;
    } cases[] = {
        {{"half down the screen", 10, 10, 12, 11}, {{10, 10}, {11, 10}, {12, 11}}},
        {{"the same, reversed", 12, 11, 10, 10}, {{10, 10}, {11, 10}, {12, 11}}},
        {{"half up the screen", 10, 10, 12, 9}, {{10, 10}, {11, 9}, {12, 9}}},
        {{"half, steep", 10, 10, 11, 12}, {{10, 10}, {10, 11}, {11, 12}}},
        {{"half, steep, left", 10, 10, 9, 12}, {{10, 10}, {9, 11}, {9, 12}}},
        {{"bold cross stroke 3", 107, 104, 95, 96},
         {{107, 104}, {106, 103}, {105, 103}, {104, 102}, {103, 101}, {102, 101}, {101, 100},
          {100, 99}, {99, 99}, {98, 98}, {97, 97}, {96, 97}, {95, 96}}},
        {{"small cross stroke 2", 98, 102, 102, 98}, {{98, 102}, {99, 101}, {100, 100}, {101, 99}, {102, 98}}},
    };
    for (const auto& c : cases) {
        fresh_screen();
        line(c.line.x0, c.line.y0, c.line.x1, c.line.y1);
        EXPECT_EQ(drawn(), c.pixels) << c.line.what;
    }
}

// Lines that leave the screen: the pixels drawn are exactly the on-screen
// pixels of the unclipped line.
const LineCase clipped_lines[] = {
    {"across left edge", -10, 50, 20, 60},
    {"across right edge", 1010, 50, 1040, 70},
    {"across top edge", 50, -10, 60, 20},
    {"across bottom edge", 50, 760, 70, 780},
    {"steep across left edge", -3, 100, 2, 140},
    {"steep across right edge", 1021, 100, 1026, 140},
    {"shallow across top edge", 300, 2, 340, -3},
    {"shallow across bottom edge", 300, 765, 340, 770},
    {"thick plus at 1022", 1026, 300, 1018, 300},
    {"through a corner", -50, 700, 100, 800},
    {"through two edges", -100, 383, 1200, 400},
    {"long shallow", -30000, 100, 30000, 500},
    {"long steep", 100, -20000, 900, 20000},
    {"extreme corners", -32768, -32768, 32767, 32767},
    {"long anti-diagonal", 32023, -31000, -29977, 31000},
    {"extreme horizontal", -32768, 0, 32767, 0},
    {"extreme vertical", 1023, 32767, 1023, -32768},
    {"extreme far and flat", -32768, 767, 32767, 766},
    {"half at the first visible column, rising", -1, 10, 1, 9},
    {"half at the first visible column, falling", -1, 10, 1, 11},
    {"half at the first visible row, leftwards", 10, -1, 9, 1},
    {"half at the first visible column, longer", -3, 100, 3, 97},
    {"half at the last visible column", 1022, 50, 1024, 49},
};

TEST_F(Graphics, ClippedLinesKeepTheirOnScreenPixels) {
    for (const LineCase& c : clipped_lines) {
        // Swapping the ends makes the line enter the screen where it left it before, so clipping
        // is exercised at both the start and the end.
        for (int reversed = 0; reversed < 2; ++reversed) {
            fresh_screen();
            if (reversed)
                line(c.x1, c.y1, c.x0, c.y0);
            else
                line(c.x0, c.y0, c.x1, c.y1);
            // Clipping must carry the fraction along. From (-3, 100) to (3, 97) the line enters at
            // x = 0 with ideal y 98.5, drawn at 98, and goes on through 98 and 97 to 97;
            // restarting from a rounded entry point could shift the later pixels.
            const PixelSet want = on_screen(ideal_line(c.x0, c.y0, c.x1, c.y1));
            // Without visible pixels the comparison below could pass on two empty sets; such lines
            // belong in the next test.
            ASSERT_FALSE(want.empty()) << c.what;
            EXPECT_EQ(drawn(), want) << c.what << (reversed ? " (reversed)" : "");
        }
    }
}

TEST_F(Graphics, LinesWhollyOutsideDrawNothing) {
    const LineCase cases[] = {
        {"left", -100, -100, -1, 500},
        {"right", 1024, 0, 2000, 767},
        {"above", 0, -5, 1023, -1},
        {"below", 0, 768, 1023, 800},
        {"past a corner", -10, 5, 5, -10},
        {"past the bottom right corner", 1031, 760, 1021, 770},
        {"far away", -32768, -32768, -32000, 32767},
        {"point outside", -1, -1, -1, -1},
    };
    for (const LineCase& c : cases) {
        // Checks the table itself first. The corner rows need it: (-10, 5) to (5, -10) has a
        // bounding box that overlaps the screen, yet x + y is -5 all along, so no pixel is on it.
        ASSERT_TRUE(on_screen(ideal_line(c.x0, c.y0, c.x1, c.y1)).empty()) << c.what;
        fresh_screen();
        line(c.x0, c.y0, c.x1, c.y1);
        EXPECT_TRUE(drawn().empty()) << c.what;
    }
}

TEST_F(Graphics, LineToContinuesFromItsEnd) {
    fresh_screen();
    line(10, 10, 20, 10);
    plot::line_to(20, 15);  // continues from the end of the previous line
    EXPECT_EQ(plot::pixel(20, 15), 9);
    // The first line has 11 pixels, x from 10 to 20. The second has 6 but shares (20, 10) with the
    // first, so it adds 5.
    EXPECT_EQ(static_cast<int>(drawn().size()), 11 + 5);
}

TEST_F(Graphics, LaterLinesDrawOverEarlierOnes) {
    fresh_screen(7);
    line(0, 383, 1023, 383);
    plot::set_colour(12);
    line(500, 380, 500, 386);
    EXPECT_EQ(plot::pixel(500, 383), 12);
    // The full row had 1024 pixels, and the crossing at (500, 383) took one of them over.
    EXPECT_EQ(count_colour(7), 1023);
}

}  // namespace
