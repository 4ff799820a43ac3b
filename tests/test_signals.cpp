// How signals end a run of the real program: the break key (SIGINT) while
// the program waits for something that may never come, SIGTERM and SIGHUP
// at any point, and a break that lands inside the allocator. Nothing that
// may allocate or take a lock runs in a handler, so no run hangs or dies by
// a signal; each leaves its own results. Every test that talks to a
// running child is guarded by an alarm; none measures time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/tables.h"
#include "support/child.h"
#include "support/run.h"
#include "support/source.h"
#include "support/xserver.h"


namespace {

using testsupport::Child;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::count_of;
using Json = nlohmann::json;

std::string source_file(const std::string& rel) {
    return testsupport::read_file(std::string(MESFIT_SOURCE_DIR) + "/" + rel);
}
std::string golden(const std::string& name) { return source_file("tests/fixtures/golden/" + name); }
std::string sample(const std::string& name) { return source_file("examples/sample/" + name); }

void with_sample(const TempDir& dir) {
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        dir.write(name, sample(name));
}

// The console of the sample run before the RMS line.
std::string console_before_pause() {
    const std::string out = golden("stdout.txt");
    return out.substr(0, out.rfind("RMS ERROR="));
}

// The guard of a test that talks to running children: the test's process
// ends if one of them hangs.
struct Guard {
    explicit Guard(unsigned seconds = 240) { alarm(seconds); }
    ~Guard() { alarm(0); }
};

constexpr int finish_ms = 60000;

// An earlier run's results, which the run must replace.
const std::string stale_results = "{\"stale\": true}\n";

// The results a run left, or null when the file holds no JSON object.
Json results_of(const TempDir& dir, const std::string& name = "r.json") {
    const Json j = Json::parse(dir.read(name), nullptr, false);
    return j.is_object() ? j : Json();
}

// The results of a run that a stop signal ended, which the results' schema
// must accept.
Json signal_results(const TempDir& dir) {
    const testsupport::RunResult v = testsupport::check_results_schema(dir.path(), "r.json");
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    return results_of(dir);
}

std::string ending_kind(const Json& j) {
    return j.is_object() && j.contains("ending") && j["ending"]["kind"].is_string() ? j["ending"]["kind"].get<std::string>()
                                                                                    : std::string("(none)");
}

// Collects the child's output until `ready` holds, looking at least every
// 50 ms (its state may change without a word); false after `total_ms`.
bool poll_until(Child& child, const std::function<bool()>& ready, int total_ms = 30000) {
    for (int waited = 0; waited < total_ms; waited += 50)
        if (child.wait_until(ready, 50))
            return true;
    return ready();
}

// ------------------------------------------------- a break inside the allocator

// The break lands while the allocator holds its lock, in the middle of the
// window's open (the preloaded allocator raises SIGINT inside its lock
// right after the window's process is started). The run ends with
// KO-05 at the waiting statement; a handler that allocated would have
// waited on that lock for ever (the allocator ends the process with 97
// instead). With the results and the summary the ending runs on a thread
// of its own, and leaves both; without them it runs in the handler.
TEST(BreakInsideTheAllocator, WhileTheWindowOpensEndsTheRunWithItsResults) {
#if !MESFIT_WINDOW_BUILT
    GTEST_SKIP() << "this build has no window";
#endif
    if (std::string(MESFIT_BREAK_IN_MALLOC).empty())
        GTEST_SKIP() << "no preloaded allocator in this build (emulator or sanitizer)";
    const std::string report = testsupport::ko05({testsupport::program_statement("void plot_residuals()", "set_video_mode(260)"),
                                     testsupport::program_statement("void main_program()", "plot_residuals();")});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool results;
    } cases[] = {
        {"with --json and --summary", {"--json", "r.json", "--summary"}, true},
        {"without options", {}, false},
    };
    const Guard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        dir.write("r.json", stale_results);
        // A display that is not there: the window's process says so at once.
        Child child(MESFIT_BIN, dir.path(), c.args,
                    {.env = testsupport::without_display({"DISPLAY=:4095", std::string("LD_PRELOAD=") + MESFIT_BREAK_IN_MALLOC,
                                       "MESFIT_BREAK_ARM=fork"})});
        ASSERT_TRUE(child.wait_until_reading_input());
        child.send("\n");
        const int status = child.finish_within(finish_ms);
        EXPECT_EQ(status, 0) << child.err();
        EXPECT_EQ(child.err().find("break_in_malloc"), std::string::npos) << child.err();
        EXPECT_EQ(child.out(), console_before_pause() + report);
        EXPECT_EQ(dir.read("FIT.DAT"), golden("FIT.DAT"));
        EXPECT_EQ(dir.read("PARNEW.DAT"), golden("PARNEW.DAT"));
        if (c.results) {
            const Json j = results_of(dir);
            EXPECT_EQ(ending_kind(j), "error");
            EXPECT_EQ(j.value("/ending/code"_json_pointer, ""), "KO-05");
            EXPECT_EQ(j.value("/fit/measurements"_json_pointer, 0), 50);
            EXPECT_NE(child.err().find("Final set of parameters"), std::string::npos) << child.err();
        } else {
            EXPECT_EQ(dir.read("r.json"), stale_results);
        }
    }
}

