// Every system call of a whole run made to fail, one at a time. For the
// bundled example and for each end-to-end fixture (runs that end in each of
// the reachable endings), the real program runs once as prog_inject to
// count and list its calls through platform::sys; then once for each call N
// and each error that call can meet, with call N failing so. Each run must
// end as the rules say:
// - an interrupted call (EINTR) is made again and a short read or write is
//   continued: the run is the undisturbed run, byte for byte;
// - a lock of an input that the file system refuses is told on standard
//   error alone: the run is the undisturbed run;
// - a failing read of an input table ends the table there, as its end would:
//   the run is the undisturbed run of the table cut at the last whole line
//   before the failing read;
// - any other failure ends the run with "*ERR* IO-09 system file error - "
//   and the system's text for the error, after a prefix of the undisturbed
//   run's console, with a traceback; FIT.DAT holds whole records of the
//   undisturbed one, PARNEW.DAT all of its 168 bytes or none.
// Always exit status 0, no input file changed, nothing else on the console.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/tables.h"

namespace {

using testsupport::Endings;
using testsupport::lines_of;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string inject = std::string(MESFIT_TEST_BIN_DIR) + "/prog_inject";

struct Inputs {
    std::map<std::string, std::string> files;  // ELEMENT.DAT, MESSHIFT.DAT when present
    std::string keys;
    std::vector<std::string> read_only;  // files made read-only before the run
};

struct Outcome {
    RunResult run;
    std::map<std::string, std::string> files;  // every .DAT file after the run
    std::map<std::string, bool> exists;
};

const char* const all_files[] = {"ELEMENT.DAT", "MESSHIFT.DAT", "FIT.DAT", "PARNEW.DAT"};

Outcome run_inject(const Inputs& in, const std::vector<std::string>& env) {
    TempDir dir;
    for (const auto& [name, bytes] : in.files)
        dir.write(name, bytes);
    for (const auto& name : in.read_only)
        chmod(dir.file(name).c_str(), 0444);
    Outcome o;
    o.run = testsupport::run(inject, dir.path(), in.keys, {}, env);
    for (const char* f : all_files) {
        o.exists[f] = dir.exists(f);
        o.files[f] = dir.read(f);
    }
    return o;
}

struct CallRec {
    long n;
    std::string call;
    int fd;
    long result;
};

std::vector<CallRec> list_calls(const Inputs& in, Outcome& reference) {
    TempDir logdir;
    const std::string log = logdir.file("calls.log");
    reference = run_inject(in, {"MESFIT_INJECT_LOG=" + log});
    std::vector<CallRec> calls;
    std::istringstream s(testsupport::read_file(log));
    CallRec c;
    while (s >> c.n >> c.call >> c.fd >> c.result)
        calls.push_back(c);
    return calls;
}

// The errors each call can meet.
std::vector<std::string> errors_of(const std::string& call) {
    if (call == "open") return {"EIO", "EACCES", "EISDIR", "EINTR"};
    if (call == "read") return {"EIO", "EINTR", "short"};
    if (call == "write") return {"EIO", "ENOSPC", "EINTR", "short"};
    if (call == "ftruncate") return {"EIO", "EINTR"};
    if (call == "stat" || call == "access") return {"EIO", "EACCES", "EINTR"};
    if (call == "close") return {"EIO", "ENOSPC"};
    if (call == "fstat") return {"EIO", "EINTR"};
    return {"EIO"};
}

int errno_of(const std::string& e) {
    if (e == "EIO") return EIO;
    if (e == "ENOSPC") return ENOSPC;
    if (e == "EACCES") return EACCES;
    if (e == "EISDIR") return EISDIR;
    return 0;
}

bool is_traceback(const std::string& l, bool first) {
    const std::string head = first ? " - Executing line " : " - Called from line ";
    if (l.compare(0, head.size(), head) != 0)
        return false;
    std::size_t k = head.size();
    std::size_t digits = 0;
    while (k < l.size() && std::isdigit(static_cast<unsigned char>(l[k])))
        ++k, ++digits;
    const std::string tail = l.substr(k);
    return digits > 0 && (tail == " in file mesfit" || tail == " in file llsq");
}

bool whole_lines_prefix(const std::string& got, const std::string& full) {
    return full.compare(0, got.size(), got) == 0 && (got.empty() || got.size() >= 2) &&
           (got.empty() || got.compare(got.size() - 2, 2, "\r\n") == 0);
}

// The console of a run ended by the report `error_line`: a prefix of whole
// lines of the undisturbed console, the report and its traceback.
::testing::AssertionResult ends_with_report(const std::string& out, const std::string& reference,
                                            const std::string& error_line) {
    std::size_t at = out.rfind(error_line);
    if (at == std::string::npos)
        return ::testing::AssertionFailure() << "no report: ..." << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    const std::string before = out.substr(0, at);
    if (!whole_lines_prefix(before, reference))
        return ::testing::AssertionFailure() << "console before the report is not a prefix of whole lines";
    std::vector<std::string> lines = lines_of(out.substr(at), Endings::crlf_only);
    if (lines[0] != error_line)
        return ::testing::AssertionFailure() << "report " << lines[0] << ", expected " << error_line;
    if (lines.size() < 2)
        return ::testing::AssertionFailure() << "no traceback";
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (!is_traceback(lines[i], i == 1))
            return ::testing::AssertionFailure() << "not a traceback line: " << lines[i];
    return ::testing::AssertionSuccess();
}

// Equal texts, or where they first differ (runs can be long).
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    if (got == want)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    std::size_t from = at > 80 ? at - 80 : 0;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                         << at << ":\n got: " << ::testing::PrintToString(got.substr(from, 160))
                                         << "\nwant: " << ::testing::PrintToString(want.substr(from, 160));
}

