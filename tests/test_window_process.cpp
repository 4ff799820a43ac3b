// The program's window in a process of its own, checked on the real
// program. The program pauses twice on the sample (after the fit and with
// the plot); at each pause the test reads /proc/<pid>/maps. No run maps any
// of the window system's libraries: a run that may reach a display starts
// the window's program at the plot, from beside the executable only. The
// image of --plot is the program's own work: no run maps an image library.
// Stand-ins for the window's program (small scripts) crash, exit and hang
// at each of its phases: each run ends as an undisturbed one.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::count_of;

const std::string golden = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/golden/";
const std::string helper_file = MESFIT_WINDOW_HELPER;

// Libraries that only a window brings in; those an image library would.
const std::vector<std::string> window_libraries = {"mesfit-window", "libSDL2", "libX11", "libxcb",
                                                   "libwayland", "libpulse", "libasound"};
const std::vector<std::string> png_libraries = {"mesfit_png", "libpng", "libz."};

using Vars = std::vector<std::pair<std::string, const char*>>;

// Sets or removes environment variables for the children started while it
// lives; restores them after.
class ScopedEnv {
public:
    explicit ScopedEnv(const Vars& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            saved_.push_back({name, old != nullptr, old ? old : ""});
            if (value)
                ::setenv(name.c_str(), value, 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnv() {
        for (const auto& s : saved_) {
            if (s.was_set)
                ::setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                ::unsetenv(s.name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool was_set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// The maps of a run under an emulator hold the emulator's own libraries
// too, from the build machine's folder (MESFIT_EMULATOR_LIBRARIES); they
// are none of the program's.
std::string program_maps(pid_t pid) {
    const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
#ifdef MESFIT_EMULATOR_LIBRARIES
    std::string own;
    std::size_t at = 0;
    while (at < maps.size()) {
        std::size_t end = maps.find('\n', at);
        end = end == std::string::npos ? maps.size() : end + 1;
        const std::string line = maps.substr(at, end - at);
        if (line.find(MESFIT_EMULATOR_LIBRARIES) == std::string::npos)
            own += line;
        at = end;
    }
    return own;
#else
    return maps;
#endif
}

std::vector<std::string> mapped(pid_t pid, const std::vector<std::string>& libraries) {
    const std::string maps = program_maps(pid);
    std::vector<std::string> found;
    for (const auto& lib : libraries)
        if (maps.find(lib) != std::string::npos)
            found.push_back(lib);
    return found;
}

std::vector<std::string> mapped_window_libraries(pid_t pid) { return mapped(pid, window_libraries); }

void copy_sample(const TempDir& dir) {
    for (const char* f : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        fs::copy_file(golden + f, dir.file(f));
}

std::string copy_to(const std::string& from, const std::string& dir) {
    fs::create_directories(dir);
    const std::string to = dir + "/" + fs::path(from).filename().string();
    fs::copy_file(from, to);
    return to;
}

// What a run of `program` on the sample mapped at its two pauses, after
// which it must have written the reference output.
struct Mapped {
    std::vector<std::string> at_first_pause, at_plot;  // of the window
    std::vector<std::string> png_at_first_pause, png_at_plot;
    std::string err;  // standard error
    bool image = false;  // plot.png written
};

Mapped run_sample(const std::string& program, const std::vector<std::string>& args = {}) {
    TempDir dir;
    copy_sample(dir);
    Mapped m;
    Child child(program, dir.path(), args);
    EXPECT_TRUE(child.wait_until_reading_input());
    m.at_first_pause = mapped_window_libraries(child.pid());
    m.png_at_first_pause = mapped(child.pid(), png_libraries);
    child.send("\n");
    EXPECT_TRUE(child.wait_until_reading_input());
    m.at_plot = mapped_window_libraries(child.pid());
    m.png_at_plot = mapped(child.pid(), png_libraries);
    child.send("\n");
    const testsupport::RunResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, read_file(golden + "stdout.txt"));
    m.err = r.err;
    if (args.empty()) {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(dir.read("FIT.DAT"), read_file(golden + "FIT.DAT"));
    EXPECT_EQ(dir.read("PARNEW.DAT"), read_file(golden + "PARNEW.DAT"));
    m.image = dir.exists("plot.png");
    return m;
}

using Names = std::vector<std::string>;

// No display reachable: nothing of the window is mapped, not even at the plot.
TEST(WindowProcess, HeadlessRunMapsNoWindowLibrary) {
    const std::vector<Vars> envs = {
        {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}},
        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
    };
    for (const auto& e : envs) {
        ScopedEnv env(e);
        const Mapped m = run_sample(MESFIT_BIN);
        EXPECT_EQ(m.at_first_pause, Names{});
        EXPECT_EQ(m.at_plot, Names{});
        EXPECT_EQ(m.png_at_first_pause, Names{});
        EXPECT_EQ(m.png_at_plot, Names{});
    }
}

// --plot: the image is written at the plot's pause with no library loaded
// for it, nothing of the window without a display; also for a copy of the
// program alone, away from everything it was built with.
TEST(PlotImage, WrittenByTheProgramAloneWithoutAnyImageLibrary) {
    ScopedEnv env(Vars{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}});
    TempDir bin;
    const std::string alone = copy_to(MESFIT_BIN, bin.path());
    for (const std::string& program : {std::string(MESFIT_BIN), alone}) {
        const Mapped m = run_sample(program, {"--plot", "plot.png"});
        EXPECT_EQ(m.png_at_first_pause, Names{}) << program;
        EXPECT_EQ(m.png_at_plot, Names{}) << program;
        EXPECT_EQ(m.at_plot, Names{}) << program;
        EXPECT_EQ(m.err, "") << program;
        EXPECT_TRUE(m.image) << program;
    }
}

// A display that may be reachable (here one that is not there): the
// window's program is started at the plot and says that it cannot show the
// window; the program itself maps none of the window's libraries, and the
// run ends as a headless one, without a word.
TEST(WindowProcess, ProgramMapsNoWindowLibraryWhereADisplayMayBeReached) {
    if (helper_file.empty())
        GTEST_SKIP() << "built without the window";
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = var[0] == 'D' ? ":4095" : "wayland-4095";
        ScopedEnv env(Vars{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {var, value},
                           {"XDG_RUNTIME_DIR", "/nonexistent"}});
        const Mapped m = run_sample(MESFIT_BIN);
        EXPECT_EQ(m.at_first_pause, Names{}) << var;
        EXPECT_EQ(m.at_plot, Names{}) << var;
    }
}

// The program alone, without its window's program, or with one that cannot
// be run (here not even a program, as when a library it needs is missing),
// runs headless with the same bytes and no message, also where a display
// may be reachable.
TEST(WindowProcess, ProgramWithoutAWindowProgramThatRunsRunsHeadless) {
    for (const char* helper : {static_cast<const char*>(nullptr), "not a program\n"}) {
        TempDir bin;
        const std::string alone = copy_to(MESFIT_BIN, bin.path());
        if (helper) {
            testsupport::write_file(bin.file("mesfit-window"), helper);
            fs::permissions(bin.file("mesfit-window"), fs::perms::owner_all);
        }
        for (const char* display : {static_cast<const char*>(nullptr), ":4095"}) {
            ScopedEnv env(Vars{{"DISPLAY", display}, {"WAYLAND_DISPLAY", nullptr}});
            const Mapped m = run_sample(alone);
            EXPECT_EQ(m.at_plot, Names{});
        }
    }
}

// A stand-in for the window's program: a shell script that talks on its
// descriptor 3 as the real one does (O: shown, N: not shown) and leaves its
// process number in the run's folder.
std::string stand_in(const std::string& body) {
    return "#!/bin/sh\necho $$ > helper.pid\n" + body + "\n";
}

void install_stand_in(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    testsupport::write_file(path, stand_in(body));
    fs::permissions(path, fs::perms::owner_all);
}

// The window's program is found beside the executable or in ../lib/mesfit/,
// never in ../lib, the current folder or through PATH.
TEST(WindowProcess, WindowProgramIsFoundRelativeToTheExecutableOnly) {
    // Where the window is not built (the cross builds, whose emulator hides
    // the program's own folder) there is nothing to stand in for.
    if (helper_file.empty())
        GTEST_SKIP() << "built without the window";
    ScopedEnv display(Vars{{"DISPLAY", ":4095"}, {"WAYLAND_DISPLAY", nullptr}});
    struct Case {
        const char* where;  // of the stand-in, relative to the folder root
        bool started;
    } cases[] = {{"bin/", true}, {"lib/mesfit/", true}, {"lib/", false}, {"run/", false}, {"path/", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        TempDir root;
        const std::string program = copy_to(MESFIT_BIN, root.path() + "/bin");
        install_stand_in(root.path() + "/" + c.where + "mesfit-window", "printf N >&3");
        const std::string path = root.path() + "/path:/usr/bin:/bin";
        ScopedEnv search(Vars{{"PATH", path.c_str()}});
        const std::string run_dir = root.path() + "/run";
        fs::create_directories(run_dir);
        for (const char* f : {"ELEMENT.DAT", "MESSHIFT.DAT"})
            fs::copy_file(golden + f, run_dir + "/" + f);
        Child child(program, run_dir);
        ASSERT_TRUE(child.wait_until_reading_input());
        child.send("\n");
        ASSERT_TRUE(child.wait_until_reading_input());
        child.send("\n");
        const testsupport::RunResult r = child.finish();
        EXPECT_EQ(r.out, read_file(golden + "stdout.txt"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(fs::exists(run_dir + "/helper.pid"), c.started);
    }
}

// The window's process ignores the break key (the terminal's Ctrl-C is the
// program's), and holds nothing of the run: its standard streams are
// /dev/null and none of its descriptors is a file of the run's folder (the
// tables, the folder's lock).
TEST(WindowProcess, WindowsProcessIgnoresTheBreakKeyAndHoldsNoFileOfTheRun) {
    // Where the window is not built (the cross builds, whose emulator hides
    // the program's own folder) there is nothing to stand in for.
    if (helper_file.empty())
        GTEST_SKIP() << "built without the window";
    ScopedEnv display(Vars{{"DISPLAY", ":4095"}, {"WAYLAND_DISPLAY", nullptr}});
    TempDir bin, dir;
    const std::string program = copy_to(MESFIT_BIN, bin.path());
    install_stand_in(bin.file("mesfit-window"),
                     "grep SigIgn /proc/$$/status > ignored; ls -l /proc/$$/fd/ > held; printf N >&3");
    copy_sample(dir);
    Child child(program, dir.path());
    ASSERT_TRUE(child.wait_until_reading_input());
    child.send("\n");
    ASSERT_TRUE(child.wait_until_reading_input());
    child.send("\n");
    EXPECT_EQ(child.finish().status, 0);
    const std::string ignored = dir.read("ignored");
    ASSERT_TRUE(ignored.starts_with("SigIgn:")) << ignored;
    const unsigned long long mask = std::stoull(ignored.substr(7), nullptr, 16);
    EXPECT_NE(mask & (1ull << (SIGINT - 1)), 0u) << ignored;
    // The shell's own output to `held` aside.
    std::string held;
    for (const std::string& line : testsupport::lines_of(dir.read("held")))
        if (!line.ends_with("/held"))
            held += line + "\n";
    EXPECT_EQ(held.find(dir.path()), std::string::npos) << held;
    for (const char* slot : {" 0 -> /dev/null", " 2 -> /dev/null", " 3 -> socket:", " 4 -> /memfd:"})
        EXPECT_NE(held.find(slot), std::string::npos) << slot << "\n" << held;
}

// Whatever the window's process does, at any of its phases, the run goes
// on: the RMS line, the summary, this run's results of kind `normal`,
// status 0, the same console as without a display, no core file, and
// nothing of the window's process left after the run. A process lost while
// it opens or while the plot is shown is told in one line; one that does
// not close its window is ended after 3 s and told too.
TEST(WindowProcess, AnyEndOfTheWindowsProcessLeavesTheRunAsItWas) {
    // Where the window is not built (the cross builds, whose emulator hides
    // the program's own folder) there is nothing to stand in for.
    if (helper_file.empty())
        GTEST_SKIP() << "built without the window";
    struct Case {
        const char* name;
        const char* body;
        const char* told;  // the line on standard error, "" for none
        bool pause_told;   // the line comes before the plot's pause ends
    } cases[] = {
        {"crash while it opens", "kill -SEGV $$", "the window could not be opened", true},
        {"abort while it opens", "kill -ABRT $$", "the window could not be opened", true},
        {"exit while it opens", "exit 3", "the window could not be opened", true},
        {"no display", "printf N >&3", "", false},
        {"crash while shown", "printf O >&3; head -c 1 <&3 >/dev/null; kill -SEGV $$", "the window system went away",
         true},
        {"exit while shown", "printf O >&3; head -c 1 <&3 >/dev/null; exit 0", "the window system went away", true},
        {"a broken answer", "printf O >&3; head -c 1 <&3 >/dev/null; printf X >&3; exec sleep 1000",
         "the window system went away", true},
        {"hang while shown", "printf O >&3; exec sleep 1000", "the window did not close within 3 s", false},
        {"hang while it opens", "exec sleep 1000", "the window could not be opened", true},
    };
    ScopedEnv display(Vars{{"DISPLAY", ":4095"}, {"WAYLAND_DISPLAY", nullptr}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin, dir;
        const std::string program = copy_to(MESFIT_BIN, bin.path());
        install_stand_in(bin.file("mesfit-window"), c.body);
        copy_sample(dir);
        Child child(program, dir.path(), {"--json", "r.json", "--summary"});
        ASSERT_TRUE(child.wait_until_reading_input());
        child.send("\n");
        if (c.pause_told) {
            ASSERT_TRUE(child.wait_until([&] { return child.err().find(c.told) != std::string::npos; }, 120000))
                << child.err();
        }
        child.send("\n");
        const testsupport::RunResult r = child.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, read_file(golden + "stdout.txt"));
        EXPECT_NE(r.err.find("Final set of parameters"), std::string::npos) << r.err;
        if (*c.told) {
            EXPECT_EQ(count_of(r.err, std::string("mesfit: ") + c.told), 1) << r.err;
        } else {
            EXPECT_EQ(r.err.find("window"), std::string::npos) << r.err;
        }
        EXPECT_NE(dir.read("r.json").find("\"kind\": \"normal\""), std::string::npos) << dir.read("r.json");
        EXPECT_EQ(dir.read("FIT.DAT"), read_file(golden + "FIT.DAT"));
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with("core")) << e.path();
        const std::string pid = dir.read("helper.pid");
        ASSERT_FALSE(pid.empty());
        errno = 0;
        EXPECT_NE(::kill(std::stoi(pid), 0), 0);
        EXPECT_EQ(errno, ESRCH);
    }
}

}  // namespace
