#include "platform/fpu.h"

#include <windows.h>
#include <fenv.h>
#include <float.h>

namespace platform::fpu {

namespace {

constexpr int fault_flags = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;
constexpr unsigned trapped = _EM_ZERODIVIDE | _EM_OVERFLOW | _EM_INVALID;

// MXCSR status bits, the same places as in the x87 status word.
constexpr DWORD status_invalid = 0x01, status_zero_divide = 0x04, status_overflow = 0x08;

FaultHandler registered = nullptr;
PVOID handler_cookie = nullptr;

// A trap on several results at once (packed operations) names no single
// cause; the status registers of the interrupted thread say which were
// raised, and a division by zero or invalid operation takes precedence, as
// in pending().
Fault multiple_cause(const CONTEXT& c) {
    const DWORD status = c.MxCsr | c.FltSave.StatusWord;
    if (status & (status_invalid | status_zero_divide))
        return Fault::divide_by_zero;
    if (status & status_overflow)
        return Fault::overflow;
    return Fault::divide_by_zero;
}

bool classify(const EXCEPTION_POINTERS* e, Fault& f) {
    switch (e->ExceptionRecord->ExceptionCode) {
    case STATUS_FLOAT_DIVIDE_BY_ZERO:
    case STATUS_FLOAT_INVALID_OPERATION:
        f = Fault::divide_by_zero;
        return true;
    case STATUS_FLOAT_OVERFLOW:
        f = Fault::overflow;
        return true;
    case STATUS_FLOAT_MULTIPLE_TRAPS:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
        f = multiple_cause(*e->ContextRecord);
        return true;
    default:
        return false;
    }
}

// The handler runs on the faulting thread with the unit as the fault left
// it; traps are masked and flags cleared first, so that the report's own
// arithmetic cannot fault again.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* e) {
    Fault f;
    if (!registered || !classify(e, f))
        return EXCEPTION_CONTINUE_SEARCH;
    unsigned current;
    _clearfp();
    _controlfp_s(&current, _MCW_EM, _MCW_EM);
    registered(f);
    return EXCEPTION_CONTINUE_SEARCH;
}

bool enable_traps() {
    unsigned current;
    _clearfp();
    if (_controlfp_s(&current, ~trapped & _MCW_EM, _MCW_EM) != 0)
        return false;
    if ((current & trapped) != 0) {
        _controlfp_s(&current, _MCW_EM, _MCW_EM);
        return false;
    }
    return true;
}

}  // namespace

Detection start(FaultHandler handler, bool force_flags) {
    registered = handler;
    fesetenv(FE_DFL_ENV);
    fesetround(FE_TONEAREST);
    unsigned current;
    _controlfp_s(&current, _MCW_EM | _DN_SAVE, _MCW_EM | _MCW_DN);
    feclearexcept(FE_ALL_EXCEPT);
    if (handler_cookie == nullptr)
        handler_cookie = AddVectoredExceptionHandler(1, on_exception);
    if (!force_flags && handler_cookie != nullptr && enable_traps())
        return Detection::traps;
    return Detection::flags;
}

}  // namespace platform::fpu
