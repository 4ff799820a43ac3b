// Test support on Windows: programs started with CreateProcess, and a body
// run "in a child" by starting this test program again on the same test.
//
// Windows has no fork. run_in_child() therefore starts the test program
// once more, on the current test only, with the number of the call in the
// environment; the test runs again from its beginning in that process (its
// console output thrown away) up to the same call, where the body runs with
// the real standard streams and the process ends with status 99 when the
// body returns. Calls before it return an empty result there; a child that
// never reaches its call ends with status 98.
#include "run.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr char call_variable[] = "MESFIT_TEST_CHILD_CALL";
constexpr char cwd_variable[] = "MESFIT_TEST_CHILD_CWD";

struct ChildMode {
    int call = 0;       // the call this process is the child of; 0: none
    int saved_out = -1;  // the real standard output
    std::string test;
    int seen = 0;
};

ChildMode& child_mode() {
    static ChildMode m;
    return m;
}

void never_reached() { _exit(98); }

// Before main: a child keeps its real standard output aside and sends the
// test framework's output nowhere.
const bool child_mode_started = [] {
    const char* call = std::getenv(call_variable);
    if (call == nullptr || *call == '\0')
        return false;
    ChildMode& m = child_mode();
    m.call = std::atoi(call);
    m.saved_out = _dup(1);
    int nul = _open("NUL", _O_WRONLY | _O_BINARY);
    _dup2(nul, 1);
    _close(nul);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    std::atexit(never_reached);
    return true;
}();

std::string current_test() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

HANDLE inheritable_file(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string quoted(const std::string& arg) {
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            q.append(2 * backslashes + 1, '\\');
        else
            q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, '\\');
    return q + "\"";
}

// Sets environment variables for the time of one start and puts the old
// values back after it.
class EnvChange {
public:
    void set(const std::string& name, const std::string& value) {
        char old[32768];
        DWORD n = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
        saved_.push_back({name, n > 0 && n < sizeof old ? std::string(old, n) : std::string(), n > 0});
        SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    ~EnvChange() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            SetEnvironmentVariableA(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

// Starts `program` with its standard streams on files in a scratch folder
// and collects them when it ends.
// Files of the system's temporary folder, removed with this object; they
// are no TempDir, so a test started again counts its own folders alike.
class StreamFiles {
public:
    StreamFiles() {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        for (auto* p : {&in, &out, &err}) {
            char name[MAX_PATH];
            if (GetTempFileNameA(dir, "mft", 0, name) == 0)
                throw std::runtime_error("no temporary file could be made");
            *p = name;
        }
    }
    ~StreamFiles() {
        for (auto* p : {&in, &out, &err})
            DeleteFileA(p->c_str());
    }
    std::string in, out, err;
};

RunResult start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input) {
    StreamFiles io;
    write_file(io.in, input);
    HANDLE in = inheritable_file(io.in, false);
    HANDLE out = inheritable_file(io.out, true);
    HANDLE err = inheritable_file(io.err, true);
    std::string line = quoted(program);
    for (const auto& a : args)
        line += " " + quoted(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // Wine now and then fails to start a process on a loaded machine; the
    // start is tried again before it counts as failed.
    BOOL ok = FALSE;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        std::string command = line;  // the call may change the command line it is given
        ok = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    RunResult r;
    if (!ok) {
        r.status = 127;
        return r;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.status = static_cast<int>(code);
    r.out = read_file(io.out);
    r.err = read_file(io.err);
    return r;
}

std::string this_program() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

[[noreturn]] void run_body_here(const std::function<void()>& body) {
    ChildMode& m = child_mode();
    std::fflush(stdout);
    _dup2(m.saved_out, 1);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    const char* cwd = std::getenv(cwd_variable);
    if (cwd == nullptr || !SetCurrentDirectoryA(cwd))
        _exit(127);
    body();
    _exit(99);
}

}  // namespace

RunResult run_in_child(const std::function<void()>& body, const std::string& cwd, const std::string& input) {
    ChildMode& m = child_mode();
    const std::string test = current_test();
    if (test != m.test) {
        m.test = test;
        m.seen = 0;
    }
    const int call = ++m.seen;
    if (m.call != 0) {
        if (call == m.call)
            run_body_here(body);
        return RunResult{};
    }
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(cwd.c_str(), sizeof full, full, nullptr);
    EnvChange env;
    env.set(call_variable, std::to_string(call));
    env.set(cwd_variable, n > 0 && n < sizeof full ? std::string(full, n) : cwd);
    env.set("MESFIT_TEST_FOLDERS", test_folders());
    return start(this_program(), {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"}, "", input);
}

RunResult run(const std::string& program, const std::string& cwd, const std::string& input,
              const std::vector<std::string>& args, const std::vector<std::string>& env) {
    EnvChange change;
    change.set("DISPLAY", "");
    change.set("WAYLAND_DISPLAY", "");
    for (const auto& e : env) {
        auto eq = e.find('=');
        change.set(e.substr(0, eq), eq == std::string::npos ? std::string() : e.substr(eq + 1));
    }
    return start(program, args, cwd, input);
}

void exec_program(const std::string& program, const std::vector<std::string>& args) {
    RunResult r = start(program, args, "", "");
    _exit(r.status);
}

}  // namespace testsupport
