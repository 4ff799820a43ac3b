// Run-time services: routine records, error reports and the ways a run ends.
//
// Contract:
// - Every routine of the program that keeps a routine record opens with
//   ROUTINE("unit") and marks each statement with STMT before it runs. The
//   chain of active records is what an error report prints as its traceback,
//   innermost first; a record's line is the source line of its last marked
//   statement. Records are static, so a routine that keeps one must not be
//   active twice at once (the program has no recursion).
// - raise_error() writes the report ("*ERR* XX-nn text" and the traceback,
//   each line ended by CR LF) to standard output after everything already
//   written there, runs the exit actions and ends the process with status
//   0. It never returns. A failure to write the report is ignored.
// - The exit actions are the exit steps that the layers above registered
//   (add_exit_step; the file layer's flushes and closes the files), run in
//   the order registered, then the program's exit action (set_exit_action).
//   An error reported by a step is reported like any other, with the
//   traceback of the routines still active, and the exit actions go on
//   with that same step, which continues where it stopped (the file layer
//   with the next file); the steps before it are not run again.
// - stop() is the normal stop: exit actions, status 0, nothing written.
// - start_run() is the first action of the program: it sets rounding to
//   nearest, arms the detection of division by zero (0/0 included, KO-01)
//   and overflow (KO-02) -- hardware traps where the machine has them, the
//   exception flags tested at every statement marker, routine entry and
//   exit otherwise -- takes the break key and the stop signals over and
//   records the stack limit. Either way a fault is reported at the statement that caused it
//   and no infinity or NaN is used further.
// - Stack exhaustion at a routine's entry (or anywhere, through the
//   platform's backstop) writes "Stack Overflow!" CR LF to the console
//   device and ends the process with status 1: no traceback, no flush.
// - The break key only sets flags. A request while a transfer is in
//   progress (begin_transfer .. end_transfer) ends the run with KO-05 when
//   that transfer ends; a request between transfers has no effect. The
//   exception is a wait on something outside the program that may never
//   come (BreakableWait: a file's open, a read of a file that is not the
//   keyboard, a write to one that is not a regular file, the window
//   system, an option file's open and write): a request during it, or one
//   that came earlier in the transfer the wait is part of, ends the run
//   with KO-05 at once, its traceback at the waiting statement. The
//   keyboard's pauses are never such a wait: there the request ends the
//   run once the line has been read.
// - No ending runs in a signal handler: the break key and the stop signals
//   are taken by a thread of their own (platform/breakkey.h), and the
//   state machine of the run's waits (one atomic word) decides there what
//   a signal does. The ending of a signal during a wait runs on a thread of
//   its own (platform/ending_thread.h) when the program has an exit action,
//   else on the signals' thread, while the program's flow stays in its wait
//   or stops as it comes back from it. A wait of the ending itself (the
//   exit action writing to a FIFO nobody reads) ends at a break with the
//   KO-05 report and the process's end at once; the exit action does not
//   run again. Where the signals' thread cannot be started, handlers take
//   the signals as a last resort: they only set flags and hand endings
//   over, and without the ending's thread the ending runs in the handler,
//   without the exit action (the report and the exit steps need neither
//   the heap nor a lock).
// - A stop signal (SIGTERM, SIGHUP) ends the run as the program would end
//   it itself: never inside a record, at the next transfer's beginning or
//   end or at a wait, and at once during a wait or at a keyboard pause
//   (StopWait). One line on standard error names it ("mesfit: the run was
//   ended by SIGTERM"), the exit steps close the files, the exit action
//   gets the ending (kind signal), and the status is 128 + the signal's
//   number whatever the exit action returns. During a wait of the ending
//   itself, the process ends at once with that line and that status.
// - start_run() refuses to start, with one line on standard error and exit
//   status 1, when a closed standard descriptor cannot be filled: a file
//   of the run would otherwise take its number.
// - The first console write that fails (a line or a line of a report) is
//   also told on standard error, once, with the system's text.
// - Markers are cheap: in the build of the routines for trapping machines
//   STMT is one store; in the build for flag polling, a test of the status
//   registers besides. Which build a routine belongs to is the policy it is
//   instantiated with (StatementMarkers), never a macro.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fpu.h"

