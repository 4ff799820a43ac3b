// The floating-point unit: rounding, and the detection of division by zero
// and overflow.
//
// Contract:
// - start() puts the unit in its default state (rounding to nearest, no
//   flush of denormals to zero, every flag clear) and arms the detection.
//   Where the machine traps (x86-64), division by zero, overflow and
//   invalid operations trap, and each trap is handed to the registered
//   handler with its cause; underflow, denormal operands and inexact
//   results never trap. Where it cannot trap, or when the caller
//   forces it, start() returns Detection::flags and the caller polls
//   pending() instead; nothing traps then.
// - An invalid operation is reported as a division by zero: the program's
//   own arithmetic meets no invalid operation but 0/0, because its square
//   root, power and integer conversion test their arguments first.
// - The handler runs inside the signal handler of the trap (on Windows, a
//   vectored exception handler on the faulting thread), with traps
//   masked. It must not return: returning would re-run the faulting
//   instruction. It may write and close files.
// - pending() only reads the flags; it never clears them.
// - Never touches the x87 precision control: doubles are computed in SSE2
//   registers, already exactly in double precision.
// - A Shield masks every trap for its lifetime and then restores the whole
//   environment (traps, flags, rounding) as it found it: for calls into
//   libraries that compute in floating point with their own expectations.
//   A DefaultEnvironment does the same and puts the unit in its default
//   state besides (rounding to nearest, every flag clear, no flush of
//   denormals): for arithmetic that must give its own bits whatever the
//   caller's environment, and finds its faults in the flags.
#pragma once

#include "platform/fenv.h"

namespace platform::fpu {

enum class Fault { divide_by_zero, overflow };
enum class Detection { traps, flags };

using FaultHandler = void (*)(Fault);

Detection start(FaultHandler handler, bool force_flags);

class Shield {
public:
    Shield() { fenv::hold(saved_); }
    ~Shield() { fenv::restore(saved_); }
    Shield(const Shield&) = delete;
    Shield& operator=(const Shield&) = delete;

private:
    fenv::Env saved_;
};

class DefaultEnvironment {
public:
    DefaultEnvironment() { fenv::reset(); }

private:
    Shield shield_;  // holds the caller's environment before the reset
};

// In flag mode: true with the fault when a fault flag is set.
bool pending(Fault& fault);

// Whether any fault flag (division by zero, invalid operation, overflow) is
// set: the fast test made at every statement in flag mode. On x86-64 it
// reads both status registers in place. It is made of volatile asm
// statements, so it is neither merged with another test nor moved across
// the arithmetic around it.
inline bool fault_flagged() {
    asm volatile("");
    return fenv::raised(fenv::divide_by_zero | fenv::invalid | fenv::overflow) != 0;
}

// The same test for the unit that does the program's double arithmetic
// alone, made at every statement marker in flag mode. On x86-64 that is
// MXCSR: doubles are computed in SSE2 registers, and the x87 unit, which
// only library code would use, is tested by fault_flagged() where the
// program enters the record layer and the mathematical functions, and by
// pending() at every ending. Elsewhere the same as fault_flagged().
inline bool arithmetic_fault_flagged() {
#if defined(__x86_64__)
    constexpr unsigned fault_bits = fenv::divide_by_zero | fenv::invalid | fenv::overflow;
    unsigned csr;
    asm volatile("stmxcsr %0" : "=m"(csr));
    return (csr & fault_bits) != 0;
#else
    return fault_flagged();
#endif
}

}  // namespace platform::fpu
