/*
 * Parks one thread on a semaphore, so that a signal handler needs only sem_post, which POSIX
 * allows there, to start the ending.
 */
#include "platform/ending_thread.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/quiet_thread_posix.h"

namespace platform::ending_thread {

namespace {

sem_t wake;
Run registered = nullptr;
std::atomic<bool> started{false};

void* ender(void*) {
    while (sem_wait(&wake) != 0 && errno == EINTR) {
    }
    registered();
    // `run` ends the process; should it come back, nothing else may run.
    ::_exit(1);
}

}  // namespace

bool start(Run run) {
    if (started.load())
        return true;
    if (sem_init(&wake, 0, 0) != 0)
        return false;
    registered = run;
    if (!start_quiet_thread(ender))
        return false;
    // Set last, so a request that sees true finds the semaphore initialised.
    started.store(true);
    return true;
}

bool request() {
    if (!started.load())
        return false;
    // The count keeps a post made before the thread reaches sem_wait.
    sem_post(&wake);
    return true;
}

void wait_for_end() {
    // pause() returns after a handled signal, hence the loop.
    for (;;)
        ::pause();
}

}  // namespace platform::ending_thread