namespace runtime {

// The longest line the run-time writes to the console or keeps as the
// ending's text; a longer one is cut there.
constexpr int max_line_length = 1024;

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
// The normal stop after a rule message, the console line `message`, that
// the caller has written: for the exit action, an ending of its own.
[[noreturn]] void stop_after_message(std::string_view message);
void start_run();

// How the run ended, for the program's exit action. An error report
// outweighs a stop (a file that fails to close after the last line), and
// the first report the later ones it brings about.
struct Ending {
    enum class Kind : std::uint8_t { normal, message, error, stack, signal };
    Kind kind = Kind::normal;
    const char* code = nullptr;  // "KO-01" for an error report, "SIGTERM" for a signal
    std::string_view text;       // the console line: the message, the "*ERR*" line,
                                 // "Stack Overflow!"; empty for a normal stop; for a
                                 // signal the line on standard error without "mesfit: "
    int signal = 0;              // the stop signal's number
};

// The program's exit action: runs once, as the last thing before the
// process ends (after the exit steps: the files are closed), with the ending
// and the exit status the run-time would end with; the process ends with
// the status it returns. It runs inside a floating-point trap's handler
// too (traps masked), and after stack exhaustion only where the entry
// check found it (still 64 KiB free, no library call interrupted), never
// from the platform's backstop. It never runs inside the handler of a
// break or a stop signal: after a break during a wait it runs on the ending
// thread (platform/ending_thread.h), on a stack that is not the main one.
// It must not end the process itself.
// The status rule gives the status that the action would give, without
// doing anything else: for an ending that cannot run the action (a break
// while the action itself waits, the ending run inside a handler). It must
// be safe in a signal handler. False when the thread that runs an ending a
// handler asks for could not be started: such an ending then runs in the
// handler, without the action (the caller tells the user).
using ExitAction = int (*)(const Ending& ending, int status);
using StatusRule = int (*)(const Ending& ending, int status);
bool set_exit_action(ExitAction action, StatusRule rule = nullptr);

// An exit step: what a layer must do before the process ends after a stop
// or an error report (never after stack exhaustion). Registering a step
// again changes nothing; a further step beyond max_exit_steps is a fault of
// the program, which ends at once (abort). A step runs where the exit
// actions run, inside a signal handler too: no allocation, no lock. It
// must release what it has done before it may fail, since a step that
// raises an error is run again after the report. The list is fixed-size
// and never allocates, so registering is safe at any time, even while the
// exit actions already run (a step added then runs after the others).
using ExitStep = void (*)();
constexpr int max_exit_steps = 8;
void add_exit_step(ExitStep step);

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
// Reports the fault whose flag is set; the slow path of poll_faults.
[[noreturn, gnu::cold]] void fp_fault_report();

// With flag polling, reports a fault flagged before this point: the test
// of the markers, of the record layer before it converts a value and of
// the mathematical functions. Its slow path never returns, so the compiler may keep
// values in registers across it. The mode is read as a volatile: it never
// changes after start_run, but a plain read lets the compiler copy every
// loop once for each mode, and the larger code is slower.
inline void poll_faults() {
    if (*static_cast<volatile bool*>(&fp_poll) && platform::fpu::fault_flagged()) [[unlikely]]
        fp_fault_report();
}

// The same test in the markers of the routines built for flag polling,
// which the program runs only in that mode: the flags are read first, so the
// mode is read only when a flag is set, never on the common path.
inline void poll_faults_polling_build() {
    if (platform::fpu::arithmetic_fault_flagged() && *static_cast<volatile bool*>(&fp_poll)) [[unlikely]]
        fp_fault_report();
}

// The lowest frame address at which a routine may enter (0 before
// start_run: no check).
extern std::uintptr_t stack_limit;
[[noreturn]] void stack_overflow();

// A statement marker. The line is stored by a volatile asm statement, a
// barrier that the compiler's scheduler never moves an instruction across:
// each statement's arithmetic stays between its own marker and the next, so
// a trap is reported at the right line, and the store is never merged away.
// Other memory may stay in registers across it, which keeps the marker
// cheap. (The flag test of flag mode is made of such barriers itself.)
inline void store_line(RoutineRecord& r, std::uint32_t line) {
#if defined(__x86_64__)
    asm volatile("movl %1, %0" : "=m"(r.line) : "ri"(line));
#else
    asm volatile("");
    r.line = line;
    asm volatile("" : : "m"(r.line));
#endif
}

// Code outside the program's routines (the run-time's own demonstrations)
// takes the markers that MESFIT_POLLING_MARKERS names, those that test the
// flags by default.
#ifndef MESFIT_POLLING_MARKERS
#define MESFIT_POLLING_MARKERS 1
#endif

// The polling and the trapping markers are distinct instantiations, so the
// two builds of the routines never share a copy of either.
template <bool Poll = (MESFIT_POLLING_MARKERS != 0)>
inline void statement(RoutineRecord& r, std::uint32_t line) {
    if constexpr (Poll)
        poll_faults_polling_build();
    store_line(r, line);
}

template <bool Poll = (MESFIT_POLLING_MARKERS != 0)>
class RoutineScope {
public:
    // The frame address, unlike the address of a local, is always on the
    // machine stack, also where a sanitizer moves locals elsewhere. The
    // memory barriers make the chain complete in memory before the
    // routine's first statement and after its last, when a trap may read it.
    explicit RoutineScope(RoutineRecord& r) : r_(r) {
        asm volatile("" ::: "memory");
        if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_limit) [[unlikely]]
            stack_overflow();
        if constexpr (Poll)
            poll_faults_polling_build();
        r.link = innermost;
        innermost = &r;
        asm volatile("" ::: "memory");
    }
    ~RoutineScope() {
        asm volatile("" ::: "memory");
        if constexpr (Poll)
            poll_faults_polling_build();
        innermost = r_.link;
        asm volatile("" ::: "memory");
    }
    RoutineScope(const RoutineScope&) = delete;
    RoutineScope& operator=(const RoutineScope&) = delete;

private:
    RoutineRecord& r_;
};

