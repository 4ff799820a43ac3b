// Fuzz target: a whole run of the program in this process, on arbitrary
// ELEMENT.DAT, MESSHIFT.DAT and keyboard lines. The run's ending comes back
// here (the fuzz build's end hook) instead of ending the process.
//
// Checked after every run: the exit status is 0; the console is whole
// CR LF lines and ends in one of the endings of a run -- the RMS line, one
// of the program's messages, or an error report of an error that such
// input can cause, followed by its traceback; no value is written as nan or
// inf; the input files are unchanged; FIT.DAT holds whole 68-character
// lines and PARNEW.DAT is 168 bytes between its two length words, with
// every parameter but the fitted first at its starting value and the first
// as the listing shows it, when they exist; a second run of the
// same input, right after, gives the same bytes (no state of one run is
// left for the next). Table indexes are
// checked in this build (an index outside a table aborts), and the
// sanitizers watch every access.
//
// Input: the three parts separated by the line "@@@@" (LF @@@@ LF): the
// element table, the measurement table and the keyboard's bytes.
#include <fcntl.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mesfit/mesfit.h"
#include "common/model.h"
#include "common/shared.h"
#include "extras/warnings.h"
#include "platform/sys.h"
#include "recio/fields.h"
#include "recio/files.h"
#include "runtime/runtime.h"