// ------------------------------------------------- stop signals

// SIGTERM and SIGHUP at either pause end the run at once: the files so far
// complete and closed, one line on standard error, the results with the
// ending `signal`, status 128 + the signal's number with and without
// options.
TEST(StopSignals, AtEachPauseEndTheRunWithTheirStatus) {
    struct Sig {
        int number;
        const char* name;
    } signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    const std::vector<std::vector<std::string>> option_sets = {{}, {"--json", "r.json", "--summary"}};
    const Guard guard;
    for (const Sig& sig : signals)
        for (int pause = 1; pause <= 2; ++pause)
            for (const auto& options : option_sets) {
                SCOPED_TRACE(std::string(sig.name) + " at pause " + std::to_string(pause) +
                             (options.empty() ? " without options" : " with --json and --summary"));
                TempDir dir;
                with_sample(dir);
                dir.write("r.json", stale_results);
                Child child(MESFIT_BIN, dir.path(), options, {.env = testsupport::without_display({})});
                ASSERT_TRUE(child.wait_until_reading_input());
                if (pause == 2) {
                    child.send("\n");
                    ASSERT_TRUE(child.wait_until_reading_input());
                }
                ASSERT_EQ(kill(child.pid(), sig.number), 0);
                EXPECT_EQ(child.finish_within(finish_ms), 128 + sig.number);
                EXPECT_EQ(child.out(), console_before_pause());
                EXPECT_EQ(count_of(child.err(), std::string("mesfit: the run was ended by ") + sig.name + "\n"), 1)
                    << child.err();
                EXPECT_EQ(dir.read("PARNEW.DAT"), golden("PARNEW.DAT"));
                if (pause == 2)
                    EXPECT_EQ(dir.read("FIT.DAT"), golden("FIT.DAT"));
                else
                    EXPECT_FALSE(dir.exists("FIT.DAT"));
                if (options.empty()) {
                    EXPECT_EQ(dir.read("r.json"), stale_results);
                    continue;
                }
                const Json j = signal_results(dir);
                EXPECT_EQ(ending_kind(j), "signal");
                EXPECT_EQ(j.value("/ending/code"_json_pointer, ""), sig.name);
                EXPECT_EQ(j.value("/fit/measurements"_json_pointer, 0), 50);
                EXPECT_EQ(j["fit"]["rms"].is_number(), pause == 2) << j["fit"].dump();
            }
}

// A child without a display, with `library` preloaded.
testsupport::ChildSetup preloading(const char* library) {
    return {.env = testsupport::without_display({std::string("LD_PRELOAD=") + library})};
}

// A second stop signal while the first one's ending writes the results
// changes nothing: the ending, its line and its status are the first's.
TEST(StopSignals, TheFirstStopSignalsEndingHolds) {
    if (std::string(MESFIT_HUP_IN_RENAME).empty())
        GTEST_SKIP() << "no preloading in this build";
    const Guard guard;
    TempDir dir;
    with_sample(dir);
    Child child(MESFIT_BIN, dir.path(), {"--json", "r.json"},
                preloading(MESFIT_HUP_IN_RENAME));
    ASSERT_TRUE(child.wait_until_reading_input());
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.finish_within(finish_ms), 143);
    EXPECT_EQ(count_of(child.err(), "mesfit: the run was ended by SIGTERM\n"), 1) << child.err();
    EXPECT_EQ(count_of(child.err(), "SIGHUP"), 0) << child.err();
    const Json j = signal_results(dir);
    EXPECT_EQ(ending_kind(j), "signal");
    EXPECT_EQ(j.value("/ending/code"_json_pointer, ""), "SIGTERM");
}

