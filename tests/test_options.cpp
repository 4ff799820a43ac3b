// The command line of the real program: --help, --version and mistakes end
// it before any file is touched; --batch answers the pauses without the
// keyboard; --plot leaves the screen of the second pause as a PNG image.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mesfit/mesfit.h"
#include "plot/graphics.h"
#include "platform/keyboard.h"
#include "runtime/runtime.h"
#include "support/png_decode.h"
#include "support/child.h"
#include "support/run.h"
#include "support/tables.h"
#include "support/users_posix.h"

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

const std::string golden = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/golden/";

void copy_golden_inputs(const TempDir& dir) {
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        dir.write(name, read_file(golden + name));
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> contents(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

std::string refusal(const std::string& what) { return "mesfit: " + what + "; try 'mesfit --help'\n"; }

// What --version prints, as GNU programs print it.
const std::string version_text = "mesfit " MESFIT_PROJECT_VERSION "\n"
                                 "Copyright (C) 2026 the mesfit developers\n"
                                 "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                 "This is free software: you are free to change and redistribute it.\n"
                                 "There is NO WARRANTY, to the extent permitted by law.\n";

// Runs that end at the command line: what they print, how they end, and
// that no file is created or changed, in an empty folder as beside inputs.
TEST(Options, HelpVersionAndMistakesTouchNoFile) {
    const std::string help = "<help>";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--help"}, 0, help, ""},
        {{"--quiet", "--help"}, 0, help, ""},
        {{"--version"}, 0, version_text, ""},
        {{"--vers"}, 0, version_text, ""},  // a unique prefix
        {{"--foo"}, 2, "", refusal("unknown option '--foo'")},
        {{"--foo=bar"}, 2, "", refusal("unknown option '--foo=bar'")},
        {{"-x"}, 2, "", refusal("unknown option '-x'")},
        {{"-"}, 2, "", refusal("unexpected argument '-'")},
        {{"MESSHIFT.DAT"}, 2, "", refusal("unexpected argument 'MESSHIFT.DAT'")},
        {{"--batch", "extra"}, 2, "", refusal("unexpected argument 'extra'")},
        {{"--", "--batch"}, 2, "", refusal("unexpected argument '--batch'")},
        {{"--plot"}, 2, "", refusal("option '--plot' needs a file name")},
        {{"--plot="}, 2, "", refusal("option '--plot' needs a file name")},
        {{"--batch=yes"}, 2, "", refusal("option '--batch' takes no value")},
        {{"--plot", "MESSHIFT.DAT"}, 2, "", refusal("option '--plot' names MESSHIFT.DAT, a file of the run")},
        {{"--plot=./x/../FIT.DAT"}, 2, "", refusal("option '--plot' names FIT.DAT, a file of the run")},
        {{"--plot", ".//PARNEW.DAT"}, 2, "", refusal("option '--plot' names PARNEW.DAT, a file of the run")},
        {{"--plot", "a/b/.././../ELEMENT.DAT"}, 2, "", refusal("option '--plot' names ELEMENT.DAT, a file of the run")},
        {{"--help=me"}, 2, "", refusal("option '--help' takes no value")},
        {{"--figure"}, 2, "", refusal("option '--figure' needs a file name")},
        {{"--figure="}, 2, "", refusal("option '--figure' needs a file name")},
        {{"--figure", "./FIT.DAT"}, 2, "", refusal("option '--figure' names FIT.DAT, a file of the run")},
        {{"--figure=MESSHIFT.DAT"}, 2, "", refusal("option '--figure' names MESSHIFT.DAT, a file of the run")},
        {{"--plot", "r.svg", "--figure", "r.svg"}, 2, "", refusal("options '--plot' and '--figure' name the same file")},
        {{"--figure=a/../r.svg", "--plot", "./r.svg"}, 2, "", refusal("options '--plot' and '--figure' name the same file")},
        {{"--json", "r.out", "--figure", "./r.out"}, 2, "", refusal("options '--figure' and '--json' name the same file")},
        {{"--json", "./sub/../r.out", "--plot", "r.out"}, 2, "", refusal("options '--plot' and '--json' name the same file")},
        {{"--fit"}, 2, "", refusal("option '--fit' needs a value")},
        {{"--fit", "0"}, 2, "", refusal("option '--fit' takes parameter numbers 1 to 5 separated by commas, or none, not '0'")},
        {{"--fit=1,6"}, 2, "", refusal("option '--fit' takes parameter numbers 1 to 5 separated by commas, or none, not '1,6'")},
        {{"--fit", "1,,2"}, 2, "", refusal("option '--fit' takes parameter numbers 1 to 5 separated by commas, or none, not '1,,2'")},
        {{"--fit", "1,"}, 2, "", refusal("option '--fit' takes parameter numbers 1 to 5 separated by commas, or none, not '1,'")},
        {{"--fit", ""}, 2, "", refusal("option '--fit' takes parameter numbers 1 to 5 separated by commas, or none, not ''")},
        {{"--fit", "12"}, 2, "", refusal("option '--fit' takes parameter numbers 1 to 5 separated by commas, or none, not '12'")},
        {{"--fit", "P1"}, 2, "", refusal("option '--fit' takes parameter numbers 1 to 5 separated by commas, or none, not 'P1'")},
        {{"--fit", "2,1,2"}, 2, "", refusal("option '--fit' names parameter 2 twice")},
        {{"--set"}, 2, "", refusal("option '--set' needs a value")},
        {{"--set", "P6=1"}, 2, "", refusal("option '--set' takes Pk=VALUE with k from 1 to 5, not 'P6=1'")},
        {{"--set", "P1"}, 2, "", refusal("option '--set' takes Pk=VALUE with k from 1 to 5, not 'P1'")},
        {{"--set", "=1"}, 2, "", refusal("option '--set' takes Pk=VALUE with k from 1 to 5, not '=1'")},
        {{"--set", "X1=1"}, 2, "", refusal("option '--set' takes Pk=VALUE with k from 1 to 5, not 'X1=1'")},
        {{"--set", "P1="}, 2, "", refusal("option '--set' needs a finite number for P1, not ''")},
        {{"--set", "P2=0,7"}, 2, "", refusal("option '--set' needs a finite number for P2, not '0,7'")},
        {{"--set", "P3=inf"}, 2, "", refusal("option '--set' needs a finite number for P3, not 'inf'")},
        {{"--set", "P4=nan"}, 2, "", refusal("option '--set' needs a finite number for P4, not 'nan'")},
        {{"--set", "P5=1e999"}, 2, "", refusal("option '--set' needs a finite number for P5, not '1e999'")},
        {{"--set", "P1= 0.6"}, 2, "", refusal("option '--set' needs a finite number for P1, not ' 0.6'")},
        {{"--weights=yes"}, 2, "", refusal("option '--weights' takes no value")},
        {{"--bound", "P1"}, 2, "", refusal("option '--bound' takes Pk=LO:HI with k from 1 to 5 (either side may be left out), not 'P1'")},
        {{"--bound", "P1=0.5"}, 2, "", refusal("option '--bound' takes Pk=LO:HI with k from 1 to 5 (either side may be left out), not 'P1=0.5'")},
        {{"--bound", "P1=a:1"}, 2, "", refusal("option '--bound' needs finite numbers or nothing on each side of ':' for P1, not 'P1=a:1'")},
        {{"--bound", "P1=0:inf"}, 2, "", refusal("option '--bound' needs finite numbers or nothing on each side of ':' for P1, not 'P1=0:inf'")},
        {{"--bound", "P1=1:0.5"}, 2, "", refusal("option '--bound' needs the low side below the high side for P1, not 'P1=1:0.5'")},
        {{"--bound", "P1=0.5:0.5"}, 2, "", refusal("option '--bound' needs the low side below the high side for P1, not 'P1=0.5:0.5'")},
        {{"--bound", "P2=0:1"}, 2, "", refusal("option '--bound' names P2, which is not fitted")},
        {{"--fit", "1,2", "--bound", "P4=:0"}, 2, "", refusal("option '--bound' names P4, which is not fitted")},
        {{"--bound", "P1=0.6:"}, 2, "", refusal("option '--bound' keeps P1 where its start value 0.592 is not")},
        {{"--set", "P1=0.7", "--bound", "P1=:0.65"}, 2, "", refusal("option '--bound' keeps P1 where its start value 0.7 is not")},
    };
    for (const Case& c : cases) {
        for (bool with_inputs : {false, true}) {
            TempDir dir;
            if (with_inputs)
                copy_golden_inputs(dir);
            const auto before = contents(dir);
            const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "\n\n", c.args);
            const std::string label = c.args[0] + (with_inputs ? " beside inputs" : " in an empty folder");
            EXPECT_EQ(r.status, c.status) << label;
            EXPECT_EQ(r.err, c.err) << label;
            if (c.out == help) {
                EXPECT_EQ(r.out.rfind("Usage: mesfit ", 0), 0u) << label;
                for (const char* word : {"ELEMENT.DAT", "MESSHIFT.DAT", "PARNEW.DAT", "FIT.DAT", "--batch",
                                         "--plot FILE", "--figure FILE.svg", "--quiet", "--help", "--version",
                                         "--fit LIST", "--set Pk=VALUE", "--weights", "5 the RMS line"})
                    EXPECT_NE(r.out.find(word), std::string::npos) << word;
            } else {
                EXPECT_EQ(r.out, c.out) << label;
            }
            EXPECT_EQ(contents(dir), before) << label;
        }
    }
}

