/*
 * Reports run-time errors and ends the process. raise_error writes the message and the traceback
 * directly to descriptor 1, then goes through the same exit actions as a normal stop, which close
 * the files before the process ends. The traceback comes from the linked routine records starting
 * at innermost, which the routine scopes in the header push and pop.
 */
#include "recio/runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "recio/files.h"

namespace recio {

RoutineRecord* innermost = nullptr;
bool fp_poll = false;
const char* stack_limit = nullptr;

namespace {

struct ErrorInfo {
    const char* code;
    const char* message;
};

// Indexed by the numeric value of Error, so the rows must stay in the order of that enumeration.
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

bool ending = false;

// The report goes out line by line; a failure to write it is ignored.
void report_line(const std::string& s) {
    std::string line = s + "\r\n";
    ssize_t ignored = ::write(1, line.data(), line.size());
    (void)ignored;
}

// The status text replaces the %s1 mark where a message has one: io_system with "end of file"
// prints "*ERR* IO-09 system file error - end of file".
void write_report(Error e, std::string_view status) {
    std::string text = error_message(e);
    std::size_t at = text.find("%s1");
    if (at != std::string::npos)
        text.replace(at, 3, status);
    report_line(std::string("*ERR* ") + error_code(e) + " " + text);
    bool first = true;
    for (RoutineRecord* r = innermost; r; r = r->link) {
        report_line(std::string(first ? " - Executing line " : " - Called from line ") +
                    std::to_string(r->line) + " in file " + r->unit);
        first = false;
    }
}

// _exit runs no exit handlers or static destructors, so buffered file output has to be written by
// close_all first.
[[noreturn]] void exit_actions() {
    ending = true;
    close_all();
    ::_exit(0);
}

}  // namespace

const char* error_code(Error e) { return error_table[static_cast<int>(e)].code; }
const char* error_message(Error e) { return error_table[static_cast<int>(e)].message; }

void raise_error(Error e, std::string_view status_text) {
    write_report(e, status_text);
    exit_actions();
}

void stop() { exit_actions(); }

void start_run() {}

void fp_poll_check() {}

// Keeps to a static message and a bare write, needing little of the exhausted stack; files are not
// closed, and the status is 1 instead of 0.
void stack_overflow() {
    static const char msg[] = "Stack Overflow!\r\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
    ::_exit(1);
}

void begin_transfer() {}
void end_transfer() {}

}  // namespace recio
