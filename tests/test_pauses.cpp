// The pauses' policy: the plot's pause is the one the plot announces, not
// the second wait of a run; the image and the figure are written there,
// before its line is read, and at no other wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesfit/mesfit.h"
#include "extras/pauses.h"
#include "common/shared.h"
#include "plot/graphics.h"
#include "runtime/runtime.h"
#include "support/png_decode.h"
#include "support/run.h"

using common::blk;

namespace {

// In a child on the headless screen: `waits_before` keyboard waits that
// nobody announced, each followed by a note of whether the image or the
// figure exists yet, then the plot with its own pause.
void waits_then_plot(int waits_before) {
    runtime::start_run();
    plot::use_presenter(&plot::headless_presenter());
    extras::pauses::install({.hints = false, .image_file = "p.png", .figure_file = "f.svg"});
    mesfit::init_parameters();
    blk.nmeas = 0;
    std::string notes;
    for (int i = 0; i < waits_before; ++i) {
        double value = 0.0;
        recio::read(recio::keyboard(), common::layout::pause, value);
        notes += testsupport::read_file("p.png").empty() && testsupport::read_file("f.svg").empty() ? "-" : "+";
    }
    testsupport::write_file("notes", notes);
    mesfit::plot_residuals();
}

TEST(Pauses, ThePlotsPauseIsTheOneThePlotAnnounces) {
    // Every child first, then the checks: where a child is this test run
    // again up to its call, the calls before it must come back.
    struct Outcome {
        testsupport::RunResult result;
        std::string notes, figure, image;
    };
    std::vector<Outcome> outcomes;
    for (int waits_before : {0, 1, 2}) {
        testsupport::TempDir dir;
        const auto r = testsupport::run_in_child([=] { waits_then_plot(waits_before); }, dir.path(), "\n\n\n");
        outcomes.push_back({r, dir.read("notes"), dir.read("f.svg"), dir.read("p.png")});
    }
    for (int waits_before : {0, 1, 2}) {
        const Outcome& o = outcomes.at(static_cast<std::size_t>(waits_before));
        EXPECT_EQ(o.result.status, 99) << waits_before << ": " << o.result.out;
        EXPECT_EQ(o.notes, std::string(static_cast<std::size_t>(waits_before), '-')) << waits_before;
        EXPECT_FALSE(o.figure.empty()) << waits_before;
        const std::string& image = o.image;
        ASSERT_FALSE(image.empty()) << waits_before;
        if (!MESFIT_HAVE_PNG)
            continue;
        // No measurement: the zero line alone, grey across row 383.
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
        EXPECT_EQ(grey, plot::screen_width) << waits_before;
        EXPECT_EQ(other, 0) << waits_before;
    }
}

// A wait after the plot's pause is no pause of the plot: the image written
// there stays as it was, also when the screen has changed since.
TEST(Pauses, OnlyTheFirstWaitAfterTheAnnouncementIsThePlots) {
    testsupport::TempDir dir;
    const auto r = testsupport::run_in_child(
        [] {
            runtime::start_run();
            plot::use_presenter(&plot::headless_presenter());
            extras::pauses::install({.hints = false, .image_file = "p.png", .figure_file = ""});
            plot::set_video_mode(260);
            extras::pauses::plot_pause_begins();
            double value = 0.0;
            recio::read(recio::keyboard(), common::layout::pause, value);
            testsupport::write_file("first.png", testsupport::read_file("p.png"));
            plot::set_colour(15);
            plot::move_to(0, 0);
            plot::line_to(1023, 767);
            recio::read(recio::keyboard(), common::layout::pause, value);
        },
        dir.path(), "\n\n");
    EXPECT_EQ(r.status, 99) << r.out;
    EXPECT_FALSE(dir.read("first.png").empty());
    EXPECT_EQ(dir.read("p.png"), dir.read("first.png"));
}

}  // namespace
