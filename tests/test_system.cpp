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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sharing.h"
#include "support/child.h"
#include "support/run.h"
#include "support/source.h"
#include "support/users_posix.h"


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

// The first marked statement of the main program that holds `snippet`.
int main_line(const std::string& snippet) { return testsupport::program_statement("void main_program()", snippet); }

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
        EXPECT_EQ(r.status, 5);  // --batch: the table was read in part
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
                                    testsupport::iteration_statement("Stopped iterate(", "s.progress("));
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
        EXPECT_EQ(r.status, 5);  // --batch: the table was read in part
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
        {"ELEMENT.DAT a folder", "ELEMENT.DAT", true, io09("Is a directory", main_line("open_input(element_file")), false},
        {"MESSHIFT.DAT a folder", "MESSHIFT.DAT", true, io09("Is a directory", main_line("open_input(meas_file")), false},
        {"PARNEW.DAT a folder", "PARNEW.DAT", true, before + io09("Is a directory", main_line("open(parnew_file")),
         false},
        {"FIT.DAT a folder", "FIT.DAT", true, before + io09("Is a directory", main_line("open(fit_file")), true},
        {"ELEMENT.DAT a link into a missing folder", "ELEMENT.DAT", false,
         io09("No such file or directory", main_line("open_input(element_file")), false},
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
        const std::string open = std::string(file) == "ELEMENT.DAT" ? "open_input(element_file" : "open_input(meas_file";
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
// the first 4096 of its 6930 bytes and is cut back behind its last whole
// line (4060 bytes). The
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
    EXPECT_EQ(got.size() % 70, 0u) << "FIT.DAT ends inside a record";
    EXPECT_EQ(got, fit.substr(0, got.size()));
    EXPECT_EQ(outside.read("MESSHIFT.DAT"), long_measurement_table());
}

}  // namespace

namespace {

// ------------------------------------------------- waits that end

// Every run of this part has an alarm as its guard: a program that hangs
// dies of SIGALRM (status 142) instead of holding up the tests.
constexpr unsigned guard_seconds = 20;
constexpr int ended_by_alarm = 128 + SIGALRM;

RunResult run_guarded(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "",
                      const std::function<void()>& before = {}) {
    return testsupport::run_in_child(
        [&] {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (before)
                before();
            alarm(guard_seconds);
            testsupport::exec_program(MESFIT_BIN, args);
        },
        cwd, input);
}

// A process that opens the FIFO `path` for writing, writes `bytes` and
// then either closes it (ending the data) or holds it open, silent.
pid_t fifo_writer(const std::string& path, const std::string& bytes, bool hold) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(guard_seconds);
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0)
            _exit(1);
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            _exit(1);
        if (hold)
            pause();
        _exit(0);
    }
    return pid;
}

void end_process(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The guard of a test that talks to a running child: an alarm in the
// test's own process, which ends the test if the child hangs.
struct Guard {
    Guard() { alarm(3 * guard_seconds); }
    ~Guard() { alarm(0); }
};

// Whether the process is asleep (state S), seen twice in a row: it waits.
bool asleep(pid_t pid) {
    int seen = 0;
    for (int i = 0; i < 400 && seen < 2; ++i) {
        std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
        const auto paren = text.rfind(')');
        const bool s = paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
        seen = s ? seen + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return seen == 2;
}

// Input tables that are FIFOs end where their writers close them: the run
// is the run of the same tables in regular files, byte for byte.
TEST(Waits, FifoInputsEndWhereTheirWriterCloses) {
    const std::vector<std::vector<std::string>> cases = {{"ELEMENT.DAT"}, {"MESSHIFT.DAT"}, {"ELEMENT.DAT", "MESSHIFT.DAT"}};
    for (const auto& fifos : cases) {
        SCOPED_TRACE(fifos.back() + (fifos.size() > 1 ? " and ELEMENT.DAT" : ""));
        TempDir dir;
        with_sample(dir);
        std::vector<pid_t> writers;
        for (const auto& name : fifos) {
            ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
            ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0644), 0);
            writers.push_back(fifo_writer(dir.file(name), sample(name), false));
        }
        RunResult r = run_guarded(dir.path(), {}, "\n\n");
        for (pid_t w : writers)
            end_process(w);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, golden("stdout.txt"));
        EXPECT_EQ(dir.read("FIT.DAT"), golden("FIT.DAT"));
        EXPECT_EQ(dir.read("PARNEW.DAT"), golden("PARNEW.DAT"));
    }
}