// SIGTERM and then SIGHUP inside one console write, before the flow looks:
// the run ends at the record's end by the first of them.
TEST(StopSignals, TheFirstOfTwoStopSignalsInARecordHolds) {
    if (std::string(MESFIT_STOPS_IN_WRITE).empty())
        GTEST_SKIP() << "no preloading in this build";
    const Guard guard;
    TempDir dir;
    with_sample(dir);
    Child child(MESFIT_BIN, dir.path(), {"--batch", "--json", "r.json"},
                preloading(MESFIT_STOPS_IN_WRITE));
    EXPECT_EQ(child.finish_within(finish_ms), 143);
    EXPECT_EQ(count_of(child.err(), "mesfit: the run was ended by SIGTERM\n"), 1) << child.err();
    EXPECT_EQ(count_of(child.err(), "SIGHUP"), 0) << child.err();
    EXPECT_EQ(signal_results(dir).value("/ending/code"_json_pointer, ""), "SIGTERM");
}

// Where no thread can be started the run says so once and goes on: its
// results at its normal end, and a stop signal at a pause still ends it
// with its status (the ending then runs in the handler, without them).
TEST(StopSignals, WithoutTheEndingsThreadTheRunIsToldAndGoesOn) {
    if (std::string(MESFIT_NO_THREADS).empty())
        GTEST_SKIP() << "no preloading in this build";
    const std::string told = "mesfit: the thread that ends a run at a signal could not be started, so a break or a "
                             "stop signal during a wait will end the run without its results\n";
    const Guard guard;
    {
        TempDir dir;
        with_sample(dir);
        Child child(MESFIT_BIN, dir.path(), {"--batch", "--json", "r.json"},
                    preloading(MESFIT_NO_THREADS));
        EXPECT_EQ(child.finish_within(finish_ms), 0);
        EXPECT_EQ(count_of(child.err(), told), 1) << child.err();
        EXPECT_EQ(ending_kind(signal_results(dir)), "normal");
    }
    TempDir dir;
    with_sample(dir);
    Child child(MESFIT_BIN, dir.path(), {"--json", "r.json"},
                preloading(MESFIT_NO_THREADS));
    ASSERT_TRUE(child.wait_until_reading_input());
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.finish_within(finish_ms), 143);
    EXPECT_EQ(count_of(child.err(), told), 1) << child.err();
}

// Under --batch there is no pause; a wait that never ends (an input FIFO
// nobody opens) is where the signal comes: status 143 all the same, the
// results written. A signal the caller set to be ignored stays ignored.
TEST(StopSignals, DuringAWaitUnderBatchAndIgnoredOnes) {
    const Guard guard;
    {
        TempDir dir;
        with_sample(dir);
        ASSERT_EQ(unlink(dir.file("MESSHIFT.DAT").c_str()), 0);
        ASSERT_EQ(mkfifo(dir.file("MESSHIFT.DAT").c_str(), 0644), 0);
        Child child(MESFIT_BIN, dir.path(), {"--batch", "--json", "r.json"}, {.env = testsupport::without_display({})});
        // Blocked in the FIFO's open: no reader of standard input, so look
        // at the process until it sleeps in the open.
        ASSERT_TRUE(poll_until(child,
            [&] {
                const std::string sc = testsupport::read_file("/proc/" + std::to_string(child.pid()) + "/wchan");
                return sc.find("wait_for_partner") != std::string::npos || sc.find("fifo") != std::string::npos;
            }))
            << testsupport::read_file("/proc/" + std::to_string(child.pid()) + "/wchan");
        ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
        EXPECT_EQ(child.finish_within(finish_ms), 143);
        EXPECT_EQ(child.out(), "");
        EXPECT_EQ(ending_kind(signal_results(dir)), "signal");
    }
    {
        TempDir dir;
        with_sample(dir);
        Child child("/bin/sh", dir.path(), {"-c", std::string("trap '' TERM HUP; exec ") + MESFIT_BIN},
                    {.env = testsupport::without_display({})});
        ASSERT_TRUE(child.wait_until_reading_input());
        ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
        ASSERT_EQ(kill(child.pid(), SIGHUP), 0);
        child.send("\n\n");
        EXPECT_EQ(child.finish_within(finish_ms), 0);
        EXPECT_EQ(child.out(), golden("stdout.txt"));
    }
}

// ------------------------------------------------- a reader that stalls

