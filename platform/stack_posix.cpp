#include "platform/stack.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/sys.h"

namespace platform::stack {

namespace {

constexpr std::size_t unlimited_size = std::size_t{8} << 20;
// Below the lowest stack page the kernel keeps a gap that no other mapping
// may take; a fault there is an overflow too.
constexpr std::uintptr_t guard_gap = std::uintptr_t{1} << 20;

OverflowHandler registered = nullptr;
std::uintptr_t region_low = 0;
std::uintptr_t region_high = 0;

alignas(16) char signal_stack[64 * 1024];

std::size_t size_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return unlimited_size;
    return static_cast<std::size_t>(rl.rlim_cur);
}

// The top of the stack, where it began, and the lowest address it may grow
// to before it meets another mapping (0 when unknown). Failing that, the
// caller's frame, which lies a little below the top.
std::uintptr_t stack_top(std::uintptr_t& mapped_low) {
    std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    mapped_low = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return here;
    void* addr = nullptr;
    std::size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return here;
    mapped_low = reinterpret_cast<std::uintptr_t>(addr);
    return mapped_low + size;
}

void on_sigsegv(int sig, siginfo_t* info, void*) {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (registered && at >= region_low && at < region_high)
        registered();
    // Not the stack: the fault recurs on return and ends the process.
    signal(sig, SIG_DFL);
}

void install_backstop() {
    stack_t ss{};
    ss.ss_sp = signal_stack;
    ss.ss_size = sizeof signal_stack;
    if (sigaltstack(&ss, nullptr) != 0)
        return;
    struct sigaction sa {};
    sa.sa_sigaction = on_sigsegv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

std::uintptr_t below(std::uintptr_t a, std::uintptr_t n) { return a > n ? a - n : 0; }

}  // namespace

std::uintptr_t start(OverflowHandler on_overflow, std::size_t margin) {
    std::uintptr_t mapped_low = 0;
    std::uintptr_t top = stack_top(mapped_low);
    std::uintptr_t bottom = below(top, size_limit());
    std::uintptr_t lowest = bottom;
    if (mapped_low > bottom)
        bottom = mapped_low;
    else if (mapped_low != 0)
        lowest = mapped_low;
    registered = on_overflow;
    region_high = top;
    region_low = below(lowest, guard_gap);
    install_backstop();
    return bottom + margin;
}

void write_console_device(const char* text, std::size_t n) {
    int saved = errno;
    int fd = platform::sys.open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
    int out = fd >= 0 ? fd : 2;
    platform::write_fully(out, text, n);
    if (fd >= 0)
        platform::sys.close(fd);
    errno = saved;
}

}  // namespace platform::stack
