// A small program on the run-time, for the tests of its endings. The first
// argument names a scenario; the tests find the statements a report must
// name by the tags in angle brackets in the comments.
//
// The main program's unit is rtdemo, a second unit rtsub. Console output
// goes through the record layer only, as in the program itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/sys.h"
#include "recio/files.h"
#include "runtime/mathfn.h"
#include "recio/record.h"
#include "runtime/runtime.h"
#include "tests/support/signal_self.h"

// The statement markers of this file's routines (ROUTINE, STMT).
using Markers = runtime::DefaultMarkers;

namespace {

using recio::screen;

// Operands the compiler cannot see, so every fault happens at run time.
volatile double zero = 0.0;
volatile double one = 1.0;
volatile double big = 1e300;
volatile double tiny = 1e-300;
volatile double sink = 0.0;
volatile std::int32_t isink = 0;
volatile int depth_limit = 1 << 30;

constinit runtime::RoutineRecord main_record{nullptr, 0, "rtdemo"};

double arg(int argc, char** argv, int i) { return i < argc ? std::strtod(argv[i], nullptr) : 0.0; }

// A double as its exact bits, so a test compares results bit for bit.
void show_bits(const char* label, double v) {
    char text[64];
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::snprintf(text, sizeof text, "%s %016llx", label, static_cast<unsigned long long>(bits));
    recio::write_free(screen(), std::string_view(text));
}

// ---------------------------------------------------------------- faults

void faults(std::string_view s) {
    runtime::RoutineRecord& rec_ = main_record;
    double x = 0.0;
    if (s == "div") {
        STMT; x = one / zero;  // <div>
    } else if (s == "zerodiv") {
        STMT; x = zero / zero;  // <zerodiv>
    } else if (s == "overflow") {
        STMT; x = big * big;  // <overflow>
    } else if (s == "underflow") {
        STMT; x = tiny * tiny;
        STMT; x = x + tiny * 1e-10;
        STMT; recio::write_free(screen(), "underflow ", x);
    } else if (s == "sqrtdiv") {
        STMT; x = runtime::checked_sqrt(zero / zero);  // <sqrtdiv>
    } else if (s == "intfault") {
        STMT; isink = runtime::to_int32(big * big);  // <intfault>
    } else if (s == "writefault") {
        STMT; recio::write_free(screen(), "value ", one / zero);  // <writefault>
    } else if (s == "stopfault") {
        STMT; sink = one / zero; runtime::stop();  // <stopfault>
    } else if (s == "stopnan") {
        STMT; sink = zero / zero; runtime::stop();  // <stopnan>
    } else if (s == "readfault") {
        STMT; sink = one / zero; recio::read(recio::keyboard(), "(F1.1)", x);  // <readfault>
    } else if (s == "readnan") {
        STMT; sink = zero / zero; recio::read(recio::keyboard(), "(F1.1)", x);  // <readnan>
    } else if (s == "powafter") {
        STMT; sink = big * big, x = runtime::power(2.0, 0.5);  // <powafter>
    } else if (s == "powwrite") {
        STMT; sink = big * big, x = runtime::power(2.0, 0.5) + runtime::power(3.0, -0.887), recio::write_free(screen(), "value ", x);  // <powwrite>
    } else if (s == "powerror") {
        STMT; sink = one / zero, x = runtime::power(zero, -1.0);  // <powerror>
    }
    STMT; sink = x;
    STMT; recio::write_free(screen(), "no fault");
}

// Faults that arise between markers of different routines.
void takes(double v) {
    ROUTINE("rtsub");
    STMT; sink = v;
}

void last_statement_fault() {
    ROUTINE("rtsub");
    STMT; sink = 2.0;
    STMT; sink = one / zero;  // <exitfault>
}

// ---------------------------------------------------------- the functions

void functions(std::string_view s, double a, double b) {
    runtime::RoutineRecord& rec_ = main_record;
    if (s == "sqrt") {
        STMT; double r = runtime::checked_sqrt(a);  // <sqrt>
        STMT; show_bits("sqrt", r);
    } else if (s == "power") {
        STMT; double r = runtime::power(a, b);  // <power>
        STMT; show_bits("power", r);
    } else if (s == "int") {
        STMT; std::int32_t r = runtime::to_int32(a);  // <to_int32>
        STMT; recio::write_free(screen(), "int ", r);
    }
}

// -------------------------------------------------------------- traceback

void level2() {
    ROUTINE("rtsub");
    STMT; double y = one;
    STMT; sink = y / zero;  // <level2>
}

void level1() {
    ROUTINE("rtdemo");
    STMT; sink = 2.0;
    STMT; level2();  // <level1>
}

void one_digit_lines();

// ----------------------------------------------------------- pauses, break

void pause(std::string_view s) {
    runtime::RoutineRecord& rec_ = main_record;
    double v = -1.0;
    if (s == "waitpause") {
        STMT; recio::write_free(screen(), "waiting");
        STMT; recio::read(recio::keyboard(), "(F1.1)", v);  // <waitpause>
    } else {
        STMT; recio::read(recio::keyboard(), "(F1.1)", v);  // <pause>
    }
    STMT; recio::write_free(screen(), "read ", v);
}

// A break request between transfers changes nothing.
void compute_break() {
    runtime::RoutineRecord& rec_ = main_record;
    STMT; recio::write_free(screen(), "before");
    STMT; testsupport::signal_self(SIGINT);
    double s = 0.0;
    for (int i = 1; i <= 1000; ++i) {
        STMT; s = s + 1.0 / i;
    }
    STMT; testsupport::signal_self(SIGINT);
    STMT; recio::write_free(screen(), "done ", s);
}

// System calls that deliver a break request in the middle of a transfer.
bool break_sent = false;
ssize_t write_with_break(int fd, const void* p, size_t n) {
    if (fd == 1 && !break_sent) {
        break_sent = true;
        testsupport::signal_self(SIGINT);
    }
    return platform::default_sys().write(fd, p, n);
}
ssize_t read_with_break(int fd, void* p, size_t n) {
    if (fd == 0 && !break_sent) {
        break_sent = true;
        testsupport::signal_self(SIGINT);
    }
    return platform::default_sys().read(fd, p, n);
}

void transfer_break(std::string_view s) {
    runtime::RoutineRecord& rec_ = main_record;
    double v = 0.0;
    if (s == "writebreak") {
        STMT; platform::sys.write = write_with_break;
        STMT; recio::write_free(screen(), "written");  // <writebreak>
    } else {
        STMT; platform::sys.read = read_with_break;
        STMT; recio::read(recio::keyboard(), "(F1.1)", v);  // <readbreak>
    }
    STMT; recio::write_free(screen(), "not interrupted");
}

// ------------------------------------------------------------------ stack

// Each activation keeps its own record: the chain stays sound however deep.
int recurse(int depth) {
    runtime::RoutineRecord rec_{nullptr, 0, "rtdemo"};
    runtime::RoutineScope scope(rec_);
    volatile char pad[512];
    pad[depth % 512] = static_cast<char>(depth);
    STMT; int r = depth < depth_limit ? recurse(depth + 1) : 0;
    return r + pad[depth % 512];
}

// No routine record, so no entry check: only the backstop sees the end.
int plain_recurse(int depth) {
    volatile char pad[2048];
    pad[depth % 2048] = static_cast<char>(depth);
    int r = depth < depth_limit ? plain_recurse(depth + 1) : 0;
    return r + pad[depth % 2048];
}

void stack(std::string_view s) {
    runtime::RoutineRecord& rec_ = main_record;
    recio::Unit held;
    STMT; recio::open(held, "HELD.DAT");
    STMT; recio::write(held, "(I2)", 1);
    STMT; recio::write_free(screen(), "recursing");
    if (s == "recursion") {
        STMT; isink = recurse(0);
    } else {
        STMT; isink = plain_recurse(0);
    }
}

// ------------------------------------------------------------------ files

void read_only_file() {
    runtime::RoutineRecord& rec_ = main_record;
    static recio::Unit parnew, fit;
    double params[20];
    for (int i = 0; i < 20; ++i) {
        STMT; params[i] = i + 1;
    }
    STMT; recio::open(parnew, "PARNEW.DAT", recio::Form::unformatted);
    const recio::RawItem record[] = {{params, sizeof(double), 20}};
    STMT; recio::write_unformatted(parnew, record);
    STMT; recio::close(parnew);
    STMT; recio::open(fit, "FIT.DAT");
    STMT; recio::write(fit, "(I2)", 7);  // <readonly>
}

// Records written before an error stay in their files.
void written_before_error() {
    runtime::RoutineRecord& rec_ = main_record;
    static recio::Unit out, untouched;
    STMT; recio::open(untouched, "OLD.DAT");
    STMT; recio::open(out, "OUT.DAT");
    for (int i = 1; i <= 3; ++i) {
        STMT; recio::write(out, "(I2)", i);
    }
    STMT; sink = one / zero;  // <flush>
}

// Closing fails for three of four files: a write error, a write that takes
// nothing (the disk is full) and a failing close; the fourth is still closed.
// Every close and every exit step says so on standard output as it happens,
// so the order of the endings shows between the reports.
int fail_write_fd = -1, short_write_fd = -1, fail_close_fd = -1;
int closing_fd[4] = {-1, -1, -1, -1};

// Without the heap: the exit actions may run inside a trap's handler.
void say(std::initializer_list<std::string_view> parts) {
    char line[128];
    std::size_t n = 0;
    for (std::string_view p : parts) {
        const std::size_t k = std::min(p.size(), sizeof line - 2 - n);
        std::memcpy(line + n, p.data(), k);
        n += k;
    }
    line[n++] = '\r';
    line[n++] = '\n';
    (void)platform::write_fully(1, line, n);
}

ssize_t failing_write(int fd, const void* p, size_t n) {
    if (fd == fail_write_fd) {
        errno = ENOSPC;
        return -1;
    }
    if (fd == short_write_fd)
        return 0;
    return platform::default_sys().write(fd, p, n);
}

int failing_close(int fd) {
    for (int i = 0; i < 4; ++i)
        if (fd == closing_fd[i])
            say({"close ", std::string_view("ABCD" + i, 1)});
    if (fd == fail_close_fd) {
        platform::default_sys().close(fd);
        errno = EIO;
        return -1;
    }
    return platform::default_sys().close(fd);
}

recio::Unit file_a, file_b, file_c, file_d;

void step_before_files() { say({"step before the files"}); }
void step_after_files() { say({"step after the files"}); }

int told_exit_action(const runtime::Ending& e, int status) {
    const char digit[] = {static_cast<char>('0' + status % 10), 0};
    say({"exit action ", e.code ? e.code : "-", " ", digit});
    return status;
}

void end_in_sub(bool with_error) {
    ROUTINE("rtsub");
    STMT; sink = 1.0;
    if (with_error) {
        STMT; sink = one / zero;  // <closefail_error>
    }
    STMT; runtime::stop();  // <closefail_stop>
}

void failing_closes(bool with_error) {
    runtime::RoutineRecord& rec_ = main_record;
    STMT; runtime::set_exit_action(told_exit_action);
    STMT; runtime::add_exit_step(step_before_files);
    STMT; recio::open(file_a, "A.DAT");
    STMT; recio::open(file_b, "B.DAT");
    STMT; recio::open(file_c, "C.DAT");
    STMT; recio::open(file_d, "D.DAT");
    STMT; recio::write(file_a, "('record a')");
    STMT; recio::write(file_b, "('record b')");
    STMT; recio::write(file_c, "('record c')");
    STMT; recio::write(file_d, "('record d')");
    STMT; runtime::add_exit_step(step_after_files);
    STMT; runtime::add_exit_step(step_before_files);
    for (int i = 0; recio::Unit* u : {&file_a, &file_b, &file_c, &file_d}) {
        STMT; closing_fd[i++] = u->fd;
    }
    STMT; fail_write_fd = file_a.fd;
    STMT; short_write_fd = file_b.fd;
    STMT; fail_close_fd = file_c.fd;
    STMT; platform::sys.write = failing_write;
    STMT; platform::sys.close = failing_close;
    STMT; end_in_sub(with_error);  // <closefail_call>
}

// Conversions of extreme values by the record layer, with the detection
// armed: every value of the keyboard lines, read as F40.0 and written back.
void extremes(int lines) {
    runtime::RoutineRecord& rec_ = main_record;
    for (int i = 0; i < lines; ++i) {
        double v = 0.0;
        STMT; bool ok = recio::try_read(recio::keyboard(), "(F40.0)", v);
        STMT; recio::write_free(screen(), ok ? "ok" : "no", v);
        STMT; recio::write(screen(), "(F40.10)", v);
        STMT; recio::write(screen(), "(F8.3)", v);
    }
    STMT; recio::write_free(screen(), "end");
}

}  // namespace

