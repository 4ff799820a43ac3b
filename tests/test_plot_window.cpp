// The residual plot in a real window, on a virtual X server (Xvfb).
//
// The program runs on a fixture of three elements; while it waits at its
// second pause the test takes a screenshot from the X server (xwd) and
// compares every pixel of the 1024 x 768 window with the image of the plot:
// the reviewed picture of the same fixture (tests/fixtures/images/plot.png,
// which the image tests hold the program's --plot file to, byte for byte),
// or the --plot image of the same run, itself compared with the reviewed
// one. The pause is then ended from the window (xdotool) or from standard
// input, and the console output and files are compared with a run without
// any display. Skipped when Xvfb, xdotool or xwd are not installed, in a
// build without the window, or (the program's tests) without libpng.
//
// MESFIT_WINDOW_PROGRAM replaces the program of the MesfitWindow tests by a
// command (words separated by blanks, the first one a full path), such as
// "/usr/bin/wine /path/to/mesfit.exe" for the Windows build under Wine.
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/png_decode.h"
#include "support/child.h"
#include "support/run.h"
#include "support/tables.h"
#include "support/xserver.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::TempDir;

const std::string fixture_dir = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/plot";

std::vector<std::string> program_command() {
    const char* words = std::getenv("MESFIT_WINDOW_PROGRAM");
    if (words == nullptr || *words == '\0')
        return {MESFIT_BIN};
    std::vector<std::string> command;
    std::stringstream s(words);
    std::string w;
    while (s >> w)
        command.push_back(w);
    return command;
}
const std::string demo_bin = std::string(MESFIT_TEST_BIN_DIR) + "/prog_plot_demo";

// The tests' children, each started with an environment of its own.
using testsupport::Child;
using testsupport::ChildSetup;
using testsupport::in_path;
using testsupport::XServer;

// A command's words as a child: its program and its arguments.
std::unique_ptr<Child> start_child(const std::vector<std::string>& argv, const std::string& cwd,
                                   const ChildSetup& setup) {
    return std::make_unique<Child>(argv.at(0), cwd, std::vector<std::string>(argv.begin() + 1, argv.end()), setup);
}

int ms(double seconds) { return static_cast<int>(seconds * 1000); }

// Every wait here waits for something to happen (a file, a line, a
// window, a picture), never for a time to pass; this bound only keeps a
// broken run from hanging the test, so it is far beyond what any step
// takes on a slow, busy machine.
constexpr int guard_seconds = 120;

// Waits until `ready` holds, where what it looks at is a file that no
// output of the child announces: it looks again every 50 ms, collecting
// the child's output meanwhile.
bool wait_for(testsupport::Child& child, const std::function<bool()>& ready) {
    const auto end = Clock::now() + std::chrono::seconds(guard_seconds);
    while (!ready() && Clock::now() < end)
        if (!child.wait_until(ready, ms(0.05)))
            ::usleep(1000);
    return ready();
}

// One short command; its standard output, or "" after a failure.
std::string capture(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    double seconds = guard_seconds) {
    const auto c = start_child(argv, "", {.env = env});
    c->close_input();
    return c->finish_within(ms(seconds)) == 0 ? c->out() : std::string();
}

// ---------------------------------------------------------------------------
// The expected picture.

constexpr int width = 1024, height = 768;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The colours of the screen's palette indices, written out in the tests'
// support.
Rgb colour_of_index(int index) {
    const testsupport::Rgb8& c = testsupport::screen_colours[index & 15];
    return {c.r, c.g, c.b};
}

struct Picture {
    std::vector<std::uint8_t> px = std::vector<std::uint8_t>(width * height, 0);

