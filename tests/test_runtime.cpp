// The endings of a run: error reports with their tracebacks, the exit
// actions, the floating-point faults, the break key and stack exhaustion.
// Each case runs prog_rt_demo (tests/progs/rt_demo.cpp) in a scratch folder
// and checks every byte it writes, the files it leaves and its status. The
// lines a traceback must name are found by the tags in that program's
// comments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "mesfit/mesfit.h"
#include "common/layouts.h"
#include "common/shared.h"
#include "extras/options.h"
#include "extras/pauses.h"
#include "recio/fields.h"
#include "recio/record.h"
#include "runtime/runtime.h"
#include "support/child.h"
#include "support/run.h"
#include "support/signal_self.h"
#include "support/source.h"

// The statement markers of this file's routines (ROUTINE, STMT).
using Markers = runtime::DefaultMarkers;

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

const std::string demo = std::string(MESFIT_TEST_BIN_DIR) + "/prog_rt_demo";

int tag(const std::string& name) {
    int line = testsupport::source_line("tests/progs/rt_demo.cpp", "<" + name + ">");
    EXPECT_GT(line, 0) << "tag <" << name << "> missing or not unique";
    return line;
}

std::string err(const std::string& code, const std::string& text) { return "*ERR* " + code + " " + text + "\r\n"; }

std::string executing(int line, const std::string& unit) {
    return " - Executing line " + std::to_string(line) + " in file " + unit + "\r\n";
}

std::string called(int line, const std::string& unit) {
    return " - Called from line " + std::to_string(line) + " in file " + unit + "\r\n";
}

// The main program's traceback line for a tagged statement.
std::string at_main(const std::string& name) { return executing(tag(name), "rtdemo"); }

std::string free_real(double v) {
    char buf[recio::fields::free_real_width];
    recio::fields::put_free_real(buf, v);
    return std::string(buf, sizeof buf);
}

std::string fixed_real(int w, int d, double v) {
    std::string s(static_cast<std::size_t>(w), '?');
    recio::fields::put_real(s.data(), w, d, v);
    return s;
}

RunResult run_demo(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return testsupport::run(demo, dir.path(), input, args);
}

// Traps on x86-64 unless the build forces flag polling; flags elsewhere
// (under qemu-user, and on most aarch64 processors, nothing traps).
constexpr const char* expected_mode = MESFIT_EXPECTS_FP_TRAPS ? "traps" : "flags";

TEST(FloatingPoint, DetectionModeIsTheOneOfTheBuild) {
    TempDir dir;
    RunResult r = run_demo(dir, {"mode"});
    EXPECT_EQ(r.out, std::string(expected_mode) + "\r\n");
    EXPECT_EQ(r.status, 0);
}

struct FaultCase {
    const char* scenario;
    const char* code;
    const char* text;
};

const char* const divide_text = "floating-point divide by zero";
const char* const overflow_text = "floating-point overflow";