// The program names the licence and its holders as LICENSE and the
// package's copyright file do: one year, one holder, one licence.
TEST(Options, VersionAgreesWithTheLicenceFiles) {
    const RunResult r = testsupport::run(MESFIT_BIN, ".", "", {"--version"});
    ASSERT_EQ(r.status, 0);
    const std::string source = MESFIT_SOURCE_DIR;
    const std::string licence = read_file(source + "/LICENSE");
    const std::string copyright = read_file(source + "/packaging/copyright");
    EXPECT_EQ(licence.rfind("MIT License\n", 0), 0u);
    EXPECT_NE(licence.find("\nCopyright (c) 2026 the mesfit developers\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nCopyright (C) 2026 the mesfit developers\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nLicense MIT: "), std::string::npos);
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the mesfit developers\nLicense: Expat\n"), std::string::npos);
}

struct Outcome {
    RunResult result;
    std::map<std::string, std::string> files;
};

Outcome run_on(const std::string& program, const std::map<std::string, std::string>& inputs,
               const std::string& input, const std::vector<std::string>& args) {
    TempDir dir;
    for (const auto& [name, bytes] : inputs)
        dir.write(name, bytes);
    Outcome o;
    o.result = testsupport::run(program, dir.path(), input, args);
    o.files = contents(dir);
    return o;
}

std::map<std::string, std::string> golden_inputs() {
    return {{"ELEMENT.DAT", read_file(golden + "ELEMENT.DAT")}, {"MESSHIFT.DAT", read_file(golden + "MESSHIFT.DAT")}};
}

// The same run but for the exit status, which --batch makes tell the ending.
void expect_same_run_but_status(const Outcome& a, const Outcome& b, const std::string& label) {
    EXPECT_EQ(a.result.out, b.result.out) << label;
    EXPECT_EQ(a.result.err, b.result.err) << label;
    EXPECT_EQ(a.files, b.files) << label;
}

void expect_same_run(const Outcome& a, const Outcome& b, const std::string& label) {
    expect_same_run_but_status(a, b, label);
    EXPECT_EQ(a.result.status, b.result.status) << label;
}

// --batch reads nothing from the keyboard: a letter waiting there, which a
// pause would refuse, or a keyboard already at its end change nothing. Its
// exit status tells the ending (4 for an error report); the run fed two
// lines has the status 0 of every ending but stack exhaustion.
TEST(Options, BatchIsTheRunFedTwoEmptyLines) {
    const auto zero_third = std::map<std::string, std::string>{
        {"ELEMENT.DAT", testsupport::file_of({testsupport::elem_line(1, 150.0, 12.5, 0.0)})},
        {"MESSHIFT.DAT", read_file(golden + "MESSHIFT.DAT")}};
    struct Case {
        const char* what;
        std::string program;
        std::map<std::string, std::string> inputs;
        int batch_status;
    } cases[] = {
        {"sample", MESFIT_BIN, golden_inputs(), 0},
        {"no parameter fitted", MESFIT_NPAR0_BIN, golden_inputs(), 0},
        {"empty folder", MESFIT_BIN, {}, 4},
        {"ends with KO-01", MESFIT_BIN, zero_third, 4},
    };
    for (const Case& c : cases) {
        const Outcome fed = run_on(c.program, c.inputs, "\n\n", {});
        EXPECT_EQ(fed.result.status, 0) << c.what;
        for (const std::string& keyboard : {std::string(), std::string("x\nx\n")}) {
            const Outcome batch = run_on(c.program, c.inputs, keyboard, {"--batch"});
            const std::string label = std::string(c.what) + ", keyboard \"" + keyboard + "\"";
            expect_same_run_but_status(batch, fed, label);
            EXPECT_EQ(batch.result.status, c.batch_status) << label;
        }
    }
    const Outcome sample = run_on(MESFIT_BIN, golden_inputs(), "", {"--batch"});
    EXPECT_EQ(sample.result.out, read_file(golden + "stdout.txt"));
    EXPECT_EQ(sample.files.at("FIT.DAT"), read_file(golden + "FIT.DAT"));
    EXPECT_EQ(sample.files.at("PARNEW.DAT"), read_file(golden + "PARNEW.DAT"));
}

// --batch opens no window even where a display may be reached: the
// window's program (here a stand-in beside a copy of the program, which
// leaves a mark in the run's folder and says it cannot show the window) is
// never started, while the same run at the pauses starts it.
TEST(Options, BatchStartsNoWindow) {
    if (!MESFIT_WINDOW_BUILT)
        GTEST_SKIP() << "this build has no window";
    TempDir bin;
    const std::string program = bin.file("mesfit");
    std::filesystem::copy_file(MESFIT_BIN, program);
    testsupport::write_file(bin.file("mesfit-window"), "#!/bin/sh\ntouch started\nprintf N >&3\n");
    std::filesystem::permissions(bin.file("mesfit-window"), std::filesystem::perms::owner_all);
    const std::vector<std::string> env = {"DISPLAY=:97"};
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool starts;
    } cases[] = {{{}, "\n\n", true}, {{"--batch"}, "", false}, {{"--batch", "--plot", "p.png"}, "", false}};
    for (const Case& c : cases) {
        TempDir dir;
        copy_golden_inputs(dir);
        const RunResult r = testsupport::run(program, dir.path(), c.input, c.args, env);
        EXPECT_EQ(r.out, read_file(golden + "stdout.txt"));
        EXPECT_EQ(dir.exists("started"), c.starts) << (c.args.empty() ? "no option" : c.args[0]);
    }
}

// The screen of the program's own routines at the second pause, in this
// process: the main program run on a headless screen that copies itself
// out as it is closed, right after the plot's pause.
class ScreenDump final : public plot::Presenter {
public:
    bool open() override { return plot::headless_presenter().open(); }
    void close() override {
        testsupport::write_file("screen.raw", std::string(reinterpret_cast<const char*>(plot::pixels()),
                                                          plot::screen_width * plot::screen_height));
        plot::headless_presenter().close();
    }
};

std::string screen_at_plot_pause(const std::map<std::string, std::string>& inputs, std::string& out) {
    TempDir dir;
    for (const auto& [name, bytes] : inputs)
        dir.write(name, bytes);
    const RunResult r = testsupport::run_in_child(
        [] {
            static ScreenDump dump;
            runtime::start_run();
            plot::use_presenter(&dump);
            mesfit::main_program();
        },
        dir.path(), "\n\n");
    out = r.out;
    return dir.read("screen.raw");
}

void expect_png_shows(const std::string& png, const std::string& screen) {
    const auto d = testsupport::decode_png(png);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.width, 1024);
    EXPECT_EQ(d.height, 768);
    EXPECT_TRUE(d.indexed);
    ASSERT_EQ(screen.size(), 1024u * 768u);
    ASSERT_EQ(d.rgb.size(), screen.size() * 3);
    int wrong = 0, lit = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const auto& c = testsupport::screen_colours[static_cast<unsigned char>(screen[i]) & 15];
        lit += screen[i] != 0;
        if (d.rgb[3 * i] != c.r || d.rgb[3 * i + 1] != c.g || d.rgb[3 * i + 2] != c.b)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(lit, 1024);  // the zero line and the markers
}

TEST(Options, PlotIsTheScreenOfTheSecondPause) {
    if (!MESFIT_HAVE_PNG)
        GTEST_SKIP() << "this build has no libpng";
    std::string routines_out;
    const std::string screen = screen_at_plot_pause(golden_inputs(), routines_out);
    const Outcome batch = run_on(MESFIT_BIN, golden_inputs(), "", {"--batch", "--plot", "plot.png"});
    EXPECT_EQ(batch.result.status, 0);
    EXPECT_EQ(batch.result.err, "");
    EXPECT_EQ(batch.result.out, read_file(golden + "stdout.txt"));
    EXPECT_EQ(routines_out, batch.result.out);
    ASSERT_TRUE(batch.files.count("plot.png"));
    expect_png_shows(batch.files.at("plot.png"), screen);

    // Without --batch and without a display the same picture is written,
    // and the rest of the run is the plain run's.
    const Outcome plain = run_on(MESFIT_BIN, golden_inputs(), "\n\n", {});
    Outcome plotted = run_on(MESFIT_BIN, golden_inputs(), "\n\n", {"--plot=plot.png"});
    EXPECT_EQ(plotted.files.at("plot.png"), batch.files.at("plot.png"));
    plotted.files.erase("plot.png");
    expect_same_run(plotted, plain, "--plot without a display");

    // A pause that ends the run with its report still leaves the picture.
    const Outcome refused = run_on(MESFIT_BIN, golden_inputs(), "\nx\n", {"--plot", "p.png"});
    EXPECT_NE(refused.result.out.find("*ERR* IO-07"), std::string::npos);
    EXPECT_EQ(refused.files.at("p.png"), batch.files.at("plot.png"));
}

