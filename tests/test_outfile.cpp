// The guarded output file of the options (extras/outfile), in this process:
// which paths it refuses as files of the run or as devices, that a write
// that fails at any of its file calls leaves an older file as it was and
// nothing beside it, and the name of the new file beside the target. (The
// real program with the tricks of a file system -- links, /proc, devices,
// FIFOs, size limits, other users, a folder swapped at a pause -- is in
// test_options.)
#include "extras/outfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sharing.h"
#include "platform/sys.h"
#include "support/run.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

#ifdef _WIN32
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

// The names a folder holds, in order.
std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` with the current folder at `dir`, then goes back.
template <typename Body>
void inside(const TempDir& dir, Body body) {
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    body();
    fs::current_path(before);
}

const std::string of_the_run = ", a file of the run";

// The spellings of the run's files in its folder, existing or not yet, and
// near misses that are other files.
TEST(OutfileRefusal, TheRunsFilesBySpellingAndByIdentity) {
    struct Case {
        const char* path;
        std::string refused;  // "" when accepted
        bool only_on_windows = false;
    } cases[] = {
        {"MESSHIFT.DAT", "names MESSHIFT.DAT" + of_the_run},
        {"./ELEMENT.DAT", "names ELEMENT.DAT" + of_the_run},
        {"sub/../MESSHIFT.DAT", "names MESSHIFT.DAT" + of_the_run},
        {"FIT.DAT", "names FIT.DAT" + of_the_run},            // not there yet
        {"sub/../PARNEW.DAT", "names PARNEW.DAT" + of_the_run},  // not there yet
        {"messhift.dat", "names MESSHIFT.DAT" + of_the_run, true},
        {"Fit.Dat", "names FIT.DAT" + of_the_run, true},
        {"FIT.DAT. ", "names FIT.DAT" + of_the_run, true},
        {"MESSHIFT.DAT:image", "names MESSHIFT.DAT" + of_the_run, true},
        {"sub/FIT.DAT", ""},
        {"FIT.DAT.png", ""},
        {"FIT", ""},
        {"plot.png", ""},
        {"sub", ""},
    };
    TempDir dir;
    dir.write("ELEMENT.DAT", "e");
    dir.write("MESSHIFT.DAT", "m");
    fs::create_directory(dir.file("sub"));
    inside(dir, [&] {
        for (const Case& c : cases) {
            const std::string expected = c.only_on_windows && !windows ? "" : c.refused;
            EXPECT_EQ(extras::outfile::refusal(c.path), expected) << c.path;
        }
        // The absolute spelling of each, through the folder's own path.
        EXPECT_EQ(extras::outfile::refusal(dir.file("MESSHIFT.DAT")), "names MESSHIFT.DAT" + of_the_run);
        EXPECT_EQ(extras::outfile::refusal(dir.file("FIT.DAT")), "names FIT.DAT" + of_the_run);
        EXPECT_EQ(extras::outfile::refusal(dir.file("sub/FIT.DAT")), "");
    });
}

TEST(OutfileRefusal, TheNullDeviceIsNeverRefused) {
    TempDir dir;
    inside(dir, [&] { EXPECT_EQ(extras::outfile::refusal(platform::null_device), ""); });
}

TEST(Paths, SplitBeforeTheLastName) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    } posix[] = {{"p.png", ".", "p.png"},         {"a/p.png", "a", "p.png"}, {"/p.png", "/", "p.png"},
                 {"a/b/", "a/b", ""},             {"../x", "..", "x"}},
      win[] = {{"p.png", ".", "p.png"},   {"a\\p.png", "a", "p.png"}, {"C:p.png", "C:.", "p.png"},
               {"C:\\p.png", "C:\\", "p.png"}, {"\\p.png", "\\", "p.png"}, {"FIT.DAT:s", "FIT.DAT", "s"},
               {"a/p.png", "a", "p.png"}};
    for (const Case& c : windows ? std::vector<Case>(std::begin(win), std::end(win))
                                 : std::vector<Case>(std::begin(posix), std::end(posix))) {
        const platform::PathParts p = platform::split_path(c.path);
        EXPECT_EQ(p.folder, c.folder) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(std::string(c.path).substr(p.name_at), c.name) << c.path;
    }
}

// Each file call of a write made to fail in turn: the cause is told, an
// older file keeps its bytes, and no new file is left in the folder.
int fail_open(int, const char*, int, mode_t) { errno = EACCES; return -1; }
ssize_t fail_write(int, const void*, size_t) { errno = ENOSPC; return -1; }
ssize_t write_nothing(int, const void*, size_t) { errno = 0; return 0; }
// Half of what is asked, then a full disk: a part of the image is out.
ssize_t write_half_then_fail(int fd, const void* p, size_t n) {
    static bool second = false;
    if (second) {
        second = false;
        errno = ENOSPC;
        return -1;
    }
    second = true;
    return platform::default_sys().write(fd, p, n > 1 ? n / 2 : n);
}
int fail_close(int fd) { platform::default_sys().close(fd); errno = EIO; return -1; }
int fail_rename(int, const char*, const char*) { errno = EXDEV; return -1; }

TEST(OutfileWrite, AFailingCallLeavesTheOlderFileAndNothingElse) {
    struct Case {
        const char* what;
        void (*arm)(platform::SysCalls&);
        std::string path;  // in the scratch folder
        int why;
    } cases[] = {
        {"missing folder", [](platform::SysCalls&) {}, "no/such/folder.png", ENOENT},
        {"open refused", [](platform::SysCalls& s) { s.open_at = fail_open; }, "p.png", EACCES},
        {"write fails", [](platform::SysCalls& s) { s.write = fail_write; }, "p.png", ENOSPC},
        {"write takes nothing", [](platform::SysCalls& s) { s.write = write_nothing; }, "p.png", ENOSPC},
        {"write fails part-way", [](platform::SysCalls& s) { s.write = write_half_then_fail; }, "p.png", ENOSPC},
        {"close fails", [](platform::SysCalls& s) { s.close = fail_close; }, "p.png", EIO},
        {"rename fails", [](platform::SysCalls& s) { s.rename_at = fail_rename; }, "p.png", EXDEV},
    };
    const std::string image(5000, 'i');
    for (const Case& c : cases) {
        for (bool older : {false, true}) {
            TempDir dir;
            if (older)
                dir.write("p.png", "older image");
            const auto before = names_in(dir);
            c.arm(platform::sys);
            std::string why;
            const bool ok = extras::outfile::write(dir.file(c.path), image, why);
            platform::sys = platform::default_sys();
            EXPECT_FALSE(ok) << c.what;
            // A cause from the system itself is worded by Windows there.
            if (windows && c.why == ENOENT)
                EXPECT_NE(why, "") << c.what;
            else
                EXPECT_EQ(why, std::strerror(c.why)) << c.what;
            EXPECT_EQ(names_in(dir), before) << c.what;
            if (older) {
                EXPECT_EQ(dir.read("p.png"), "older image") << c.what;
            }
        }
    }
}

TEST(OutfileWrite, TheWholeContentReplacesAnOlderLongerFile) {
    TempDir dir;
    dir.write("p.png", std::string(100000, 'x'));
    std::string why;
    ASSERT_TRUE(extras::outfile::write(dir.file("p.png"), "new", why)) << why;
    EXPECT_EQ(dir.read("p.png"), "new");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"p.png"});
}

// Without any write permission bit the file is kept, also for a user (root)
// whom the system would let write it.
TEST(OutfileWrite, AFileWithoutWriteBitsIsKept) {
    TempDir dir;
    dir.write("p.png", "kept");
    fs::permissions(dir.file("p.png"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string why;
    EXPECT_FALSE(extras::outfile::write(dir.file("p.png"), "new", why));
    EXPECT_EQ(why, std::strerror(EACCES));
    fs::permissions(dir.file("p.png"), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(dir.read("p.png"), "kept");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"p.png"});
}

// The new file beside the target: its name is drawn anew for each write,
// is of one length whatever the target's name (so a target's name as long
// as the file system allows is written too), and is created only where no
// file of that name is.
std::vector<std::string> created;
int recording_open_at(int dir, const char* name, int flags, mode_t mode) {
    if (flags & O_CREAT)
        created.push_back(std::string(name) + ((flags & O_EXCL) ? "" : " (not exclusive)"));
    return platform::default_sys().open_at(dir, name, flags, mode);
}

TEST(OutfileWrite, TheNewFileHasARandomNameOfOneLength) {
    TempDir dir;
    // 250 characters where the system allows as many (Windows keeps a path
    // within 260 of them).
    const std::string long_name = windows ? std::string(40, 'n') : std::string(246, 'n') + ".png";
    created.clear();
    platform::sys.open_at = recording_open_at;
    std::string why;
    bool ok = true;
    for (const std::string& name : {std::string("p.png"), std::string("p.png"), long_name})
        ok = extras::outfile::write(dir.file(name), "image", why) && ok;
    platform::sys = platform::default_sys();
    EXPECT_TRUE(ok) << why;
    ASSERT_EQ(created.size(), 3u);
    for (const std::string& name : created) {
        EXPECT_EQ(name.size(), created.front().size()) << name;
        EXPECT_EQ(name.find("(not exclusive)"), std::string::npos) << name;
        EXPECT_EQ(name.find("p.png"), std::string::npos) << name;
    }
    EXPECT_NE(created[0], created[1]);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{long_name, "p.png"}));
    EXPECT_EQ(dir.read(long_name), "image");
}

// The devices that every folder of Windows holds, by any spelling; the
// null device is not one of them, and elsewhere they are ordinary names.
TEST(OutfileRefusal, TheDevicesOfEveryFolder) {
    struct Case {
        const char* path;
        bool device;
    } cases[] = {
        {"COM1", true},       {"com1", true},         {"aux", true},          {"AUX.txt", true},
        {"CON ", true},       {"con.", true},         {"Prn.json", true},     {"LPT9", true},
        {"dir\\COM3.png", true}, {"C:\\x\\lpt1.svg", true}, {"\\\\.\\COM1", true}, {"//./com2", true},
        {"CONOUT$", true},    {"conin$.x", true},     {"AUX . txt", true},    {"NUL", false},
        {"nul.txt", false},   {"\\\\.\\NUL", false},  {"COM", false},         {"COM10", false},
        {"COMA", false},      {"con1", false},        {"auxiliary", false},   {"x.aux", false},
        {"\\\\?\\C:\\p.png", false}, {"COM1:", true}, {"C:aux", true}, {"aux:stream", true},
        {"C:p.png", false},   {"x.png:COMMENT", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::device_name(c.path), windows && c.device) << c.path;
}

// The real program with such a device as an option's file: refused at the
// command line on Windows, before anything is written; elsewhere the name
// is an ordinary file of the folder.
TEST(OutfileRefusal, TheProgramRefusesASerialPortOrTheAuxiliaryDevice) {
    for (const char* device : {"COM1", "AUX", "aux.json", "Com1 "}) {
        TempDir dir;
        for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
            dir.write(name, testsupport::read_file(std::string(MESFIT_SOURCE_DIR) + "/examples/sample/" + name));
        const testsupport::RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--json", device});
        if (windows) {
            EXPECT_EQ(r.status, 2) << device;
            EXPECT_EQ(r.out, "") << device;
            EXPECT_EQ(r.err, "mesfit: option '--json' names a device other than the null device; try 'mesfit --help'\n")
                << device;
            EXPECT_EQ(names_in(dir), (std::vector<std::string>{"ELEMENT.DAT", "MESSHIFT.DAT"})) << device;
        } else {
            EXPECT_EQ(r.status, 0) << device;
            EXPECT_EQ(r.err, "") << device;
            EXPECT_TRUE(dir.exists(device)) << device;
        }
    }
}

}  // namespace
