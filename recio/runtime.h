// Run-time services: routine records, error reports and the ways a run ends.
//
// Contract:
// - Every routine of the program that keeps a routine record opens with
//   ROUTINE("unit") and marks each statement with STMT before it runs. The
//   chain of active records is what an error report prints as its traceback,
//   innermost first; a record's line is the source line of its last marked
//   statement.
// - raise_error() writes the report ("*ERR* XX-nn text" and the traceback) to
//   standard output after everything already written there, runs the exit
//   actions (flush and close every open file, reporting each failing close in
//   its turn) and ends the process with status 0. It never returns.
// - stop() is the normal stop: exit actions, status 0, nothing written.
// - start_run() is the first action of the program: it sets rounding to
//   nearest, arms the detection of division by zero and overflow (hardware
//   traps where the machine has them, flag polling at every statement marker
//   otherwise), installs the break-key handler and records the stack limit.
// - Markers are cheap: with traps, STMT is one store.
#pragma once

#include <cstdint>
#include <string_view>

namespace recio {

enum class Error : std::uint8_t {
    io_bad_character,     // IO-07
    io_system,            // IO-09, with the file status text
    io_type_mismatch,     // IO-10
    io_record_too_large,  // IO-27
    io_read_only,         // IO-30
    io_int_overflow,      // IO-37
    io_real_range,        // IO-38
    negative_sqrt,        // LI-03
    zero_power,           // EX-01
    negative_power,       // EX-02
    divide_by_zero,       // KO-01
    overflow,             // KO-02
    interrupted,          // KO-05
    int_conversion,       // KO-06
};

// "IO-07" and "bad character in input field"; the text of io_system holds
// the place of its status text.
const char* error_code(Error e);
const char* error_message(Error e);

[[noreturn]] void raise_error(Error e, std::string_view status_text = {});
[[noreturn]] void stop();
void start_run();

struct RoutineRecord {
    RoutineRecord* link;
    std::uint32_t line;
    const char* unit;
};

// The innermost active routine; none before the main program enters.
extern RoutineRecord* innermost;

// True when floating-point faults are found by testing the exception flags
// at each statement marker instead of by traps.
extern bool fp_poll;
// Raises KO-01 or KO-02 when a fault flag is set; used by the markers and by
// the record layer before it converts a value.
void fp_poll_check();

// Stack room below which a routine's entry reports stack exhaustion.
extern const char* stack_limit;
[[noreturn]] void stack_overflow();

// The compiler barriers keep each statement's arithmetic between its own
// marker and the next, so a trap is reported at the right line.
inline void statement(RoutineRecord& r, std::uint32_t line) {
    asm volatile("" ::: "memory");
    if (fp_poll) [[unlikely]]
        fp_poll_check();
    r.line = line;
    asm volatile("" ::: "memory");
}

class RoutineScope {
public:
    explicit RoutineScope(RoutineRecord& r) : r_(r) {
        char probe;
        if (&probe < stack_limit) [[unlikely]]
            stack_overflow();
        if (fp_poll) [[unlikely]]
            fp_poll_check();
        r.link = innermost;
        innermost = &r;
    }
    ~RoutineScope() {
        if (fp_poll) [[unlikely]]
            fp_poll_check();
        innermost = r_.link;
    }
    RoutineScope(const RoutineScope&) = delete;
    RoutineScope& operator=(const RoutineScope&) = delete;

private:
    RoutineRecord& r_;
};

// Break-key and transfer flags, shared with the asynchronous handler.
void begin_transfer();
// Ends a transfer; raises KO-05 when a break request arrived during it.
void end_transfer();

}  // namespace recio

// Opens the routine record of the enclosing routine; `unit` names its
// source unit in a traceback.
#define ROUTINE(unit)                                              \
    static constinit ::recio::RoutineRecord rec_{nullptr, 0, unit}; \
    ::recio::RoutineScope routine_scope_(rec_)

// Marks the statement that follows with its source line.
#define STMT ::recio::statement(rec_, __LINE__)