    void put(int x, int y, std::uint8_t c) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            px[static_cast<size_t>(y * width + x)] = c;
    }
    // The ideal line: one pixel per step of the longer axis, the other
    // coordinate rounded to nearest, halves to the smaller value.
    void line(int x0, int y0, int x1, int y1, std::uint8_t c) {
        const int dx = x1 - x0, dy = y1 - y0;
        const int n = std::max(std::abs(dx), std::abs(dy));
        if (n == 0)
            return put(x0, y0, c);
        const bool x_major = std::abs(dx) >= std::abs(dy);
        for (int i = 0; i <= n; ++i) {
            const double fx = x0 + static_cast<double>(dx) * i / n, fy = y0 + static_cast<double>(dy) * i / n;
            const int x = x_major ? static_cast<int>(std::lround(fx)) : static_cast<int>(std::ceil(fx - 0.5));
            const int y = x_major ? static_cast<int>(std::ceil(fy - 0.5)) : static_cast<int>(std::lround(fy));
            put(x, y, c);
        }
    }
};

// The strokes of the three markers, as offsets from (ix, iy).
struct Stroke {
    int x1, y1, x2, y2;
};
const std::vector<Stroke> marker_strokes[3] = {
    {{4, 0, -4, 0}, {4, 1, -4, 1}, {4, -1, -4, -1}, {0, 4, 0, -4}, {1, 4, 1, -4}, {-1, 4, -1, -4}},
    {{4, 4, -4, -4}, {-4, 4, 4, -4}, {7, 4, -5, -4}, {-5, 4, 7, -4}, {5, 4, -7, -4}, {-7, 4, 5, -4}},
    {{2, 2, -2, -2}, {-2, 2, 2, -2}},
};

// A picture as the colours of its pixels, row by row from the top.
using Colours = std::vector<Rgb>;

Colours colours_of(const Picture& p) {
    Colours c;
    for (std::uint8_t index : p.px)
        c.push_back(colour_of_index(index));
    return c;
}

// A PNG image decoded with libpng; empty when it cannot be decoded or is
// not of the screen's size (`problem` tells why).
Colours colours_of_png(const std::string& bytes, std::string& problem) {
    const auto png = testsupport::decode_png(bytes);
    problem = png.error;
    if (problem.empty() && (png.width != width || png.height != height))
        problem = "image is " + std::to_string(png.width) + "x" + std::to_string(png.height);
    Colours c;
    if (!problem.empty())
        return c;
    for (std::size_t i = 0; i + 2 < png.rgb.size(); i += 3)
        c.push_back({png.rgb[i], png.rgb[i + 1], png.rgb[i + 2]});
    return c;
}

// The reviewed picture of the plot fixture.
const std::string reviewed_image = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/images/plot.png";

// ---------------------------------------------------------------------------
// Screenshots: xwd's dump of a window, decoded here (format version 7,
// ZPixmap, true colour, 24 or 32 bits per pixel).

struct Screenshot {
    int w = 0, h = 0;
    std::vector<Rgb> px;
    std::string problem;
};

std::uint32_t be32(const std::string& d, size_t at) {
    auto b = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

int channel(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const std::uint32_t max = mask >> shift;
    return static_cast<int>(((v & mask) >> shift) * 255 / max);
}

Screenshot decode_xwd(const std::string& d) {
    Screenshot s;
    if (d.size() < 100 || be32(d, 4) != 7 || be32(d, 8) != 2) {
        s.problem = "not an XWD version 7 ZPixmap dump";
        return s;
    }
    const std::uint32_t header = be32(d, 0), bpp = be32(d, 44), bpl = be32(d, 48), ncolors = be32(d, 76);
    const bool lsb_first = be32(d, 28) == 0;
    s.w = static_cast<int>(be32(d, 16));
    s.h = static_cast<int>(be32(d, 20));
    const std::uint32_t rm = be32(d, 56), gm = be32(d, 60), bm = be32(d, 64);
    const size_t data = header + 12 * ncolors;
    if ((bpp != 32 && bpp != 24) || d.size() < data + static_cast<size_t>(bpl) * s.h) {
        s.problem = "unexpected pixel format or short dump";
        return s;
    }
    const size_t bytes = bpp / 8;
    s.px.resize(static_cast<size_t>(s.w * s.h));
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            std::uint32_t v = 0;
            const size_t at = data + static_cast<size_t>(y) * bpl + static_cast<size_t>(x) * bytes;
            for (size_t i = 0; i < bytes; ++i) {
                const std::uint32_t byte = static_cast<unsigned char>(d[at + i]);
                v |= lsb_first ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
            }
            s.px[static_cast<size_t>(y * s.w + x)] = {channel(v, rm), channel(v, gm), channel(v, bm)};
        }
    return s;
}

