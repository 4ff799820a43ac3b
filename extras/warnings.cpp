/*
 * Writes the program's messages to standard error and keeps the located ones for later use. at()
 * stores a warning first and then passes it to say(), so quiet suppresses the line but not the
 * record; error() goes straight to put_line() and ignores quiet. told() and records_left_out()
 * look at what has been kept since the last forget().
 */
#include "extras/warnings.h"

#include <string>

#include "platform/sys.h"

namespace extras::warn {

bool quiet = false;

namespace {

std::vector<Located> located;

void put_line(std::string_view text) {
    // Built whole, so that prefix, text and line feed go out in a single call; the result of the
    // write is ignored.
    std::string line = "mesfit: ";
    line += text;
    line += '\n';
    (void)platform::write_fully(2, line.data(), line.size());
}

}  // namespace

std::string count_of(int n, std::string_view what) {
    // what has to be a singular that takes a plain "s"; 0 gets the plural too, as in "0 elements".
    std::string s = std::to_string(n) + " " + std::string(what);
    if (n != 1)
        s += "s";
    return s;
}

void say(std::string_view text) {
    if (!quiet)
        put_line(text);
}

void error(std::string_view text) { put_line(text); }

const char* code_name(Code c) {
    switch (c) {
    case Code::read_only: return "read-only";
    case Code::file_created: return "file-created";
    case Code::beyond_fields: return "beyond-fields";
    case Code::line_cut: return "line-cut";
    case Code::bare_cr: return "bare-cr";
    case Code::unreadable_record: return "unreadable-record";
    case Code::table_ended: return "table-ended";
    case Code::empty_table: return "empty-table";
    case Code::table_rule: return "table-rule";
    case Code::markers_outside: return "markers-outside";
    case Code::element_without_row: return "element-without-row";
    case Code::element_zero_column: return "element-zero-column";
    case Code::power_base: return "power-base";
    case Code::outlier: return "outlier";
    case Code::no_locks: return "no-locks";
    }
    return "note";
}

bool leaves_records_out(Code c) {
    return c == Code::bare_cr || c == Code::unreadable_record || c == Code::table_ended;
}

bool records_left_out() {
    for (const Located& w : located)
        if (leaves_records_out(w.code))
            return true;
    return false;
}

void at(std::string_view file, int line, Code code, std::string_view text) {
    located.push_back({std::string(file), line, code, std::string(text)});
    std::string where(file);
    if (line > 0) {
        where += ':';
        where += std::to_string(line);
    }
    where += ": ";
    where += text;
    say(where);
}

// A reference to the live list: a later at() or forget() can invalidate iterators into it.
const std::vector<Located>& told() { return located; }

void forget() { located.clear(); }

}  // namespace extras::warn
