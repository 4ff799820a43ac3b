// The pauses' policy: each pause is called by name just before its line is
// read; the image and the figure are written at the plot's pause, in full
// before the read, and at no other time (a keyboard read alone writes
// nothing); the fit's pause writes neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/shared.h"
#include "extras/pauses.h"
#include "mesfit/mesfit.h"
#include "plot/graphics.h"
#include "runtime/runtime.h"
#include "support/png_decode.h"
#include "support/run.h"

using common::blk;

namespace {

// What exists of the image and the figure: '+' both, '-' neither.
std::string written() {
    const bool image = !testsupport::read_file("p.png").empty();
    const bool figure = !testsupport::read_file("f.svg").empty();
    return image && figure ? "+" : !image && !figure ? "-" : "?";
}

// In a child on the headless screen, with an image and a figure named: the
// steps of a run around its pauses, with a note after each of what is
// written by then.
void pauses_of_a_run() {
    runtime::start_run();
    plot::use_presenter(&plot::headless_presenter());
    extras::pauses::install({.hints = false, .image_file = "p.png", .figure_file = "f.svg"});
    mesfit::init_parameters();
    blk.nmeas = 0;
    double value = 0.0;
    std::string notes;
    extras::pauses::fit_pause();
    notes += written();
    recio::read(recio::keyboard(), common::layout::pause, value);
    notes += written();
    plot::set_video_mode(260);
    plot::set_colour(7);
    plot::move_to(0, 383);
    plot::line_to(1023, 383);
    recio::read(recio::keyboard(), common::layout::pause, value);
    notes += written();
    extras::pauses::plot_pause();
    notes += written();
    testsupport::write_file("notes", notes);
    recio::read(recio::keyboard(), common::layout::pause, value);
    // The screen changes after the plot's pause: the image stays as it was.
    plot::set_colour(15);
    plot::line_to(0, 0);
    recio::read(recio::keyboard(), common::layout::pause, value);
    runtime::stop();
}

TEST(Pauses, ThePlotsPauseWritesTheImageAndTheFigureAndNothingElseDoes) {
    testsupport::TempDir dir;
    const auto r = testsupport::run_in_child(pauses_of_a_run, dir.path(), "\n\n\n\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("notes"), "---+");
    EXPECT_FALSE(dir.read("f.svg").empty());
    const std::string image = dir.read("p.png");
    ASSERT_FALSE(image.empty());
    if (!MESFIT_HAVE_PNG)
        return;
    // The screen at the pause: the zero line alone, grey across row 383.
    const auto png = testsupport::decode_png(image);
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, plot::screen_width);
    ASSERT_EQ(png.height, plot::screen_height);
    int grey = 0, other = 0;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x) {
            const std::uint8_t* p = &png.rgb[3 * (static_cast<std::size_t>(y) * png.width + x)];
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            const auto& g = testsupport::screen_colours[7];
            const bool is_grey = p[0] == g.r && p[1] == g.g && p[2] == g.b;
            grey += is_grey && y == 383;
            other += !black && !(is_grey && y == 383);
        }
    EXPECT_EQ(grey, plot::screen_width);
    EXPECT_EQ(other, 0);
}

// Without a graphics mode the plot's pause has no screen to write: the
// figure alone is written.
TEST(Pauses, NoImageWithoutAGraphicsMode) {
    testsupport::TempDir dir;
    const auto r = testsupport::run_in_child(
        [] {
            runtime::start_run();
            extras::pauses::install({.hints = false, .image_file = "p.png", .figure_file = "f.svg"});
            mesfit::init_parameters();
            blk.nmeas = 0;
            extras::pauses::plot_pause();
            double value = 0.0;
            recio::read(recio::keyboard(), common::layout::pause, value);
            runtime::stop();
        },
        dir.path(), "\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(dir.exists("p.png"));
    EXPECT_FALSE(dir.read("f.svg").empty());
}

}  // namespace