// An input that is an endless line of NULs (/dev/zero) ends with its
// first record, as a regular file of NULs without a line end does: the run
// is that run.
TEST(Waits, EndlessLineOfADeviceEndsTheTable) {
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"}) {
        SCOPED_TRACE(name);
        TempDir reference_dir, dir;
        with_sample(reference_dir);
        reference_dir.write(name, std::string(3000, '\0'));
        RunResult want = run_guarded(reference_dir.path(), {"--batch"});
        ASSERT_EQ(want.status, 4);  // KO-01: the table of NULs holds no record
        with_sample(dir);
        ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
        ASSERT_EQ(symlink("/dev/zero", dir.file(name).c_str()), 0);
        RunResult r = run_guarded(dir.path(), {"--batch"});
        EXPECT_EQ(r.status, want.status);
        EXPECT_EQ(r.out, want.out);
        for (const char* f : {"FIT.DAT", "PARNEW.DAT"}) {
            EXPECT_EQ(dir.exists(f), reference_dir.exists(f)) << f;
            EXPECT_EQ(dir.read(f), reference_dir.read(f)) << f;
        }
    }
}

// A wait for data that may never come ends at once with KO-05 when the
// break key is pressed (SIGINT), its traceback at the waiting statement:
// the open of a FIFO that nobody writes, the read of one whose writer is
// silent.
TEST(Waits, BreakEndsAWaitOnAFifo) {
    const int read_line = testsupport::program_statement("void read_element_table", "try_read(u, layout::element_record");
    struct Case {
        const char* name;
        const char* fifo;
        bool writer;  // a writer holds the FIFO open without a word
        std::string out;
    } cases[] = {
        {"ELEMENT.DAT that nobody opens", "ELEMENT.DAT", false, testsupport::ko05({main_line("open_input(element_file")})},
        {"MESSHIFT.DAT that nobody opens", "MESSHIFT.DAT", false, testsupport::ko05({main_line("open_input(meas_file")})},
        {"ELEMENT.DAT whose writer is silent", "ELEMENT.DAT", true, testsupport::ko05({read_line})},
    };
    const Guard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        ASSERT_EQ(unlink(dir.file(c.fifo).c_str()), 0);
        ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0644), 0);
        const pid_t writer = c.writer ? fifo_writer(dir.file(c.fifo), "", true) : -1;
        testsupport::Child child(MESFIT_BIN, dir.path(), {"--batch"});
        ASSERT_TRUE(asleep(child.pid()));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(child.pid(), SIGINT), 0);
        RunResult r = child.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
        if (writer > 0)
            end_process(writer);
        EXPECT_EQ(r.status, 4);  // KO-05 under --batch
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(dir.exists("FIT.DAT"));
        EXPECT_EQ(dir.read(c.fifo == std::string("ELEMENT.DAT") ? "MESSHIFT.DAT" : "ELEMENT.DAT"),
                  sample(c.fifo == std::string("ELEMENT.DAT") ? "MESSHIFT.DAT" : "ELEMENT.DAT"));
    }
}

// A window system that accepts the connection and never answers (a Unix
// socket in the X server's place): the break ends the window's open with
// KO-05, inside plot_residuals; FIT.DAT, written before, is complete.
TEST(Waits, BreakEndsTheWaitForAWindowSystemThatNeverAnswers) {
#if !MESFIT_WINDOW_BUILT
    GTEST_SKIP() << "this build has no window";
#endif
    const Guard guard;
    mkdir("/tmp/.X11-unix", 01777);
    int number = 0;
    std::string path;
    for (number = 600 + getpid() % 300; number < 1000; ++number) {
        path = "/tmp/.X11-unix/X" + std::to_string(number);
        if (access(path.c_str(), F_OK) != 0)
            break;
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0)
        GTEST_SKIP() << "no socket at " << path << ": " << std::strerror(errno);
    struct Remove {
        std::string path;
        int fd;
        ~Remove() {
            close(fd);
            unlink(path.c_str());
        }
    } remove{path, listener};
    TempDir dir;
    with_sample(dir);
    setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    testsupport::Child child(MESFIT_BIN, dir.path());
    unsetenv("DISPLAY");
    ASSERT_TRUE(child.wait_until_reading_input());
    child.send("\n");
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the program never connected";
    const int conn = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(asleep(child.pid()));
    ASSERT_EQ(kill(child.pid(), SIGINT), 0);
    RunResult r = child.finish();
    close(conn);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_before_pause() + testsupport::ko05({testsupport::program_statement("void plot_residuals()", "set_video_mode(260)"),
                                                    main_line("plot_residuals();")}));
    EXPECT_EQ(dir.read("FIT.DAT"), golden("FIT.DAT"));
    EXPECT_EQ(dir.read("PARNEW.DAT"), golden("PARNEW.DAT"));
}

