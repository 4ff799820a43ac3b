#include "platform/stack.h"

#include <windows.h>
#include <fcntl.h>

#include <cerrno>

#include "platform/sys.h"

namespace platform::stack {

namespace {

// Stack that the system keeps in reserve for the handler of an overflow:
// room for the message and the end of the process.
constexpr ULONG handler_reserve = 64 * 1024;

OverflowHandler registered = nullptr;
ULONG_PTR region_low = 0;
ULONG_PTR region_high = 0;

bool in_region(ULONG_PTR at) { return at >= region_low && at < region_high; }

// The system raises a stack overflow once the guard page is touched; a
// later touch below the reserve is a plain access violation in the region.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD& r = *e->ExceptionRecord;
    bool overflow = r.ExceptionCode == EXCEPTION_STACK_OVERFLOW;
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2)
        overflow = in_region(r.ExceptionInformation[1]);
    if (overflow && registered)
        registered();
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// The bounds of the thread's stack are its whole reservation: the program
// is linked with the same 8 MiB reservation a Linux stack has by default.
std::uintptr_t start(OverflowHandler on_overflow, std::size_t margin) {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    registered = on_overflow;
    region_low = low;
    region_high = high;
    ULONG reserve = handler_reserve;
    SetThreadStackGuarantee(&reserve);
    static PVOID cookie = AddVectoredExceptionHandler(1, on_exception);
    (void)cookie;
    // The guarantee and the guard page lie at the low end.
    return low + handler_reserve + 2 * 4096 + margin;
}

int open_console_device() { return platform::sys.open("CONOUT$", O_RDWR, 0); }

}  // namespace platform::stack