TEST(Options, PlotOfTheOnlyPauseWhenNoParameterIsFitted) {
    if (!MESFIT_HAVE_PNG)
        GTEST_SKIP() << "this build has no libpng";
    const Outcome o = run_on(MESFIT_NPAR0_BIN, golden_inputs(), "", {"--batch", "--plot", "p.png"});
    EXPECT_EQ(o.result.status, 0);
    ASSERT_TRUE(o.files.count("p.png"));
    const auto d = testsupport::decode_png(o.files.at("p.png"));
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.width, 1024);
}

TEST(Options, NoPlotFileWhenTheRunStopsBeforeThePlot) {
    std::vector<std::string> ten;
    for (int k = 1; k <= 10; ++k)
        ten.push_back(testsupport::elem_line(k, 1.0, 1.0, 1.0));
    const std::map<std::string, std::string> inputs = {{"ELEMENT.DAT", testsupport::file_of(ten)}};
    Outcome o = run_on(MESFIT_BIN, inputs, "", {"--batch", "--plot", "p.png"});
    EXPECT_EQ(o.result.out, "Too many elements in ELEMENT.DAT!\r\n");
    EXPECT_EQ(o.files.count("p.png"), 0u);
}

// A file of an option that cannot be written (the plot's image, the
// figure, the results) is told on standard error, also with --quiet, each
// naming what it holds; the run, its files and its exit status are those
// of a run without the option.
TEST(Options, AnOptionsFileThatCannotBeWrittenIsToldAndTheRunGoesOn) {
    const Outcome plain = run_on(MESFIT_BIN, golden_inputs(), "", {"--batch"});
    const struct {
        const char* option;
        const char* path;
        const char* what;
    } cases[] = {
        {"--plot", "no/such/folder/p.png", "the plot"},
        {"--figure", "no/such/folder/f.svg", "the figure"},
        {"--json", "no/such/folder/r.json", "the results"},
    };
    for (const auto& c : cases)
        for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--quiet"}}) {
            SCOPED_TRACE(std::string(c.option) + (extra.empty() ? "" : " --quiet"));
            std::vector<std::string> args = {"--batch", c.option, c.path};
            args.insert(args.end(), extra.begin(), extra.end());
            const Outcome o = run_on(MESFIT_BIN, golden_inputs(), "", args);
            EXPECT_EQ(o.result.err, "mesfit: cannot write " + std::string(c.what) + " to " + c.path +
                                        ": No such file or directory\n");
            EXPECT_EQ(o.result.out, plain.result.out);
            EXPECT_EQ(o.result.status, 0);
            EXPECT_EQ(o.files, plain.files);
        }
}

// A program found on PATH, as a shell would; "" when there is none.
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t from = 0; from <= dirs.size();) {
        const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, colon - from) + "/" + name;
        if (colon > from && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = colon + 1;
    }
    return "";
}

const std::string plot_fixture = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/plot/";

std::map<std::string, std::string> inputs_of(const std::string& fixture) {
    return {{"ELEMENT.DAT", read_file(fixture + "ELEMENT.DAT")}, {"MESSHIFT.DAT", read_file(fixture + "MESSHIFT.DAT")}};
}

struct FigurePoint {
    int line, element;
    double residual, x, y;
};

// The figure read back by an XML parser (tests/cross/figure_points.py):
// the page's size and one point per measurement element.
bool read_figure(const std::string& svg, int& width, int& height, std::vector<FigurePoint>& points,
                 std::string& problem) {
    TempDir dir;
    dir.write("f.svg", svg);
    const RunResult r = testsupport::run(on_path("python3"), dir.path(), "",
                                         {std::string(MESFIT_SOURCE_DIR) + "/tests/cross/figure_points.py", "f.svg"});
    problem = r.err;
    if (r.status != 0)
        return false;
    std::istringstream in(r.out);
    std::string word;
    in >> word >> width >> height;
    FigurePoint p;
    while (in >> p.line >> p.element >> p.residual >> p.x >> p.y)
        points.push_back(p);
    return word == "page";
}

// The figure of a run: well-formed SVG that a real renderer (librsvg)
// draws; one measurement element per line of MESSHIFT.DAT, with its line,
// its element and, to the three decimals of FIT.DAT, its residual (model
// minus observed, FIT.DAT's sign); every marker on the page, outliers
// far beyond the screen's band of about ±0.38 MHz too, drawn there in its
// element's colour; the title's N and RMS those of the console. The console
// and the files are the run's without --figure.
TEST(Figure, EveryMeasurementOnTheRenderedPage) {
    const std::string rsvg = on_path("rsvg-convert");
    if (on_path("python3").empty() || rsvg.empty() || !MESFIT_HAVE_PNG)
        GTEST_SKIP() << "needs python3, rsvg-convert (librsvg2-bin) and libpng";
    struct Case {
        const char* what;
        std::string fixture;
        bool outlier;
    } cases[] = {{"sample", golden, false}, {"outliers", plot_fixture, true}};
    for (const Case& c : cases) {
        const auto inputs = inputs_of(c.fixture);
        const Outcome plain = run_on(MESFIT_BIN, inputs, "", {"--batch"});
        Outcome o = run_on(MESFIT_BIN, inputs, "", {"--batch", "--figure", "residuals.svg"});
        ASSERT_TRUE(o.files.count("residuals.svg")) << c.what;
        const std::string svg = o.files.at("residuals.svg");
        o.files.erase("residuals.svg");
        expect_same_run(o, plain, c.what);

        int width = 0, height = 0;
        std::vector<FigurePoint> points;
        std::string problem;
        ASSERT_TRUE(read_figure(svg, width, height, points, problem)) << c.what << ": " << problem;
        const auto meas = testsupport::lines_of(inputs.at("MESSHIFT.DAT"));
        const auto fit = testsupport::lines_of(o.files.at("FIT.DAT"));
        ASSERT_EQ(points.size(), meas.size()) << c.what;
        ASSERT_EQ(fit.size(), meas.size()) << c.what;
        bool beyond_screen = false;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const FigurePoint& p = points[i];
            EXPECT_EQ(p.line, static_cast<int>(i) + 1);
            EXPECT_EQ(p.element, std::stoi(meas[i].substr(0, 2))) << meas[i];
            EXPECT_NEAR(p.residual, std::stod(fit[i].substr(58, 10)), 0.0005 + 1e-9) << fit[i];
            EXPECT_TRUE(p.x > 0 && p.x < width && p.y > 0 && p.y < height) << p.x << " " << p.y;
            beyond_screen = beyond_screen || std::fabs(p.residual) > 0.384;
        }
        EXPECT_EQ(beyond_screen, c.outlier) << c.what;

        const std::string rms = plain.result.out.substr(plain.result.out.find("RMS ERROR=") + 10, 9);
        const std::string n = "N = " + std::to_string(meas.size()) + ", RMS = " +
                              rms.substr(rms.find_first_not_of(' ')) + " MHz";
        EXPECT_NE(svg.find(n + "</text>"), std::string::npos) << c.what << ": " << n;

        TempDir dir;
        dir.write("f.svg", svg);
        // At three times the size a marker's strokes are three pixels wide:
        // its colour shows unblended where they cross.
        const int zoom = 3;
        const RunResult r = testsupport::run(rsvg, dir.path(), "", {"-z", "3", "-o", "f.png", "f.svg"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto png = testsupport::decode_png(dir.read("f.png"));
        ASSERT_EQ(png.error, "");
        ASSERT_EQ(png.width, width * zoom);
        ASSERT_EQ(png.height, height * zoom);
        auto at = [&](int x, int y) {
            const std::size_t i = (static_cast<std::size_t>(y) * png.width + x) * 3;
            return testsupport::Rgb8{png.rgb[i], png.rgb[i + 1], png.rgb[i + 2]};
        };
        int white = 0;
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x) {
                const auto v = at(x, y);
                white += v.r == 255 && v.g == 255 && v.b == 255;
            }
        EXPECT_GT(white, png.width * png.height / 2) << c.what;  // a white page...
        EXPECT_LT(white, png.width * png.height - 20000) << c.what;  // ...with a plot on it
        // Each marker shows its element's screen colour at its centre.
        for (const FigurePoint& p : points) {
            const int colour = p.element == 1 ? 12 : p.element == 2 ? 13 : 14;  // the order of first mention
            const auto& want = testsupport::screen_colours[colour];
            bool seen = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const auto v = at(static_cast<int>(p.x * zoom) + dx, static_cast<int>(p.y * zoom) + dy);
                    seen = seen || (std::abs(v.r - want.r) < 8 && std::abs(v.g - want.g) < 8 &&
                                    std::abs(v.b - want.b) < 8);
                }
            EXPECT_TRUE(seen) << c.what << ": measurement " << p.line << " at " << p.x << ", " << p.y;
        }
    }
}

