#include "platform/helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix_needs.h"
#include "platform/sys.h"

namespace platform {

namespace {

std::string helper_path(const char* name) {
    const std::string dir = executable_dir();
    if (dir.empty())
        return {};
    for (const char* rel : {"", "../lib/mesfit/"}) {
        const std::string path = dir + rel + name;
        if (sys.access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Moves `fd` to `slot`, open across the exec.
void place(int fd, int slot) {
    if (fd == slot) {
        ::fcntl(fd, F_SETFD, 0);
        return;
    }
    ::dup2(fd, slot);
}

// Between fork and exec: async-signal-safe calls only (this process may
// have other threads, one of them holding the allocator's lock). The rest
// of the helper's setting up is its own (settle_helper), so that a run
// that never starts one binds none of it.
[[noreturn]] void exec_helper(char* const argv[], int channel, int screen, int null_fd) {
    // Out of the way first, so that one move never closes what the other
    // still needs.
    const int c = ::fcntl(channel, F_DUPFD_CLOEXEC, 10);
    const int s = screen >= 0 ? ::fcntl(screen, F_DUPFD_CLOEXEC, 10) : -1;
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null_fd, fd);
    place(c, helper_channel_fd);
    if (s >= 0)
        place(s, helper_screen_fd);
    ::signal(SIGINT, SIG_IGN);
    ::execv(argv[0], argv);
    ::_exit(127);
}

}  // namespace

bool start_helper(const char* name, int screen_fd, Helper& helper) {
    const std::string path = helper_path(name);
    if (path.empty())
        return false;
    const std::string parent = std::to_string(::getpid());
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    const int null_fd = sys.open("/dev/null", O_RDWR | O_CLOEXEC, 0);
    const pid_t pid = null_fd >= 0 ? ::fork() : -1;
    if (pid == 0)
        exec_helper(argv, pair[1], screen_fd, null_fd);
    if (null_fd >= 0)
        sys.close(null_fd);
    sys.close(pair[1]);
    if (pid < 0 || ::fcntl(pair[0], F_SETFL, O_NONBLOCK) != 0) {
        sys.close(pair[0]);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return false;
    }
    helper.pid = pid;
    helper.channel = pair[0];
    return true;
}

// The helper's side closes when it ends (or when it closes the channel on
// its way out): that is what the grace waits for.
HelperEnd end_helper(Helper& helper, int grace_ms) {
    HelperEnd end;
    if (helper.pid < 0)
        return end;
    ::shutdown(helper.channel, SHUT_WR);
    char drain[4096];
    for (;;) {
        pollfd p{helper.channel, POLLIN, 0};
        const int r = ::poll(&p, 1, grace_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            end.in_time = false;
        if (r <= 0 || sys.read(helper.channel, drain, sizeof drain) <= 0)
            break;
    }
    sys.close(helper.channel);
    // A zombie keeps its number until it is reaped: the kill reaches no
    // other process.
    ::kill(helper.pid, SIGKILL);
    int status = 0;
    while (::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.could_not_run = WIFEXITED(status) && WEXITSTATUS(status) == 127;
    helper = Helper{};
    return end;
}

void settle_helper(int argc, char** argv) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    forbid_core_dump();
    if (argc > 1)
        tie_to_parent(std::atoi(argv[1]));
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the program's but the helper's own descriptors.
    const long max = ::sysconf(_SC_OPEN_MAX);
    const int open_max = max > 0 && max < 65536 ? static_cast<int>(max) : 65536;
    for (int fd = helper_screen_fd + 1; fd < open_max; ++fd)
        ::close(fd);
}

int shared_screen(std::size_t bytes) { return anonymous_memory(bytes); }

}  // namespace platform