// Each fault ends the run at its own statement, with nothing of a later
// statement written: no infinity or NaN is printed or used.
TEST(FloatingPoint, FaultsAreReportedAtTheirStatement) {
    const FaultCase cases[] = {
        {"div", "KO-01", divide_text},
        {"zerodiv", "KO-01", divide_text},
        {"overflow", "KO-02", overflow_text},
        // The NaN of 0/0 never reaches the square root, the infinity of an
        // overflow never reaches the integer conversion or a record.
        {"sqrtdiv", "KO-01", divide_text},
        {"intfault", "KO-02", overflow_text},
        {"writefault", "KO-01", divide_text},
        {"stopfault", "KO-01", divide_text},
        // A fault still flagged when a stop or a read error (the end of the
        // keyboard input) ends the run came first; 0/0 is a divide by zero.
        {"stopnan", "KO-01", divide_text},
        {"readfault", "KO-01", divide_text},
        {"readnan", "KO-01", divide_text},
        // Computed as the argument of a call: reported at the calling line.
        {"argfault", "KO-01", divide_text},
        // A fault before a power in the same statement comes first, whether
        // the power succeeds (also before a record of the same statement)
        // or meets an error of its own.
        {"powafter", "KO-02", overflow_text},
        {"powwrite", "KO-02", overflow_text},
        {"powerror", "KO-01", divide_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        TempDir dir;
        RunResult r = run_demo(dir, {c.scenario});
        EXPECT_EQ(r.out, err(c.code, c.text) + at_main(c.scenario));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(FloatingPoint, FaultInLastStatementOfARoutine) {
    TempDir dir;
    RunResult r = run_demo(dir, {"exitfault"});
    EXPECT_EQ(r.out, err("KO-01", divide_text) + executing(tag("exitfault"), "rtsub") +
                         called(tag("exitcall"), "rtdemo"));
    EXPECT_EQ(r.status, 0);
}

TEST(FloatingPoint, UnderflowIsSilent) {
    volatile double tiny = 1e-300;
    double x = tiny * tiny;
    x = x + tiny * 1e-10;
    ASSERT_GT(x, 0.0);
    ASSERT_LT(x, std::numeric_limits<double>::min());  // a denormal
    TempDir dir;
    RunResult r = run_demo(dir, {"underflow"});
    EXPECT_EQ(r.out, "underflow " + free_real(x) + "\r\nno fault\r\n");
    EXPECT_EQ(r.status, 0);
}

// ------------------------------------------------- mathematical functions

struct FunctionCase {
    std::vector<std::string> args;
    const char* code;  // null: the run goes on and prints `result`
    const char* text;
    const char* result;
};

// Each error of the functions at the statement that called the function;
// the edge cases of each function are in test_mathfn.
TEST(MathFunctions, ErrorsAtTheCallingStatement) {
    const FunctionCase cases[] = {
        {{"sqrt", "-1"}, "LI-03", "argument must not be negative", nullptr},
        {{"sqrt", "nan"}, "LI-03", "argument must not be negative", nullptr},
        {{"sqrt", "-0"}, nullptr, nullptr, "sqrt 8000000000000000"},
        {{"power", "0", "-0.887"}, "EX-01", "zero**J where J <= 0 is not allowed", nullptr},
        {{"power", "-0.5", "-0.887"}, "EX-02", "X**Y where X < 0.0, Y is not of type INTEGER, is not allowed",
         nullptr},
        {{"power", "1e300", "2"}, "KO-02", overflow_text, nullptr},
        {{"power", "-2", "3"}, nullptr, nullptr, "power c020000000000000"},
        {{"int", "-2147483649"}, "KO-06", "integer overflow", nullptr},
        {{"int", "-2147483648.9"}, nullptr, nullptr, "int  -2147483648"},
    };
    for (const auto& c : cases) {
        std::string name = c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "");
        SCOPED_TRACE(name);
        TempDir dir;
        RunResult r = run_demo(dir, c.args);
        const std::string where = c.args[0] == "int" ? "to_int32" : c.args[0];
        if (c.code)
            EXPECT_EQ(r.out, err(c.code, c.text) + at_main(where));
        else
            EXPECT_EQ(r.out, std::string(c.result) + "\r\n");
        EXPECT_EQ(r.status, 0);
    }
}

// -------------------------------------------------------------- traceback

TEST(Traceback, ThreeRoutinesDeepInnermostFirst) {
    TempDir dir;
    RunResult r = run_demo(dir, {"deep"});
    EXPECT_EQ(r.out, err("KO-01", divide_text) + executing(tag("level2"), "rtsub") +
                         called(tag("level1"), "rtdemo") + called(tag("deep"), "rtdemo"));
    EXPECT_EQ(r.status, 0);
}

TEST(Traceback, LineNumbersArePlainDecimals) {
    TempDir dir;
    RunResult r = run_demo(dir, {"short"});
    EXPECT_EQ(r.out, err("KO-01", divide_text) + " - Executing line 7 in file rtshort\r\n" +
                         called(tag("short"), "rtdemo"));
}

// An error inside llsq, called by the main program: llsq's statement first,
// then the main program's call. The main program is played here by a
// routine of unit mesfit.
constexpr int llsq_call_line = __LINE__ + 9;

void main_calling_llsq() {
    ROUTINE("mesfit");
    STMT; common::blk = common::SharedBlock{};
    STMT; common::blk.npar = 1;
    STMT; common::blk.neq = 2;
    STMT; common::blk.design(1, 1) = 1e200;  // its square overflows
    STMT; common::blk.design(2, 1) = 1.0;
    STMT; mesfit::llsq(); static_assert(__LINE__ == llsq_call_line);
}

TEST(Traceback, ErrorInsideLlsqCalledByTheMainProgram) {
    const int inner = testsupport::source_line("llsq/llsq.cpp", "s = s + a(i, j) * a(i, j);");
    ASSERT_GT(inner, 0);
    RunResult r = testsupport::run_in_child([] {
        runtime::start_run();
        main_calling_llsq();
    });
    EXPECT_EQ(r.out, err("KO-02", overflow_text) + executing(inner, "llsq") + called(llsq_call_line, "mesfit"));
    EXPECT_EQ(r.status, 0);
}

// A zero system: the program's call of the solver writes the solver's line
// and the run goes on, with the solution left as it was.
TEST(Traceback, ZeroSystemWritesItsLineAndTheRunGoesOn) {
    RunResult r = testsupport::run_in_child([] {
        runtime::start_run();
        common::blk = common::SharedBlock{};
        common::blk.npar = 1;
        common::blk.neq = 2;
        common::blk.solution(1) = 7.0;
        mesfit::llsq();
        if (common::blk.solution(1) == 7.0)
            recio::write_free(recio::screen(), "ON");
        runtime::stop();
    });
    EXPECT_EQ(r.out, "  MATRIX IS ZERO\r\nON\r\n");
    EXPECT_EQ(r.status, 0);
}

// ------------------------------------------------------------------ pauses

TEST(Pause, BadCharacterAndEndOfInput) {
    const std::string bad = err("IO-07", "bad character in input field");
    const std::string eof = err("IO-09", "system file error - end of file");
    struct {
        const char* input;
        std::string report;
    } cases[] = {
        {"A\n", bad}, {"+\n", bad}, {"-1\n", bad}, {".\n", bad}, {"E\n", bad},
        {"\t\n", bad}, {"", eof}, {"\x1a\n", eof}, {"5\x1a\n", eof}, {"\x1a", eof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        TempDir dir;
        RunResult r = run_demo(dir, {"pause"}, c.input);
        EXPECT_EQ(r.out, c.report + at_main("pause"));
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Pause, GoodLinesGoOn) {
    struct {
        const char* input;
        double value;
    } cases[] = {{"5\n", 0.5}, {"\n", 0.0}, {" x\n", 0.0}, {"7abc", 0.7}, {"0\r\n", 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        TempDir dir;
        RunResult r = run_demo(dir, {"pause"}, c.input);
        EXPECT_EQ(r.out, "read " + free_real(c.value) + "\r\n");
        EXPECT_EQ(r.status, 0);
    }
}

// --------------------------------------------------------------- break key

const char* const interrupted = "program interrupted from keyboard";

// The request arrives while the program waits at the pause: the line is
// still read, then the run ends.
TEST(BreakKey, DuringAPauseEndsTheRunOnceTheLineIsRead) {
    if (!testsupport::signal_taking_seen())
        GTEST_SKIP() << "under an emulator a test cannot see the break taken before the line comes";
    TempDir dir;
    testsupport::Child child(demo, dir.path(), {"waitpause"});
    ASSERT_TRUE(child.wait_for_output("waiting\r\n"));
    ASSERT_TRUE(child.wait_until_reading_input());
    ASSERT_TRUE(child.signal_and_wait_until_taken(SIGINT));
    EXPECT_FALSE(child.wait_for_output("*ERR*", 300)) << "no report before the line";
    child.send("1\n");
    RunResult r = child.finish();
    EXPECT_EQ(r.out, "waiting\r\n" + err("KO-05", interrupted) + at_main("waitpause"));
    EXPECT_EQ(r.status, 0);
}

TEST(BreakKey, DuringTransfersEndsTheRunAfterTheRecord) {
    TempDir dir;
    RunResult w = run_demo(dir, {"writebreak"});
    EXPECT_EQ(w.out, "written\r\n" + err("KO-05", interrupted) + at_main("writebreak"));
    EXPECT_EQ(w.status, 0);
    RunResult r = run_demo(dir, {"readbreak"}, "5\n");
    EXPECT_EQ(r.out, err("KO-05", interrupted) + at_main("readbreak"));
    EXPECT_EQ(r.status, 0);
}

// A pause's own work (its hint, the plot's image and figure) belongs to
// the keyboard read that follows it: a request during it ends the run once
// the line is read, as at the read itself; the same request before the
// read without a pause is between transfers and has no effect.
TEST(BreakKey, DuringAPausesWorkEndsTheRunOnceTheLineIsRead) {
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "at the fit's pause" : "before a plain read");
        TempDir dir;
        const RunResult r = testsupport::run_in_child(
            [pause] {
                runtime::start_run();
                extras::pauses::install({});
                if (pause)
                    extras::pauses::fit_pause();
                testsupport::signal_self(SIGINT);
                double value = 0.0;
                recio::read(recio::keyboard(), common::layout::pause, value);
                recio::write_free(recio::screen(), "read");
                runtime::stop();
            },
            dir.path(), "\n");
        EXPECT_EQ(r.out, pause ? err("KO-05", interrupted) : std::string("read\r\n"));
        EXPECT_EQ(r.status, 0);
    }
}

TEST(BreakKey, BetweenTransfersHasNoEffect) {
    double s = 0.0;
    for (int i = 1; i <= 1000; ++i)
        s = s + 1.0 / i;
    TempDir dir;
    RunResult r = run_demo(dir, {"computebreak"});
    EXPECT_EQ(r.out, "before\r\ndone " + free_real(s) + "\r\n");
    EXPECT_EQ(r.status, 0);
}

// The signals' state machine, one table: where the program's flow is (no
// transfer, in a record, in a wait that the break ends, at a keyboard
// pause, in a wait of the ending itself, in its ending but not waiting),
// whether the program has an exit action (and so the ending's thread), and
// which signals come, in order. Each signal is handed to the state machine
// through its seam (runtime::deliver_signal, what the signals' thread
// does), so each row meets exactly its state. The row's run then leaves its
// state and writes "after"; the console, the line on standard error, the
// exit action's word and the status say how it ended.
namespace signal_table {

int action(const runtime::Ending& e, int status) {
    recio::write_free(recio::screen(), e.kind == runtime::Ending::Kind::signal ? "action signal" : "action");
    return status;
}

enum class State { idle, record, breakable_wait, wait_then_error, pause, ending_wait, ending };

std::vector<int> signals_of_row;

void deliver_all() {
    for (int sig : signals_of_row)
        runtime::deliver_signal(sig);
}

// An exit step: the ending of the run, in a wait of its own or not.
void in_ending_wait() {
    runtime::BreakableWait wait;
    deliver_all();
}
void in_ending() { deliver_all(); }

void run_row(State state) {
    switch (state) {
    case State::idle:
        deliver_all();
        break;
    case State::record:
        runtime::begin_transfer();
        deliver_all();
        runtime::end_transfer();
        break;
    case State::breakable_wait: {
        runtime::BreakableWait wait;
        deliver_all();
        break;
    }
    case State::wait_then_error: {
        // The flow's own error in the wait that the signal's ending took.
        runtime::BreakableWait wait;
        deliver_all();
        runtime::raise_error(runtime::Error::overflow);
    }
    case State::pause: {
        runtime::begin_transfer();
        {
            runtime::StopWait wait;
            deliver_all();
        }
        runtime::end_transfer();
        break;
    }
    case State::ending_wait:
        runtime::add_exit_step(in_ending_wait);
        runtime::stop();
    case State::ending:
        runtime::add_exit_step(in_ending);
        runtime::stop();
    }
    recio::write_free(recio::screen(), "after");
    runtime::stop();
}

}  // namespace signal_table

TEST(SignalEnding, EachStateMeetsEachSignalAsOneTableSays) {
    using signal_table::State;
    const std::string ko05 = err("KO-05", interrupted), term = "mesfit: the run was ended by SIGTERM\n",
                      hup = "mesfit: the run was ended by SIGHUP\n";
    struct Row {
        const char* name;
        State state;
        bool exit_action;
        std::vector<int> signals;
        std::string out, err;
        int status;
    } rows[] = {
        // Between transfers the break does nothing; a stop signal ends the
        // run at the flow's next safe point, before the next record.
        {"idle, break", State::idle, false, {SIGINT}, "after\r\n", "", 0},
        {"idle, SIGTERM", State::idle, false, {SIGTERM}, "", term, 143},
        {"idle, SIGHUP with results", State::idle, true, {SIGHUP}, "action signal\r\n", hup, 129},
        // In a record both wait for its end.
        {"record, break", State::record, false, {SIGINT}, ko05, "", 0},
        {"record, break with results", State::record, true, {SIGINT}, ko05 + "action\r\n", "", 0},
        {"record, SIGHUP", State::record, false, {SIGHUP}, "", hup, 129},
        {"record, SIGTERM then SIGHUP", State::record, false, {SIGTERM, SIGHUP}, "", term, 143},
        // A wait that may never end is ended at once, on another thread
        // with results, else on the signals' own.
        {"wait, break", State::breakable_wait, false, {SIGINT}, ko05, "", 0},
        {"wait, break with results", State::breakable_wait, true, {SIGINT}, ko05 + "action\r\n", "", 0},
        {"wait, SIGTERM with results", State::breakable_wait, true, {SIGTERM}, "action signal\r\n", term, 143},
        {"wait, break then SIGTERM", State::breakable_wait, true, {SIGINT, SIGTERM}, ko05 + "action\r\n", "", 0},
        {"wait, SIGHUP then break", State::breakable_wait, false, {SIGHUP, SIGINT}, "", hup, 129},
        {"wait, break with results, then the flow's error", State::wait_then_error, true, {SIGINT},
         ko05 + "action\r\n", "", 0},
        // At a pause the break waits for the line; a stop signal does not.
        {"pause, break", State::pause, false, {SIGINT}, ko05, "", 0},
        {"pause, SIGTERM", State::pause, true, {SIGTERM}, "action signal\r\n", term, 143},
        {"pause, break then SIGHUP", State::pause, false, {SIGINT, SIGHUP}, "", hup, 129},
        // The ending's own wait ends at once, its action not run again.
        {"ending's wait, break", State::ending_wait, true, {SIGINT}, ko05, "", 0},
        {"ending's wait, SIGTERM", State::ending_wait, true, {SIGTERM}, "", term, 143},
        // An ending under way and not waiting goes on as it began.
        {"ending, break", State::ending, true, {SIGINT}, "action\r\n", "", 0},
        {"ending, SIGHUP", State::ending, false, {SIGHUP}, "", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const RunResult r = testsupport::run_in_child(
            [&row] {
                runtime::start_run();
                if (row.exit_action) {
                    ASSERT_TRUE(runtime::set_exit_action(signal_table::action));
                }
                signal_table::signals_of_row = row.signals;
                signal_table::run_row(row.state);
            },
            dir.path());
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
    }
}

// A stop signal between transfers ends the run at the next one's
// beginning: the records before it complete, nothing of the next one, the
// open file closed with what it holds; status 128 + the signal's number.
TEST(StopSignal, BetweenTransfersEndsTheRunBeforeTheNextRecord) {
    TempDir dir;
    const RunResult r = testsupport::run_in_child(
        [] {
            static recio::Unit file;
            runtime::start_run();
            recio::open(file, "F.DAT");
            recio::write_free(file, "kept");
            recio::write_free(recio::screen(), "before");
            testsupport::signal_self(SIGTERM);
            recio::write_free(recio::screen(), "after");
            runtime::stop();
        },
        dir.path());
    EXPECT_EQ(r.out, "before\r\n");
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(dir.read("F.DAT"), "kept\r\n");
}

// ------------------------------------------------------- stack exhaustion

// Without a controlling terminal the message goes to standard error.
TEST(StackExhaustion, EntryCheckAndBackstop) {
    for (const char* scenario : {"recursion", "backstop"}) {
        SCOPED_TRACE(scenario);
        TempDir dir;
        RunResult r = testsupport::run_detached(demo, dir.path(), "", {scenario});
        EXPECT_EQ(r.err, "Stack Overflow!\r\n");
        EXPECT_EQ(r.out, "recursing\r\n");
        EXPECT_EQ(r.status, 1);
        // No flush: the record held in the file's buffer never arrives.
        EXPECT_TRUE(dir.exists("HELD.DAT"));
        EXPECT_EQ(dir.read("HELD.DAT"), "");
    }
}

// With a controlling terminal the message goes there, and neither to
// standard output nor to standard error.
TEST(StackExhaustion, MessageOnTheConsoleDevice) {
    TempDir dir;
    std::string terminal;
    RunResult r = testsupport::run_with_terminal(demo, dir.path(), "", {"recursion"}, terminal);
    EXPECT_EQ(terminal, "Stack Overflow!\r\n");
    EXPECT_EQ(r.out, "recursing\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// Recursions without an end, for the stack's exhaustion in this process.
volatile int stack_sink = 0;

// Each activation keeps its own record: the entry check sees the end.
int checked_recursion(int depth) {
    runtime::RoutineRecord rec_{nullptr, 0, "rtchecked"};
    runtime::RoutineScope scope(rec_);
    volatile char pad[512];
    pad[depth % 512] = static_cast<char>(depth);
    STMT; int r = depth < std::numeric_limits<int>::max() - 1 ? checked_recursion(depth + 1) : 0;
    return r + pad[depth % 512];
}

// No routine record, so no entry check: only the platform's backstop, a
// handler of the fault, sees the end.
int plain_recursion(int depth) {
    volatile char pad[2048];
    pad[depth % 2048] = static_cast<char>(depth);
    int r = depth < std::numeric_limits<int>::max() - 1 ? plain_recursion(depth + 1) : 0;
    return r + pad[depth % 2048];
}

// With --batch and --json the stack's end is status 1 either way: the
// program's own start-up (its options, the results' exit action) around a
// recursion in place of the fit. The entry check ends through the exit
// action, which writes the results with the ending `stack`; the backstop
// runs inside the fault's handler, in the middle of whatever the program
// was doing, and runs nothing of the exit action there (no results file,
// the status not the action's).
TEST(StackExhaustion, UnderBatchTheBackstopRunsNoExitAction) {
    const struct {
        const char* name;
        int (*recursion)(int);
        bool results;
    } cases[] = {{"entry check", checked_recursion, true}, {"backstop", plain_recursion, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const RunResult r = testsupport::run_in_child(
            [&] {
                char name[] = "mesfit", batch[] = "--batch", json_option[] = "--json", file[] = "r.json";
                char* argv[] = {name, batch, json_option, file, nullptr};
                if (extras::options::parse(4, argv) >= 0)
                    _exit(7);
                runtime::start_run();
                extras::options::prepare();
                stack_sink = c.recursion(0);
            },
            dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.exists("r.json"), c.results);
        if (c.results) {
            EXPECT_NE(dir.read("r.json").find("\"kind\": \"stack\""), std::string::npos) << dir.read("r.json");
        }
    }
}

// The entry check follows the stack size limit; an unlimited one is taken
// as 8 MiB.
TEST(StackExhaustion, AnyStackSizeLimit) {
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &rl), 0);
    for (const char* limit : {"unlimited", "1024", "65536"}) {
        SCOPED_TRACE(limit);
        const bool unlimited = std::string(limit) == "unlimited";
        if (rl.rlim_max != RLIM_INFINITY && (unlimited || std::stoul(limit) * 1024 > rl.rlim_max))
            continue;  // beyond the hard limit of this machine
        TempDir dir;
        RunResult r = testsupport::run_detached(
            "/bin/sh", dir.path(), "", {"-c", std::string("ulimit -s ") + limit + " && exec \"$0\" recursion", demo});
        EXPECT_EQ(r.err, "Stack Overflow!\r\n");
        EXPECT_EQ(r.status, 1);
    }
}

// ------------------------------------------------------ files and endings

TEST(RunTimeEndings, NormalStopWritesNothing) {
    TempDir dir;
    RunResult r = run_demo(dir, {"quiet"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

TEST(RunTimeEndings, ReadOnlyFileWrittenTo) {
    TempDir dir;
    dir.write("FIT.DAT", "old line\r\n");
    ASSERT_EQ(chmod(dir.file("FIT.DAT").c_str(), 0444), 0);
    RunResult r = run_demo(dir, {"readonly"});
    EXPECT_EQ(r.out, err("IO-30", "i/o operation not consistent with file attributes") + at_main("readonly"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("FIT.DAT"), "old line\r\n");
    std::string parnew = le32(160);
    for (int i = 1; i <= 20; ++i) {
        double v = i;
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        parnew += le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
    }
    parnew += le32(160);
    EXPECT_EQ(dir.read("PARNEW.DAT"), parnew);
}

TEST(RunTimeEndings, RecordsWrittenBeforeAnErrorStay) {
    TempDir dir;
    dir.write("OLD.DAT", "keep\r\n");
    RunResult r = run_demo(dir, {"flush"});
    EXPECT_EQ(r.out, err("KO-01", divide_text) + at_main("flush"));
    EXPECT_EQ(dir.read("OUT.DAT"), " 1\r\n 2\r\n 3\r\n");
    EXPECT_EQ(dir.read("OLD.DAT"), "keep\r\n");
    EXPECT_EQ(r.status, 0);
}

// The exit actions: the steps in the order registered (the file layer's at
// the first open, so between the program's step registered before it and
// the one after; one registered twice runs once), the files closed in the
// order opened, every failing close reported in its turn with the
// traceback of the routines still active and the next file closed all the
// same, the steps done before it not run again, and the program's exit
// action last, with the first report's code. A write error or a full disk
// fails in the flush, before the close (no close of A or B is seen).
TEST(RunTimeEndings, FailingClosesInTheExitActions) {
    struct Case {
        const char* scenario;
        const char* stop_tag;  // where the traceback's inner routine stands
        std::string first_report;
        const char* code;
    };
    const Case cases[] = {
        {"closefail", "closefail_stop", "", "IO-09"},
        {"closefail_error", "closefail_error", err("KO-01", divide_text), "KO-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string tb = executing(tag(c.stop_tag), "rtsub") + called(tag("closefail_call"), "rtdemo");
        const std::string first = c.first_report.empty() ? "" : c.first_report + tb;
        TempDir dir;
        RunResult r = run_demo(dir, {c.scenario});
        EXPECT_EQ(r.out, first + "step before the files\r\n" +
                             err("IO-09", std::string("system file error - ") + std::strerror(ENOSPC)) + tb +
                             err("IO-09", "system file error - disk full") + tb + "close C\r\n" +
                             err("IO-09", std::string("system file error - ") + std::strerror(EIO)) + tb +
                             "close D\r\n" + "step after the files\r\n" + "exit action " + c.code + " 0\r\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("C.DAT"), "record c\r\n");
        EXPECT_EQ(dir.read("D.DAT"), "record d\r\n");
    }
}

// ------------------------------------------- conversions with detection armed

// The record layer's conversions of extreme values, in a run with the
// detection armed, give exactly what they give here without it: no trap
// and no fault flag left behind for the next statement.
TEST(FloatingPoint, RecordConversionsOfExtremesRaiseNoFault) {
    const std::vector<std::string> fields = {
        "1.7976931348623157E308", "-1.7976931348623157E308", "1.7976931348623158E308", "1.8E308",
        "1E400", "-1E99999", "2.2250738585072014E-308", "4.9406564584124654E-324", "2.4703282292062328E-324",
        "2.4703282292062327E-324", "1E-400", "-1E-99999", "0.000000000000000000000000000001E-300",
        "99999999999999999999999999999999999999", "1234567890123456789012345678901234567E-5",
        "-0", "5E-324", "1D308", "9.999999999999999E22", "1",
    };
    std::string input, expected;
    for (const auto& f : fields) {
        input += f + "\n";
        std::string field = f + std::string(40 - f.size(), ' ');
        double v = 0.0;
        bool ok = recio::fields::get_real(field.data(), 40, 0, v) == recio::fields::Status::ok;
        if (!ok)
            v = 0.0;
        expected += (ok ? "ok" : "no") + free_real(v) + "\r\n" + fixed_real(40, 10, v) + "\r\n" +
                    fixed_real(8, 3, v) + "\r\n";
    }
    expected += "end\r\n";
    TempDir dir;
    RunResult r = run_demo(dir, {"extremes", std::to_string(fields.size())}, input);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------- the program itself


// The report at the end of a run's output, from its "*ERR*" line on.
std::string report_of(const std::string& out) {
    std::size_t at = out.find("*ERR*");
    return at == std::string::npos ? "(no report) " + out.substr(out.size() > 200 ? out.size() - 200 : 0)
                                   : out.substr(at);
}

// A folder with the bundled example's input tables.
void with_example(const TempDir& dir) {
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        dir.write(name, testsupport::read_file(std::string(MESFIT_SOURCE_DIR) + "/examples/sample/" + name));
}

const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY="};

TEST(MesfitEndings, FirstPause) {
    const int pause = testsupport::program_statement("void main_program()", "keyboard()");
    ASSERT_GT(pause, 0);
    const std::string bad = err("IO-07", "bad character in input field");
    const std::string eof = err("IO-09", "system file error - end of file");
    struct {
        const char* input;
        std::string report;
    } cases[] = {{"A\n", bad}, {"-\n", bad}, {".\n", bad}, {"", eof}, {"\x1a\n", eof}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        TempDir dir;
        with_example(dir);
        RunResult r = testsupport::run(MESFIT_BIN, dir.path(), c.input, {}, no_display);
        EXPECT_EQ(report_of(r.out), c.report + executing(pause, "mesfit"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("PARNEW.DAT").size(), 168u);
        EXPECT_FALSE(dir.exists("FIT.DAT"));
    }
}

// The second pause is inside plot_residuals; the files written before the
// plot are complete.
TEST(MesfitEndings, SecondPauseInsidePlotResiduals) {
    const int pause = testsupport::program_statement("void plot_residuals()", "keyboard()");
    const int call = testsupport::program_statement("void main_program()", "plot_residuals()");
    ASSERT_GT(pause, 0);
    ASSERT_GT(call, 0);
    TempDir dir;
    with_example(dir);
    RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "\nQ\n", {}, no_display);
    EXPECT_EQ(report_of(r.out),
              err("IO-07", "bad character in input field") + executing(pause, "mesfit") + called(call, "mesfit"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("PARNEW.DAT").size(), 168u);
    const std::string fit = dir.read("FIT.DAT");
    EXPECT_EQ(fit.size(), 50u * 70u);
    EXPECT_EQ(fit.substr(fit.size() - 2), "\r\n");
}

// An element whose third column is zero: the division of the residual
// evaluation, called by the fit, which runs under the main program's record.
TEST(MesfitEndings, ZeroColumnDividesByZero) {
    const int division = testsupport::model_statement("Fixed Model<", "model_constant / c");
    const int call = testsupport::iteration_statement("Stopped iterate(", "s.evaluate(0)");
    ASSERT_GT(division, 0);
    ASSERT_GT(call, 0);
    TempDir dir;
    with_example(dir);
    std::string elements = dir.read("ELEMENT.DAT");
    const std::string row2 = " 2   220.000     8.250   320.000";
    ASSERT_NE(elements.find(row2), std::string::npos);
    elements.replace(elements.find(row2), row2.size(), " 2   220.000     8.250     0.000");
    dir.write("ELEMENT.DAT", elements);
    RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "\n\n", {}, no_display);
    EXPECT_EQ(r.out, err("KO-01", divide_text) + executing(division, "mesfit") + called(call, "mesfit"));
    EXPECT_EQ(r.status, 0);
}

TEST(MesfitEndings, BreakAtTheFirstPause) {
    if (!testsupport::signal_taking_seen())
        GTEST_SKIP() << "under an emulator a test cannot see the break taken before the line comes";
    const int pause = testsupport::program_statement("void main_program()", "keyboard()");
    TempDir dir;
    with_example(dir);
    testsupport::Child child(MESFIT_BIN, dir.path());
    ASSERT_TRUE(child.wait_until_reading_input());
    ASSERT_TRUE(child.signal_and_wait_until_taken(SIGINT));
    child.send("\n");
    RunResult r = child.finish();
    EXPECT_EQ(report_of(r.out), err("KO-05", interrupted) + executing(pause, "mesfit"));
    EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// Standard output that nobody reads any more: the first console line fails
// like any write (its report cannot be shown), and the run still ends
// through the exit actions with status 0 instead of dying of a signal.
TEST(MesfitEndings, ConsoleThatWentAway) {
    TempDir dir;
    dir.write("ELEMENT.DAT", " 1  1000.000     0.000   299.729\r\n");
    dir.write("MESSHIFT.DAT", " 1 0       1000.000       0.000   2000.000     4.800\r\n");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        if (chdir(dir.path().c_str()) != 0)
            _exit(127);
        signal(SIGPIPE, SIG_DFL);
        execl(MESFIT_BIN, MESFIT_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(dir.exists("PARNEW.DAT"));
}

}  // namespace

namespace {

// An existing read-only FIT.DAT: the open connects it read only and its first
// record ends the run; what was written before stays.
TEST(MesfitEndings, ReadOnlyFitFile) {
    TempDir dir;
    dir.write("ELEMENT.DAT", " 1  1000.000     0.000   299.729\r\n");
    dir.write("MESSHIFT.DAT", " 1 0       1000.000       0.000   2000.000     4.800\r\n");
    dir.write("FIT.DAT", "an older table\r\n");
    ASSERT_EQ(chmod(dir.file("FIT.DAT").c_str(), 0444), 0);
    RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "\n\n");
    auto line = [](const char* s) { return std::to_string(testsupport::source_line("mesfit/mesfit.cpp", s)); };
    const std::string report = "*ERR* IO-30 i/o operation not consistent with file attributes\r\n"
                               " - Executing line " + line("STMT; recio::write(fit_file, layout::fit_line") +
                               " in file mesfit\r\n - Called from line " + line("STMT; eval_residuals(-1);") +
                               " in file mesfit\r\n";
    ASSERT_GE(r.out.size(), report.size());
    EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("FIT.DAT"), "an older table\r\n");
    EXPECT_EQ(dir.read("PARNEW.DAT").size(), 168u);
}

}  // namespace
