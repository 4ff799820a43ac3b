#include "platform/stack.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/posix_needs.h"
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

// A signal another process sent (kill, sigqueue, tgkill: si_code <= 0) is
// no fault of this one: it ends the process by that signal, raised again
// with the default action once the handler returns.
void on_sigsegv(int sig, siginfo_t* info, void*) {
    signal(sig, SIG_DFL);
    if (info->si_code <= 0) {
        raise(sig);
        return;
    }
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (registered && at >= region_low && at < region_high)
        registered();
    // Not the stack: the fault recurs on return and ends the process.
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
    const std::uintptr_t top = main_stack_top(size_limit());
    const std::uintptr_t bottom = below(top, size_limit());
    registered = on_overflow;
    region_high = top;
    region_low = below(bottom, guard_gap);
    install_backstop();
    return bottom + margin;
}

int open_console_device() { return platform::sys.open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC, 0); }

}  // namespace platform::stack
