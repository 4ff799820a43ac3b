// Two stop signals in a row, SIGTERM and then SIGHUP, while the program
// writes its first console record: both arrive inside the write, before the
// program's flow looks for a stop. Preloaded into the program by the signal
// tests.
#include <dlfcn.h>
#include <signal.h>
#include <sched.h>
#include <unistd.h>

#include "tests/support/signal_taken_linux.h"

extern "C" ssize_t write(int fd, const void* bytes, size_t n) {
    using Real = ssize_t (*)(int, const void*, size_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "write"));
    static bool raised = false;
    if (fd == 1 && !raised) {
        raised = true;
        // Each taken before the next is sent: two pending at once would be
        // taken lowest number first.
        kill(getpid(), SIGTERM);
        while (!testsupport::signals::taken("/proc/self", SIGTERM))
            sched_yield();
        kill(getpid(), SIGHUP);
        while (!testsupport::signals::taken("/proc/self", SIGHUP))
            sched_yield();
    }
    return real(fd, bytes, n);
}
