// An allocator put in front of the C library's (LD_PRELOAD) that makes a
// break land where it hurts most: inside the allocator, while it holds its
// lock.
//
// Every allocation runs under one lock of this library's own. Once armed,
// the next allocation sends SIGINT to the process while it holds that lock,
// and holds it until the signal has been taken. A handler that ran there
// and allocated itself would wait for ever on the lock its own thread holds
// (the hang of a real allocator); this library says so on standard error
// instead and ends the process with status 97, so that a test sees it at
// once. The ending a thread runs meanwhile waits for the lock, as it would
// for a real allocator's.
//
// MESFIT_BREAK_ARM names what arms it: "fork" (the first fork(2), in the
// process that forked: the window's process being started) or "start" (the
// first allocation after the library is loaded).
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tests/support/signal_taken_linux.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
__attribute__((tls_model("initial-exec"))) thread_local bool holding = false;
std::atomic<int> armed{0};  // 1: the next allocation raises SIGINT
std::atomic<bool> fired{false};

bool arms_on(const char* what) {
    const char* v = std::getenv("MESFIT_BREAK_ARM");
    return v != nullptr && std::strcmp(v, what) == 0;
}

[[noreturn]] void reentered() {
    static const char text[] = "break_in_malloc: the allocator was entered again from inside itself "
                               "(a signal handler allocated)\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(97);
}

// Runs `allocate` under the lock; the armed allocation raises the break
// first.
template <typename F>
auto locked(F allocate) {
    if (holding)
        reentered();
    pthread_mutex_lock(&lock);
    holding = true;
    if (armed.load() == 1 && !fired.exchange(true)) {
        // To the process, whose signals' thread takes it while this one
        // holds the lock; held until the signal has been taken.
        ::kill(::getpid(), SIGINT);
        while (!testsupport::signals::taken("/proc/self", SIGINT))
            sched_yield();
    }
    auto r = allocate();
    holding = false;
    pthread_mutex_unlock(&lock);
    return r;
}

__attribute__((constructor)) void arm_at_start() {
    if (arms_on("start"))
        armed.store(1);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t n) {
    return locked([&] { return __libc_malloc(n); });
}

__attribute__((visibility("default"))) void* calloc(size_t k, size_t n) {
    return locked([&] { return __libc_calloc(k, n); });
}

__attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
    return locked([&] { return __libc_realloc(p, n); });
}

__attribute__((visibility("default"))) void free(void* p) {
    locked([&] {
        __libc_free(p);
        return 0;
    });
}

__attribute__((visibility("default"))) void* memalign(size_t a, size_t n) {
    return locked([&] { return __libc_memalign(a, n); });
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t a, size_t n) {
    void* p = locked([&] { return __libc_memalign(a, n); });
    if (p == nullptr)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t a, size_t n) {
    return locked([&] { return __libc_memalign(a, n); });
}

__attribute__((visibility("default"))) pid_t fork() {
    using Fork = pid_t (*)();
    static Fork next = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
    const pid_t r = next();
    if (r > 0 && arms_on("fork"))
        armed.store(1);
    return r;
}

}  // extern "C"