void expect_same_run(const Outcome& got, const Outcome& want, const std::string& what) {
    EXPECT_TRUE(same_text(got.run.out, want.run.out)) << what;
    EXPECT_EQ(got.run.status, want.run.status) << what;
    for (const char* f : all_files) {
        EXPECT_EQ(got.exists.at(f), want.exists.at(f)) << what << " " << f;
        EXPECT_TRUE(same_text(got.files.at(f), want.files.at(f))) << what << " " << f;
    }
}

Inputs inputs_of(const std::string& dir, const std::string& default_keys) {
    Inputs in;
    for (const char* f : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        if (std::filesystem::exists(dir + "/" + f))
            in.files[f] = testsupport::read_file(dir + "/" + f);
    const std::string keys = dir + "/stdin.txt";
    in.keys = std::filesystem::exists(keys) ? testsupport::read_file(keys) : default_keys;
    return in;
}

struct Scenario {
    std::string name;
    std::string dir;
    std::string keys;  // when the folder has no stdin.txt
    void (*adjust)(Inputs&) = nullptr;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The example with one measurement line replaced.
void replace_measurement(Inputs& in, int index, const std::string& line) {
    std::string& t = in.files["MESSHIFT.DAT"];
    std::size_t at = 0;
    for (int i = 0; i < index; ++i)
        at = t.find('\n', at) + 1;
    t.replace(at, t.find('\n', at) - at, line + "\r");
}

std::vector<Scenario> scenarios() {
    const std::string sample = std::string(MESFIT_SOURCE_DIR) + "/examples/sample";
    std::vector<Scenario> list = {
        {"sample", sample, "\n\n"},
        // Endings no fixture shows: a marker beyond the 32-bit range at the
        // plot (a shift of 9999999.999 whose measurement has no first
        // quantity, so the fit does not see it), a read-only FIT.DAT.
        {"ko06_plot", sample, "\n\n",
         [](Inputs& in) { replace_measurement(in, 1, " 2 0          0.000     481.337    600.0009999999999"); }},
        {"io30_read_only_fit", sample, "\n\n",
         [](Inputs& in) {
             in.files["FIT.DAT"] = "an older table\r\n";
             in.read_only.push_back("FIT.DAT");
         }},
    };
    const std::string fixtures = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fixtures))
        if (e.is_directory())
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        std::string id;
        for (char c : n)
            id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        list.push_back({id, fixtures + "/" + n, ""});
    }
    return list;
}

