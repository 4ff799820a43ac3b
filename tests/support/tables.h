// Test support: lines of the two input tables and a scratch folder for runs
// of the real program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run.h"

namespace testsupport {

// One ELEMENT.DAT record, (I2,3F10.3).
inline std::string elem_line(int k, double a, double b, double c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2d%10.3f%10.3f%10.3f", k, a, b, c);
    return buf;
}

// One MESSHIFT.DAT record, (2I2,F15.3,F12.3,F11.3,F10.3).
inline std::string meas_line(int k, int n, double v1, double v2, double v3, double shift) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%2d%2d%15.3f%12.3f%11.3f%10.3f", k, n, v1, v2, v3, shift);
    return buf;
}

// How often `part` stands in `text`, counted without overlaps.
inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// How lines_of splits: at each LF, the CR before it dropped (any_ending);
// or only at CR LF, the ending of every line the program writes, where a
// last line without it comes with "<no CR LF>" appended (so that a
// comparison shows the missing ending) and a lone LF stays inside a line.
enum class Endings { any_ending, crlf_only };

// The lines of a text, each without its ending.
inline std::vector<std::string> lines_of(const std::string& text, Endings endings = Endings::any_ending) {
    std::vector<std::string> v;
    const bool crlf = endings == Endings::crlf_only;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(crlf ? "\r\n" : "\n", at);
        if (end == std::string::npos) {
            v.push_back(text.substr(at) + (crlf ? "<no CR LF>" : ""));
            break;
        }
        std::string l = text.substr(at, end - at);
        if (!crlf && !l.empty() && l.back() == '\r')
            l.pop_back();
        v.push_back(l);
        at = end + (crlf ? 2 : 1);
    }
    return v;
}

// Lines joined with CR LF after each, as the input files are written.
inline std::string file_of(const std::vector<std::string>& lines) { return crlf(lines); }

}  // namespace testsupport
