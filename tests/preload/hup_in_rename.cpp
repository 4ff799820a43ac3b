// A second stop signal while the first one's ending writes the results:
// the first renameat() of the process (the results' file put into place)
// raises SIGHUP before it renames, preloaded into the program by the
// signal tests.
#include <dlfcn.h>
#include <signal.h>
#include <sched.h>
#include <unistd.h>

#include "tests/support/signal_taken_linux.h"

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    using Real = int (*)(int, const char*, int, const char*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat"));
    static bool raised = false;
    if (!raised) {
        raised = true;
        kill(getpid(), SIGHUP);
        while (!testsupport::signals::taken("/proc/self", SIGHUP))
            sched_yield();
    }
    return real(from_dir, from, to_dir, to);
}
