/*
 * Runs a program, or a function of the test, in a forked child to its end and returns its output
 * and status. run() and run_in_child() differ in what the child executes; both go through spawn(),
 * which makes the pipes and forks, and collect(), which feeds the input, gathers both outputs and
 * reaps the child.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

void child(const std::string& program, const std::string& cwd, const std::vector<std::string>& args,
           const std::vector<std::string>& env) {
    if (chdir(cwd.c_str()) != 0)
        _exit(127);
    // No window unless a test asks for a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Applied after the removals above, so an entry can set a display again. The first '='
    // divides: "A=b=c" gives A the value "b=c", and "A=" removes A.
    for (const auto& e : env) {
        auto eq = e.find('=');
        std::string name = e.substr(0, eq);
        std::string value = e.substr(eq + 1);
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    exec_program(program, args);
}

}  // namespace

void exec_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv() does no PATH lookup, so `program` must be a path, a relative one counting from the
    // current folder. The environment passed on is the current one, with the changes child() made.
    execv(program.c_str(), argv.data());
    _exit(127);
}

namespace {

// Feeds `input` to in_fd and collects out/err until both close.
RunResult collect(pid_t pid, int in_fd, int out_fd, int err_fd, const std::string& input);

}  // namespace

namespace {

// Forks; the child gets the three pipes as its standard streams and runs
// `in_child`, which never returns. The parent feeds `input` and collects.
RunResult spawn(const std::function<void()>& in_child, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        throw std::runtime_error("pipe failed");
    // What this process still holds in its stdio buffers must not be
    // written a second time by the child.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // If the child kept this write end, its standard input would never reach end of file,
        // whatever the parent closes.
        close(in[1]);
        close(out[0]);
        close(err[0]);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        in_child();
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    return collect(pid, in[1], out[0], err[0], input);
}

}  // namespace

RunResult run_in_child(const std::function<void()>& body, const std::string& cwd, const std::string& input) {
    return spawn(
        [&] {
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            // The body works on a copy of the test's memory, so the test does not see its changes.
            // _exit() flushes no stdio buffer: what the body prints through stdio must be flushed
            // there to be captured.
            body();
            _exit(99);
        },
        input);
}

RunResult run(const std::string& program, const std::string& cwd, const std::string& input,
              const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return spawn([&] { child(program, cwd, args, env); }, input);
}

namespace {

RunResult collect(pid_t pid, int in_fd, int out_fd, int err_fd, const std::string& input) {
    int in[2] = {-1, in_fd}, out[2] = {out_fd, -1}, err[2] = {err_fd, -1};
    signal(SIGPIPE, SIG_IGN);
    std::size_t sent = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    RunResult r;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) { fds[n] = {out[0], POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {err[0], POLLIN, 0}; err_i = n++; }
        if (in[1] >= 0) { fds[n] = {in[1], POLLOUT, 0}; in_i = n++; }
        if (poll(fds, n, -1) < 0)
            continue;
        char buf[65536];
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t k = read(out[0], buf, sizeof buf);
            if (k <= 0) out_open = false; else r.out.append(buf, k);
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t k = read(err[0], buf, sizeof buf);
            if (k <= 0) err_open = false; else r.err.append(buf, k);
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t k = write(in[1], input.data() + sent, input.size() - sent);
            if (k > 0) sent += k;
            // Closing after the last byte gives the child its end of file. A failed write, as when
            // the child closed its input, drops the rest.
            if (k <= 0 || sent == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by SIGSEGV (11) gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace


std::string ko05(const std::vector<int>& lines) {
    std::string s = "*ERR* KO-05 program interrupted from keyboard\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        s += std::string(i == 0 ? " - Executing line " : " - Called from line ") + std::to_string(lines[i]) +
             " in file mesfit\r\n";
    return s;
}

RunResult check_results_schema(const std::string& dir, const std::string& name) {
    const std::string source = MESFIT_SOURCE_DIR;
    // The shell gets the validator's path as $0 and the schema and `name` as "$@", then becomes
    // the first python3 that can import jsonschema, whose status is thus the result. With none it
    // prints a message to standard output and ends with 1.
    return run("/bin/sh", dir, "",
               {"-c",
                "for p in python3 /usr/bin/python3; do $p -c 'import jsonschema' 2>/dev/null && exec $p \"$0\" \"$@\"; "
                "done; echo 'no python3-jsonschema'; exit 1",
                source + "/tests/cross/validate_json.py", source + "/doc/mesfit-results.schema.json", name});
}

}  // namespace testsupport
