// The real program against the system around it: closed standard
// descriptors, a terminal nobody reads, signals sent by other processes,
// devices and links in place of its files, a file system that fills up, an
// input it may not read and outputs it may not write. Every case runs the
// program on the bundled example in a scratch folder and checks the console
// bytes, the exit status and what each file holds afterwards.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/run.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY="};

std::string source_file(const std::string& rel) { return testsupport::read_file(std::string(MESFIT_SOURCE_DIR) + "/" + rel); }
std::string golden(const std::string& name) { return source_file("tests/fixtures/golden/" + name); }
std::string sample(const std::string& name) { return source_file("examples/sample/" + name); }

void with_sample(const TempDir& dir) {
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        dir.write(name, sample(name));
}

RunResult run_mesfit(const std::string& cwd, const std::string& input = "\n\n") {
    return testsupport::run(MESFIT_BIN, cwd, input, {}, no_display);
}

// The line of the first marked statement after `anchor` in mesfit.cpp that
// contains `snippet`.
int line_after(const std::string& anchor, const std::string& snippet) {
    const int line = testsupport::statement_after("mesfit/mesfit.cpp", anchor, snippet);
    EXPECT_GT(line, 0) << "no statement " << snippet << " after " << anchor;
    return line;
}

int main_line(const std::string& snippet) { return line_after("void main_program()", snippet); }

std::string report(const std::string& code_and_text, int line) {
    return "*ERR* " + code_and_text + "\r\n - Executing line " + std::to_string(line) + " in file mesfit\r\n";
}

std::string io09(const std::string& text, int line) { return report("IO-09 system file error - " + text, line); }

// The console of the sample run before the RMS line: progress lines and
// the listing, all written before the first pause.
std::string console_before_pause() {
    std::string out = golden("stdout.txt");
    std::size_t rms = out.rfind("RMS ERROR=");
    return out.substr(0, rms);
}

// ------------------------------------------------- standard descriptors

