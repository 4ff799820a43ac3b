#include "runtime/runtime.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/breakkey.h"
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

// The run flags. The first two are shared with the break-key handler.
volatile std::sig_atomic_t transfer_flag = 0;
volatile std::sig_atomic_t break_flag = 0;
volatile std::sig_atomic_t wait_depth = 0;
volatile std::sig_atomic_t console_failure_told = 0;
bool ending = false;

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
volatile std::sig_atomic_t exit_step_count = 0;
int next_exit_step = 0;

// Free stack that every routine finds at its entry: room for its own
// locals, the library calls it makes and the exhaustion message.
constexpr std::size_t stack_margin = 64 * 1024;

// The ending so far and the program's exit action. The text is kept here,
// without the heap, for the same reason as the report's lines.
Ending the_ending;
char ending_text[max_line_length];
ExitAction exit_action = nullptr;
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
    if (exit_action && !exit_action_ran) {
        exit_action_ran = true;
        status = exit_action(the_ending, status);
    }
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

// A step that reports an error comes back here from the report and is run
// again: it goes on where it stopped.
[[noreturn]] void exit_actions() {
    ending = true;
    while (next_exit_step < exit_step_count) {
        exit_steps[next_exit_step]();
        ++next_exit_step;
    }
    end_process(0);
}

[[noreturn]] void report_and_end(Error e, std::string_view status) {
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

void on_break() {
    if (wait_depth > 0 && !ending) {
        wait_depth = 0;
        report_and_end(Error::interrupted, {});
    }
    if (transfer_flag)
        break_flag = 1;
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

void set_exit_action(ExitAction action) { exit_action = action; }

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
    platform::breakkey::install(on_break);
    stack_limit = platform::stack::start(stack_backstop, stack_margin);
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
    transfer_flag = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void begin_wait() {
    wait_depth = wait_depth + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A request that came earlier in this transfer would only be seen once
    // the wait is over, and it may never be.
    if (break_flag && !ending) {
        wait_depth = 0;
        break_flag = 0;
        raise_error(Error::interrupted);
    }
}

void end_wait() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (wait_depth > 0)
        wait_depth = wait_depth - 1;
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
}

#if defined(MESFIT_FUZZ)
namespace harness {

void set_end_hook(EndHook hook) { end_hook = hook; }

void begin_run() {
    innermost = nullptr;
    transfer_flag = 0;
    break_flag = 0;
    wait_depth = 0;
    console_failure_told = 0;
    ending = false;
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
