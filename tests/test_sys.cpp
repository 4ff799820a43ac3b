// The system table's texts: system_text() against the C library's strerror,
// which in the C locale (the program never sets another) gives the same
// words, computed its own way (translation lookup, "Unknown error <n>"
// formatted by the library).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sys.h"

namespace {

TEST(SystemText, EqualsTheLibrarysTextForEveryNumber) {
    for (int e = -3; e <= 300; ++e) {
        std::string want = std::strerror(e);
        if (want.size() >= platform::text_width)
            want.resize(platform::text_width - 1);
        EXPECT_EQ(std::string(platform::system_text(e)), want) << e;
    }
}

TEST(SystemText, CommonCauses) {
    const std::pair<int, const char*> cases[] = {
        {ENOSPC, "No space left on device"},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {EIO, "Input/output error"},
        {0, "Success"},
        {100000, "Unknown error 100000"},
        {-7, "Unknown error -7"},
    };
    for (const auto& [e, text] : cases)
        EXPECT_EQ(platform::system_text(e), text) << e;
}

}  // namespace
