#include "platform/breakkey.h"

#include <windows.h>

namespace platform::breakkey {

namespace {

BreakHandler registered = nullptr;

// The system calls this on a thread of its own; `on_break` only sets flags,
// which the program's thread reads at its next check. Closing the console,
// logging off and shutting down keep their default actions.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (registered)
        registered();
    return TRUE;
}

}  // namespace

void install(BreakHandler on_break) {
    registered = on_break;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform::breakkey