// A break key that the caller set to be ignored (`trap '' INT`, as a
// script's background job has it) stays ignored: the run is the
// undisturbed one. The same run with the key not ignored ends with KO-05.
TEST(Waits, IgnoredBreakKeyStaysIgnored) {
    struct Case {
        const char* trap;
        std::string out;
    } cases[] = {
        {"trap '' INT; ", golden("stdout.txt")},
        {"", console_before_pause() + testsupport::ko05({main_line("keyboard()")})},
    };
    const Guard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap);
        const bool ignored = *c.trap != '\0';
        if (!ignored && !testsupport::signal_taking_seen())
            continue;  // the key must be taken before the line comes
        TempDir dir;
        with_sample(dir);
        testsupport::Child child("/bin/sh", dir.path(), {"-c", std::string(c.trap) + "exec " + MESFIT_BIN});
        ASSERT_TRUE(child.wait_until_reading_input());
        // An ignored signal is dropped as it is sent.
        ASSERT_TRUE(ignored ? kill(child.pid(), SIGINT) == 0 : child.signal_and_wait_until_taken(SIGINT));
        child.send("\n\n");
        RunResult r = child.finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

// ------------------------------------------------- limits and full pipes

// Under a file-size limit a file that would grow beyond it gives IO-09
// with the system's text, not the end of the process by SIGXFSZ; each file
// holds whole records: PARNEW.DAT all 168 bytes or none, FIT.DAT whole
// lines of the undisturbed table.
TEST(Limits, FileSizeLimitGivesIo09AndWholeRecords) {
    const std::string fit = golden("FIT.DAT");
    const std::string before_pause = console_before_pause();
    struct Case {
        rlim_t limit;
        std::string out;
        std::string parnew;
        bool fit_exists;
        std::size_t fit_kept;
    } cases[] = {
        {0, before_pause + io09("File too large", main_line("recio::close(parnew_file)")), "", false, 0},
        {150, before_pause + io09("File too large", main_line("recio::close(parnew_file)")), "", false, 0},
        {167, before_pause + io09("File too large", main_line("recio::close(parnew_file)")), "", false, 0},
        {168, before_pause + io09("File too large", main_line("recio::close(fit_file)")), golden("PARNEW.DAT"), true, 140},
        {1000, before_pause + io09("File too large", main_line("recio::close(fit_file)")), golden("PARNEW.DAT"), true, 980},
        {3499, before_pause + io09("File too large", main_line("recio::close(fit_file)")), golden("PARNEW.DAT"), true, 3430},
        {3500, golden("stdout.txt"), golden("PARNEW.DAT"), true, 3500},
    };
    ASSERT_EQ(fit.size(), 3500u);
    for (const auto& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        TempDir dir;
        with_sample(dir);
        dir.write("PARNEW.DAT", "an older parameter file, longer than one record " + std::string(200, 'p'));
        RunResult r = run_guarded(dir.path(), {"--batch"}, "", [&] {
            const rlimit l{c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &l) != 0)
                _exit(126);
        });
        EXPECT_EQ(r.status, c.out == golden("stdout.txt") ? 0 : 4);  // IO-09 under --batch
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(dir.read("PARNEW.DAT"), c.parnew);
        EXPECT_EQ(dir.exists("FIT.DAT"), c.fit_exists);
        EXPECT_EQ(dir.read("FIT.DAT"), fit.substr(0, c.fit_kept));
        EXPECT_EQ(dir.read("MESSHIFT.DAT"), sample("MESSHIFT.DAT"));
    }
}