// Pixels that differ from the picture, with a few of them described.
int differences(const Screenshot& shot, const Colours& want, std::string& report) {
    if (want.size() != static_cast<size_t>(width) * height) {
        report = "no picture to compare the window with";
        return width * height;
    }
    if (shot.w != width || shot.h != height) {
        report = "window is " + std::to_string(shot.w) + "x" + std::to_string(shot.h) + " " + shot.problem;
        return width * height;
    }
    int count = 0;
    report.clear();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb& w = want.at(static_cast<size_t>(y * width + x));
            const Rgb& g = shot.px[static_cast<size_t>(y * width + x)];
            if (g == w)
                continue;
            if (++count <= 10)
                report += "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(g.r) + "," +
                          std::to_string(g.g) + "," + std::to_string(g.b) + " instead of " + std::to_string(w.r) +
                          "," + std::to_string(w.g) + "," + std::to_string(w.b) + "; ";
        }
    return count;
}

// ---------------------------------------------------------------------------

class PlotWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            if (!in_path(tool))
                missing_ += std::string(missing_.empty() ? "" : ", ") + tool;
        if (!missing_.empty())
            return;
        server_ = new XServer;
        if (!server_->start())
            failed_ = true;
    }
    static void TearDownTestSuite() {
        if (server_)
            server_->stop();
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!MESFIT_WINDOW_BUILT)
            GTEST_SKIP() << "built without the window";
        if (!missing_.empty())
            GTEST_SKIP() << "needs " << missing_ << " (Debian packages xvfb, xdotool, x11-apps)";
        ASSERT_FALSE(failed_) << "Xvfb did not start";
    }

    std::vector<std::string> env() const { return server_->env(); }

    // The ids of the windows whose whole title is `title` now.
    std::vector<std::string> windows_titled(const std::string& title) {
        std::vector<std::string> ids;
        std::stringstream found(capture({"xdotool", "search", "--name", "^" + title + "$"}, env()));
        for (std::string id; std::getline(found, id);)
            if (!id.empty())
                ids.push_back(id);
        return ids;
    }

    // The id of a window whose whole title is `title`, once one exists.
    // It need not be the window that shows the picture: SDL replaces the
    // window it first creates by one that suits its renderer, under the
    // same title, and on a busy machine a search may well find the first.
    // Once the program waits at its pause (its hint said so) the window
    // is the one it keeps.
    std::string find_window(const std::string& title) {
        std::string id = capture({"xdotool", "search", "--sync", "--name", "^" + title + "$"}, env(), guard_seconds);
        id = id.substr(0, id.find('\n'));
        return id;
    }

    // Takes screenshots of every window titled `title` until one shows
    // `want`: its id, which is the window the program keeps (the one it
    // first made is replaced before it draws anything). "" when none has
    // shown it within the guard's time, with the number of differing pixels
    // of the last screenshot in `diff`.
    std::string window_showing(const std::string& title, const Colours& want, int& diff, std::string& report) {
        TempDir tmp;
        const auto end = Clock::now() + std::chrono::seconds(guard_seconds);
        diff = width * height;
        report = "no window titled \"" + title + "\"";
        do {
            for (const std::string& id : windows_titled(title)) {
                const std::string file = tmp.file("shot.xwd");
                ::unlink(file.c_str());
                capture({"xwd", "-silent", "-nobdrs", "-id", id, "-out", file}, env());
                diff = differences(decode_xwd(read_file(file)), want, report);
                if (diff == 0)
                    return id;
            }
            ::usleep(100000);
        } while (Clock::now() < end);
        return "";
    }

    // Keys reach the window as typed ones (XTEST) once it has the focus:
    // Wine takes no key events sent to a window by another client.
    void key(const std::string& id, const std::string& name) {
        capture({"xdotool", "windowfocus", "--sync", id}, env());
        capture({"xdotool", "key", name}, env());
    }
    void type(const std::string& id, const std::string& text) {
        capture({"xdotool", "windowfocus", "--sync", id}, env());
        capture({"xdotool", "type", text}, env());
    }

    static inline std::string missing_;
    static inline bool failed_ = false;
    static inline XServer* server_ = nullptr;
};