// The figure is the plot's: written at the plot's pause, also when the
// pause then ends the run with its report, also when no parameter is
// fitted (the title says so); none when the run stops before the plot.
// One residual sign in every output: each measurement of the figure has
// the JSON's residual (model minus observed) to the bit, and lies above the
// figure's zero line exactly where the screen (the image of --plot) draws
// its marker above the screen's zero line, row 383.
TEST(Figure, TheJsonsResidualAboveTheZeroLineWhereTheScreenHasIt) {
    if (on_path("python3").empty() || !MESFIT_HAVE_PNG)
        GTEST_SKIP() << "needs python3 and libpng";
    for (const std::string& fixture : {golden, plot_fixture}) {
        const Outcome o = run_on(MESFIT_BIN, inputs_of(fixture), "",
                                 {"--batch", "--figure", "f.svg", "--json", "r.json", "--plot", "p.png"});
        ASSERT_EQ(o.result.status, 0) << fixture << o.result.err;
        const std::string svg = o.files.at("f.svg");
        int width = 0, height = 0;
        std::vector<FigurePoint> points;
        std::string problem;
        ASSERT_TRUE(read_figure(svg, width, height, points, problem)) << problem;
        std::smatch zero;
        ASSERT_TRUE(std::regex_search(svg, zero, std::regex("<line x1=\"90\" y1=\"([^\"]+)\" x2=\"700\"[^>]*"
                                                            "stroke=\"#aaaaaa\"")));
        const double zero_y = std::strtod(zero[1].str().c_str(), nullptr);
        const auto json = nlohmann::json::parse(o.files.at("r.json"));
        const auto& meas = json["measurements"];
        ASSERT_EQ(points.size(), meas.size());
        const auto png = testsupport::decode_png(o.files.at("p.png"));
        ASSERT_EQ(png.error, "");
        int above = 0, below = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double residual = meas[i]["residual"].get<double>();
            EXPECT_EQ(points[i].residual, residual) << i;
            // Where the screen puts the marker's centre (the plot's own
            // transform), and that the image shows a marker there.
            const double observed = meas[i]["observed"].get<double>(), model = meas[i]["model"].get<double>();
            const double x = (meas[i]["v3"].get<double>() / 1000.0) * 0.5 + meas[i]["v2"].get<double>() / 1000.0;
            const int ix = static_cast<int>(x * 1000.0), iy = static_cast<int>((observed - model) * 1000.0 + 383.0);
            if (ix >= 0 && ix < png.width && iy >= 0 && iy < png.height) {
                const std::size_t at = (static_cast<std::size_t>(iy) * png.width + ix) * 3;
                const testsupport::Rgb8 c{png.rgb[at], png.rgb[at + 1], png.rgb[at + 2]};
                bool marker = false;
                for (int colour = 12; colour <= 14; ++colour) {
                    const auto& want = testsupport::screen_colours[colour];
                    marker = marker || (c.r == want.r && c.g == want.g && c.b == want.b);
                }
                EXPECT_TRUE(marker) << "line " << i + 1 << " at " << ix << ", " << iy;
            }
            const bool screen_above = iy < 383, screen_on = iy == 383;
            if (screen_on)
                continue;
            EXPECT_EQ(points[i].y < zero_y, screen_above) << "line " << i + 1 << ": residual " << residual;
            (screen_above ? above : below) += 1;
        }
        EXPECT_GT(above, 0) << fixture;
        EXPECT_GT(below, 0) << fixture;
        EXPECT_NE(svg.find(">model - observed (MHz)</text>"), std::string::npos);
    }
}

TEST(Figure, WrittenWhenThePlotIsShown) {
    const Outcome refused = run_on(MESFIT_BIN, golden_inputs(), "\nx\n", {"--figure", "f.svg"});
    EXPECT_NE(refused.result.out.find("*ERR* IO-07"), std::string::npos);
    const Outcome batch = run_on(MESFIT_BIN, golden_inputs(), "", {"--batch", "--figure", "f.svg"});
    ASSERT_TRUE(refused.files.count("f.svg"));
    EXPECT_EQ(refused.files.at("f.svg"), batch.files.at("f.svg"));

    const Outcome none = run_on(MESFIT_NPAR0_BIN, golden_inputs(), "", {"--batch", "--figure", "f.svg"});
    ASSERT_TRUE(none.files.count("f.svg"));
    EXPECT_NE(none.files.at("f.svg").find(">no parameter fitted, N = 50, RMS = "), std::string::npos);

    std::vector<std::string> ten;
    for (int k = 1; k <= 10; ++k)
        ten.push_back(testsupport::elem_line(k, 1.0, 1.0, 1.0));
    const Outcome stopped =
        run_on(MESFIT_BIN, {{"ELEMENT.DAT", testsupport::file_of(ten)}}, "", {"--batch", "--figure", "f.svg"});
    EXPECT_EQ(stopped.result.out, "Too many elements in ELEMENT.DAT!\r\n");
    EXPECT_EQ(stopped.files.count("f.svg"), 0u);
}

// A run whose standard input is a terminal (a pseudo-terminal) and whose
// standard output and error are pipes: the user at the keyboard.
class TerminalRun {
public:
    TerminalRun(const std::string& program, const std::string& cwd, const std::vector<std::string>& args) {
        int out[2], err[2];
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0 || pipe(err) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(slave_, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {master_, slave_, out[0], out[1], err[0], err[1]})
                close(fd);
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            testsupport::exec_program(program, args);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~TerminalRun() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, out_, err_})
            if (fd >= 0)
                close(fd);
    }
    // Collects output until standard error holds `text`; false after 10 s.
    bool wait_for_err(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (err_text_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || (out_ < 0 && err_ < 0))
                return false;
            drain(50);
        }
        return true;
    }
    void type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    RunResult finish() {
        while (out_ >= 0 || err_ >= 0)
            drain(1000);
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        RunResult r;
        r.out = out_text_;
        r.err = err_text_;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

private:
    void drain(int timeout_ms) {
        pollfd p[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {master_, POLLIN, 0}};
        if (poll(p, 3, timeout_ms) <= 0)
            return;
        read_into(out_, p[0].revents, out_text_);
        read_into(err_, p[1].revents, err_text_);
        if (p[2].revents & POLLIN) {  // the terminal's echo of the keys typed
            char buf[256];
            (void)!read(master_, buf, sizeof buf);
        }
    }
    static void read_into(int& fd, short revents, std::string& text) {
        if (fd < 0 || revents == 0)
            return;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1, out_ = -1, err_ = -1;
    bool ended_ = false;
    std::string out_text_, err_text_;
};

const std::string first_hint = "mesfit: the fit is done; press Enter to write FIT.DAT and show the plot (Ctrl-C ends the run once Enter is pressed)\n";
const std::string no_display_hint = "mesfit: no display, so the plot is not shown; press Enter to finish (Ctrl-C ends the run once Enter is pressed)\n";

// At a terminal each pause says what Enter does next, on standard error
// only and only once the pause waits; the console and files are those of
// a run fed two empty lines from a pipe.
TEST(Hints, EachPauseAtATerminalSaysWhatEnterDoes) {
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::vector<std::string> hints;  // one before each Enter
    } cases[] = {
        {"plain", MESFIT_BIN, {}, {first_hint, no_display_hint}},
        {"with --plot", MESFIT_BIN, {"--plot", "p.png"},
         {first_hint, "mesfit: no display, so the plot is not shown (it is in p.png); press Enter to finish (Ctrl-C ends the run once Enter is pressed)\n"}},
        {"with --plot that cannot be written", MESFIT_BIN, {"--plot", "no/such/folder/p.png"},
         {first_hint, "mesfit: cannot write the plot to no/such/folder/p.png: No such file or directory\n" +
                          no_display_hint}},
        {"no parameter fitted: the plot's pause only", MESFIT_NPAR0_BIN, {}, {no_display_hint}},
        {"--quiet", MESFIT_BIN, {"--quiet"}, {"", ""}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        copy_golden_inputs(dir);
        TerminalRun run(c.program, dir.path(), c.args);
        std::string said;
        for (const std::string& hint : c.hints) {
            said += hint;
            if (!hint.empty()) {
                ASSERT_TRUE(run.wait_for_err(said)) << c.what << ": no hint \"" << hint << "\"";
            } else {
                // Nothing to wait for: give the run time to reach the pause.
                usleep(300000);
            }
            // Nothing of the next step has happened before Enter.
            if (&hint == &c.hints.front() && c.hints.size() == 2) {
                EXPECT_FALSE(dir.exists("FIT.DAT")) << c.what;
            }
            run.type("\n");
        }
        const RunResult r = run.finish();
        EXPECT_EQ(r.err, said) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        const Outcome piped = run_on(c.program, golden_inputs(), "\n\n", {});
        EXPECT_EQ(r.out, piped.result.out) << c.what;
        EXPECT_EQ(dir.read("FIT.DAT"), piped.files.at("FIT.DAT")) << c.what;
    }
}

// Batch runs never wait, so they never hint, also at a terminal.
TEST(Hints, NoneInBatchAtATerminal) {
    TempDir dir;
    copy_golden_inputs(dir);
    TerminalRun run(MESFIT_BIN, dir.path(), {"--batch"});
    const RunResult r = run.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, read_file(golden + "stdout.txt"));
}

}  // namespace