// What a routine's record is under a policy: a run's routines keep theirs
// for the whole run (static, in the chain of active routines); without
// markers a call has a record of its own that nothing reads, so the
// routines keep no state between calls and may run in any number of
// threads. ROUTINE declares both kinds and takes the policy's.
struct NoRecord {
    constexpr NoRecord(RoutineRecord*, std::uint32_t, const char*) {}
};

// The policy of a build's statement markers: the program's routines are
// templates over it, instantiated once for each way of finding faults
// (TrappingMarkers: a marker is one store; PollingMarkers: a test of the
// flags besides), and the start-up chooses one (fp_poll). ROUTINE and STMT
// below take the policy named `Markers` where they stand.
template <bool Poll>
struct StatementMarkers {
    static constexpr bool polls = Poll;
    using Scope = RoutineScope<Poll>;
    using StaticRecord = RoutineRecord;
    using CallRecord = NoRecord;
    static RoutineRecord& record(StaticRecord& kept, CallRecord&) { return kept; }
    static void statement(RoutineRecord& r, std::uint32_t line) { runtime::statement<Poll>(r, line); }
};
using TrappingMarkers = StatementMarkers<false>;
using PollingMarkers = StatementMarkers<true>;
// The default of the code outside the program's routines.
using DefaultMarkers = StatementMarkers<(MESFIT_POLLING_MARKERS != 0)>;

// No markers and no record at all: the routines' arithmetic run outside a
// run's error reports (with every trap masked), which keeps no chain, tests
// no flag and checks no stack.
struct NoMarkers {
    static constexpr bool polls = false;
    struct Scope {
        explicit Scope(RoutineRecord&) {}
    };
    using StaticRecord = NoRecord;
    using CallRecord = RoutineRecord;
    static RoutineRecord& record(StaticRecord&, CallRecord& own) { return own; }
    static void statement(RoutineRecord&, std::uint32_t) {}
};

#if defined(MESFIT_FUZZ)
// Fuzz build only: a harness runs the program again and again in one
// process. Every ending (a stop, an error report, stack exhaustion) calls
// the harness's hook with the exit status instead of ending the process;
// the hook must not return (it jumps back into the harness).
namespace harness {
using EndHook = void (*)(int status);
void set_end_hook(EndHook hook);
// Before each run: no routine active, no run flag set, the exit steps to
// be run from the first again (they stay registered), faults found by
// polling the flags, no stack check. The layers above reset their own
// state (recio::reset_files).
void begin_run();
}  // namespace harness
#endif

// The seam of the signals' state machine: what the signals' thread does
// with `sig` (SIGINT, SIGTERM or SIGHUP), done on the calling thread, so
// that a test meets each state of the run's waits with each signal
// deterministically.
void deliver_signal(int sig);

// Break-key and transfer flags, shared with the signals' thread.
void begin_transfer();
// Ends a transfer; raises KO-05 when a break request arrived during it.
void end_transfer();

// A wait that a break request ends at once (see the contract above). Waits
// may nest; the run may be ended while the program's flow is still in the
// wait, so what runs during the wait must leave the open files in a state
// that the exit actions can close. begin_wait() tells whether the wait is
// one of the ending itself.
bool begin_wait();
void end_wait(bool of_ending);
class BreakableWait {
public:
    BreakableWait() : of_ending_(begin_wait()) {}
    ~BreakableWait() { end_wait(of_ending_); }
    BreakableWait(const BreakableWait&) = delete;
    BreakableWait& operator=(const BreakableWait&) = delete;

private:
    bool of_ending_;
};

// A wait that only a stop signal ends at once: the keyboard's line at a
// pause, which the break key leaves to its line.
void begin_stop_wait();
void end_stop_wait();
class StopWait {
public:
    StopWait() { begin_stop_wait(); }
    ~StopWait() { end_stop_wait(); }
    StopWait(const StopWait&) = delete;
    StopWait& operator=(const StopWait&) = delete;
};

// Tells on standard error, the first time only, that a console write
// failed: "mesfit: cannot write to standard output: <text>". Safe in a
// signal handler.
void tell_console_failure(std::string_view text);

}  // namespace runtime

// Opens the routine record of the enclosing routine; `unit` names its
// source unit in a traceback. The markers are those of the policy that the
// name `Markers` stands for there (a template's parameter, or an alias),
// and so is the record (StaticRecord or CallRecord, see NoRecord): the
// run's routines keep theirs for the whole run, those without markers one
// of each call's own.
#define ROUTINE(unit)                                                                       \
    static constinit typename Markers::StaticRecord routine_kept_{nullptr, 0, unit};          \
    typename Markers::CallRecord routine_own_{nullptr, 0, unit};                               \
    ::runtime::RoutineRecord& rec_ = Markers::record(routine_kept_, routine_own_);             \
    typename Markers::Scope routine_scope_(rec_)

// Marks the statement that follows with its source line.
#define STMT Markers::statement(rec_, __LINE__)