// A closed standard descriptor is taken by /dev/null before any file is
// opened: no console line lands in a file of the program, and no input file
// changes.
TEST(StandardDescriptors, ClosedOnesNeverBecomeFiles) {
    const std::string first_pause_eof =
        console_before_pause() + io09("end of file", main_line("keyboard()"));
    struct Case {
        const char* name;
        std::vector<int> closed;
        bool console_seen;  // standard output still reaches the test
        std::string out;
        bool fit_written;
    } cases[] = {
        {"output closed", {1}, false, "", true},
        {"input closed: the first pause meets the end", {0}, true, first_pause_eof, false},
        {"error closed", {2}, true, golden("stdout.txt"), true},
        {"all three closed", {0, 1, 2}, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        RunResult r = testsupport::run_in_child(
            [&] {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                for (int fd : c.closed)
                    close(fd);
                testsupport::exec_program(MESFIT_BIN, {});
            },
            dir.path(), "\n\n");
        EXPECT_EQ(r.status, 0);
        if (c.console_seen) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(dir.read("ELEMENT.DAT"), sample("ELEMENT.DAT"));
        EXPECT_EQ(dir.read("MESSHIFT.DAT"), sample("MESSHIFT.DAT"));
        EXPECT_EQ(dir.read("PARNEW.DAT"), golden("PARNEW.DAT"));
        if (c.fit_written) {
            EXPECT_EQ(dir.read("FIT.DAT"), golden("FIT.DAT"));
        } else {
            EXPECT_FALSE(dir.exists("FIT.DAT"));
        }
    }
}

// A run that warns with standard error closed: the warnings go where
// descriptor 2 went (/dev/null), never into a file of the run, which would
// otherwise take descriptor 2 at its open.
TEST(StandardDescriptors, WarningsWithErrorClosedReachNoFile) {
    std::string meas = sample("MESSHIFT.DAT");
    const std::size_t fifth = [&] {
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i)
            at = meas.find('\n', at) + 1;
        return at;
    }();
    struct Case {
        const char* name;
        std::string meas;
    } cases[] = {
        {"a letter in record 5", std::string(meas).replace(fifth + 8, 1, "x")},
        {"a blank record before 46 more", std::string(meas).insert(fifth, "\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir quiet_dir;
        quiet_dir.write("ELEMENT.DAT", sample("ELEMENT.DAT"));
        quiet_dir.write("MESSHIFT.DAT", c.meas);
        const RunResult quiet = testsupport::run(MESFIT_BIN, quiet_dir.path(), "", {"--batch", "--quiet"});
        TempDir dir;
        dir.write("ELEMENT.DAT", sample("ELEMENT.DAT"));
        dir.write("MESSHIFT.DAT", c.meas);
        const RunResult r = testsupport::run_in_child(
            [&] {
                close(2);
                testsupport::exec_program(MESFIT_BIN, {"--batch"});
            },
            dir.path(), "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, quiet.out);
        EXPECT_EQ(dir.read("ELEMENT.DAT"), sample("ELEMENT.DAT"));
        EXPECT_EQ(dir.read("MESSHIFT.DAT"), c.meas);
        EXPECT_EQ(dir.read("FIT.DAT"), quiet_dir.read("FIT.DAT"));
        EXPECT_EQ(dir.read("PARNEW.DAT"), quiet_dir.read("PARNEW.DAT"));
    }
}

// ------------------------------------------- a console that is not read

// The system call a process sleeps in, and its first argument, from
// /proc/<pid>/syscall; -1 when unknown.
long sleeping_in(pid_t pid, std::string& arg0) {
    std::ifstream sc("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    if (!(sc >> nr >> arg0))
        return -1;
    return nr;
}

struct TerminalRun {
    std::string out;
    int status = -1;
    bool blocked = false;  // the program was seen blocked writing
};

// Runs the program with its standard output on a pseudo-terminal in raw
// mode. After `read_first` bytes the terminal is no longer read; once the
// program is blocked writing to it, it gets SIGINT, and the terminal is
// read again to the end.
TerminalRun break_while_console_blocked(const std::string& cwd, std::size_t read_first) {
    TerminalRun t;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return t;
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    int in[2];
    if (pipe(in) != 0)
        return t;
    if (write(in[1], "\n\n", 2) != 2)
        return t;
    close(in[1]);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(slave, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(master);
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        testsupport::exec_program(MESFIT_BIN, {});
    }
    close(in[0]);
    close(slave);
    char buf[4096];
    while (t.out.size() < read_first) {
        ssize_t k = read(master, buf, std::min(sizeof buf, read_first - t.out.size()));
        if (k <= 0)
            break;
        t.out.append(buf, static_cast<std::size_t>(k));
    }
    for (int i = 0; i < 1000 && !t.blocked; ++i) {
        std::string arg0;
        long nr = sleeping_in(pid, arg0);
        t.blocked = nr == SYS_write && arg0 == "0x1";
        if (!t.blocked)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGINT);
    for (;;) {
        ssize_t k = read(master, buf, sizeof buf);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;  // EIO once the program has closed the terminal
        t.out.append(buf, static_cast<std::size_t>(k));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return t;
}

// With empty tables the fit runs its 1000 iterations, far more progress
// lines than a terminal holds unread. A break while a line is blocked half
// written lets that line finish, then ends the run with KO-05: the console
// holds whole progress lines, the same as those of an undisturbed run.
TEST(ConsoleNotRead, BreakDuringABlockedWriteEndsAfterTheRecord) {
    TempDir dir;
    dir.write("ELEMENT.DAT", "");
    dir.write("MESSHIFT.DAT", "");
    RunResult plain = run_mesfit(dir.path());
    ASSERT_EQ(plain.status, 0);
    TerminalRun t = break_while_console_blocked(dir.path(), 1000);
    if (!t.blocked)
        GTEST_SKIP() << "the program was never seen blocked on the terminal (no /proc/<pid>/syscall?)";
    EXPECT_EQ(t.status, 0);
    const std::string tail = report("KO-05 program interrupted from keyboard",
                                    line_after("void run_fit()", "layout::progress_line"));
    ASSERT_GE(t.out.size(), tail.size());
    ASSERT_EQ(t.out.substr(t.out.size() - tail.size()), tail) << t.out.substr(t.out.size() - 300);
    const std::string lines = t.out.substr(0, t.out.size() - tail.size());
    EXPECT_GT(lines.size(), 4000u);
    EXPECT_EQ(lines, plain.out.substr(0, lines.size()));
    EXPECT_EQ(lines.substr(lines.size() - 2), "\r\n");
    EXPECT_EQ(lines.size() % 50, 0u) << "whole progress lines of 48 characters";
}

// ------------------------------------------- signals of other processes

// A fault signal that another process sends is no fault of the program: it
// ends the process by that signal, whatever the program was doing.
TEST(SentSignals, FaultSignalsFromOtherProcessesEndTheProcess) {
    struct Case {
        const char* name;
        int sig;
        bool queued;
    } cases[] = {
        {"kill SIGSEGV", SIGSEGV, false},
        {"sigqueue SIGSEGV", SIGSEGV, true},
        {"kill SIGFPE", SIGFPE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        testsupport::Child child(MESFIT_BIN, dir.path());
        ASSERT_TRUE(child.wait_until_reading_input());
        if (c.queued) {
            ASSERT_EQ(sigqueue(child.pid(), c.sig, sigval{}), 0);
        }
        else
            ASSERT_EQ(kill(child.pid(), c.sig), 0);
        child.send("\n\n");
        RunResult r = child.finish();
        EXPECT_EQ(r.status, 128 + c.sig);
        EXPECT_EQ(r.out, console_before_pause());
        EXPECT_FALSE(dir.exists("FIT.DAT"));
    }
}

// ------------------------------------------- devices, folders and links

// FIT.DAT and PARNEW.DAT linked to a device: /dev/null takes the records
// (a device has no size to cut), /dev/full refuses them with the system's
// text when the buffered records go out at the close.
TEST(Devices, OutputsLinkedToNullAndFull) {
    const int fit_close = main_line("recio::close(fit_file)");
    const int parnew_close = main_line("recio::close(parnew_file)");
    struct Case {
        const char* name;
        const char* fit;
        const char* parnew;
        std::string out;
    } cases[] = {
        {"both to /dev/null", "/dev/null", "/dev/null", golden("stdout.txt")},
        {"FIT.DAT to /dev/full", "/dev/full", nullptr, console_before_pause() + io09("No space left on device", fit_close)},
        {"PARNEW.DAT to /dev/full", nullptr, "/dev/full",
         console_before_pause() + io09("No space left on device", parnew_close)},
    };
    for (const char* device : {"/dev/null", "/dev/full"}) {
        struct stat st;
        if (stat(device, &st) != 0 || !S_ISCHR(st.st_mode))
            GTEST_SKIP() << device << " is not a device here";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        if (c.fit) {
            ASSERT_EQ(symlink(c.fit, dir.file("FIT.DAT").c_str()), 0);
        }
        if (c.parnew) {
            ASSERT_EQ(symlink(c.parnew, dir.file("PARNEW.DAT").c_str()), 0);
        }
        RunResult r = run_mesfit(dir.path());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
        if (!c.parnew) {
            EXPECT_EQ(dir.read("PARNEW.DAT"), golden("PARNEW.DAT"));
        }
        EXPECT_EQ(dir.read("MESSHIFT.DAT"), sample("MESSHIFT.DAT"));
        struct stat st;
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device is still a device";
    }
}

// A folder in place of each file, and links that lead nowhere: the open
// fails with the system's text, at the open of that file, after everything
// written before it.
// A table from a FIFO whose writer keeps it open: a record that ends the
// table ends the reading; what follows is counted only as far as it was
// read ahead, never waited for. An alarm ends a run that would wait.
TEST(Devices, TablesFromFifosEndAtTheirEndingRecordWithoutWaiting) {
    auto lines = [](const std::string& file, std::size_t from, std::size_t n) {
        std::string out;
        std::size_t at = 0;
        for (std::size_t i = 0; i < from + n; ++i) {
            const std::size_t end = file.find('\n', at) + 1;
            if (i >= from)
                out += file.substr(at, end - at);
            at = end;
        }
        return out;
    };
    const std::string elements = sample("ELEMENT.DAT"), meas = sample("MESSHIFT.DAT");
    struct Case {
        const char* name;
        const char* fifo;
        std::string fed;    // what the FIFO holds
        std::string taken;  // the table as a regular file, for the same run
        std::string err;
    } cases[] = {
        {"a blank record in the measurements", "MESSHIFT.DAT", lines(meas, 0, 5) + "\r\n" + lines(meas, 5, 7),
         lines(meas, 0, 5), "mesfit: MESSHIFT.DAT:6: a blank record ends the table; at least 7 more lines are not read\n"},
        {"a record numbered 0 in the elements", "ELEMENT.DAT", elements + " 4     1.000     1.000     1.000\r\n",
         elements, "mesfit: ELEMENT.DAT:4: a record numbered 0 ends the table; at least 1 more line is not read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir want_dir;
        with_sample(want_dir);
        want_dir.write(c.fifo, c.taken);
        const RunResult want = testsupport::run(MESFIT_BIN, want_dir.path(), "", {"--batch"});
        ASSERT_EQ(want.err, "");
        TempDir dir, err_dir;
        with_sample(dir);
        std::remove(dir.file(c.fifo).c_str());
        ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0600), 0);
        const int writer = ::open(dir.file(c.fifo).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, c.fed.data(), c.fed.size()), static_cast<ssize_t>(c.fed.size()));
        const std::string err_file = err_dir.file("err.txt");
        const RunResult r = testsupport::run_in_child(
            [&] {
                const int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(e, 2);
                alarm(20);
                testsupport::exec_program(MESFIT_BIN, {"--batch"});
            },
            dir.path(), "");
        ::close(writer);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(testsupport::read_file(err_file), c.err);
        EXPECT_EQ(dir.read("FIT.DAT"), want_dir.read("FIT.DAT"));
    }
}

TEST(FoldersAndLinks, OpenFailsWithTheSystemText) {
    const std::string before = console_before_pause();
    struct Case {
        const char* name;
        const char* file;
        bool folder;          // else a link to a missing folder
        std::string out;
        bool parnew_written;
    } cases[] = {
        {"ELEMENT.DAT a folder", "ELEMENT.DAT", true, io09("Is a directory", main_line("open(element_file")), false},
        {"MESSHIFT.DAT a folder", "MESSHIFT.DAT", true, io09("Is a directory", main_line("open(meas_file")), false},
        {"PARNEW.DAT a folder", "PARNEW.DAT", true, before + io09("Is a directory", main_line("open(parnew_file")),
         false},
        {"FIT.DAT a folder", "FIT.DAT", true, before + io09("Is a directory", main_line("open(fit_file")), true},
        {"ELEMENT.DAT a link into a missing folder", "ELEMENT.DAT", false,
         io09("No such file or directory", main_line("open(element_file")), false},
        {"FIT.DAT a link into a missing folder", "FIT.DAT", false,
         before + io09("No such file or directory", main_line("open(fit_file")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        std::string path = dir.file(c.file);
        if (c.folder) {
            std::remove(path.c_str());
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        } else {
            std::remove(path.c_str());
            ASSERT_EQ(symlink("nowhere/target.dat", path.c_str()), 0);
        }
        RunResult r = run_mesfit(dir.path());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
        if (c.parnew_written) {
            EXPECT_EQ(dir.read("PARNEW.DAT"), golden("PARNEW.DAT"));
        } else if (std::string(c.file) != "PARNEW.DAT") {
            EXPECT_FALSE(dir.exists("PARNEW.DAT"));
        }
        if (std::string(c.file) != "MESSHIFT.DAT") {
            EXPECT_EQ(dir.read("MESSHIFT.DAT"), sample("MESSHIFT.DAT"));
        }
    }
}

// A link to a missing file in an existing folder: the open creates the file
// it names, like any missing file, and the run succeeds through the link.
TEST(FoldersAndLinks, DanglingLinkToAMissingFileCreatesIt) {
    TempDir dir;
    with_sample(dir);
    ASSERT_EQ(symlink("fit-target.dat", dir.file("FIT.DAT").c_str()), 0);
    RunResult r = run_mesfit(dir.path());
    EXPECT_EQ(r.out, golden("stdout.txt"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("fit-target.dat"), golden("FIT.DAT"));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("FIT.DAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ------------------------------------------------------- permissions

// Read-only outputs: the first record written to one ends the run with
// IO-30; the file keeps its old content and what came before stays.
TEST(Permissions, ReadOnlyOutputs) {
    const int parnew_write = main_line("write_unformatted(parnew_file");
    struct Case {
        const char* name;
        bool fit_read_only;
        bool parnew_read_only;
    } cases[] = {{"PARNEW.DAT", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        dir.write("FIT.DAT", "older fit\r\n");
        dir.write("PARNEW.DAT", "older parameters");
        if (c.fit_read_only) {
            ASSERT_EQ(chmod(dir.file("FIT.DAT").c_str(), 0444), 0);
        }
        if (c.parnew_read_only) {
            ASSERT_EQ(chmod(dir.file("PARNEW.DAT").c_str(), 0444), 0);
        }
        RunResult r = run_mesfit(dir.path());
        EXPECT_EQ(r.out,
                  console_before_pause() + report("IO-30 i/o operation not consistent with file attributes", parnew_write));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("PARNEW.DAT"), "older parameters");
        EXPECT_EQ(dir.read("FIT.DAT"), "older fit\r\n");
    }
}

// An input without read permission, run as a user the permission binds:
// the open fails with "Permission denied" and nothing is written. The
// superuser reads every file, so as root the run drops to `nobody`.
TEST(Permissions, UnreadableInputAsAnOrdinaryUser) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
        const passwd* pw = getpwnam("nobody");
        if (!pw)
            GTEST_SKIP() << "no user nobody to run as";
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    // A copy of the program the user can reach: the build folder may lie
    // below a home folder that only its owner may enter.
    TempDir bin;
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    const std::string program = bin.file("mesfit");
    testsupport::write_file(program, testsupport::read_file(MESFIT_BIN));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    for (const char* file : {"ELEMENT.DAT", "MESSHIFT.DAT"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        with_sample(dir);
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
            ASSERT_EQ(chmod(dir.file(name).c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.file(file).c_str(), 0000), 0);
        RunResult r = testsupport::run_in_child(
            [&] {
                if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                    _exit(125);
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                testsupport::exec_program(program, {});
            },
            dir.path(), "\n\n");
        ASSERT_NE(r.status, 125) << "could not become the user";
        ASSERT_NE(r.status, 127) << "the user could not start the program";
        const std::string open = std::string(file) == "ELEMENT.DAT" ? "open(element_file" : "open(meas_file";
        EXPECT_EQ(r.out, io09("Permission denied", main_line(open)));
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(dir.exists("PARNEW.DAT"));
        EXPECT_FALSE(dir.exists("FIT.DAT"));
    }
}

// ------------------------------------------------ a file system that fills

// A measurement table of 99 lines: the sample's 50 and 49 of them again.
std::string long_measurement_table() {
    std::string s = sample("MESSHIFT.DAT");
    std::size_t at = 0;
    for (int i = 0; i < 49; ++i)
        at = s.find('\n', at) + 1;
    return s + s.substr(0, at);
}

// A tmpfs of two pages: PARNEW.DAT takes one, FIT.DAT finds room for only
// the first 4096 of its 6930 bytes. The
// inputs stay outside it (short links take no room of their own). The
// buffered lines go out at the close: what the file system took is the
// beginning of the table, byte for byte, and the run ends with the
// system's text. Needs the right to mount: skipped otherwise.
TEST(FullFileSystem, FitFileFillsASmallTmpfs) {
    TempDir outside;
    with_sample(outside);
    outside.write("MESSHIFT.DAT", long_measurement_table());
    RunResult reference = run_mesfit(outside.path());
    ASSERT_EQ(reference.status, 0);
    const std::string fit = outside.read("FIT.DAT");
    ASSERT_EQ(fit.size(), 99u * 70u);

    TempDir mountpoint;
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: no tmpfs can be mounted";
    if (mount("mesfit-test", mountpoint.path().c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "mount of a tmpfs refused: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountpoint.path()};
    const std::string d = mountpoint.path();
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        ASSERT_EQ(symlink(outside.file(name).c_str(), (d + "/" + name).c_str()), 0);
    RunResult r = run_mesfit(d);
    const std::string console = reference.out.substr(0, reference.out.rfind("RMS ERROR="));
    EXPECT_EQ(r.out, console + io09("No space left on device", main_line("recio::close(fit_file)")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testsupport::read_file(d + "/PARNEW.DAT"), outside.read("PARNEW.DAT"));
    const std::string got = testsupport::read_file(d + "/FIT.DAT");
    EXPECT_LT(got.size(), fit.size());
    EXPECT_EQ(got, fit.substr(0, got.size()));
    EXPECT_EQ(outside.read("MESSHIFT.DAT"), long_measurement_table());
}

}  // namespace