// The plot image and the files of the run: every spelling, link or alias of
// one of them, or of the console, is refused before anything is opened; a
// path that only looks like one is written. What the image takes as it is,
// and how its failures leave the folder.
namespace image_guard {

namespace fs = std::filesystem;

const std::string old_fit = "an older FIT.DAT\r\n";
const std::string old_parnew = "an older PARNEW.DAT";

// A folder `run` inside a scratch folder, holding the inputs and, when
// `outputs`, older output files: the folder a run starts in.
struct RunFolder {
    TempDir root;
    std::string run = root.file("run");
    explicit RunFolder(bool outputs = true) {
        fs::create_directory(run);
        for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
            testsupport::write_file(run + "/" + name, read_file(golden + name));
        if (outputs) {
            testsupport::write_file(run + "/FIT.DAT", old_fit);
            testsupport::write_file(run + "/PARNEW.DAT", old_parnew);
        }
    }
    std::string at(const std::string& name) const { return run + "/" + name; }
};

// Every file under `dir` with its bytes (links as "-> target").
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = e.path().string().substr(dir.size() + 1);
        if (e.is_symlink())
            files[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            files[rel] = read_file(e.path().string());
        else if (e.is_fifo())
            files[rel] = "<fifo>";
        else
            files[rel] = "<folder>";
    }
    return files;
}

// The run of the sample in batch without an image: console and files.
struct Plain {
    RunResult result;
    std::map<std::string, std::string> files;
    std::string image;  // the bytes of --plot p.png on the same run
};
const Plain& plain() {
    static const Plain p = [] {
        Plain p;
        RunFolder f(false);
        p.result = testsupport::run(MESFIT_BIN, f.run, "", {"--batch"});
        p.files = tree(f.run);
        RunFolder g(false);
        testsupport::run(MESFIT_BIN, g.run, "", {"--batch", "--plot", "p.png"});
        p.image = read_file(g.at("p.png"));
        return p;
    }();
    return p;
}

// The four files of a folder the run left, as the plain run leaves them.
void expect_plain_run(const RunResult& r, const std::string& run, const std::string& label) {
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, plain().result.out) << label;
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT", "FIT.DAT", "PARNEW.DAT"})
        EXPECT_EQ(read_file(run + "/" + name), plain().files.at(name)) << label << ": " << name;
}

TEST(PlotGuard, EveryAliasOfAFileOfTheRunOrOfTheConsoleIsRefused) {
    struct Case {
        const char* what;
        std::function<std::string(const RunFolder&)> plot;  // sets up, gives --plot's FILE
        std::string names;
        bool outputs = true;  // the older outputs are there
    } cases[] = {
        {"absolute", [](const RunFolder& f) { return f.at("MESSHIFT.DAT"); }, "MESSHIFT.DAT"},
        {"absolute, not there yet", [](const RunFolder& f) { return f.at("FIT.DAT"); }, "FIT.DAT", false},
        {"through ..", [](const RunFolder&) { return std::string("../run/ELEMENT.DAT"); }, "ELEMENT.DAT"},
        {"through .., not there yet", [](const RunFolder&) { return std::string("../run/PARNEW.DAT"); },
         "PARNEW.DAT", false},
        {"/proc/self/cwd", [](const RunFolder&) { return std::string("/proc/self/cwd/MESSHIFT.DAT"); },
         "MESSHIFT.DAT"},
        {"/proc/self/cwd, not there yet", [](const RunFolder&) { return std::string("/proc/self/cwd/FIT.DAT"); },
         "FIT.DAT", false},
        {"symbolic link",
         [](const RunFolder& f) {
             fs::create_symlink("MESSHIFT.DAT", f.at("plot.png"));
             return std::string("plot.png");
         },
         "MESSHIFT.DAT"},
        {"symbolic link from elsewhere",
         [](const RunFolder& f) {
             fs::create_symlink(f.at("PARNEW.DAT"), f.root.file("plot.png"));
             return f.root.file("plot.png");
         },
         "PARNEW.DAT"},
        {"symbolic link to the folder",
         [](const RunFolder& f) {
             fs::create_directory_symlink(f.run, f.root.file("here"));
             return f.root.file("here/FIT.DAT");
         },
         "FIT.DAT"},
        {"hard link",
         [](const RunFolder& f) {
             fs::create_hard_link(f.at("ELEMENT.DAT"), f.root.file("plot.png"));
             return std::string("../plot.png");
         },
         "ELEMENT.DAT"},
        {"/dev/stdout", [](const RunFolder&) { return std::string("/dev/stdout"); }, "standard output"},
        {"/dev/fd/1", [](const RunFolder&) { return std::string("/dev/fd/1"); }, "standard output"},
        {"/dev/stderr", [](const RunFolder&) { return std::string("/dev/stderr"); }, "standard error"},
        {"/dev/stdin", [](const RunFolder&) { return std::string("/dev/stdin"); }, "standard input"},
        {"a link to /dev/stdout",
         [](const RunFolder& f) {
             fs::create_symlink("/dev/stdout", f.at("plot.png"));
             return std::string("plot.png");
         },
         "standard output"},
    };
    for (const Case& c : cases) {
        RunFolder f(c.outputs);
        const std::string file = c.plot(f);
        const auto before = tree(f.root.path());
        const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", "--plot", file});
        const std::string names =
            c.names.find(".DAT") != std::string::npos ? c.names + ", a file of the run" : c.names;
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, refusal("option '--plot' names " + names)) << c.what;
        EXPECT_EQ(tree(f.root.path()), before) << c.what;
    }
}

// Standard output sent to a file by the shell, and that file as the image.
TEST(PlotGuard, TheFileThatStandardOutputWritesIsRefused) {
    RunFolder f;
    const RunResult r = testsupport::run("/bin/sh", f.run, "",
                                         {"-c", "exec \"$0\" --batch --plot console.txt >console.txt", MESFIT_BIN});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, refusal("option '--plot' names standard output"));
    EXPECT_EQ(read_file(f.at("console.txt")), "");
    EXPECT_EQ(read_file(f.at("FIT.DAT")), old_fit);
    EXPECT_EQ(read_file(f.at("PARNEW.DAT")), old_parnew);
}

// A console that writes into a file of the run, by its name, through a
// link or with >>: the run does not start (status 2), every file as it was,
// and the line that says so is written unless standard error is the file.
TEST(ConsoleGuard, AStandardStreamThatIsAFileOfTheRunIsRefused) {
    struct Case {
        const char* redirection;
        const char* told;  // "" when standard error is the file itself
    } cases[] = {
        {">FIT.DAT", "standard output is FIT.DAT, a file of the run"},
        {"2>FIT.DAT", ""},
        {">>PARNEW.DAT", "standard output is PARNEW.DAT, a file of the run"},
        {">>link-to-parnew", "standard output is PARNEW.DAT, a file of the run"},
        {">>link-to-messhift", "standard output is MESSHIFT.DAT, a file of the run"},
        {"2>>link-to-messhift", ""},
        {">./sub/../ELEMENT.DAT", "standard output is ELEMENT.DAT, a file of the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection);
        RunFolder f;
        fs::create_directory(f.at("sub"));
        fs::create_symlink("PARNEW.DAT", f.at("link-to-parnew"));
        fs::create_symlink("MESSHIFT.DAT", f.at("link-to-messhift"));
        const auto before = tree(f.run);
        // ">" empties a file before the program starts: that is the shell's.
        const std::string cmd = std::string("exec \"$0\" --batch ") + c.redirection;
        const RunResult r = testsupport::run("/bin/sh", f.run, "", {"-c", cmd, MESFIT_BIN});
        EXPECT_EQ(r.status, 2);
        auto after = tree(f.run);
        if (std::string(c.redirection).rfind(">FIT", 0) == 0 || std::string(c.redirection).rfind("2>FIT", 0) == 0)
            after["FIT.DAT"] = old_fit;
        if (std::string(c.redirection) == ">./sub/../ELEMENT.DAT")
            after["ELEMENT.DAT"] = before.at("ELEMENT.DAT");
        EXPECT_EQ(after, before);
        if (*c.told)
            EXPECT_EQ(r.err, "mesfit: " + std::string(c.told) + ", so the run does not start\n");
        else
            EXPECT_EQ(r.err, "");
    }
    // Standard output into the file of --json: the option's own refusal.
    RunFolder f;
    const RunResult r = testsupport::run("/bin/sh", f.run, "", {"-c", "exec \"$0\" --batch --json r.json >r.json",
                                                                 MESFIT_BIN});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(f.at("r.json")), "");
    EXPECT_EQ(read_file(f.at("FIT.DAT")), old_fit);
}

// Paths that look like a file of the run and are other files: written, and
// the run is the plain one.
TEST(PlotGuard, NearMissesAreOtherFilesAndAreWritten) {
    struct Case {
        const char* what;
        std::function<void(const RunFolder&)> setup;
        std::string plot;    // --plot's FILE, from the run's folder
        std::string target;  // where the image lands, from the scratch folder
    } cases[] = {
        {"../../FIT.DAT, another folder's",
         [](const RunFolder& f) { fs::create_directories(f.at("a/b")); },
         "../../FIT.DAT", "run/FIT.DAT"},
        {"a FIT.DAT of a folder below", [](const RunFolder& f) { fs::create_directory(f.at("sub")); },
         "sub/FIT.DAT", "run/sub/FIT.DAT"},
        {"another case", [](const RunFolder&) {}, "messhift.dat", "run/messhift.dat"},
        {"a longer name", [](const RunFolder&) {}, "FIT.DAT.png", "run/FIT.DAT.png"},
        {"the scratch folder's FIT.DAT",
         [](const RunFolder& f) { testsupport::write_file(f.root.file("FIT.DAT"), "another FIT.DAT"); },
         "../FIT.DAT", "FIT.DAT"},
    };
    for (const Case& c : cases) {
        RunFolder f(false);
        c.setup(f);
        // The first case runs in run/a/b, so that ../../FIT.DAT is the run
        // folder's own FIT.DAT seen from below: a file of another run.
        const bool below = c.plot == "../../FIT.DAT";
        const std::string cwd = below ? f.at("a/b") : f.run;
        if (below)
            for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
                fs::copy_file(f.at(name), cwd + "/" + name);
        const RunResult r = testsupport::run(MESFIT_BIN, cwd, "", {"--batch", "--plot", c.plot});
        EXPECT_EQ(r.err, "") << c.what;
        expect_plain_run(r, cwd, c.what);
        EXPECT_EQ(read_file(f.root.file(c.target)), plain().image) << c.what;
    }
}