// A FIFO's reader that shrinks the pipe to one page and then reads nothing:
// the write waits, and the break key (or SIGTERM) ends that wait and the
// run. Once the pipe is full the signal is sent; the run ends by itself.
// The results written into such a FIFO: KO-05 under --batch (4) and without
// it (0), SIGTERM 143. The figure written into one at the plot's pause:
// KO-05, the results in their file with that ending.
TEST(StalledReader, BreakOrStopEndsTheWriteToAFullFifo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int sig;
        int status;
        bool figure;
    } cases[] = {
        {"results, --batch, break", {"--batch", "--json", "ff"}, "", SIGINT, 4, false},
        {"results, break", {"--json", "ff"}, "\n\n", SIGINT, 0, false},
        {"results, --batch, SIGTERM", {"--batch", "--json", "ff"}, "", SIGTERM, 143, false},
        {"figure, --batch, break", {"--batch", "--figure", "ff.svg", "--json", "r.json"}, "", SIGINT, 4, true},
    };
    const Guard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        const std::string fifo = dir.file(c.figure ? "ff.svg" : "ff");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int size = fcntl(reader, F_SETPIPE_SZ, 4096) > 0 ? fcntl(reader, F_GETPIPE_SZ) : -1;
        ASSERT_GT(size, 0) << std::strerror(errno);
        Child child(MESFIT_BIN, dir.path(), c.args, {.env = testsupport::without_display({})});
        child.send(c.input);
        const bool full = poll_until(child, [&] {
            int queued = 0;
            return ioctl(reader, FIONREAD, &queued) == 0 && queued >= size;
        });
        ASSERT_TRUE(full) << "the pipe never filled";
        ASSERT_EQ(kill(child.pid(), c.sig), 0);
        EXPECT_EQ(child.finish_within(finish_ms), c.status);
        close(reader);
        const std::string out = child.out();
        const std::string before = c.figure ? console_before_pause() : golden("stdout.txt");
        ASSERT_EQ(out.substr(0, before.size()), before);
        const std::string rest = out.substr(before.size());
        if (c.sig == SIGINT)
            EXPECT_EQ(rest.rfind("*ERR* KO-05 program interrupted from keyboard\r\n - Executing line ", 0), 0u) << rest;
        else
            EXPECT_EQ(rest, "");
        EXPECT_EQ(dir.read("FIT.DAT"), golden("FIT.DAT"));
        if (c.figure) {
            const Json j = results_of(dir);
            EXPECT_EQ(ending_kind(j), "error");
            EXPECT_EQ(j.value("/ending/code"_json_pointer, ""), "KO-05");
        }
    }
}

// ------------------------------------------------- the window system

// Whether the plot's window is on the server's screen.
bool window_on(const testsupport::XServer& x) {
    Child search("xdotool", "", {"search", "--onlyvisible", "--name", "press Enter to continue"}, {.env = x.env()});
    search.close_input();
    return search.finish_within(finish_ms) == 0 && !search.out().empty();
}

std::string missing_window_tools() {
#if !MESFIT_WINDOW_BUILT
    return "this build has no window";
#endif
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!testsupport::in_path(tool))
            return std::string(tool) + " is not installed";
    return {};
}

// The X server ends while the plot is shown (its own end, or killed), or
// the window's connection is killed from outside (xkill): the process is
// not ended from inside the window library. One line says the
// window system went away, the pause goes on at the terminal, and the run
// ends as the undisturbed one: the RMS line, status 0, the summary, the
// results.
TEST(WindowSystemGone, WhileThePlotIsShownTheRunGoesOnAtTheTerminal) {
    if (const std::string why = missing_window_tools(); !why.empty())
        GTEST_SKIP() << why;
    const Guard guard;
    // 0: the window's client killed from outside (xkill), the server stays.
    for (int sig : {SIGTERM, SIGKILL, 0}) {
        SCOPED_TRACE(sig == SIGTERM ? "server ended" : sig == SIGKILL ? "server killed" : "client killed");
        testsupport::XServer x;
        ASSERT_TRUE(x.start());
        TempDir dir;
        with_sample(dir);
        dir.write("r.json", stale_results);
        Child child(MESFIT_BIN, dir.path(), {"--json", "r.json", "--summary"}, {.env = x.env()});
        ASSERT_TRUE(child.wait_until_reading_input());
        child.send("\n");
        // A loaded machine may take long to map a window; the test's own
        // limit (300 s for the three servers) is the bound.
        ASSERT_TRUE(poll_until(child, [&] { return window_on(x); }, 90000)) << "the window never appeared";
        if (sig != 0) {
            x.stop(sig);
        } else {
            Child kill_client("xdotool", "", {"search", "--onlyvisible", "--name", "press Enter to continue", "windowkill"},
                              {.env = x.env()});
            kill_client.close_input();
            ASSERT_EQ(kill_client.finish_within(finish_ms), 0) << kill_client.err();
        }
        // A window seen on the screen may not have told the program yet
        // that it is open: its loss is then one of a window being opened.
        const std::string gone = "mesfit: the window system went away", not_opened = "mesfit: the window could not be opened";
        ASSERT_TRUE(poll_until(child, [&] { return count_of(child.err(), gone) + count_of(child.err(), not_opened) > 0; }))
            << child.err() << "(status " << child.finish_within(finish_ms) << ")";
        child.send("\n");
        EXPECT_EQ(child.finish_within(finish_ms), 0) << child.err();
        EXPECT_EQ(child.out(), golden("stdout.txt"));
        EXPECT_EQ(count_of(child.err(), gone) + count_of(child.err(), not_opened), 1) << child.err();
        EXPECT_NE(child.err().find("Final set of parameters"), std::string::npos) << child.err();
        EXPECT_EQ(ending_kind(results_of(dir)), "normal");
        EXPECT_EQ(dir.read("FIT.DAT"), golden("FIT.DAT"));
    }
}