// The plot fixture's last marker lies 583 rows below the zero line (its
// residual in FIT.DAT is -0.583 MHz), off the screen: a run that shows the
// plot says so.
const std::string off_screen_marker =
    "mesfit: MESSHIFT.DAT:9: 1 of the 9 markers lies outside the plot's 1024 x 768 screen; the largest residual "
    "among them is this measurement's, -0.583 MHz\n";

void copy_fixture(const TempDir& dir) {
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        dir.write(name, read_file(fixture_dir + "/" + name));
}

// A run of the program without any display, both pauses answered from
// standard input.
struct PlainRun {
    testsupport::RunResult result;
    std::string fit, parnew;
};

PlainRun run_without_display(const std::string& input) {
    TempDir dir;
    copy_fixture(dir);
    PlainRun r;
    const std::vector<std::string> command = program_command();
    r.result = testsupport::run(command[0], dir.path(), input, {command.begin() + 1, command.end()},
                                {"DISPLAY=", "WAYLAND_DISPLAY="});
    r.fit = dir.read("FIT.DAT");
    r.parnew = dir.read("PARNEW.DAT");
    return r;
}

const std::string title = "mesfit - press Enter to continue";

// Runs the program with the window up to its second pause.
struct WindowRun {
    TempDir dir;
    std::unique_ptr<Child> child;
    std::string window;
};

enum class Ending { window_key, standard_input };

class MesfitWindow : public PlotWindow {
protected:
    void SetUp() override {
        PlotWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!MESFIT_HAVE_PNG)
            GTEST_SKIP() << "this build has no libpng to decode the plot's image";
    }

    void start(WindowRun& run, const std::vector<std::string>& args = {}) {
        copy_fixture(run.dir);
        std::vector<std::string> argv = program_command();
        argv.insert(argv.end(), args.begin(), args.end());
        run.child = start_child(argv, run.dir.path(), {.env = env()});
        // The first pause comes after PARNEW.DAT is complete.
        const Child& child = *run.child;
        wait_for(*run.child, [&] { return run.dir.read("PARNEW.DAT").size() >= 168; });
        ASSERT_EQ(run.dir.read("PARNEW.DAT").size(), 168u) << child.out();
        run.child->send("\n");
        ASSERT_FALSE(find_window(title).empty()) << "no window titled \"" << title << "\"; output:\n" << child.out();
    }

    // A window of the run shows the picture of the image `png`, pixel for
    // pixel; it is the window that keys go to from then on.
    void window_shows(WindowRun& run, const std::string& png) {
        std::string problem;
        const Colours want = colours_of_png(png, problem);
        ASSERT_EQ(problem, "");
        std::string report;
        int diff = 0;
        run.window = window_showing(title, want, diff, report);
        EXPECT_EQ(diff, 0) << report;
        ASSERT_FALSE(run.window.empty());
    }

    void plot_and_end(Ending ending) {
        WindowRun run;
        ASSERT_NO_FATAL_FAILURE(start(run));
        ASSERT_NO_FATAL_FAILURE(window_shows(run, read_file(reviewed_image)));
        // Everything up to the listing is written before the second pause,
        // but may still be in the pipe: collect it first.
        const Child& child = *run.child;
        run.child->wait_until([&] {
            const std::string& s = child.out();
            return s.find("\n           1 ") != std::string::npos && s.ends_with("\r\n");
        }, ms(guard_seconds));
        const std::string before = run.child->out();
        if (ending == Ending::window_key)
            key(run.window, "Return");
        else
            run.child->send("\n");
        ASSERT_EQ(run.child->finish_within(ms(guard_seconds)), 0) << run.child->out();
        const std::string& out = run.child->out();
        // Only the RMS line comes after the plot's pause.
        ASSERT_TRUE(out.starts_with(before)) << out;
        const std::string after = out.substr(before.size());
        EXPECT_TRUE(after.starts_with("RMS ERROR=") && after.ends_with(" MHz\r\n") &&
                    after.find('\n') == after.size() - 1)
            << after;

        const PlainRun plain = run_without_display("\n\n");
        EXPECT_EQ(plain.result.status, 0);
        EXPECT_EQ(plain.result.err, "");
        EXPECT_EQ(plain.result.out, out);
        EXPECT_EQ(plain.fit, run.dir.read("FIT.DAT"));
        EXPECT_EQ(plain.parnew, run.dir.read("PARNEW.DAT"));
        EXPECT_EQ(plain.fit.size(), 70 * lines_of(read_file(fixture_dir + "/MESSHIFT.DAT")).size());
    }
};