// A link named as the image is replaced by the image, never followed.
TEST(PlotGuard, ALinkIsReplacedNotFollowed) {
    RunFolder f(false);
    testsupport::write_file(f.root.file("elsewhere.png"), "keep");
    fs::create_symlink(f.root.file("elsewhere.png"), f.at("p.png"));
    fs::create_symlink(f.root.file("missing.png"), f.at("q.png"));
    for (const char* name : {"p.png", "q.png"}) {
        const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", "--plot", name});
        EXPECT_EQ(r.err, "") << name;
        expect_plain_run(r, f.run, name);
        EXPECT_FALSE(fs::is_symlink(f.at(name))) << name;
        EXPECT_EQ(read_file(f.at(name)), plain().image) << name;
    }
    EXPECT_EQ(read_file(f.root.file("elsewhere.png")), "keep");
    EXPECT_FALSE(fs::exists(f.root.file("missing.png")));
}

// A link to what is never replaced (a device, a FIFO) leads the image
// there and stays as it is: the device is not taken away from anyone.
TEST(PlotGuard, ALinkToADeviceOrFifoIsWrittenThrough) {
    alarm(60);
    RunFolder f(false);
    ASSERT_EQ(mkfifo(f.root.file("p.fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", f.at("null.png"));
    fs::create_symlink(f.root.file("p.fifo"), f.at("fifo.png"));
    struct Case {
        const char* link;
        std::string err;
    } cases[] = {{"null.png", ""},
                 {"fifo.png", "mesfit: cannot write the plot to fifo.png: it is a FIFO that no process reads\n"}};
    for (const Case& c : cases) {
        const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", "--plot", c.link});
        EXPECT_EQ(r.err, c.err) << c.link;
        expect_plain_run(r, f.run, c.link);
        EXPECT_TRUE(fs::is_symlink(f.at(c.link))) << c.link;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_fifo(f.root.file("p.fifo")));
    alarm(0);
}

// A device or FIFO named as the image is opened as it is, never replaced;
// a FIFO without a reader is told at once. The alarm ends a run that hangs.
TEST(PlotGuard, DevicesAndFifosTakeTheImageAsTheyAre) {
    ASSERT_LT(plain().image.size(), 65536u) << "the FIFO's reader below reads after the run";
    alarm(60);
    {
        const RunResult r = testsupport::run(MESFIT_BIN, RunFolder(false).run, "", {"--batch", "--plot", "/dev/null"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, plain().result.out);
        EXPECT_EQ(r.status, 0);
        struct stat st;
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    for (bool reader : {false, true}) {
        RunFolder f(false);
        ASSERT_EQ(mkfifo(f.at("p.fifo").c_str(), 0644), 0);
        const int fd = reader ? open(f.at("p.fifo").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", "--plot", "p.fifo"});
        const std::string label = reader ? "a FIFO with a reader" : "a FIFO without a reader";
        expect_plain_run(r, f.run, label);
        EXPECT_TRUE(fs::is_fifo(f.at("p.fifo"))) << label;
        if (reader) {
            EXPECT_EQ(r.err, "") << label;
            std::string got;
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<std::size_t>(n));
            close(fd);
            EXPECT_EQ(got, plain().image) << label;
        } else {
            EXPECT_EQ(r.err, "mesfit: cannot write the plot to p.fifo: it is a FIFO that no process reads\n");
        }
    }
    alarm(0);
}

// Under a file-size limit the image cannot be written whole: an older image
// stays as it was and nothing else is left beside it; the run is the plain
// one. (The limit's signal is ignored by the shell, so the write fails.)
TEST(PlotGuard, AFailedWriteLeavesNoPartOfAnImage) {
    const std::size_t largest_output = plain().files.at("FIT.DAT").size();
    ASSERT_GT(plain().image.size(), largest_output + 2);
    for (const std::size_t limit : {largest_output + 1, (largest_output + plain().image.size()) / 2,
                                    plain().image.size() - 1}) {
        for (bool older : {false, true}) {
            RunFolder f(false);
            if (older)
                testsupport::write_file(f.at("p.png"), "an older image");
            const std::string label = "limit " + std::to_string(limit) + (older ? ", older image" : "");
            const RunResult r = testsupport::run(
                "/bin/sh", f.run, "",
                {"-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " \"$0\" --batch --plot p.png",
                 MESFIT_BIN});
            EXPECT_EQ(r.err, "mesfit: cannot write the plot to p.png: File too large\n") << label;
            expect_plain_run(r, f.run, label);
            auto expected = plain().files;
            if (older)
                expected["p.png"] = "an older image";
            EXPECT_EQ(tree(f.run), expected) << label;
        }
    }
}

// An image file without write permission is kept and told, as FIT.DAT is,
// also for root, whom the system would let write it.
TEST(PlotGuard, AnImageFileWithoutWriteBitsIsKeptAndTold) {
    for (const mode_t mode : {0444, 0400, 0000}) {
        RunFolder f(false);
        testsupport::write_file(f.at("p.png"), "kept");
        ASSERT_EQ(chmod(f.at("p.png").c_str(), mode), 0);
        const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", "--plot", "p.png"});
        chmod(f.at("p.png").c_str(), 0644);
        EXPECT_EQ(r.err, "mesfit: cannot write the plot to p.png: Permission denied\n") << mode;
        expect_plain_run(r, f.run, "mode " + std::to_string(mode));
        EXPECT_EQ(read_file(f.at("p.png")), "kept") << mode;
    }
}

}  // namespace image_guard

// -C DIR: the run of a program started in DIR, byte for byte, whatever the
// folder it is started in; a folder that cannot be entered is a mistake of
// the command line.
namespace directory_option {

namespace fs = std::filesystem;

struct Ran {
    RunResult result;
    std::map<std::string, std::string> files;  // of the run's folder
};

Ran run_in(const std::string& cwd, const std::string& folder, const std::string& input,
           const std::vector<std::string>& args) {
    Ran r;
    r.result = testsupport::run(MESFIT_BIN, cwd, input, args);
    for (const auto& e : fs::directory_iterator(folder))
        r.files[e.path().filename().string()] = read_file(e.path().string());
    return r;
}

TEST(DirectoryOption, TheRunOfAProgramStartedThere) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {"batch", {"--batch"}, ""},
        {"the pauses answered", {}, "\n\n"},
        {"a pause refused", {}, "\nx\n"},
        {"with an image", {"--batch", "--plot", "p.png"}, ""},
    };
    for (const Case& c : cases) {
        for (int form = 0; form < 4; ++form) {
            TempDir start, data;
            fs::create_directories(data.file("a/b"));
            const std::string folder = data.file("a/b");
            for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
                fs::copy_file(golden + name, folder + "/" + name);
            const Ran there = run_in(folder, folder, c.input, c.args);
            for (const auto& [name, bytes] : there.files)
                if (name != "ELEMENT.DAT" && name != "MESSHIFT.DAT")
                    fs::remove(folder + "/" + name);
            std::vector<std::string> args;
            std::string cwd = start.path();
            switch (form) {
            case 0: args = {"-C", folder}; break;
            case 1: args = {"--directory=" + folder}; break;
            case 2: args = {"-C", "a", "-C", "b"}; cwd = data.path(); break;  // each from the one before
            case 3: args = {"--directory", "a/b"}; cwd = data.path(); break;
            }
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Ran away = run_in(cwd, folder, c.input, args);
            const std::string label = std::string(c.what) + ", form " + std::to_string(form);
            EXPECT_EQ(away.result.out, there.result.out) << label;
            EXPECT_EQ(away.result.err, there.result.err) << label;
            EXPECT_EQ(away.result.status, there.result.status) << label;
            EXPECT_EQ(away.files, there.files) << label;
            EXPECT_TRUE(fs::is_empty(start.path())) << label;
        }
    }
}

TEST(DirectoryOption, AFolderThatCannotBeEnteredEndsTheProgram) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-C", "nowhere"}, "mesfit: cannot change to the folder 'nowhere': No such file or directory\n"},
        {{"--batch", "--directory", "ELEMENT.DAT"},
         "mesfit: cannot change to the folder 'ELEMENT.DAT': Not a directory\n"},
        {{"-C", "", "--batch"}, "mesfit: cannot change to the folder '': No such file or directory\n"},
        {{"-C"}, refusal("option '-C' needs a folder")},
        {{"--batch", "--directory"}, refusal("option '--directory' needs a folder")},
    };
    for (const Case& c : cases) {
        TempDir dir;
        copy_golden_inputs(dir);
        const auto before = contents(dir);
        const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(contents(dir), before) << c.err;
    }
}

