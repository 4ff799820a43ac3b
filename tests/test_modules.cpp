// Loading the program's window module: what a run maps into its memory,
// checked on the real program. The program pauses twice on the sample
// (after the fit and with the plot); at each pause the test reads
// /proc/<pid>/maps. Headless runs map none of the window system's
// libraries; a run that may reach a display loads the window module at the
// plot, from beside the executable only. The image of --plot is the
// program's own work: no run maps an image library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::read_file;
using testsupport::TempDir;

const std::string golden = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/golden/";
const std::string module_file = MESFIT_WINDOW_MODULE;

// Libraries that only a window brings in; those an image library would.
const std::vector<std::string> window_libraries = {"mesfit_window", "libSDL2", "libX11", "libxcb",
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
TEST(WindowModule, HeadlessRunMapsNoWindowLibrary) {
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

// A display that may be reachable (here one that is not there): the module
// and SDL are loaded when the plot wants its window, not before; the mode
// then cannot be set and the run ends as a headless one.
TEST(WindowModule, RunThatMayReachADisplayLoadsTheModuleAtThePlot) {
    if (module_file.empty())
        GTEST_SKIP() << "built without the window";
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = var[0] == 'D' ? ":4095" : "wayland-4095";
        ScopedEnv env(Vars{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {var, value},
                           {"XDG_RUNTIME_DIR", "/nonexistent"}});
        const Mapped m = run_sample(MESFIT_BIN);
        EXPECT_EQ(m.at_first_pause, Names{}) << var;
        ASSERT_GE(m.at_plot.size(), 2u) << var;
        EXPECT_EQ(m.at_plot[0], "mesfit_window") << var;
        EXPECT_EQ(m.at_plot[1], "libSDL2") << var;
    }
}

// The program alone, without its module, runs headless with the same bytes,
// also where a display may be reachable.
TEST(WindowModule, ProgramWithoutItsModuleRunsHeadless) {
    TempDir bin;
    const std::string alone = copy_to(MESFIT_BIN, bin.path());
    for (const char* display : {static_cast<const char*>(nullptr), ":4095"}) {
        ScopedEnv env(Vars{{"DISPLAY", display}, {"WAYLAND_DISPLAY", nullptr}});
        const Mapped m = run_sample(alone);
        EXPECT_EQ(m.at_plot, Names{});
    }
}

// A module that cannot be loaded (here not even a shared object, as when a
// library it needs is missing) counts as no display: the same bytes, no
// message, nothing of the window mapped.
TEST(WindowModule, ModuleThatCannotBeLoadedMeansNoDisplay) {
    TempDir bin;
    const std::string alone = copy_to(MESFIT_BIN, bin.path());
    testsupport::write_file(bin.file("mesfit_window.so"), "not a shared object\n");
    ScopedEnv env(Vars{{"DISPLAY", ":4095"}, {"WAYLAND_DISPLAY", nullptr}});
    const Mapped m = run_sample(alone);
    EXPECT_EQ(m.at_plot, Names{});
}

// The module is found beside the executable or in ../lib/mesfit/, never in
// the current folder or through the library search path.
TEST(WindowModule, ModuleIsFoundRelativeToTheExecutableOnly) {
    if (module_file.empty())
        GTEST_SKIP() << "built without the window";
    ScopedEnv display(Vars{{"DISPLAY", ":4095"}, {"WAYLAND_DISPLAY", nullptr}});
    {
        TempDir root;
        const std::string installed = copy_to(MESFIT_BIN, root.path() + "/bin");
        copy_to(module_file, root.path() + "/lib/mesfit");
        EXPECT_EQ(run_sample(installed).at_plot.at(0), "mesfit_window");
    }
    {
        TempDir root, elsewhere;
        const std::string alone = copy_to(MESFIT_BIN, root.path() + "/bin");
        copy_to(module_file, root.path() + "/lib");
        copy_to(module_file, elsewhere.path());
        ScopedEnv search(Vars{{"LD_LIBRARY_PATH", elsewhere.path().c_str()}});
        EXPECT_EQ(run_sample(alone).at_plot, Names{});
        // The current folder: the run's own folder holds a module too.
        TempDir dir;
        copy_sample(dir);
        copy_to(module_file, dir.path());
        Child child(alone, dir.path());
        ASSERT_TRUE(child.wait_until_reading_input());
        child.send("\n");
        ASSERT_TRUE(child.wait_until_reading_input());
        EXPECT_EQ(mapped_window_libraries(child.pid()), Names{});
        child.send("\n");
        EXPECT_EQ(child.finish().out, read_file(golden + "stdout.txt"));
    }
}

}  // namespace