class EveryCallFails : public ::testing::TestWithParam<Scenario> {};

TEST_P(EveryCallFails, EachErrorOfEachCallEndsAsTheRulesSay) {
    const Scenario& sc = GetParam();
    Inputs in = inputs_of(sc.dir, sc.keys);
    if (sc.adjust)
        sc.adjust(in);
    Outcome reference;
    const std::vector<CallRec> calls = list_calls(in, reference);
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(reference.run.status, 0);
    // The counting program is the real program: the same run as mesfit's.
    {
        TempDir dir;
        for (const auto& [name, bytes] : in.files)
            dir.write(name, bytes);
        for (const auto& name : in.read_only)
            chmod(dir.file(name).c_str(), 0444);
        RunResult plain = testsupport::run(MESFIT_BIN, dir.path(), in.keys);
        ASSERT_TRUE(same_text(plain.out, reference.run.out));
        ASSERT_EQ(plain.status, reference.run.status);
    }
    // Which file each descriptor of a table read belongs to: the files are
    // opened in the program's order, ELEMENT.DAT first, MESSHIFT.DAT next.
    std::map<long, std::string> table_read;  // call number -> the table it reads
    std::map<long, long> delivered_before;   // call number -> bytes its descriptor delivered before it
    {
        int opens = 0;
        std::map<int, std::string> table_of;
        std::map<int, long> delivered;
        for (const CallRec& c : calls) {
            if (c.call == "open" && c.result >= 0) {
                ++opens;
                if (opens <= 2)
                    table_of[c.fd] = opens == 1 ? "ELEMENT.DAT" : "MESSHIFT.DAT";
                else
                    table_of.erase(c.fd);
                delivered[c.fd] = 0;
            }
            if (c.call == "read" && table_of.count(c.fd)) {
                table_read[c.n] = table_of[c.fd];
                delivered_before[c.n] = delivered[c.fd];
                if (c.result > 0)
                    delivered[c.fd] += c.result;
            }
        }
    }
    // A long run of console lines: every 25th of them is enough, with the
    // first and the last ones; every other call is made to fail.
    long console_writes = 0;
    for (const CallRec& c : calls)
        console_writes += c.call == "write" && c.fd == 1;
    long console_index = 0;
    // Each console line is one write: the line number of the reference's
    // report, if it has one.
    long report_from = 0;
    {
        std::vector<std::string> lines = lines_of(reference.run.out, Endings::crlf_only);
        report_from = static_cast<long>(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].compare(0, 5, "*ERR*") == 0) {
                report_from = static_cast<long>(i);
                break;
            }
    }
    int injected = 0, same = 0, cut = 0, reported = 0;
    for (const CallRec& c : calls) {
        if (c.call == "write" && c.fd == 1) {
            ++console_index;
            if (console_writes > 200 && console_index > 10 && console_index <= console_writes - 10 &&
                console_index % 25 != 0)
                continue;
        }
        for (const std::string& e : errors_of(c.call)) {
            const std::string what = "call " + std::to_string(c.n) + " (" + c.call + " fd " + std::to_string(c.fd) +
                                     ") fails with " + e;
            SCOPED_TRACE(what);
            Outcome got = run_inject(in, {"MESFIT_INJECT_CALL=" + std::to_string(c.n), "MESFIT_INJECT_ERROR=" + e});
            ++injected;
            ASSERT_EQ(got.run.status, 0) << got.run.out;
            for (const char* f : {"ELEMENT.DAT", "MESSHIFT.DAT"}) {
                if (in.files.count(f)) {
                    EXPECT_EQ(got.files[f], in.files.at(f)) << f << " changed";
                }
            }
            // Warnings on standard error are never worth a failure.
            const bool goes_on = e == "EINTR" || e == "short" || (c.call == "fstat" && c.fd <= 2) ||
                                 c.call == "isatty" || c.call == "lock" || (c.call == "write" && c.fd == 2);
            if (goes_on) {
                expect_same_run(got, reference, what);
                ++same;
                continue;
            }
            if (c.call == "write" && c.fd == 1 && console_index > report_from) {
                // A line of the error report that cannot be written is left
                // out; the run ends all the same.
                Outcome want = reference;
                std::vector<std::string> lines = lines_of(reference.run.out, Endings::crlf_only);
                lines.erase(lines.begin() + (console_index - 1));
                want.run.out = testsupport::crlf(lines);
                expect_same_run(got, want, what);
                ++same;
                continue;
            }
            if (c.call == "access" && e == "EACCES") {
                // Taken for a file that may not be written: the input tables
                // are read all the same.
                expect_same_run(got, reference, what);
                ++same;
                continue;
            }
            if (table_read.count(c.n)) {
                const std::string& name = table_read[c.n];
                Inputs shorter = in;
                std::string& table = shorter.files[name];
                table = table.substr(0, static_cast<std::size_t>(delivered_before[c.n]));
                std::size_t lf = table.rfind('\n');
                table = lf == std::string::npos ? "" : table.substr(0, lf + 1);
                Outcome want = run_inject(shorter, {});
                got.files[name] = want.files[name];  // compared above with the original
                expect_same_run(got, want, what);
                ++cut;
                continue;
            }
            const std::string line = "*ERR* IO-09 system file error - " + std::string(std::strerror(errno_of(e)));
            EXPECT_TRUE(ends_with_report(got.run.out, reference.run.out, line)) << what;
            if (got.exists["FIT.DAT"]) {
                EXPECT_TRUE(whole_lines_prefix(got.files["FIT.DAT"], reference.files["FIT.DAT"]))
                    << "FIT.DAT holds a part of a record";
            }
            if (got.exists["PARNEW.DAT"] && !got.files["PARNEW.DAT"].empty()) {
                EXPECT_EQ(got.files["PARNEW.DAT"], reference.files["PARNEW.DAT"]);
            }
            ++reported;
        }
    }
    std::cout << "[ injected ] " << sc.name << ": " << calls.size() << " calls, " << injected
              << " failures injected: " << same << " went on unchanged, " << cut << " ended a table, " << reported
              << " ended with IO-09" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Runs, EveryCallFails, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return i.param.name; });

}  // namespace

namespace {

// A folder whose file system refuses its lock (the one lock of a run, taken
// at the first input's open): one warning on standard error names that
// input, and everything else of the run is the undisturbed run.
TEST(InputLocks, AFileSystemWithoutLocksIsToldAndTheRunGoesOn) {
    const Scenario sc = scenarios().front();
    const Inputs in = inputs_of(sc.dir, sc.keys);
    Outcome reference;
    const std::vector<CallRec> calls = list_calls(in, reference);
    std::vector<long> locks;
    for (const CallRec& c : calls)
        if (c.call == "lock")
            locks.push_back(c.n);
    ASSERT_EQ(locks.size(), 1u) << "one lock for the run's folder";
    Outcome got = run_inject(in, {"MESFIT_INJECT_CALL=" + std::to_string(locks[0]), "MESFIT_INJECT_ERROR=EIO"});
    expect_same_run(got, reference, "the folder's lock");
    EXPECT_EQ(got.run.err, std::string("mesfit: ELEMENT.DAT: the file system keeps no locks, so a second run in "
                                       "this folder would not be stopped\n"));
}

}  // namespace
