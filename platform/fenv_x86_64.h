// x86-64: the x87 unit and the SSE unit's MXCSR, read and set by their own
// instructions, as the C library's <fenv.h> sets them (see platform/fenv.h).
// The C library's functions would bring the mathematics library into every
// process, whose loading and binding cost more than the whole of what is
// done here.
#pragma once

#include <cstdint>

namespace platform::fenv {

// The same bits in the x87 status and control words and in MXCSR, whose
// masks lie 7 places higher.
constexpr int invalid = 0x01;
constexpr int divide_by_zero = 0x04;
constexpr int overflow = 0x08;
// Every exception flag and mask, the denormal operand's included.
constexpr unsigned every_exception = 0x3F;
constexpr unsigned mxcsr_masks = every_exception << 7;

// The x87 unit's environment as fnstenv stores it.
struct X87Env {
    std::uint16_t control, unused1, status, unused2;
    std::uint8_t rest[20];
};
static_assert(sizeof(X87Env) == 28);

struct Env {
    X87Env x87;
    std::uint32_t mxcsr;
};

// fnstenv masks every x87 trap once it has stored the environment.
inline void hold(Env& e) {
    asm volatile("fnstenv %0" : "=m"(e.x87));
    asm volatile("fnclex");
    asm volatile("stmxcsr %0" : "=m"(e.mxcsr));
    const std::uint32_t held = (e.mxcsr | mxcsr_masks) & ~every_exception;
    asm volatile("ldmxcsr %0" : : "m"(held));
}

// The control word and the flags come back; the register tags stay as they
// are now, as the C library's fesetenv leaves them.
inline void restore(const Env& e) {
    X87Env now;
    asm volatile("fnstenv %0" : "=m"(now));
    now.control = e.x87.control;
    now.status = static_cast<std::uint16_t>((now.status & ~every_exception) | (e.x87.status & every_exception));
    asm volatile("fldenv %0" : : "m"(now));
    asm volatile("ldmxcsr %0" : : "m"(e.mxcsr));
}

// The x87 default: every trap masked, rounding to nearest, 64-bit
// precision; MXCSR's default: every trap masked, rounding to nearest, no
// flush to zero.
inline void reset() {
    const std::uint16_t control = 0x037F;
    const std::uint32_t mxcsr = 0x1F80;
    asm volatile("fnclex");
    asm volatile("fldcw %0" : : "m"(control));
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

inline int raised(int excepts) {
    std::uint16_t status;
    std::uint32_t mxcsr;
    asm volatile("fnstsw %0" : "=am"(status));
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    return static_cast<int>((status | mxcsr) & static_cast<unsigned>(excepts) & every_exception);
}

// The hardware always takes the traps; a machine that emulates the units
// (valgrind) may keep them masked, which the registers read back tell.
inline bool enable_traps(int excepts) {
    const unsigned bits = static_cast<unsigned>(excepts) & every_exception;
    std::uint16_t control;
    std::uint32_t mxcsr;
    asm volatile("fnstcw %0" : "=m"(control));
    control = static_cast<std::uint16_t>(control & ~bits);
    asm volatile("fldcw %0" : : "m"(control));
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr &= ~(bits << 7);
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(control));
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    if ((control & bits) == 0 && (mxcsr & (bits << 7)) == 0)
        return true;
    control = static_cast<std::uint16_t>(control | every_exception);
    mxcsr |= mxcsr_masks;
    asm volatile("fldcw %0" : : "m"(control));
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    return false;
}

}  // namespace platform::fenv