// The image is weighed against the files of DIR, in either order of the
// options, and a relative image lands in DIR.
TEST(DirectoryOption, ThePlotIsRelativeToTheFolder) {
    for (const bool plot_first : {false, true}) {
        TempDir start, data;
        copy_golden_inputs(data);
        std::vector<std::string> args = {"-C", data.path(), "--batch", "--plot", "FIT.DAT"};
        if (plot_first)
            std::rotate(args.begin(), args.begin() + 2, args.end());
        const auto before = contents(data);
        const RunResult r = testsupport::run(MESFIT_BIN, start.path(), "", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, refusal("option '--plot' names FIT.DAT, a file of the run"));
        EXPECT_EQ(contents(data), before);
        EXPECT_TRUE(fs::is_empty(start.path()));
    }
}

}  // namespace directory_option

// The files of --json, --plot and --figure against other users, devices and
// changes made while the run goes on: another user's link or file in a
// shared sticky folder, and every device but the null device, is refused
// at the command line; the folder of each is held from its check to its
// write, so that nothing put in its place meanwhile makes it a file of the
// run; the file is written beside its target and renamed into place.
namespace option_files {

namespace fs = std::filesystem;
using image_guard::expect_plain_run;
using image_guard::plain;
using image_guard::RunFolder;
using image_guard::tree;

const char* const file_options[] = {"--json", "--plot", "--figure"};

// The results of --json: one JSON object, from the program.
bool results(const std::string& text) {
    return text.rfind("{", 0) == 0 && text.find("\"name\": \"mesfit\"") != std::string::npos;
}

// A sticky folder that every user may write, as /tmp is.
struct Shared {
    TempDir dir;
    Shared() { EXPECT_EQ(chmod(dir.path().c_str(), 01777), 0); }
};

TEST(OptionFiles, AnotherUsersLinkOrFileInASharedFolderIsRefused) {
    testsupport::OtherUser other;
    if (!other.available())
        GTEST_SKIP() << other.why();
    const std::string link = "names a link that another user owns in a shared folder";
    const std::string file = "names a file that another user owns in a shared folder";
    struct Case {
        const char* what;
        int (*plant)(const std::string& at, const std::string& secret);
        std::string refused;
    } cases[] = {
        {"a link to root's file", [](const std::string& at, const std::string& s) { return symlink(s.c_str(), at.c_str()); },
         link},
        {"a link to a name not there",
         [](const std::string& at, const std::string& s) { return symlink((s + ".new").c_str(), at.c_str()); }, link},
        {"a link to the null device",
         [](const std::string& at, const std::string&) { return symlink("/dev/null", at.c_str()); }, link},
        {"a file anyone may write",
         [](const std::string& at, const std::string&) {
             umask(0);
             return open(at.c_str(), O_WRONLY | O_CREAT, 0666) < 0 ? -1 : 0;
         },
         file},
        {"a FIFO",
         [](const std::string& at, const std::string&) {
             umask(0);
             return mkfifo(at.c_str(), 0666);
         },
         file},
    };
    alarm(120);
    for (const char* option : file_options) {
        for (const Case& c : cases) {
            const std::string label = std::string(option) + ", " + c.what;
            RunFolder f(false);
            Shared shared;
            const std::string secret = f.root.file("secret");
            testsupport::write_file(secret, "root's own bytes");
            ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
            const std::string at = shared.dir.file("out");
            ASSERT_TRUE(other.as([&] {
                if (c.plant(at, secret) != 0)
                    _exit(1);
            })) << label;
            const auto before = tree(f.root.path());
            const auto shared_before = tree(shared.dir.path());
            const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", option, at});
            EXPECT_EQ(r.status, 2) << label;
            EXPECT_EQ(r.out, "") << label;
            EXPECT_EQ(r.err, refusal("option '" + std::string(option) + "' " + c.refused)) << label;
            EXPECT_EQ(tree(f.root.path()), before) << label;
            EXPECT_EQ(tree(shared.dir.path()), shared_before) << label;
        }
    }
    // The running user's own link there is replaced as anywhere else.
    RunFolder f(false);
    Shared shared;
    testsupport::write_file(f.root.file("kept"), "kept");
    ASSERT_EQ(symlink(f.root.file("kept").c_str(), shared.dir.file("out").c_str()), 0);
    const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", "--plot", shared.dir.file("out")});
    EXPECT_EQ(r.err, "");
    expect_plain_run(r, f.run, "own link");
    EXPECT_EQ(read_file(shared.dir.file("out")), plain().image);
    EXPECT_EQ(read_file(f.root.file("kept")), "kept");
    alarm(0);
}

// A block device made for the test: a loop device over a scratch file
// where losetup can attach one (what a wrong write puts there is seen in
// that file), else a block node of a major number no driver has.
struct BlockDevice {
    TempDir dir;
    std::string path, backing, losetup;
    BlockDevice() {
        backing = dir.file("backing");
        testsupport::write_file(backing, std::string(1 << 16, '\0'));
        for (const char* p : {"/usr/sbin/losetup", "/sbin/losetup"})
            if (access(p, X_OK) == 0)
                losetup = p;
        if (!losetup.empty() && geteuid() == 0) {
            const RunResult r = testsupport::run(losetup, dir.path(), "", {"-f", "--show", backing});
            if (r.status == 0 && r.out.rfind("/dev/", 0) == 0)
                path = r.out.substr(0, r.out.find('\n'));
        }
        if (path.empty()) {
            path = dir.file("block");
            if (mknod(path.c_str(), S_IFBLK | 0600, makedev(240, 0)) != 0)
                path.clear();
        }
    }
    ~BlockDevice() {
        if (path.rfind("/dev/", 0) == 0)
            testsupport::run(losetup, dir.path(), "", {"-d", path});
    }
};

// Among devices only the null device takes an option's file: a block
// device (also through a link), a terminal and any other character device
// are refused before anything is opened; the null device is taken by all
// three options at once.
TEST(OptionFiles, OnlyTheNullDeviceAmongDevices) {
    alarm(120);
    BlockDevice block;
    if (block.path.empty())
        GTEST_SKIP() << "no block device can be made here (not root?)";
    struct Case {
        const char* what;
        std::function<std::string(const RunFolder&)> target;
        std::string refused;
    } cases[] = {
        {"a block device", [&](const RunFolder&) { return block.path; }, "names a block device"},
        {"a link to a block device",
         [&](const RunFolder& f) {
             fs::create_symlink(block.path, f.at("disk.out"));
             return std::string("disk.out");
         },
         "names a block device"},
        {"the terminal", [](const RunFolder&) { return std::string("/dev/tty"); }, "names a terminal"},
        {"a link to the terminal",
         [](const RunFolder& f) {
             fs::create_symlink("/dev/tty", f.at("tty.out"));
             return std::string("tty.out");
         },
         "names a terminal"},
        {"/dev/zero", [](const RunFolder&) { return std::string("/dev/zero"); },
         "names a device other than the null device"},
    };
    for (const char* option : file_options) {
        for (const Case& c : cases) {
            const std::string label = std::string(option) + ", " + c.what;
            RunFolder f(false);
            const std::string target = c.target(f);
            const auto before = tree(f.root.path());
            const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", option, target});
            EXPECT_EQ(r.status, 2) << label;
            EXPECT_EQ(r.out, "") << label;
            EXPECT_EQ(r.err, refusal("option '" + std::string(option) + "' " + c.refused)) << label;
            EXPECT_EQ(tree(f.root.path()), before) << label;
        }
    }
    EXPECT_EQ(read_file(block.backing), std::string(1 << 16, '\0'));
    RunFolder f(false);
    const RunResult r = testsupport::run(MESFIT_BIN, f.run, "",
                                         {"--batch", "--plot", "/dev/null", "--figure", "/dev/null", "--json", "/dev/null"});
    EXPECT_EQ(r.err, "");
    expect_plain_run(r, f.run, "all three to the null device");
    alarm(0);
}

// Paths through a folder that is not there: two options naming one of them
// are refused as one file, by any spelling; names that are not the run's
// are taken and their write is told. An absolute path through a missing
// folder ("/missing/../FIT.DAT") is not the run's FIT.DAT: the system
// cannot resolve it, so nothing is written there and the failure is told.
TEST(OptionFiles, PathsThroughMissingFolders) {
    const std::string missing = "/mesfit-missing-" + std::to_string(getpid());
    ASSERT_FALSE(fs::exists(missing));
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"--plot", "no/x", "--json", "no/x"}, refusal("options '--plot' and '--json' name the same file"), 2},
        {{"--figure", "no/./x", "--json", "no//x"}, refusal("options '--figure' and '--json' name the same file"), 2},
        {{"--plot", "no/x", "--json", "no/y"},
         "mesfit: cannot write the plot to no/x: No such file or directory\n"
         "mesfit: cannot write the results to no/y: No such file or directory\n",
         0},
        {{"--json", missing + "/../FIT.DAT"},
         "mesfit: cannot write the results to " + missing + "/../FIT.DAT: No such file or directory\n", 0},
        // Two folders up through a missing one: no file of the run.
        {{"--plot", "nothere/../../../FIT.DAT"},
         "mesfit: cannot write the plot to nothere/../../../FIT.DAT: No such file or directory\n", 0},
    };
    for (const Case& c : cases) {
        RunFolder f(false);
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", args);
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_EQ(r.status, c.status) << c.args.back();
        if (c.status == 0) {
            expect_plain_run(r, f.run, c.args.back());
        } else {
            EXPECT_FALSE(fs::exists(f.at("FIT.DAT")));
        }
    }
    // The run's own folder through a missing one, absolutely spelt.
    RunFolder f(false);
    const std::string through = f.run + "/missing/../FIT.DAT";
    const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", "--json", through});
    EXPECT_EQ(r.err, "mesfit: cannot write the results to " + through + ": No such file or directory\n");
    expect_plain_run(r, f.run, through);
}

