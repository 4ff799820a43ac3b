#include "runtime/runtime.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/breakkey.h"
#include "platform/ending_thread.h"
#include "platform/fpu.h"
#include "platform/stack.h"
#include "platform/sys.h"

namespace runtime {

RoutineRecord* innermost = nullptr;
bool fp_poll = false;
std::uintptr_t stack_limit = 0;

namespace {

struct ErrorInfo {
    const char* code;
    const char* message;
};

constexpr ErrorInfo error_table[] = {
    {"IO-07", "bad character in input field"},
    {"IO-09", "system file error - %s1"},
    {"IO-10", "format specification does not match data type"},
    {"IO-27", "formatted record or format edit descriptor is too large for record size"},
    {"IO-30", "i/o operation not consistent with file attributes"},
    {"IO-37", "integer overflow converting character data to integer"},
    {"IO-38", "range exceeded converting character data to floating-point"},
    {"LI-03", "argument must not be negative"},
    {"EX-01", "zero**J where J <= 0 is not allowed"},
    {"EX-02", "X**Y where X < 0.0, Y is not of type INTEGER, is not allowed"},
    {"KO-01", "floating-point divide by zero"},
    {"KO-02", "floating-point overflow"},
    {"KO-05", "program interrupted from keyboard"},
    {"KO-06", "integer overflow"},
};

// The run flags. The first two are shared with the signals' callbacks. Each
// word that they and the program's threads share is a lock-free atomic:
// ordered between threads, and safe where a handler takes the signals (a volatile
// sig_atomic_t is the one nor the other across threads).
static_assert(std::atomic<int>::is_always_lock_free, "a handler may touch them");
std::atomic<int> transfer_flag{0};
std::atomic<int> break_flag{0};
std::atomic<int> console_failure_told{0};
std::atomic<int> ending{0};

// A signal that asked the process to stop (SIGTERM, SIGHUP), the first
// one; the program's flow ends the run at its next safe point.
std::atomic<int> stop_signal{0};

// The waits of the program's flow and who ends the run, in one word, so
// that a signal's callback (on the signals' thread, or in a handler on
// whatever thread the system delivers it) and the end of a wait always
// agree: either the callback handed the ending to
// the ending thread before the wait ended, and the program's flow stops
// there, or it came after, and the request is an ordinary one.
// Bits 0-7: the waits that the break key ends (BreakableWait); bits 8-15:
// the waits that only a stop signal ends (StopWait); bits 16-17: who ends
// the run, nobody yet, the program's flow or the ending thread.
constexpr unsigned breakable_unit = 1u;
constexpr unsigned stop_unit = 1u << 8;
constexpr unsigned breakable_mask = 0xFFu;
constexpr unsigned any_wait_mask = 0xFFFFu;
constexpr unsigned ender_shift = 16;
enum Ender : unsigned { nobody = 0, program_flow = 1, ending_thread = 2 };
std::atomic<unsigned> waits{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the signals' callbacks and the flow share it");

Ender ender_of(unsigned w) { return static_cast<Ender>(w >> ender_shift); }

// The waits of the ending itself (the results written to a FIFO that is
// not read): a break or a stop signal during one ends the process at once,
// from its callback.
std::atomic<int> ending_waits{0};

// True on the thread (or in the handler) that runs the ending a callback
// asked for.
thread_local bool on_ending_thread = false;
// The ending runs inside the handler itself (no ending thread): the
// program's exit action, which allocates, is left out.
std::atomic<int> ending_in_handler{0};

// What a callback asked the ending thread to do: 0 the break key's
// KO-05, else the stop signal's number.
std::atomic<int> requested_ending{0};

// The stop signals are taken by a thread of their own (platform/breakkey.h):
// their callbacks never run inside a handler. False where that thread could
// not be started.
bool signals_on_own_thread = false;

// Each error reported during the exit actions (a failing close of the
// file layer's step) continues the exit actions one level deeper; the step
// has released what failed before it fails, so every level has one thing
// less to do. The bound only guards against a step that would fail again
// and again.
int failed_steps = 0;
constexpr int max_failed_steps = 64;

// The exit steps in the order registered, and the first one not yet
// completed. A step is entered in its slot before the count shows it, so
// a signal handler that runs the exit actions never sees a slot unfilled.
ExitStep exit_steps[max_exit_steps];
std::atomic<int> exit_step_count{0};
int next_exit_step = 0;

// Free stack that every routine finds at its entry: room for its own
// locals, the library calls it makes and the exhaustion message.
constexpr std::size_t stack_margin = 64 * 1024;

// The ending so far and the program's exit action. The text is kept here,
// without the heap, for the same reason as the report's lines.
Ending the_ending;
char ending_text[max_line_length];
ExitAction exit_action = nullptr;
StatusRule status_rule = nullptr;
bool exit_action_ran = false;

void note_ending(Ending::Kind kind, const char* code, std::string_view text) {
    const std::size_t n = text.size() < sizeof ending_text ? text.size() : sizeof ending_text;
    std::memcpy(ending_text, text.data(), n);
    the_ending.kind = kind;
    the_ending.code = code;
    the_ending.text = std::string_view(ending_text, n);
}

#ifdef MESFIT_FORCE_FP_FLAGS
constexpr bool force_fp_flags = true;
#else
constexpr bool force_fp_flags = false;
#endif

// One line of the report. It is built without the heap, since the report
// may be made inside the signal handler of a floating-point trap.
class ReportLine {
public:
    ReportLine& operator<<(std::string_view s) {
        std::size_t k = s.size() < room() ? s.size() : room();
        std::memcpy(buf_ + n_, s.data(), k);
        n_ += k;
        return *this;
    }
    // Plain decimal: no leading zeros, no blanks.
    ReportLine& operator<<(std::uint32_t v) {
        char digits[10];
        return *this << std::string_view(digits, platform::put_decimal(v, digits));
    }
    std::string_view text() const { return {buf_, n_}; }
    void send() {
        buf_[n_++] = '\r';
        buf_[n_++] = '\n';
        const int err = platform::write_fully(1, buf_, n_);
        if (err != 0)
            tell_console_failure(err == platform::write_took_nothing ? "disk full" : platform::system_text(err));
    }

private:
    std::size_t room() const { return sizeof buf_ - 2 - n_; }
    char buf_[max_line_length + 2];
    std::size_t n_ = 0;
};

// The screen passes every record to standard output as it is written, so
// no console output is held back when the report begins.
void write_report(Error e, std::string_view status) {
    std::string_view message = error_message(e);
    std::size_t at = message.find("%s1");
    ReportLine head;
    head << "*ERR* " << error_code(e) << " ";
    if (at == std::string_view::npos)
        head << message;
    else
        head << message.substr(0, at) << status << message.substr(at + 3);
    if (the_ending.kind != Ending::Kind::error)
        note_ending(Ending::Kind::error, error_code(e), head.text());
    head.send();
    for (RoutineRecord* r = innermost; r; r = r->link) {
        ReportLine line;
        line << (r == innermost ? " - Executing line " : " - Called from line ") << r->line << " in file "
             << r->unit;
        line.send();
    }
}

#if defined(MESFIT_FUZZ)
harness::EndHook end_hook = nullptr;
#endif

// The end of the process, with its exit status (or the one the program's
// exit action chooses).
[[noreturn]] void end_process(int status) {
    if (exit_action && !exit_action_ran && !ending_in_handler) {
        exit_action_ran = true;
        status = exit_action(the_ending, status);
    } else if (status_rule && !exit_action_ran) {
        status = status_rule(the_ending, status);
    }
    // A stop signal's status, in every mode, as the shell gives it to a
    // process that the signal ended.
    if (the_ending.kind == Ending::Kind::signal)
        status = 128 + the_ending.signal;
#if defined(MESFIT_FUZZ)
    if (end_hook)
        end_hook(status);
#endif
    ::_exit(status);
}

constexpr char stack_message[] = "Stack Overflow!\r\n";

// From the platform's backstop, inside a signal handler on a small stack of
// its own, perhaps in the middle of a library call: no exit action.
void stack_backstop() {
    platform::stack::write_console_device(stack_message, sizeof stack_message - 1);
    exit_action_ran = true;
    end_process(1);
}

// The flow that ends the run takes the word: once the ending thread has
// it, the program's flow only waits for the process to end.
void begin_ending() {
    if (on_ending_thread)
        return;
    unsigned w = waits.load();
    for (;;) {
        if (ender_of(w) == ending_thread)
            platform::ending_thread::wait_for_end();
        if (ender_of(w) == program_flow)
            return;
        if (waits.compare_exchange_weak(w, w | program_flow << ender_shift))
            return;
    }
}

// A step that reports an error comes back here from the report and is run
// again: it goes on where it stopped.
[[noreturn]] void exit_actions() {
    begin_ending();
    ending = 1;
    while (next_exit_step < exit_step_count) {
        exit_steps[next_exit_step]();
        ++next_exit_step;
    }
    end_process(0);
}

[[noreturn]] void report_and_end(Error e, std::string_view status) {
    begin_ending();
    write_report(e, status);
    if (ending && ++failed_steps > max_failed_steps)
        end_process(0);
    exit_actions();
}

Error fault_error(platform::fpu::Fault f) {
    return f == platform::fpu::Fault::overflow ? Error::overflow : Error::divide_by_zero;
}

// Inside the trap's signal handler; never returns to the faulting code.
void on_fp_trap(platform::fpu::Fault f) { report_and_end(fault_error(f), {}); }

// A fault flagged before an error or a stop came first; once the exit
// actions have begun, it has been reported already.
void fp_poll_check() {
    platform::fpu::Fault f;
    if (!ending && platform::fpu::pending(f))
        report_and_end(fault_error(f), {});
}

constexpr std::string_view ended_by = "the run was ended by ";

// The line on standard error and the ending of a stop signal.
void note_stop(int sig) {
    const char* name = platform::breakkey::signal_name(sig);
    char text[64];
    const std::size_t head = ended_by.size(), n = std::strlen(name);
    std::memcpy(text, ended_by.data(), head);
    std::memcpy(text + head, name, n);
    note_ending(Ending::Kind::signal, name, std::string_view(text, head + n));
    the_ending.signal = sig;
}

void tell_stop(int sig);

[[noreturn]] void end_by_signal(int sig) {
    begin_ending();
    note_stop(sig);
    tell_stop(sig);
    exit_actions();
}

// The ending that a callback asked for, on the ending thread (or, where
// there is none, on the signals' thread, or in the handler itself without
// the program's exit action). The program's flow is blocked in its wait meanwhile, or stops
// when it comes back from it. This thread's stack is not the main one.
void run_requested_ending() {
    on_ending_thread = true;
    stack_limit = 0;
    const int sig = requested_ending;
    if (sig != 0)
        end_by_signal(sig);
    report_and_end(Error::interrupted, {});
}

// Hands the ending to whoever may run it: the ending thread when it runs
// (the program has an exit action; the signals' thread then stays free to
// take a signal during the ending's own wait); else the signals' thread
// itself, an ordinary thread; else, where no thread takes the signals, the
// handler, without the program's exit action.
void dispatch_ending(int reason) {
    requested_ending = reason;
    if (platform::ending_thread::request())
        return;
    if (!signals_on_own_thread)
        ending_in_handler = 1;
    run_requested_ending();
}

// Takes the ending for a callback when the program's flow is in a wait of
// the kind and nobody ends the run yet.
bool claim_ending(unsigned wait_mask) {
    unsigned w = waits.load();
    for (;;) {
        if ((w & wait_mask) == 0 || ender_of(w) != nobody)
            return false;
        if (waits.compare_exchange_weak(w, w | ending_thread << ender_shift))
            return true;
    }
}

// A break or a stop signal while the ending itself waits (its results
// written to a FIFO that nobody reads): the process ends at once, from the
// callback, with calls that would be safe even in a handler.
[[noreturn]] void end_waiting_ending(int sig) {
    if (sig != 0) {
        tell_stop(sig);
        ::_exit(128 + sig);
    }
    Ending broken;
    broken.kind = Ending::Kind::error;
    broken.code = error_code(Error::interrupted);
    write_report(Error::interrupted, {});
    ::_exit(status_rule ? status_rule(broken, 0) : 0);
}

void on_break() {
    if (ending_waits > 0)
        end_waiting_ending(0);
    if (claim_ending(breakable_mask)) {
        dispatch_ending(0);
        return;
    }
    if (transfer_flag)
        break_flag = 1;
}

void on_stop(int sig) {
    if (ending_waits > 0)
        end_waiting_ending(sig);
    if (stop_signal == 0)
        stop_signal = sig;
    if (claim_ending(any_wait_mask))
        dispatch_ending(sig);
}

// A stop signal that came outside a wait ends the run at the flow's next
// safe point: between two records, at a wait.
inline void check_stop() {
    if (stop_signal != 0 && !ending)
        end_by_signal(stop_signal);
}

// One line on standard error, written without the heap.
void tell(std::initializer_list<std::string_view> parts) {
    char line[256];
    std::size_t n = 0;
    for (std::string_view p : parts) {
        const std::size_t k = p.size() < sizeof line - 1 - n ? p.size() : sizeof line - 1 - n;
        std::memcpy(line + n, p.data(), k);
        n += k;
    }
    line[n++] = '\n';
    (void)platform::write_fully(2, line, n);
}

void tell_stop(int sig) { tell({"mesfit: ", ended_by, platform::breakkey::signal_name(sig)}); }

// A closed standard descriptor that cannot be filled: no file may be
// opened, since the first one would take its number and the console lines
// (or the keyboard's) would go to that file.
[[noreturn]] void refuse_to_start(int slot, int err) {
    static constexpr std::string_view names[] = {"standard input", "standard output", "standard error"};
    tell({"mesfit: ", names[slot], " is closed and /dev/null cannot be opened in its place (",
          platform::system_text(err), "); nothing is done"});
    end_process(1);
}

}  // namespace

const char* error_code(Error e) { return error_table[static_cast<int>(e)].code; }
const char* error_message(Error e) { return error_table[static_cast<int>(e)].message; }

// A fault flag still set when another error ends the run stands for a fault
// that came first: with traps it would have ended the run there.
void raise_error(Error e, std::string_view status_text) {
    if (fp_poll && !ending)
        fp_poll_check();
    report_and_end(e, status_text);
}

void stop_after_message(std::string_view message) {
    note_ending(Ending::Kind::message, nullptr, message);
    stop();
}

bool set_exit_action(ExitAction action, StatusRule rule) {
    exit_action = action;
    status_rule = rule;
    // The action allocates and may wait (its file a FIFO): a break during a
    // wait runs it on the ending's thread, so that the signals' thread can
    // still end the ending's own wait. Without that thread the signals'
    // thread runs it; where neither runs, a handler ends the run without
    // the action, as it must.
    const bool started = action && platform::ending_thread::start(run_requested_ending);
    return !action || started || signals_on_own_thread;
}

void add_exit_step(ExitStep step) {
    const int n = exit_step_count;
    for (int i = 0; i < n; ++i)
        if (exit_steps[i] == step)
            return;
    if (n == max_exit_steps)
        std::abort();
    exit_steps[n] = step;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    exit_step_count = n + 1;
}

void stop() {
    begin_ending();
    if (fp_poll)
        fp_poll_check();
    exit_actions();
}

void start_run() {
    // A console that went away is a failing write like any other: it ends
    // the run with its report and the exit actions, not with a signal.
    platform::start_console();
    // A closed standard descriptor would be taken by the first file the
    // program opens, and console lines would be written into that file.
    int err = 0;
    if (const int slot = platform::fill_standard_descriptors(err); slot >= 0)
        refuse_to_start(slot, err);
    platform::fpu::Detection d = platform::fpu::start(on_fp_trap, force_fp_flags);
    fp_poll = d == platform::fpu::Detection::flags;
    signals_on_own_thread = platform::breakkey::start(on_break, on_stop);
    stack_limit = platform::stack::start(stack_backstop, stack_margin);
}

void deliver_signal(int sig) {
    if (sig == SIGINT)
        on_break();
    else
        on_stop(sig);
}

void fp_fault_report() {
    platform::fpu::Fault f = platform::fpu::Fault::divide_by_zero;
    platform::fpu::pending(f);
    report_and_end(fault_error(f), {});
}

void stack_overflow() {
    platform::stack::write_console_device(stack_message, sizeof stack_message - 1);
    note_ending(Ending::Kind::stack, nullptr, std::string_view(stack_message, sizeof stack_message - 3));
    end_process(1);
}

void begin_transfer() {
    check_stop();
    transfer_flag = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool begin_wait() {
    if (ending) {
        ending_waits = ending_waits + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return true;
    }
    waits.fetch_add(breakable_unit);
    // A request that came earlier in this transfer would only be seen once
    // the wait is over, and it may never be.
    if (break_flag) {
        break_flag = 0;
        raise_error(Error::interrupted);
    }
    check_stop();
    return false;
}

// Coming back from a wait whose ending a callback gave to another thread,
// the program's flow goes no further.
void end_wait(bool of_ending) {
    if (of_ending) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        ending_waits = ending_waits - 1;
        return;
    }
    const unsigned before = waits.fetch_sub(breakable_unit);
    if (ender_of(before) == ending_thread && !on_ending_thread)
        platform::ending_thread::wait_for_end();
}

void begin_stop_wait() {
    waits.fetch_add(stop_unit);
    check_stop();
}

void end_stop_wait() {
    const unsigned before = waits.fetch_sub(stop_unit);
    if (ender_of(before) == ending_thread && !on_ending_thread)
        platform::ending_thread::wait_for_end();
}

void tell_console_failure(std::string_view text) {
    if (console_failure_told)
        return;
    console_failure_told = 1;
    tell({"mesfit: cannot write to standard output: ", text});
}

void end_transfer() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    transfer_flag = 0;
    if (break_flag) {
        break_flag = 0;
        raise_error(Error::interrupted);
    }
    check_stop();
}

#if defined(MESFIT_FUZZ)
namespace harness {

void set_end_hook(EndHook hook) { end_hook = hook; }

void begin_run() {
    innermost = nullptr;
    transfer_flag = 0;
    break_flag = 0;
    waits.store(0);
    ending_waits = 0;
    stop_signal = 0;
    console_failure_told = 0;
    ending = 0;
    failed_steps = 0;
    next_exit_step = 0;
    stack_limit = 0;
    the_ending = Ending{};
    exit_action_ran = false;
    platform::fpu::start(on_fp_trap, true);
    fp_poll = true;
}

}  // namespace harness
#endif

}  // namespace runtime
