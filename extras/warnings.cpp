#include "extras/warnings.h"

#include <string>

#include "platform/sys.h"

namespace extras::warn {

bool quiet = false;

namespace {

std::vector<Located> located;

void put_line(std::string_view text) {
    std::string line = "mesfit: ";
    line += text;
    line += '\n';
    (void)platform::write_fully(2, line.data(), line.size());
}

}  // namespace

std::string count_of(int n, std::string_view what) {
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

void at(std::string_view file, int line, std::string_view text) {
    located.push_back({std::string(file), line, std::string(text)});
    std::string where(file);
    if (line > 0)
        where += ":" + std::to_string(line);
    say(where + ": " + std::string(text));
}

const std::vector<Located>& told() { return located; }

void forget() { located.clear(); }

}  // namespace extras::warn