TEST_F(MesfitWindow, PlotShownAndEndedByEnterInWindow) { plot_and_end(Ending::window_key); }

TEST_F(MesfitWindow, PlotShownAndEndedByStandardInput) { plot_and_end(Ending::standard_input); }

// With --plot the window shows the plot as always, and the image file,
// written at the pause while the window is up, holds its picture: the
// screenshot shows the image's colours pixel by pixel, and the image is
// the reviewed one, byte for byte.
TEST_F(MesfitWindow, PlotFileHoldsThePictureOfTheWindow) {
    WindowRun run;
    ASSERT_NO_FATAL_FAILURE(start(run, {"--plot", "plot.png"}));
    wait_for(*run.child, [&] { return run.dir.exists("plot.png"); });
    const std::string image = run.dir.read("plot.png");
    EXPECT_TRUE(image == read_file(reviewed_image)) << "the image differs from " << reviewed_image;
    ASSERT_NO_FATAL_FAILURE(window_shows(run, image));
    key(run.window, "Return");
    ASSERT_EQ(run.child->finish_within(ms(guard_seconds)), 0) << run.child->out();
    EXPECT_EQ(run.child->err(), off_screen_marker);
    EXPECT_EQ(run.dir.read("plot.png"), image);
    const PlainRun plain = run_without_display("\n\n");
    EXPECT_EQ(plain.result.out, run.child->out());
}

// At a terminal the pauses say what Enter does; the second one that the
// plot is in a window, where Enter ends the pause too.
TEST_F(MesfitWindow, HintsAtATerminalNameTheWindow) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    TempDir dir;
    copy_fixture(dir);
    Child child(MESFIT_BIN, dir.path(), {}, {.env = env(), .input_fd = slave});
    const std::string first = "mesfit: the fit is done; press Enter to write FIT.DAT and show the plot (Ctrl-C ends the run once Enter is pressed)\n";
    const std::string second = "mesfit: the plot is shown in a window; press Enter here or in the window to finish (Ctrl-C ends the run once Enter is pressed)\n";
    EXPECT_TRUE(child.wait_until([&] { return child.err() == first; }, ms(guard_seconds))) << child.err();
    (void)!::write(master, "\n", 1);
    EXPECT_TRUE(
        child.wait_until([&] { return child.err() == first + off_screen_marker + second; }, ms(guard_seconds)))
        << child.err();
    // At its pause the program has the window it keeps.
    const std::string window = find_window(title);
    ASSERT_FALSE(window.empty()) << child.out() << child.err();
    key(window, "Return");
    EXPECT_EQ(child.finish_within(ms(guard_seconds)), 0);
    EXPECT_EQ(child.err(), first + off_screen_marker + second);
    EXPECT_EQ(child.out(), run_without_display("\n\n").result.out);
    ::close(master);
    ::close(slave);
}

