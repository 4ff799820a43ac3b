// Two stop signals in a row, SIGTERM and then SIGHUP, while the program
// writes its first console record: both arrive inside the write, before the
// program's flow looks for a stop. Preloaded into the program by the signal
// tests.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* bytes, size_t n) {
    using Real = ssize_t (*)(int, const void*, size_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "write"));
    static bool raised = false;
    if (fd == 1 && !raised) {
        raised = true;
        kill(getpid(), SIGTERM);
        kill(getpid(), SIGHUP);
    }
    return real(fd, bytes, n);
}