int main(int argc, char** argv) {
    runtime::start_run();
    runtime::RoutineScope routine_scope_(main_record);
    runtime::RoutineRecord& rec_ = main_record;
    const std::string_view s = argc > 1 ? argv[1] : "";
    if (s == "quiet") {
        STMT; sink = one;
    } else if (s == "mode") {
        STMT; recio::write_free(screen(), runtime::fp_poll ? "flags" : "traps");
    } else if (s == "sqrt" || s == "power" || s == "int") {
        STMT; functions(s, arg(argc, argv, 2), arg(argc, argv, 3));
    } else if (s == "argfault") {
        STMT; takes(one / zero);  // <argfault>
    } else if (s == "exitfault") {
        STMT; last_statement_fault();  // <exitcall>
    } else if (s == "deep") {
        STMT; level1();  // <deep>
    } else if (s == "short") {
        STMT; one_digit_lines();  // <short>
    } else if (s == "pause" || s == "waitpause") {
        STMT; pause(s);
    } else if (s == "computebreak") {
        STMT; compute_break();
    } else if (s == "writebreak" || s == "readbreak") {
        STMT; transfer_break(s);
    } else if (s == "recursion" || s == "backstop") {
        STMT; stack(s);
    } else if (s == "readonly") {
        STMT; read_only_file();
    } else if (s == "flush") {
        STMT; written_before_error();
    } else if (s == "closefail" || s == "closefail_error") {
        STMT; failing_closes(s == "closefail_error");
    } else if (s == "extremes") {
        STMT; extremes(static_cast<int>(arg(argc, argv, 2)));
    } else {
        STMT; faults(s);
    }
    STMT; runtime::stop();
}

// The statement below is line 7 of its unit, to show one-digit lines.
#line 1
namespace {
void one_digit_lines() {
    ROUTINE("rtshort");
    STMT; sink = 1.0;
    STMT; sink = 2.0;
    STMT; sink = 3.0;
    STMT; sink = one / zero;
}
}  // namespace
