#include "platform/helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix_needs.h"

namespace platform {

namespace {

std::string helper_path(const char* name) {
    const std::string dir = executable_dir();
    if (dir.empty())
        return {};
    for (const char* rel : {"", "../lib/mesfit/"}) {
        const std::string path = dir + rel + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Moves `fd` to `slot`, open across the exec; out of the way first, so that
// one move never closes what the other still needs.
void place(int fd, int slot) {
    if (fd == slot) {
        ::fcntl(fd, F_SETFD, 0);
        return;
    }
    ::dup2(fd, slot);
}

// Between fork and exec: async-signal-safe calls only (this process may
// have other threads, one of them holding the allocator's lock).
[[noreturn]] void become_helper(const char* path, int channel, int screen, int null_fd, int open_max, int parent) {
    const int c = ::fcntl(channel, F_DUPFD, 10);
    const int s = screen >= 0 ? ::fcntl(screen, F_DUPFD, 10) : -1;
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null_fd, fd);
    place(c, helper_channel_fd);
    if (s >= 0)
        place(s, helper_screen_fd);
    for (int fd = s >= 0 ? helper_screen_fd + 1 : helper_channel_fd + 1; fd < open_max; ++fd)
        ::close(fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
    ::signal(SIGINT, SIG_IGN);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    tie_to_parent(parent);
    char* const argv[] = {const_cast<char*>(path), nullptr};
    ::execv(path, argv);
    ::_exit(127);
}

}  // namespace

bool start_helper(const char* name, int screen_fd, Helper& helper) {
    const std::string path = helper_path(name);
    if (path.empty())
        return false;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const long max = ::sysconf(_SC_OPEN_MAX);
    const int open_max = max > 0 && max < 65536 ? static_cast<int>(max) : 65536;
    const int parent = ::getpid();
    const pid_t pid = null_fd >= 0 ? ::fork() : -1;
    if (pid == 0)
        become_helper(path.c_str(), pair[1], screen_fd, null_fd, open_max, parent);
    if (null_fd >= 0)
        ::close(null_fd);
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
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
        if (r <= 0 || ::recv(helper.channel, drain, sizeof drain, MSG_DONTWAIT) <= 0)
            break;
    }
    ::close(helper.channel);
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

void leave_no_core() {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    forbid_core_dump();
}

int shared_screen(std::size_t bytes) { return anonymous_memory(bytes); }

}  // namespace platform
