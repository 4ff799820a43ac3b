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

// The lines of a text, each without its LF and the CR before it.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string l = text.substr(at, end - at);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        v.push_back(l);
        at = end + 1;
    }
    return v;
}

// Lines joined with CR LF after each, as the input files are written.
inline std::string file_of(const std::vector<std::string>& lines) { return crlf(lines); }

}  // namespace testsupport
