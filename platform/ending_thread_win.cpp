#include "platform/ending_thread.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace platform::ending_thread {

namespace {

Run registered = nullptr;
std::atomic<bool> started{false};

}  // namespace

// The console's control handler already runs on a thread that the system
// starts for each event: the ending runs there.
bool start(Run run) {
    registered = run;
    started.store(true);
    return true;
}

bool request() {
    if (!started.load())
        return false;
    registered();
    std::_Exit(1);
}

void wait_for_end() {
    for (;;)
        Sleep(INFINITE);
}

}  // namespace platform::ending_thread