// The options name files of another folder under the names of the run's
// files; while the run waits at its first pause, that folder is renamed and
// a link to the run's folder put in its place. The files land in the folder
// that was checked, and the run's own files are those of a plain run.
TEST(OptionFiles, AFolderSwappedAtAPauseCannotBecomeTheRunsFolder) {
    alarm(120);
    RunFolder f(false);
    const std::string other = f.root.file("other");
    fs::create_directory(other);
    testsupport::ChildSetup setup;
    setup.env = testsupport::without_display();
    testsupport::Child child(MESFIT_BIN, f.run,
                             {"--json", "../other/FIT.DAT", "--plot", "../other/PARNEW.DAT", "--figure",
                              "../other/ELEMENT.DAT"},
                             setup);
    ASSERT_TRUE(child.wait_until_reading_input());
    fs::rename(other, other + ".old");
    fs::create_directory_symlink(f.run, other);
    child.send("\n\n");
    const RunResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_plain_run(r, f.run, "the folder swapped");
    EXPECT_EQ(read_file(f.at("ELEMENT.DAT")), read_file(golden + "ELEMENT.DAT"));
    EXPECT_TRUE(results(read_file(other + ".old/FIT.DAT")));
    EXPECT_EQ(read_file(other + ".old/PARNEW.DAT"), plain().image);
    EXPECT_NE(read_file(other + ".old/ELEMENT.DAT").find("<svg"), std::string::npos);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(other + ".old"))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ELEMENT.DAT", "FIT.DAT", "PARNEW.DAT"}));
    alarm(0);
}

// What the name of an option's file holds is weighed again when the file
// is written: a link to standard output or a hard link to FIT.DAT put
// under it while the run waits at a pause is told and not written, and
// the console and the run's files are those of a plain run.
TEST(OptionFiles, ANameChangedAtAPauseIsWeighedAgain) {
    alarm(120);
    struct Case {
        const char* what;
        void (*change)(const RunFolder& f, const std::string& at);
        std::string why;
    } cases[] = {
        {"a link to standard output",
         [](const RunFolder&, const std::string& at) { fs::create_symlink("/dev/stdout", at); },
         "it names standard output"},
        {"a hard link to FIT.DAT",
         [](const RunFolder& f, const std::string& at) {
             testsupport::write_file(f.at("FIT.DAT"), "a FIT.DAT of the run");
             fs::create_hard_link(f.at("FIT.DAT"), at);
         },
         "it names FIT.DAT, a file of the run"},
    };
    for (const Case& c : cases) {
        RunFolder f(false);
        fs::create_directory(f.root.file("other"));
        testsupport::ChildSetup setup;
        setup.env = testsupport::without_display();
        testsupport::Child child(MESFIT_BIN, f.run, {"--json", "../other/out.json"}, setup);
        ASSERT_TRUE(child.wait_until_reading_input()) << c.what;
        c.change(f, f.root.file("other/out.json"));
        child.send("\n\n");
        const RunResult r = child.finish();
        EXPECT_EQ(r.err, "mesfit: cannot write the results to ../other/out.json: " + c.why + "\n") << c.what;
        expect_plain_run(r, f.run, c.what);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(f.root.file("other")))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"out.json"}) << c.what;
    }
    alarm(0);
}

// A folder that its user may write but not read (a drop box) takes an
// option's file: holding the folder needs no right to read it.
TEST(OptionFiles, AFolderThatMayBeWrittenButNotRead) {
    testsupport::OtherUser other;
    if (!other.available())
        GTEST_SKIP() << other.why();
    // A copy of the program the user can reach.
    TempDir bin;
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    const std::string program = bin.file("mesfit");
    testsupport::write_file(program, read_file(MESFIT_BIN));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    RunFolder f(false);
    const std::string drop = f.root.file("drop");
    fs::create_directory(drop);
    for (const std::string& p : {f.root.path(), f.run, f.at("ELEMENT.DAT"), f.at("MESSHIFT.DAT"), drop})
        ASSERT_EQ(chown(p.c_str(), other.uid(), other.gid()), 0) << p;
    ASSERT_EQ(chmod(drop.c_str(), 0333), 0);
    alarm(60);
    const RunResult r = testsupport::run_in_child(
        [&] {
            if (setgroups(0, nullptr) != 0 || setgid(other.gid()) != 0 || setuid(other.uid()) != 0)
                _exit(125);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            testsupport::exec_program(program, {"--batch", "--plot", "../drop/p.png", "--json", "../drop/r.json"});
        },
        f.run);
    alarm(0);
    ASSERT_NE(r.status, 125) << "could not become the user";
    EXPECT_EQ(r.err, "");
    expect_plain_run(r, f.run, "a drop box");
    EXPECT_TRUE(read_file(drop + "/p.png") == plain().image) << "the image in the drop box";
    EXPECT_TRUE(results(read_file(drop + "/r.json")));
}

// Written beside the target under a name of its own length: a name of 250
// characters, which the file system takes, is written too, and nothing is
// left beside it.
TEST(OptionFiles, ANameOf250Characters) {
    const std::string name = std::string(245, 'r') + ".json";
    RunFolder f(false);
    const RunResult r = testsupport::run(MESFIT_BIN, f.run, "", {"--batch", "--json", name});
    EXPECT_EQ(r.err, "");
    expect_plain_run(r, f.run, "a long name");
    auto expected = plain().files;
    const auto got = tree(f.run);
    ASSERT_EQ(got.count(name), 1u);
    EXPECT_TRUE(results(got.at(name)));
    expected[name] = got.at(name);
    EXPECT_EQ(got, expected);
}

// An existing target is replaced by a file with its permission bits
// exactly, whatever the umask, and with its owner and group (the
// superuser may give them); a hard link to it keeps the older bytes.
TEST(OptionFiles, AnExistingTargetKeepsItsPermissionsOwnerAndGroup) {
    struct Case {
        mode_t mode;
        const char* umask;
    } cases[] = {{0664, "022"}, {0600, "000"}, {0640, "077"}, {0666, "022"}};
    for (const Case& c : cases) {
        for (const char* option : file_options) {
            const std::string label = std::string(option) + ", mode " + std::to_string(c.mode) + ", umask " + c.umask;
            RunFolder f(false);
            testsupport::write_file(f.at("out"), "older");
            ASSERT_EQ(chmod(f.at("out").c_str(), c.mode), 0);
            const bool root = geteuid() == 0;
            if (root) {
                ASSERT_EQ(chown(f.at("out").c_str(), 12345, 54321), 0);
            }
            ASSERT_EQ(link(f.at("out").c_str(), f.at("kept").c_str()), 0);
            const RunResult r = testsupport::run(
                "/bin/sh", f.run, "",
                {"-c", std::string("umask ") + c.umask + "; exec \"$0\" --batch " + option + " out", MESFIT_BIN});
            EXPECT_EQ(r.err, "") << label;
            expect_plain_run(r, f.run, label);
            struct stat st;
            ASSERT_EQ(stat(f.at("out").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode) << label;
            if (root) {
                EXPECT_EQ(st.st_uid, 12345u) << label;
                EXPECT_EQ(st.st_gid, 54321u) << label;
            }
            EXPECT_EQ(st.st_nlink, 1u) << label;
            EXPECT_NE(read_file(f.at("out")), "older") << label;
            EXPECT_EQ(read_file(f.at("kept")), "older") << label;
        }
    }
}

// A target on another file system than the run's folder (a tmpfs): the
// new file is made beside the target, so its rename stays on that file
// system, and nothing is left in either folder.
TEST(OptionFiles, AnOutputOnAnotherFileSystem) {
    RunFolder f(false);
    struct stat here, shm;
    if (stat("/dev/shm", &shm) != 0 || stat(f.run.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system here";
    char name[] = "/dev/shm/mesfit-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string there = name;
    const RunResult r = testsupport::run(MESFIT_BIN, f.run, "",
                                         {"--batch", "--plot", there + "/p.png", "--json", there + "/r.json"});
    EXPECT_EQ(r.err, "");
    expect_plain_run(r, f.run, "another file system");
    const auto got = tree(there);
    fs::remove_all(there);
    EXPECT_EQ(tree(f.run), plain().files);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at("p.png"), plain().image);
    EXPECT_TRUE(results(got.at("r.json")));
}

}  // namespace option_files
