/*
 * Starts a program with pipes on its standard streams and lets the test trade bytes and signals
 * with it while it runs. The constructor forks and execs; after that the waiting methods call
 * drain(), which moves output from the pipes into result_, and reap() adds the exit status.
 * Descriptors and pid_ turn to -1 once closed or reaped, and the loops go by that.
 */
#include "child.h"
#include "signal_taken_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

std::vector<std::string> without_display(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        // The '=' belongs to each prefix, so a name that merely starts alike, such as DISPLAY_X,
        // stays. `extra` is not filtered and may bring a display back.
        if (s.rfind("DISPLAY=", 0) != 0 && s.rfind("WAYLAND_DISPLAY=", 0) != 0 && s.rfind("LD_PRELOAD=", 0) != 0)
            env.push_back(s);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}


namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0, so the result can go straight to poll(), where a negative timeout would wait without
// end. Rounding down makes the last part of a millisecond count as expired.
int ms_left(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whether the process is blocked in a read of its standard input: the
// system call it sleeps in, from /proc/<pid>/syscall ("<nr> <arg0> ..."),
// or, where that file cannot be read, its state letter S (sleeping).
// A child run under an emulator makes the build machine's system calls,
// numbered as there (MESFIT_HOST_SYS_READ).
#ifdef MESFIT_HOST_SYS_READ
constexpr long read_call = MESFIT_HOST_SYS_READ;
#else
constexpr long read_call = SYS_read;
#endif

bool reading_input(pid_t pid) {
    std::ifstream sc("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    std::string arg0;
    // On x86-64 a match begins "0 0x0": call 0 is read, and its first argument is descriptor 0 in
    // hexadecimal. A process that is not blocked shows "running", which fails as a number and
    // leads to the state letter below.
    if (sc >> nr >> arg0)
        return nr == read_call && arg0 == "0x0";
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
    auto close_paren = text.rfind(')');
    // The program's name stands in parentheses and may hold ')' itself, so the last one counts: in
    // "42 (a) b) S" it is at index 8 and the state letter at 10.
    return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'S';
}

}  // namespace

// Failures after the fork do not throw; they show as exit status 126 (parent gone, terminal not
// opened) or 127 (folder or program).
Child::Child(const std::string& program, const std::string& cwd, const std::vector<std::string>& args,
             const ChildSetup& setup) {
    int in[2], out[2], err[2];
    // Close-on-exec: a later child never holds the pipes of an earlier one
    // (an input pipe held open elsewhere would never end).
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // Built before the fork: the child only calls what is safe there.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (setup.env) {
        for (const std::string& e : *setup.env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // No program outlives a test that dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, no death signal will come any more, so
        // the child ends itself.
        if (getppid() != parent)
            _exit(126);
        if (setup.new_session)
            setsid();
        // A session leader's first terminal opened becomes its controlling one.
        if (!setup.terminal.empty()) {
            // Opened without O_NOCTTY, since this very open gives the session leader its terminal.
            // Closing it again does not take the controlling terminal away.
            int t = open(setup.terminal.c_str(), O_RDWR);
            if (t < 0)
                _exit(126);
            close(t);
        }
        dup2(setup.input_fd >= 0 ? setup.input_fd : in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // dup2 leaves the copies open across exec.
        if (setup.pass_fd == 3)
            fcntl(3, F_SETFD, 0);
        else if (setup.pass_fd >= 0)
            dup2(setup.pass_fd, 3);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // The PATH searched is this process's own, even when `setup.env` holds another.
        if (setup.env)
            execvpe(argv[0], argv.data(), envp.data());
        else
            execvp(argv[0], argv.data());
        _exit(127);
    }
    // As long as this process held a write end of the output pipes, drain() would not see their
    // end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // Makes a write to a child that has gone fail with EPIPE instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
    // pid_ is still set only when the child was not reaped, so the signal cannot hit another
    // process that got the same number. waitpid() then clears the zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            close(fd);
}

void Child::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (in_ >= 0 && sent < bytes.size()) {
        // A pipe may take only part of the bytes, so the loop goes on from `sent`. On an error,
        // such as a child that closed its input, the rest is dropped without notice.
        ssize_t k = write(in_, bytes.data() + sent, bytes.size() - sent);
        if (k <= 0)
            break;
        sent += static_cast<std::size_t>(k);
    }
}

void Child::close_input() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

// Reads what is available on the two output pipes, waiting at most
// `timeout_ms` for the first bytes.
void Child::drain(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_ >= 0)
        fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0)
        fds[n++] = {err_, POLLIN, 0};
    if (n == 0 || poll(fds, n, timeout_ms) <= 0)
        return;
    char buf[65536];
    for (int i = 0; i < n; ++i) {
        if (!fds[i].revents)
            continue;
        // A reference, so that closing at end of file sets the member itself to -1.
        int& fd = fds[i].fd == out_ ? out_ : err_;
        std::string& to = fds[i].fd == out_ ? result_.out : result_.err;
        ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0) {
            close(fd);
            fd = -1;
        } else {
            to.append(buf, static_cast<std::size_t>(k));
        }
    }
}

