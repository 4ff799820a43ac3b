// Test support: scratch folders and runs of a real program in them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
    bool adopted_ = false;  // another process's folder: not removed here
};

// The folders that TempDir made during the current test, in order. A test
// program started again to run one body of the test (where the system has
// no fork) is given them in MESFIT_TEST_FOLDERS, separated by '|', and its
// TempDirs take them in the same order instead of making new ones.
std::string test_folders();

// The break key's report as the console shows it: its error line and one
// traceback line for each of `lines`, the innermost first, all in mesfit.
std::string ko05(const std::vector<int>& lines);

struct RunResult {
    std::string out;   // standard output, every byte
    std::string err;   // standard error
    int status = -1;   // exit status, or 128 + signal
};

// Validates the results file `name` of folder `dir` against the results'
// schema document with python3-jsonschema, an implementation of its own:
// status 0 when the schema accepts it, its complaint otherwise.
RunResult check_results_schema(const std::string& dir, const std::string& name);

// Runs `program` with `args` in folder `cwd`, feeding `input` to its
// standard input and closing it. `env` entries ("NAME=value") are added to
// the environment; "NAME=" removes NAME. DISPLAY and WAYLAND_DISPLAY are
// removed unless `env` sets them, so no run opens a window by accident.
RunResult run(const std::string& program, const std::string& cwd, const std::string& input,
              const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});

// Runs `body` in a forked copy of this process, in folder `cwd`, with
// `input` as its standard input; captures what it writes to standard output
// and how it ends (status 99 when `body` returns).
RunResult run_in_child(const std::function<void()>& body, const std::string& cwd = ".",
                       const std::string& input = "");

// In a forked child: replaces it by `program` with `args` (status 127 when
// that fails).
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);

// Reads the whole file at `path`; empty when missing.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Joins lines with CR LF after each.
std::string crlf(const std::vector<std::string>& lines);

}  // namespace testsupport