namespace {

std::string console;
std::string keys;
std::size_t key_pos = 0;
jmp_buf back;
volatile int end_status = -1;
// The folder the harness was started in, and the scratch folder each run
// takes as its current folder: corpus and artifact paths stay relative to
// the first.
int start_dir = -1, scratch_dir = -1;

ssize_t h_read(int fd, void* p, std::size_t n) {
    if (fd != 0)
        return platform::default_sys().read(fd, p, n);
    std::size_t k = keys.size() - key_pos;
    if (k > n)
        k = n;
    std::memcpy(p, keys.data() + key_pos, k);
    key_pos += k;
    return static_cast<ssize_t>(k);
}

ssize_t h_write(int fd, const void* p, std::size_t n) {
    if (fd == 1) {
        console.append(static_cast<const char*>(p), n);
        return static_cast<ssize_t>(n);
    }
    if (fd == 2)
        return static_cast<ssize_t>(n);
    return platform::default_sys().write(fd, p, n);
}

int h_isatty(int) { return 0; }

[[noreturn]] void on_end(int status) {
    end_status = status;
    longjmp(back, 1);
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    if (start_dir >= 0 && fchdir(start_dir) != 0)
        std::perror("fchdir");
    std::fprintf(stderr, "run check failed: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::string read_file(const char* name, bool& exists) {
    std::string s;
    FILE* f = std::fopen(name, "rb");
    exists = f != nullptr;
    if (!f)
        return s;
    char buf[4096];
    std::size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, k);
    std::fclose(f);
    return s;
}

void write_file(const char* name, std::string_view bytes) {
    FILE* f = std::fopen(name, "wb");
    if (!f)
        fail("cannot write an input file", name);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_traceback_line(std::string_view l, bool first) {
    std::string_view head = first ? " - Executing line " : " - Called from line ";
    if (!starts_with(l, head))
        return false;
    l.remove_prefix(head.size());
    std::size_t k = 0;
    while (k < l.size() && l[k] >= '0' && l[k] <= '9')
        ++k;
    if (k == 0 || (l[0] == '0' && k > 1))
        return false;
    l.remove_prefix(k);
    return l == " in file mesfit" || l == " in file llsq";
}

// The errors that input files and keyboard lines can cause.
bool expected_error_line(std::string_view l) {
    static const char* const lines[] = {
        "*ERR* IO-07 bad character in input field",
        "*ERR* IO-09 system file error - end of file",
        "*ERR* LI-03 argument must not be negative",
        "*ERR* EX-01 zero**J where J <= 0 is not allowed",
        "*ERR* EX-02 X**Y where X < 0.0, Y is not of type INTEGER, is not allowed",
        "*ERR* KO-01 floating-point divide by zero",
        "*ERR* KO-02 floating-point overflow",
        "*ERR* KO-06 integer overflow",
    };
    for (const char* e : lines)
        if (l == e)
            return true;
    return false;
}

bool is_message(std::string_view l) {
    static const char* const lines[] = {
        "Too many elements in ELEMENT.DAT!",       "Elements not in correct order in ELEMENT.DAT!",
        "Too many measured values in MESSHIFT.DAT", "Too high element number in MESSHIFT.DAT",
        "Too many different elements in MESSHIFT.DAT",
    };
    for (const char* m : lines)
        if (l == m)
            return true;
    return false;
}

void check_console() {
    std::vector<std::string_view> lines;
    std::string_view rest = console;
    while (!rest.empty()) {
        std::size_t at = rest.find("\r\n");
        if (at == std::string_view::npos)
            fail("console output not ended by CR LF", console);
        lines.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 2);
    }
    if (lines.empty())
        fail("no console output at all", console);
    for (std::string_view l : lines)
        if (l.find("nan") != std::string_view::npos || l.find("inf") != std::string_view::npos)
            fail("a value written as nan or inf", console);
    std::size_t err = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (starts_with(lines[i], "*ERR*")) {
            err = i;
            break;
        }
    if (err < lines.size()) {
        if (!expected_error_line(lines[err]))
            fail("an error report this input cannot cause", console);
        if (err + 1 == lines.size())
            fail("an error report without traceback", console);
        for (std::size_t i = err + 1; i < lines.size(); ++i)
            if (!is_traceback_line(lines[i], i == err + 1))
                fail("a line after the report that is no traceback line", console);
        return;
    }
    std::string_view last = lines.back();
    if (starts_with(last, "RMS ERROR=") && last.size() == 23)
        return;
    if (is_message(last))
        return;
    fail("the run ended without one of its endings", console);
}

void check_outputs() {
    bool exists = false;
    std::string fit = read_file("FIT.DAT", exists);
    if (exists) {
        if (fit.size() % 70 != 0)
            fail("FIT.DAT not whole lines", fit);
        for (std::size_t i = 0; i < fit.size(); i += 70)
            if (fit.compare(i + 68, 2, "\r\n") != 0 || fit.substr(i, 68).find_first_of("\r\n") != std::string::npos)
                fail("FIT.DAT line not 68 characters and CR LF", fit);
        if (fit.find("nan") != std::string::npos || fit.find("inf") != std::string::npos)
            fail("FIT.DAT holds nan or inf", fit);
    }
    std::string parnew = read_file("PARNEW.DAT", exists);
    if (!exists)
        return;
    if (parnew.size() != 168)
        fail("PARNEW.DAT not 168 bytes", std::to_string(parnew.size()));
    const std::string word("\xA0\0\0\0", 4);
    if (parnew.compare(0, 4, word) != 0 || parnew.compare(164, 4, word) != 0)
        fail("PARNEW.DAT not framed by its length words", "");
    // Only the first parameter is fitted: the others keep their starting
    // values, and the listing shows the first as written to the file.
    double p[20];
    std::memcpy(p, parnew.data() + 4, sizeof p);
    for (int i = 1; i < 20; ++i)
        if (p[i] != (i < common::model::parameters ? common::model::start_value(i + 1) : 0.0))
            fail("PARNEW.DAT changed a parameter that is not fitted", std::to_string(i + 1));
    char listed[recio::fields::free_real_width];
    recio::fields::put_free_real(listed, p[0]);
    const std::string line = "\r\n           1" + std::string(listed, sizeof listed) + "\r\n";
    if (console.find(line) == std::string::npos)
        fail("the listing does not show the parameter of PARNEW.DAT", console);
}

void run_once(const std::string& elements, const std::string& measurements, std::string_view keyboard) {
    write_file("ELEMENT.DAT", elements);
    write_file("MESSHIFT.DAT", measurements);
    unlink("FIT.DAT");
    unlink("PARNEW.DAT");
    keys.assign(keyboard);
    key_pos = 0;
    console.clear();
    platform::sys = platform::default_sys();
    platform::sys.read = h_read;
    platform::sys.write = h_write;
    platform::sys.isatty = h_isatty;
    common::blk = common::SharedBlock{};
    extras::warn::forget();
    runtime::harness::begin_run();
    recio::reset_files();
    end_status = -1;
    if (setjmp(back) == 0)
        mesfit::main_program();
    platform::sys = platform::default_sys();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/mesfit-fuzz-XXXXXX";
    start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!mkdtemp(dir) || (scratch_dir = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
        fail("no scratch folder", dir);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    runtime::harness::set_end_hook(on_end);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (fchdir(scratch_dir) != 0)
        fail("cannot enter the scratch folder", "");
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string_view sep = "\n@@@@\n";
    std::string_view parts[3];
    for (int k = 0; k < 2; ++k) {
        std::size_t at = in.find(sep);
        parts[k] = in.substr(0, at);
        in = at == std::string_view::npos ? std::string_view() : in.substr(at + sep.size());
    }
    parts[2] = in;
    const std::string elements(parts[0]), measurements(parts[1]);
    run_once(elements, measurements, parts[2]);
    // The same input again: the same bytes everywhere, or some state of
    // the earlier run was left behind.
    const std::string first_console = console;
    bool exists = false;
    const std::string first_fit = read_file("FIT.DAT", exists), first_parnew = read_file("PARNEW.DAT", exists);
    run_once(elements, measurements, parts[2]);
    if (console != first_console || read_file("FIT.DAT", exists) != first_fit ||
        read_file("PARNEW.DAT", exists) != first_parnew)
        fail("a second run of the same input differs", first_console + "\n---\n" + console);

    if (std::getenv("MESFIT_FUZZ_SHOW"))
        std::fprintf(stderr, "%s", console.c_str());
    if (end_status != 0)
        fail("exit status not 0", std::to_string(end_status));
    check_console();
    if (read_file("ELEMENT.DAT", exists) != elements || read_file("MESSHIFT.DAT", exists) != measurements)
        fail("an input file changed", console);
    check_outputs();
    if (fchdir(start_dir) != 0)
        fail("cannot return to the start folder", "");
    return 0;
}