bool Child::wait_until(const std::function<bool()>& ready, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ready()) {
        if ((out_ < 0 && err_ < 0) || ms_left(end) == 0)
            return ready();
        drain(ms_left(end));
    }
    return true;
}

bool Child::wait_for_output(const std::string& text, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (result_.out.find(text) == std::string::npos) {
        if (out_ < 0 || ms_left(end) == 0)
            return false;
        drain(ms_left(end));
    }
    return true;
}

bool Child::wait_until_reading_input(int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Two looks in a row, so a passing sleep does not count.
    int seen = 0;
    while (ms_left(end) > 0) {
        seen = reading_input(pid_) ? seen + 1 : 0;
        if (seen == 2)
            return true;
        drain(20);
        // With both streams closed drain() returns at once; the sleep keeps the two looks apart
        // and the loop from spinning.
        if (out_ < 0 && err_ < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool signal_taking_seen() {
#ifdef MESFIT_HOST_SYS_READ
    return false;
#else
    return true;
#endif
}

bool Child::signal_and_wait_until_taken(int sig, int timeout_ms) {
    if (kill(pid_, sig) != 0)
        return false;
    const std::string proc = "/proc/" + std::to_string(pid_);
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ms_left(end) > 0) {
        if (signals::taken(proc.c_str(), sig))
            return true;
        drain(5);
    }
    return false;
}

// Collects the exit status once the child has ended; false while it runs
// (with WNOHANG).
bool Child::reap(int options) {
    int status = 0;
    if (waitpid(pid_, &status, options) != pid_)
        return false;
    pid_ = -1;
    // A child killed by SIGKILL (9) gives 137.
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

RunResult Child::finish() {
    close_input();
    // Waits without limit for both streams to end, which takes every process holding their write
    // ends, including one the child started, to close them.
    while (out_ >= 0 || err_ >= 0)
        drain(-1);
    reap(0);
    return result_;
}

int Child::finish_within(int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_ >= 0 || err_ >= 0) {
        if (ms_left(end) == 0)
            return -1;
        drain(ms_left(end));
    }
    // A child may close its outputs well before it ends, hence this second wait. One already
    // reaped has pid_ at -1, and its stored status is returned.
    while (pid_ > 0 && !reap(WNOHANG)) {
        if (ms_left(end) == 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result_.status;
}

RunResult run_with_terminal(const std::string& program, const std::string& cwd, const std::string& input,
                            const std::vector<std::string>& args, std::string& terminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    std::string slave = ptsname(master);
    // Raw mode: the terminal passes every byte as written.
    int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (s < 0 || tcgetattr(s, &tio) != 0)
        throw std::runtime_error("pseudo-terminal unusable");
    cfmakeraw(&tio);
    tcsetattr(s, TCSANOW, &tio);
    RunResult r;
    {
        Child c(program, cwd, args, {.new_session = true, .terminal = slave});
        c.send(input);
        r = c.finish();
    }
    close(s);
    terminal.clear();
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The program has ended by now, so 100 ms without bytes count as the end; so does the read
        // error Linux gives once nobody holds the other side open.
        if (poll(&p, 1, 100) <= 0)
            break;
        ssize_t k = read(master, buf, sizeof buf);
        if (k <= 0)
            break;
        terminal.append(buf, static_cast<std::size_t>(k));
    }
    close(master);
    return r;
}

RunResult run_detached(const std::string& program, const std::string& cwd, const std::string& input,
                       const std::vector<std::string>& args) {
    Child c(program, cwd, args, {.new_session = true});
    c.send(input);
    return c.finish();
}

}  // namespace testsupport