// Standard output a non-blocking pipe that is nearly full (its reader is
// slow): the program waits until it can write, and every byte arrives.
// The tables are empty, so the fit's 1000 progress lines (about 50 kB)
// fill most of the pipe again after its reader has emptied it.
TEST(Limits, NonBlockingFullPipeAsStandardOutputLosesNothing) {
    TempDir reference_dir, dir;
    RunResult want = run_guarded(reference_dir.path(), {"--batch"});
    ASSERT_GT(want.out.size(), 40000u);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
    std::size_t filler = 0;
    while (write(out[1], "f", 1) == 1)
        ++filler;
    char byte;
    ASSERT_EQ(read(out[0], &byte, 1), 1);  // room for one byte
    --filler;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.path().c_str()) != 0)
            _exit(127);
        alarm(guard_seconds);
        testsupport::exec_program(MESFIT_BIN, {"--batch"});
    }
    close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t k = read(out[0], buf, sizeof buf);
        if (k <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(k));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), want.status);
    ASSERT_GE(got.size(), filler);
    EXPECT_EQ(got.substr(0, filler), std::string(filler, 'f'));
    EXPECT_TRUE(got.substr(filler) == want.out) << "sizes " << got.size() - filler << " and " << want.out.size();
}

// ------------------------------------------------- failures that are seen