TEST_F(MesfitWindow, LetterTypedIntoWindowIsBadCharacter) {
    WindowRun run;
    ASSERT_NO_FATAL_FAILURE(start(run));
    ASSERT_NO_FATAL_FAILURE(window_shows(run, read_file(reviewed_image)));
    type(run.window, "x");
    key(run.window, "Return");
    ASSERT_EQ(run.child->finish_within(ms(guard_seconds)), 0) << run.child->out();
    const std::string& out = run.child->out();
    const std::regex tail(
        "\\*ERR\\* IO-07 bad character in input field\r\n"
        " - Executing line [1-9][0-9]* in file mesfit\r\n"
        " - Called from line [1-9][0-9]* in file mesfit\r\n$");
    EXPECT_TRUE(std::regex_search(out, tail)) << out;
    // The same letter typed at the terminal gives the same report.
    const PlainRun plain = run_without_display("\nx\n");
    EXPECT_EQ(plain.result.out, out);
    EXPECT_EQ(plain.fit, run.dir.read("FIT.DAT"));
}

// ---------------------------------------------------------------------------
// The window as a keyboard and as a screen, shown by a small program that
// draws a fixed picture (tests/progs/plot_demo.cpp).

Picture demo_picture() {
    Picture p;
    p.line(0, 383, 1023, 383, 7);
    for (const Stroke& s : marker_strokes[0])
        p.line(100 + s.x1, 300 + s.y1, 100 + s.x2, 300 + s.y2, 12);
    for (const Stroke& s : marker_strokes[1])
        p.line(500 + s.x1, 450 + s.y1, 500 + s.x2, 450 + s.y2, 13);
    for (const Stroke& s : marker_strokes[2])
        p.line(1022 + s.x1, 383 + s.y1, 1022 + s.x2, 383 + s.y2, 14);
    return p;
}

class DemoWindow : public PlotWindow {
protected:
    void start_demo() {
        demo_ = start_child({demo_bin}, "", {.env = env()});
        ASSERT_FALSE(find_window(demo_title).empty()) << demo_->out() << demo_->err();
    }
    // The demonstration's window shows its picture; it is the window that
    // keys go to from then on.
    int window_shows_picture(std::string& report) {
        int diff = 0;
        window_ = window_showing(demo_title, colours_of(demo_picture()), diff, report);
        return diff;
    }
    std::string finish_demo() {
        EXPECT_EQ(demo_->finish_within(ms(guard_seconds)), 0);
        return demo_->out();
    }
    const std::string demo_title = "prog_plot_demo - press Enter to continue";
    std::unique_ptr<Child> demo_;
    std::string window_;
};

TEST_F(DemoWindow, ShowsThePictureExactly) {
    ASSERT_NO_FATAL_FAILURE(start_demo());
    std::string report;
    EXPECT_EQ(window_shows_picture(report), 0) << report;
    demo_->send("\n");
    EXPECT_EQ(finish_demo(), "mode 48\nstdin \ntext 25\nfp kept\n");
}

TEST_F(DemoWindow, TypedLineWithBackspaceAndKeypadEnter) {
    ASSERT_NO_FATAL_FAILURE(start_demo());
    std::string report;
    ASSERT_EQ(window_shows_picture(report), 0) << report;
    type(window_, "ab");
    key(window_, "BackSpace");
    type(window_, "c1");
    key(window_, "KP_Enter");
    EXPECT_EQ(finish_demo(), "mode 48\nwindow ac1\ntext 25\nfp kept\n");
}

