#include "platform/quiet_thread_posix.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

// The new thread inherits the mask.
bool start_quiet_thread(void* (*body)(void*)) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t t;
    const bool made = pthread_create(&t, nullptr, body, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (made)
        pthread_detach(t);
    return made;
}

}  // namespace platform