// Bursts of the break key while the window opens, with the results and
// the summary: a break every 0-2 ms for half a second from the moment
// FIT.DAT is complete after the first Enter, the second Enter after it.
// (Handlers that built the ending themselves hung in about 2 % of these
// runs.) The break lands anywhere in the
// window's open (in the allocator, in the window library) or later; no run
// may hang or die by a signal, and each leaves its own results. 160 runs
// find a fault of 2 % of runs with a chance above 96 %.
TEST(BreakBursts, WhileTheWindowOpensNoRunHangsOrDies) {
    if (const std::string why = missing_window_tools(); !why.empty())
        GTEST_SKIP() << why;
    constexpr int runs = 160, at_once = 4;
    const Guard guard(280);  // inside the test runner's own limit of 300 s
    testsupport::XServer x;
    ASSERT_TRUE(x.start());
    std::mt19937 random(20);
    const off_t fit_size = static_cast<off_t>(golden("FIT.DAT").size());
    int hung = 0, signalled = 0, without_results = 0, broken = 0;
    for (int done = 0; done < runs; done += at_once) {
        std::vector<std::unique_ptr<TempDir>> dirs;
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < at_once; ++i) {
            dirs.push_back(std::make_unique<TempDir>());
            with_sample(*dirs.back());
            dirs.back()->write("r.json", stale_results);
            children.push_back(std::make_unique<Child>(MESFIT_BIN, dirs.back()->path(),
                                                       std::vector<std::string>{"--json", "r.json", "--summary"},
                                                       testsupport::ChildSetup{.env = x.env()}));
        }
        for (auto& c : children)
            ASSERT_TRUE(c->wait_until_reading_input());
        // Each child's burst begins once its FIT.DAT is complete: the window's
        // open follows at once. (A break while FIT.DAT is written ends the run
        // before the window, at the end of that record.)
        std::vector<std::thread> bursts;
        for (std::size_t i = 0; i < children.size(); ++i) {
            children[i]->send("\n");
            const pid_t pid = children[i]->pid();
            const std::string fit = dirs[i]->file("FIT.DAT");
            const unsigned seed = static_cast<unsigned>(random());
            bursts.emplace_back([pid, fit, seed, &fit_size] {
                std::mt19937 gaps(seed);
                std::uniform_int_distribution<int> gap_us(0, 2000);
                struct stat st {};
                for (int i = 0; i < 200000 && (stat(fit.c_str(), &st) != 0 || st.st_size < fit_size); ++i)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                while (std::chrono::steady_clock::now() < end && kill(pid, SIGINT) == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(gap_us(gaps)));
            });
        }
        for (auto& b : bursts)
            b.join();
        for (std::size_t i = 0; i < children.size(); ++i) {
            children[i]->send("\n");
            const int status = children[i]->finish_within(finish_ms);
            const std::string kind = ending_kind(results_of(*dirs[i]));
            hung += status < 0;
            signalled += status > 128;
            without_results += kind != "normal" && kind != "error";
            broken += kind == "error";
            EXPECT_EQ(status, 0) << children[i]->err();
        }
    }
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(signalled, 0);
    EXPECT_EQ(without_results, 0);
    std::cout << "[ bursts   ] " << runs << " runs, " << broken << " ended by the break (KO-05)\n";
}

}  // namespace