TEST_F(DemoWindow, StandardInputStillAnswersWhileWindowIsUp) {
    ASSERT_NO_FATAL_FAILURE(start_demo());
    demo_->send("7 from the terminal\n");
    EXPECT_EQ(finish_demo(), "mode 48\nstdin 7 from the terminal\ntext 25\nfp kept\n");
}

// Closing the window ends the wait as an empty line would.
TEST_F(DemoWindow, CloseRequestsGiveAnEmptyLine) {
    for (const char* request : {"close", "quit"}) {
        demo_ = start_child({demo_bin, request}, "", {.env = env()});
        EXPECT_EQ(finish_demo(), "mode 48\nwindow \ntext 25\nfp kept\n") << request;
    }
}

TEST_F(DemoWindow, EndOfStandardInputEndsTheWait) {
    ASSERT_NO_FATAL_FAILURE(start_demo());
    demo_->close_input();
    EXPECT_EQ(finish_demo(), "mode 48\neof\ntext 25\nfp kept\n");
}

// Enlarged by a factor that is not a whole number, the window shows only
// the picture's own colours: the scaling does not smooth.
TEST_F(DemoWindow, ResizedWindowIsNotSmoothed) {
    ASSERT_NO_FATAL_FAILURE(start_demo());
    std::string report;
    ASSERT_EQ(window_shows_picture(report), 0) << report;
    // Wholly on the screen, or the X server will not hand out its pixels.
    capture({"xdotool", "windowmove", window_, "0", "0"}, env());
    capture({"xdotool", "windowsize", window_, "1280", "960"}, env());
    TempDir tmp;
    int grey = 0, foreign = 0;
    Screenshot shot;
    const auto end = Clock::now() + std::chrono::seconds(guard_seconds);
    do {
        ::usleep(100000);
        capture({"xwd", "-silent", "-nobdrs", "-id", window_, "-out", tmp.file("s.xwd")}, env());
        shot = decode_xwd(read_file(tmp.file("s.xwd")));
        grey = foreign = 0;
        for (const Rgb& p : shot.px) {
            bool known = false;
            for (int c : {0, 7, 12, 13, 14})
                known = known || p == colour_of_index(c);
            foreign += !known;
            grey += p == colour_of_index(7);
        }
    } while ((shot.w != 1280 || grey < 1270) && Clock::now() < end);
    ASSERT_EQ(shot.w, 1280);
    ASSERT_EQ(shot.h, 960);
    EXPECT_EQ(foreign, 0);
    EXPECT_GE(grey, 1270);  // the zero line, one or two rows across
    demo_->send("\n");
    finish_demo();
}

// Without a reachable display the mode cannot be set, and nothing is
// written to either output stream; SDL's off-screen driver is never taken.
TEST(PlotWithoutDisplay, ModeCannotBeSetAndNothingIsPrinted) {
    if (!MESFIT_WINDOW_BUILT)
        GTEST_SKIP() << "built without the window";
    const std::vector<std::vector<std::string>> envs = {
        {"DISPLAY=", "WAYLAND_DISPLAY="},
        {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=offscreen"},
        {"DISPLAY=:4095", "WAYLAND_DISPLAY="},
        {"DISPLAY=", "WAYLAND_DISPLAY=wayland-4095", "XDG_RUNTIME_DIR=/nonexistent"},
    };
    for (const auto& e : envs) {
        TempDir dir;
        const testsupport::RunResult r = testsupport::run(demo_bin, dir.path(), "hello\n", {}, e);
        EXPECT_EQ(r.status, 0) << e[0];
        EXPECT_EQ(r.out, "mode 0\nstdin hello\ntext 25\nfp kept\n") << e[0];
        EXPECT_EQ(r.err, "") << e[0];
    }
}

}  // namespace