// Standard output that cannot be written: a full device, a closed
// descriptor, a pipe without a reader. --help and --version end with
// status 1 and one line naming the cause. A run tells its first failing
// console write once and keeps its own ending (status 0, the files
// written before); a closed standard output is the null device for a run,
// which never fails.
TEST(FailuresSeen, StandardOutputThatCannotBeWritten) {
    enum class Out { full, closed, no_reader };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Out out;
        int status;
        std::string err;
        bool fit_written;
    } cases[] = {
        {"--help to /dev/full", {"--help"}, Out::full, 1, "mesfit: write error: No space left on device\n", false},
        {"--version to /dev/full", {"--version"}, Out::full, 1, "mesfit: write error: No space left on device\n", false},
        {"--help closed", {"--help"}, Out::closed, 1, "mesfit: write error: Bad file descriptor\n", false},
        {"--version closed", {"--version"}, Out::closed, 1, "mesfit: write error: Bad file descriptor\n", false},
        {"--help without reader", {"--help"}, Out::no_reader, 1, "mesfit: write error: Broken pipe\n", false},
        {"--version without reader", {"--version"}, Out::no_reader, 1, "mesfit: write error: Broken pipe\n", false},
        {"run to /dev/full", {"--batch"}, Out::full, 4, "mesfit: cannot write to standard output: No space left on device\n", false},
        {"run without reader", {"--batch"}, Out::no_reader, 4, "mesfit: cannot write to standard output: Broken pipe\n", false},
        {"plain run without reader", {}, Out::no_reader, 0, "mesfit: cannot write to standard output: Broken pipe\n", false},
        {"run closed", {"--batch"}, Out::closed, 0, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        with_sample(dir);
        RunResult r = run_guarded(dir.path(), c.args, "\n\n", [&] {
            signal(SIGPIPE, SIG_DFL);
            if (c.out == Out::closed) {
                close(1);
            } else if (c.out == Out::full) {
                const int fd = open("/dev/full", O_WRONLY);
                if (fd < 0 || dup2(fd, 1) != 1)
                    _exit(126);
            } else {
                int p[2];
                if (pipe(p) != 0 || dup2(p[1], 1) != 1)
                    _exit(126);
                close(p[0]);
            }
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.exists("FIT.DAT"), c.fit_written);
        EXPECT_EQ(dir.read("MESSHIFT.DAT"), sample("MESSHIFT.DAT"));
    }
}

// A closed standard descriptor that /dev/null cannot fill (a sandbox
// without it; the open is made to fail through the system table): the run
// refuses to start with one line on standard error and status 1, and no
// file is opened, so no console line can land in one.
TEST(StandardDescriptors, UnfillableClosedOneRefusesTheRun) {
    const std::string inject = std::string(MESFIT_TEST_BIN_DIR) + "/prog_inject";
    struct Case {
        int closed;
        int open_call;  // the number of the /dev/null open among the run's calls
        std::string err;
    } cases[] = {
        {0, 2, "mesfit: standard input is closed and /dev/null cannot be opened in its place (Permission denied); nothing is done\n"},
        {1, 3, "mesfit: standard output is closed and /dev/null cannot be opened in its place (Permission denied); nothing is done\n"},
        {2, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("descriptor " + std::to_string(c.closed));
        TempDir dir;
        with_sample(dir);
        RunResult r = testsupport::run_in_child(
            [&] {
                setenv("MESFIT_INJECT_CALL", std::to_string(c.open_call).c_str(), 1);
                setenv("MESFIT_INJECT_ERROR", "EACCES", 1);
                close(c.closed);
                alarm(guard_seconds);
                testsupport::exec_program(inject, {});
            },
            dir.path(), "\n\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        if (c.closed != 1) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(dir.read("ELEMENT.DAT"), sample("ELEMENT.DAT"));
        EXPECT_EQ(dir.read("MESSHIFT.DAT"), sample("MESSHIFT.DAT"));
        EXPECT_FALSE(dir.exists("FIT.DAT"));
        EXPECT_FALSE(dir.exists("PARNEW.DAT"));
    }
}

}  // namespace

// ------------------------------------------- folders that others share

namespace {

namespace fs = std::filesystem;

// A sticky folder that every user may write, as /tmp is, with the sample's
// inputs; `secret` is a file outside it that only root may touch.
struct SharedFolder {
    TempDir dir, outside;
    std::string secret;
    SharedFolder() {
        with_sample(dir);
        EXPECT_EQ(chmod(dir.path().c_str(), 01777), 0);
        secret = outside.file("secret");
        testsupport::write_file(secret, "root's own bytes\n");
        EXPECT_EQ(chmod(secret.c_str(), 0600), 0);
    }
};

// Each of the run's four files as a link that another user planted in the
// shared folder, to a file only root may write and to a name not yet
// there: the link is not followed, the open fails as refused access does,
// and neither the file nor the name behind the link is touched. The same
// link made by the running user itself is followed as before.
TEST(SharedFolders, AnotherUsersLinkIsNotFollowedForAnyFileOfTheRun) {
    testsupport::OtherUser other;
    if (!other.available())
        GTEST_SKIP() << other.why();
    struct Case {
        const char* name;
        std::string open;      // the statement whose open fails
        bool after_the_fit;    // the console of the fit comes first
    } cases[] = {
        {"ELEMENT.DAT", "open_input(element_file", false},
        {"MESSHIFT.DAT", "open_input(meas_file", false},
        {"PARNEW.DAT", "recio::open(parnew_file", true},
        {"FIT.DAT", "recio::open(fit_file", true},
    };
    for (const Case& c : cases) {
        for (const bool dangling : {false, true}) {
            const std::string label = std::string(c.name) + (dangling ? ", to a name not there" : ", to root's file");
            SCOPED_TRACE(label);
            SharedFolder f;
            const std::string to = dangling ? f.outside.file("chosen") : f.secret;
            // An input's link leads to a table that would be read.
            if (!dangling && !c.after_the_fit)
                testsupport::write_file(f.secret, sample(c.name));
            const std::string before = testsupport::read_file(f.secret);
            fs::remove(f.dir.file(c.name));
            ASSERT_TRUE(other.as([&] {
                if (symlink(to.c_str(), f.dir.file(c.name).c_str()) != 0)
                    _exit(1);
            }));
            alarm(60);
            const RunResult r = run_mesfit(f.dir.path());
            alarm(0);
            EXPECT_EQ(r.out, (c.after_the_fit ? console_before_pause() : "") + io09("Permission denied", main_line(c.open)));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(testsupport::read_file(f.secret), before);
            EXPECT_FALSE(fs::exists(f.outside.file("chosen")));
            EXPECT_TRUE(fs::is_symlink(f.dir.file(c.name)));
        }
    }
    // The running user's own links are followed.
    SharedFolder f;
    ASSERT_EQ(symlink(f.secret.c_str(), f.dir.file("FIT.DAT").c_str()), 0);
    ASSERT_EQ(symlink(f.outside.file("chosen").c_str(), f.dir.file("PARNEW.DAT").c_str()), 0);
    const RunResult r = run_mesfit(f.dir.path());
    EXPECT_EQ(r.out, golden("stdout.txt"));
    EXPECT_EQ(testsupport::read_file(f.secret), golden("FIT.DAT"));
    EXPECT_EQ(testsupport::read_file(f.outside.file("chosen")), golden("PARNEW.DAT"));
}

// An output that another user owns there, a regular file anyone may write
// or a FIFO, is not opened: refused access, its bytes kept, no wait for a
// reader of the FIFO. Inputs of another user are read as before.
TEST(SharedFolders, AnotherUsersOutputIsNotOpened) {
    testsupport::OtherUser other;
    if (!other.available())
        GTEST_SKIP() << other.why();
    for (const char* name : {"PARNEW.DAT", "FIT.DAT"}) {
        for (const bool fifo : {false, true}) {
            const std::string label = std::string(name) + (fifo ? " as a FIFO" : " as a file");
            SCOPED_TRACE(label);
            SharedFolder f;
            ASSERT_TRUE(other.as([&] {
                umask(0);
                const std::string p = f.dir.file(name);
                if (fifo ? mkfifo(p.c_str(), 0666) != 0 : open(p.c_str(), O_WRONLY | O_CREAT, 0666) < 0)
                    _exit(1);
            }));
            if (!fifo)
                testsupport::write_file(f.dir.file(name), "another user's bytes");
            alarm(60);
            const RunResult r = run_mesfit(f.dir.path());
            alarm(0);
            const std::string open = std::string(name) == "FIT.DAT" ? "recio::open(fit_file" : "recio::open(parnew_file";
            EXPECT_EQ(r.out, console_before_pause() + io09("Permission denied", main_line(open)));
            EXPECT_EQ(r.status, 0);
            if (!fifo) {
                EXPECT_EQ(f.dir.read(name), "another user's bytes");
            }
        }
    }
    SharedFolder f;
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        ASSERT_EQ(chown(f.dir.file(name).c_str(), other.uid(), other.gid()), 0);
    const RunResult r = run_mesfit(f.dir.path());
    EXPECT_EQ(r.out, golden("stdout.txt"));
    EXPECT_EQ(f.dir.read("FIT.DAT"), golden("FIT.DAT"));
}

// The one rule that the run's files (recio) and the options' files
// (extras/outfile) both ask of an entry of a folder, as a table: only in a
// sticky folder every user may write, only what neither the running user
// nor the folder's owner owns, and then a link is never followed and a
// regular file or FIFO never opened to be written.
TEST(SharedFolders, OneRuleForTheRunsFilesAndTheOptionsFiles) {
    const uid_t me = geteuid(), owner = me + 1, other = me + 2;
    struct Case {
        const char* what;
        mode_t folder_mode;
        uid_t folder_uid;
        mode_t entry_type;
        uid_t entry_uid;
        platform::Refused refused;
    } cases[] = {
        {"another user's link in a shared folder", 01777, owner, S_IFLNK, other, platform::Refused::link},
        {"another user's file in a shared folder", 01777, owner, S_IFREG, other, platform::Refused::output},
        {"another user's FIFO in a shared folder", 01777, owner, S_IFIFO, other, platform::Refused::output},
        {"another user's folder in a shared folder", 01777, owner, S_IFDIR, other, platform::Refused::none},
        {"another user's device in a shared folder", 01777, owner, S_IFCHR, other, platform::Refused::none},
        {"my own link in a shared folder", 01777, owner, S_IFLNK, me, platform::Refused::none},
        {"the folder owner's file in a shared folder", 01777, owner, S_IFREG, owner, platform::Refused::none},
        {"the folder owner's link in a shared folder", 01777, owner, S_IFLNK, owner, platform::Refused::none},
        {"another user's link, sticky but only its owner writes", 01755, owner, S_IFLNK, other, platform::Refused::none},
        {"another user's file, everyone writes but not sticky", 0777, owner, S_IFREG, other, platform::Refused::none},
        {"another user's file in my own shared folder", 01777, me, S_IFREG, other, platform::Refused::output},
    };
    for (const Case& c : cases) {
        struct stat folder {}, entry {};
        folder.st_mode = S_IFDIR | c.folder_mode;
        folder.st_uid = c.folder_uid;
        entry.st_mode = c.entry_type | 0666;
        entry.st_uid = c.entry_uid;
        EXPECT_EQ(platform::refused(entry, folder), c.refused) << c.what;
    }
}

// The rules' other side: where a folder is sticky but not writable by
// every user, or where the outputs and their links belong to the folder's
// own owner, the run's outputs are written and its links followed as in
// any folder.
TEST(SharedFolders, WhereTheRulesDoNotHoldTheOutputsAreWritten) {
    testsupport::OtherUser other;
    if (!other.available())
        GTEST_SKIP() << other.why();
    struct Case {
        const char* what;
        mode_t mode;          // the folder's
        bool folder_theirs;   // the folder belongs to the other user
        bool link;            // PARNEW.DAT is their link to their own file
    } cases[] = {
        {"a sticky folder only its owner may write", 01755, false, false},
        {"the folder's owner's files in a shared folder", 01777, true, false},
        {"the folder's owner's link in a shared folder", 01777, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolder f;
        for (const char* name : {"FIT.DAT", "PARNEW.DAT"}) {
            testsupport::write_file(f.dir.file(name), "their older bytes");
            ASSERT_EQ(chmod(f.dir.file(name).c_str(), 0666), 0);
            ASSERT_EQ(chown(f.dir.file(name).c_str(), other.uid(), other.gid()), 0);
        }
        if (c.link) {
            fs::remove(f.dir.file("PARNEW.DAT"));
            testsupport::write_file(f.dir.file("theirs"), "their older bytes");
            ASSERT_EQ(chown(f.dir.file("theirs").c_str(), other.uid(), other.gid()), 0);
            ASSERT_EQ(symlink("theirs", f.dir.file("PARNEW.DAT").c_str()), 0);
            ASSERT_EQ(lchown(f.dir.file("PARNEW.DAT").c_str(), other.uid(), other.gid()), 0);
        }
        if (c.folder_theirs) {
            ASSERT_EQ(chown(f.dir.path().c_str(), other.uid(), other.gid()), 0);
        }
        ASSERT_EQ(chmod(f.dir.path().c_str(), c.mode), 0);
        alarm(60);
        const RunResult r = run_mesfit(f.dir.path());
        alarm(0);
        EXPECT_EQ(r.out, golden("stdout.txt"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(f.dir.read("FIT.DAT"), golden("FIT.DAT"));
        EXPECT_EQ(f.dir.read(c.link ? "theirs" : "PARNEW.DAT"), golden("PARNEW.DAT"));
        ASSERT_EQ(chmod(f.dir.path().c_str(), 0700), 0);
        ASSERT_EQ(chown(f.dir.path().c_str(), getuid(), getgid()), 0);
    }
}

// ------------------------------------------------- one run per folder

// While a run waits at its first pause, a second run in the same folder,
// started there or through -C, ends at once with one line naming the
// folder and status 2, and touches nothing; the first run goes on as if
// alone, and once it has ended the folder is free again.
// A run's child without any display, so that no window opens at its plot.
testsupport::ChildSetup without_display() {
    testsupport::ChildSetup setup;
    setup.env = testsupport::without_display();
    return setup;
}

TEST(OneRunPerFolder, ASecondRunEndsAtOnce) {
    alarm(120);
    TempDir dir, elsewhere;
    with_sample(dir);
    const std::string folder = fs::canonical(dir.path()).string();
    const std::string busy = "mesfit: the folder '" + folder + "' is in use by another run of mesfit\n";
    {
        testsupport::Child first(MESFIT_BIN, dir.path(), {}, without_display());
        ASSERT_TRUE(first.wait_until_reading_input());
        const std::string parnew = dir.read("PARNEW.DAT");
        struct Case {
            std::string cwd;
            std::vector<std::string> args;
        } cases[] = {{dir.path(), {"--batch"}}, {dir.path(), {}}, {elsewhere.path(), {"-C", folder, "--batch", "--json", "r.json"}}};
        for (const Case& c : cases) {
            const RunResult second = testsupport::run(MESFIT_BIN, c.cwd, "\n\n", c.args);
            EXPECT_EQ(second.status, 2);
            EXPECT_EQ(second.out, "");
            EXPECT_EQ(second.err, busy);
            EXPECT_FALSE(dir.exists("FIT.DAT"));
            EXPECT_FALSE(dir.exists("r.json"));
            EXPECT_EQ(dir.read("PARNEW.DAT"), parnew);
        }
        // A run in a folder of its own meanwhile is not stopped.
        with_sample(elsewhere);
        const RunResult beside = run_mesfit(elsewhere.path());
        EXPECT_EQ(beside.out, golden("stdout.txt"));
        EXPECT_EQ(beside.err, "");
        first.send("\n\n");
        const RunResult r = first.finish();
        EXPECT_EQ(r.out, golden("stdout.txt"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("FIT.DAT"), golden("FIT.DAT"));
    }
    const RunResult again = run_mesfit(dir.path());
    EXPECT_EQ(again.out, golden("stdout.txt"));
    EXPECT_EQ(again.err, "");
    alarm(0);
}

// The lock is the folder's, not the table's: while a run waits at its
// first pause, a run in another folder whose element table is a link to
// the same file (one table for a series of data sets) is not stopped.
TEST(OneRunPerFolder, ATableLinkedIntoTwoFoldersStopsNeither) {
    alarm(120);
    TempDir shared, dir, elsewhere;
    shared.write("ELEMENT.DAT", sample("ELEMENT.DAT"));
    for (const TempDir* d : {&dir, &elsewhere}) {
        d->write("MESSHIFT.DAT", sample("MESSHIFT.DAT"));
        ASSERT_EQ(symlink(shared.file("ELEMENT.DAT").c_str(), d->file("ELEMENT.DAT").c_str()), 0);
    }
    testsupport::Child first(MESFIT_BIN, dir.path(), {}, without_display());
    ASSERT_TRUE(first.wait_until_reading_input());
    const RunResult beside = run_mesfit(elsewhere.path());
    EXPECT_EQ(beside.status, 0);
    EXPECT_EQ(beside.out, golden("stdout.txt"));
    EXPECT_EQ(beside.err, "");
    EXPECT_EQ(elsewhere.read("FIT.DAT"), golden("FIT.DAT"));
    first.send("\n\n");
    const RunResult r = first.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, golden("stdout.txt"));
    alarm(0);
}

// An input that is no regular file belongs to no folder: a FIFO that the
// element tables of two folders link to is read by a run in each of them
// at the same time, and neither stops the other.
TEST(OneRunPerFolder, AFifoThatTwoFoldersShareStopsNeither) {
    alarm(120);
    TempDir shared, a, b;
    const std::string fifo = shared.file("elements");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto feed = [&] {
        const int fd = open(fifo.c_str(), O_WRONLY);  // waits for the run to open its end
        ASSERT_GE(fd, 0);
        const std::string table = sample("ELEMENT.DAT");
        ASSERT_EQ(write(fd, table.data(), table.size()), static_cast<ssize_t>(table.size()));
        close(fd);
    };
    std::vector<std::unique_ptr<testsupport::Child>> runs;
    for (const TempDir* d : {&a, &b}) {
        d->write("MESSHIFT.DAT", sample("MESSHIFT.DAT"));
        ASSERT_EQ(symlink(fifo.c_str(), d->file("ELEMENT.DAT").c_str()), 0);
        runs.push_back(std::make_unique<testsupport::Child>(MESFIT_BIN, d->path(), std::vector<std::string>{},
                                                            without_display()));
        feed();
        ASSERT_TRUE(runs.back()->wait_until_reading_input());
    }
    for (auto& run : runs) {
        run->send("\n\n");
        const RunResult r = run->finish();
        EXPECT_EQ(r.out, golden("stdout.txt"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    alarm(0);
}

// ------------------------------------------------ a read-only file system

// Outputs with write permission on a file system mounted read-only: the
// run ends with IO-30 at the first record, and standard error names the
// file system, not the file, as the cause. Needs the right to mount.
TEST(Permissions, ReadOnlyFileSystemIsToldAsSuch) {
    TempDir mountpoint;
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: no file system can be mounted";
    if (mount("mesfit-test", mountpoint.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mount of a tmpfs refused: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountpoint.path()};
    with_sample(mountpoint);
    mountpoint.write("PARNEW.DAT", "older parameters");
    mountpoint.write("FIT.DAT", "older fit\r\n");
    ASSERT_EQ(mount("mesfit-test", mountpoint.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);
    const RunResult r = run_mesfit(mountpoint.path());
    EXPECT_EQ(r.out, console_before_pause() + report("IO-30 i/o operation not consistent with file attributes",
                                                     main_line("write_unformatted(parnew_file")));
    EXPECT_EQ(r.err, "mesfit: PARNEW.DAT: the file system is read-only, so the run ends with *ERR* IO-30\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mountpoint.read("PARNEW.DAT"), "older parameters");
}

}  // namespace
