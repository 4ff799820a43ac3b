// Test support that needs no process of its own: scratch folders and
// whole files.
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// The folders of the test named in `test`: those it made itself, in order, and how many entries of
// MESFIT_TEST_FOLDERS it has taken over.
struct Folders {
    std::string test;
    std::vector<std::string> made;
    std::size_t adopted = 0;
};

Folders& folders() {
    static Folders f;
    return f;
}

std::string current_test() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// Starts afresh when the running test's name differs from the recorded one, so folders and count
// do not carry over into a test of another name. Outside a test the name is empty.
Folders& folders_of_this_test() {
    Folders& f = folders();
    std::string t = current_test();
    if (t != f.test) {
        f = Folders{};
        f.test = t;
    }
    return f;
}

// Takes the next unclaimed path of a list separated by '|'. With "/a|/b" and one path already
// adopted, the loop cuts off "/a|", `path` becomes "/b" and the count 2; the next call finds
// nothing left and returns false, with `path` untouched.
bool adopt(std::string& path) {
    const char* list = std::getenv("MESFIT_TEST_FOLDERS");
    if (list == nullptr || *list == '\0')
        return false;
    Folders& f = folders_of_this_test();
    std::string_view rest(list);
    for (std::size_t i = 0; i < f.adopted && !rest.empty(); ++i) {
        std::size_t bar = rest.find('|');
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
    if (rest.empty())
        return false;
    path = std::string(rest.substr(0, rest.find('|')));
    ++f.adopted;
    return true;
}

}  // namespace

// Joined in order of creation, in the form adopt() splits, so the order in which a test makes its
// folders decides which one is adopted when.
std::string test_folders() {
    std::string list;
    for (const auto& p : folders_of_this_test().made)
        list += (list.empty() ? "" : "|") + p;
    return list;
}

// A new folder of a name nobody else took: creation fails when it exists.
TempDir::TempDir() {
    if (adopt(path_)) {
        adopted_ = true;
        return;
    }
    const auto base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "mesfit-test-%012llx",
                      static_cast<unsigned long long>(pick() & 0xFFFFFFFFFFFFull));
        std::error_code ec;
        // A name already taken gives false here and not an exception, and the next attempt draws
        // another.
        if (std::filesystem::create_directory(base / name, ec)) {
            path_ = (base / name).generic_string();
            folders_of_this_test().made.push_back(path_);
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
    // An adopted folder was made elsewhere and is left in place.
    if (adopted_)
        return;
    // With an error code the calls below report failure without throwing, which a destructor must
    // not do.
    std::error_code ec;
    // Read-only files inside must not stop the removal.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const { write_file(file(name), bytes); }
std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }
bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

}  // namespace testsupport
