#include "platform/breakkey.h"

#include <windows.h>

#include <atomic>

namespace platform::breakkey {

namespace {

BreakHandler registered = nullptr;
std::atomic<unsigned> taken_count{0};

// The system calls this on a thread of its own; `on_break` sets flags,
// which the program's thread reads at its next check, or during a wait
// that may never end runs the run's ending on this thread (a thread that
// interrupted nobody, platform/ending_thread.h). Closing the console,
// logging off and shutting down keep their default actions.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (registered)
        registered();
    taken_count.fetch_add(1);
    return TRUE;
}

}  // namespace

// No signal asks a Windows process to stop; closing its console keeps the
// system's default action.
bool start(BreakHandler on_break, StopHandler) {
    registered = on_break;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return true;
}

unsigned taken() { return taken_count.load(); }

const char* signal_name(int) { return "a signal"; }

}  // namespace platform::breakkey
