// The file layer: opening, the cut behind the first record, line ends, the
// end-of-file byte, unformatted records and failing system calls.
#include "recio/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "recio/record.h"
#include "support/run.h"
#include "support/unformatted.h"

using testsupport::TempDir;

namespace {

void write_line(recio::Unit& u, const std::string& s) {
    recio::write_text_record(u, s.data(), static_cast<int>(s.size()));
}

TEST(FileOpen, CreatesAMissingFileEmptyAndNeverTruncates) {
    TempDir dir;
    recio::Unit u;
    recio::open(u, dir.file("NEW.DAT"));
    recio::close(u);
    EXPECT_TRUE(dir.exists("NEW.DAT"));
    EXPECT_EQ(dir.read("NEW.DAT"), "");

    dir.write("OLD.DAT", "old content\r\nsecond\r\n");
    recio::open(u, dir.file("OLD.DAT"));
    recio::close(u);
    EXPECT_EQ(dir.read("OLD.DAT"), "old content\r\nsecond\r\n");
}

TEST(FileOpen, NameIsTrimmedOfBlanks) {
    TempDir dir;
    recio::Unit u;
    recio::open(u, "  " + dir.file("T.DAT") + "   ");
    write_line(u, "x");
    recio::close(u);
    EXPECT_EQ(dir.read("T.DAT"), "x\r\n");
}

TEST(FileWrite, FirstRecordCutsAnOlderLongerFile) {
    TempDir dir;
    dir.write("FIT.DAT", std::string(500, 'z'));
    recio::Unit u;
    recio::open(u, dir.file("FIT.DAT"));
    write_line(u, "one");
    write_line(u, "two");
    recio::close(u);
    EXPECT_EQ(dir.read("FIT.DAT"), "one\r\ntwo\r\n");
}

TEST(FileWrite, ManyRecordsSurviveTheBuffer) {
    TempDir dir;
    recio::Unit u;
    recio::open(u, dir.file("BIG.DAT"));
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        std::string line = "line " + std::to_string(i);
        write_line(u, line);
        expected += line + "\r\n";
    }
    recio::close(u);
    EXPECT_EQ(dir.read("BIG.DAT"), expected);
}

std::string le32(std::uint32_t v) { return testsupport::le_bytes(v, 4); }

std::string bytes_of(const double* p, int n) { return testsupport::le_bytes(p, n); }

TEST(Unformatted, TwentyDoublesAre168Bytes) {
    TempDir dir;
    dir.write("PARNEW.DAT", std::string(1000, 'q'));
    double params[20] = {0.592, 0.698, 23.0, -0.887, 0.18};
    recio::Unit u;
    recio::open(u, dir.file("PARNEW.DAT"), recio::Form::unformatted);
    const recio::RawItem items[] = {{params, 8, 20}};
    recio::write_unformatted(u, items);
    recio::close(u);
    std::string f = dir.read("PARNEW.DAT");
    ASSERT_EQ(f.size(), 168u);
    EXPECT_EQ(f.substr(0, 4), std::string("\xA0\x00\x00\x00", 4));
    EXPECT_EQ(f.substr(164, 4), std::string("\xA0\x00\x00\x00", 4));
    EXPECT_EQ(f.substr(4, 160), bytes_of(params, 20));
}

TEST(Unformatted, LongRecordSplitsIntoSegmentsBetweenNumbers) {
    TempDir dir;
    std::vector<double> v(300);
    for (int i = 0; i < 300; ++i)
        v[i] = i * 1.5;
    std::int32_t head = 7;
    recio::Unit u;
    recio::open(u, dir.file("U.DAT"), recio::Form::unformatted);
    // 4 + 2400 bytes: 4 + 127 doubles = 1020 fit the first segment.
    const recio::RawItem items[] = {{&head, 4, 1}, {v.data(), 8, 300}};
    recio::write_unformatted(u, items);
    recio::close(u);
    std::string expected = le32(1020) + testsupport::le_bytes(head) + bytes_of(v.data(), 127) +
                           le32(1020);
    expected += le32(0x80000000u | 1024) + bytes_of(v.data() + 127, 128) + le32(0x80000000u | 1024);
    expected += le32(0x80000000u | 360) + bytes_of(v.data() + 255, 45) + le32(0x80000000u | 360);
    EXPECT_EQ(dir.read("U.DAT"), expected);
}

// Reads every record of `content` and returns them without the padding.
std::vector<std::string> records_of(const std::string& content, bool keyboard = false) {
    TempDir dir;
    dir.write("IN.DAT", content);
    recio::Unit u;
    recio::open(u, dir.file("IN.DAT"));
    u.is_keyboard = keyboard;
    std::vector<std::string> out;
    int err = 0;
    while (recio::read_line(u, err) == recio::LineStatus::record) {
        std::string r(u.record, recio::record_length);
        r.erase(r.find_last_not_of(' ') + 1);
        out.push_back(r);
    }
    recio::close(u);
    return out;
}

using Lines = std::vector<std::string>;

TEST(TextInput, LineEndsAndTheEndOfFileByte) {
    struct Case {
        const char* name;
        std::string content;
        Lines records;
    } cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"bare LF", "a\nb\n", {"a", "b"}},
        {"unterminated last line", "a\nb", {"a", "b"}},
        {"CR elsewhere is data", "a\rb\r\r\n", {"a\rb\r"}},
        {"CR at the very end is data", "a\r", {"a\r"}},
        {"empty file", "", {}},
        {"empty lines", "\n\r\n", {"", ""}},
        {"26 at the start of a line ends the file", "a\n\x1a" "b\nc\n", {"a"}},
        {"26 inside a line ends that line", "ab\x1a" "cd\ne\n", {"ab"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(records_of(c.content), c.records) << c.name;
}

TEST(TextInput, LongLineIsCutAt1024) {
    std::string longline = std::string(1024, 'x') + "tail";
    Lines r = records_of(longline + "\nnext\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], std::string(1024, 'x'));
    EXPECT_EQ(r[1], "next");
}

// What the line rules took from a line is noted on the unit: its length
// before the cut, whether text (not blanks) was cut off, the CRs that no
// LF follows; the buffer's fast path and the byte-wise path alike.
TEST(TextInput, NotesOnWhatTheLineRulesTook) {
    struct Case {
        const char* name;
        std::string line;
        int length, bare_crs;
        bool cut;
    } cases[] = {
        {"plain", "abc\r\n", 3, 0, false},
        {"CRs inside and at the end", "a\rb\r\r\n", 4, 2, false},
        {"a CR before the end of the data", "ab\r", 3, 1, false},
        {"cut blanks", std::string(1024, 'x') + std::string(10, ' ') + "\n", 1034, 0, false},
        {"cut text", std::string(1024, 'x') + "   y\n", 1028, 0, true},
        {"cut text after a CR", std::string(1023, 'x') + "\r\ry\n", 1026, 2, true},
        {"cut text across the read buffer", std::string(5000, ' ') + "z\n", 5001, 0, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("IN.DAT", c.line.back() == '\n' ? c.line + "next\n" : c.line);
        recio::Unit u;
        recio::open(u, dir.file("IN.DAT"));
        int err = 0;
        ASSERT_EQ(recio::read_line(u, err), recio::LineStatus::record) << c.name;
        EXPECT_EQ(u.line_length, c.length) << c.name;
        EXPECT_EQ(u.bare_crs, c.bare_crs) << c.name;
        EXPECT_EQ(u.text_cut, c.cut) << c.name;
        recio::close(u);
    }
}

// After a table's last line: the lines that follow up to the last one that
// is not blank, with the line rules of the reads.
TEST(TextInput, LinesAfterTheLastLineRead) {
    const std::string big = [] {
        std::string s;
        while (s.size() < (1u << 20) + 4096)
            s += "x\n";
        return s;
    }();
    struct Case {
        const char* name;
        std::string rest;
        int lines;
        bool complete;
    } cases[] = {
        {"nothing", "", 0, true},
        {"blank lines only", "\n  \r\n\n", 0, true},
        {"trailing blank lines are not counted", "x\n\n  \n", 1, true},
        {"a last line without LF", "\n\nx", 3, true},
        {"a CR that no LF follows is text", "\n \r \n\n", 2, true},
        {"a CR at the end of the data is text", "\n\r", 2, true},
        {"26 at the start of a line ends the data", "x\n\x1a" "y\n", 1, true},
        {"26 inside a line ends it and the data", "\nx\x1a" "y\nz\n", 2, true},
        {"more than a mebibyte", big, static_cast<int>(big.size() / 2), false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("IN.DAT", "first\r\n" + c.rest);
        recio::Unit u;
        recio::open(u, dir.file("IN.DAT"));
        int err = 0;
        ASSERT_EQ(recio::read_line(u, err), recio::LineStatus::record) << c.name;
        const recio::LinesAfter r = recio::lines_after(u);
        if (c.complete)
            EXPECT_EQ(r.lines, c.lines) << c.name;
        else
            EXPECT_LT(r.lines, c.lines) << c.name;
        EXPECT_GT(r.lines, c.complete ? -1 : 0) << c.name;
        EXPECT_EQ(r.complete, c.complete) << c.name;
        // The unit is read no further.
        EXPECT_EQ(recio::read_line(u, err), recio::LineStatus::end_of_file) << c.name;
        recio::close(u);
    }
}

// Lines of every length from 0 to past the record length, CR LF ended, so
// that line ends and CR LF pairs fall on every side of the read buffer's
// boundaries; the first line puts its CR last in the first buffer.
TEST(TextInput, LinesAcrossTheReadBuffer) {
    std::string content;
    Lines expected;
    auto add = [&](std::size_t n, char letter) {
        std::string line;
        for (std::size_t i = 0; i < n; ++i)
            line += static_cast<char>(letter + i % 7);
        content += line + "\r\n";
        expected.push_back(line.substr(0, recio::record_length));
    };
    add(4095, 'a');
    for (std::size_t n = 0; n < 1300; n += 37)
        add(n, static_cast<char>('a' + n % 13));
    add(1024, 'k');
    add(1025, 'm');
    EXPECT_EQ(records_of(content), expected);
    EXPECT_EQ(records_of(content + "tail\rend"), [&] {
        Lines with_tail = expected;
        with_tail.push_back("tail\rend");
        return with_tail;
    }());
}

// Every unit that open() connected leaves the list of open files at its
// close, whatever it was used for; the exit action then closes only what is
// still open, and ends.
TEST(FileClose, ClosedUnitIsNoLongerOpen) {
    TempDir dir;
    dir.write("IN.DAT", "line\n");
    const std::string in = dir.file("IN.DAT"), out = dir.file("OUT.DAT");
    auto r = testsupport::run_in_child([&] {
        alarm(10);
        {
            recio::Unit u;
            recio::open(u, in);
            u.is_keyboard = true;
            recio::close(u);
        }
        recio::Unit v;
        recio::open(v, out);
        write_line(v, "kept");
        recio::close_all();
        recio::write_free(recio::screen(), "done");
    });
    EXPECT_EQ(r.out, "done\r\n");
    EXPECT_EQ(r.status, 99);
    EXPECT_EQ(dir.read("OUT.DAT"), "kept\r\n");
}

TEST(TextInput, KeyboardLineWithByte26MeetsTheEnd) {
    EXPECT_EQ(records_of("ab\x1a" "cd\ne\n", true), Lines{});
}

TEST(FileWrite, ReadOnlyFileRaisesAttributeError) {
    TempDir dir;
    dir.write("FIT.DAT", "keep\r\n");
    chmod(dir.file("FIT.DAT").c_str(), 0444);
    std::string path = dir.file("FIT.DAT");
    auto r = testsupport::run_in_child([&] {
        recio::Unit u;
        recio::open(u, path);
        write_line(u, "new");
    });
    EXPECT_EQ(r.out, "*ERR* IO-30 i/o operation not consistent with file attributes\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("FIT.DAT"), "keep\r\n");
}

TEST(FileOpen, FailureReportsTheSystemText) {
    TempDir dir;
    std::string path = dir.file("missing/FIT.DAT");
    auto r = testsupport::run_in_child([&] {
        recio::Unit u;
        recio::open(u, path);
    });
    EXPECT_EQ(r.out, "*ERR* IO-09 system file error - No such file or directory\r\n");
}

ssize_t short_write(int fd, const void* p, size_t n) {
    return fd > 2 && n > 1 ? platform::default_sys().write(fd, p, n / 2) : platform::default_sys().write(fd, p, n);
}
ssize_t zero_write(int fd, const void* p, size_t n) {
    return fd > 2 ? 0 : platform::default_sys().write(fd, p, n);
}
ssize_t failing_write(int fd, const void* p, size_t n) {
    if (fd > 2) {
        errno = EIO;
        return -1;
    }
    return platform::default_sys().write(fd, p, n);
}
int failing_close(int fd) {
    platform::default_sys().close(fd);
    errno = ENOSPC;
    return -1;
}

TEST(FileErrors, FailingSystemCallsAreReportedWithTheirText) {
    struct Case {
        const char* name;
        void (*install)();
        std::string report;
    } cases[] = {
        {"write that takes nothing", [] { platform::sys.write = zero_write; },
         "*ERR* IO-09 system file error - disk full\r\n"},
        {"write error", [] { platform::sys.write = failing_write; },
         "*ERR* IO-09 system file error - Input/output error\r\n"},
        {"close error", [] { platform::sys.close = failing_close; },
         "*ERR* IO-09 system file error - No space left on device\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = dir.file("OUT.DAT");
        auto r = testsupport::run_in_child([&] {
            c.install();
            recio::Unit u;
            recio::open(u, path);
            write_line(u, "x");
            recio::close(u);
        });
        EXPECT_EQ(r.out, c.report) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// A write that takes only part of what it is handed is continued with the
// rest: the file ends up complete, and nothing is reported.
TEST(FileWrite, ShortWritesAreContinued) {
    TempDir dir;
    std::string path = dir.file("OUT.DAT");
    auto r = testsupport::run_in_child([&] {
        platform::sys.write = short_write;
        recio::Unit u;
        recio::open(u, path);
        write_line(u, "a record of some length");
        write_line(u, std::string(1000, 'y'));
        recio::close(u);
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 99);
    EXPECT_EQ(dir.read("OUT.DAT"), "a record of some length\r\n" + std::string(1000, 'y') + "\r\n");
}

}  // namespace

namespace {

ssize_t failing_read(int fd, void* p, size_t n) {
    if (fd > 2) {
        errno = EIO;
        return -1;
    }
    return platform::default_sys().read(fd, p, n);
}

// A read that the system refuses: with a failure branch the read fails like
// the end of the file; without one it ends the run with the system's text.
TEST(FileErrors, FailingReadEndsTheReadOrTheRun) {
    TempDir dir;
    dir.write("IN.DAT", " 1\n");
    const std::string path = dir.file("IN.DAT");
    auto with_branch = testsupport::run_in_child([&] {
        platform::sys.read = failing_read;
        recio::Unit u;
        recio::open(u, path);
        std::int32_t k = 7;
        if (!recio::try_read(u, "(I2)", k) && k == 7)
            recio::write_free(recio::screen(), "failed");
    });
    EXPECT_EQ(with_branch.out, "failed\r\n");
    EXPECT_EQ(with_branch.status, 99);
    auto without = testsupport::run_in_child([&] {
        platform::sys.read = failing_read;
        recio::Unit u;
        recio::open(u, path);
        std::int32_t k = 0;
        recio::read(u, "(I2)", k);
    });
    EXPECT_EQ(without.out, "*ERR* IO-09 system file error - Input/output error\r\n");
    EXPECT_EQ(without.status, 0);
}

}  // namespace

namespace {

// A file that may grow by `room` bytes more, as under a file-size limit: a
// write beyond it takes what still fits, the next one fails with EFBIG.
std::size_t room = 0;
ssize_t limited_write(int fd, const void* p, size_t n) {
    if (fd <= 2)
        return platform::default_sys().write(fd, p, n);
    if (room == 0) {
        errno = EFBIG;
        return -1;
    }
    const size_t k = n < room ? n : room;
    room -= k;
    return platform::default_sys().write(fd, p, k);
}

// A write that fails part way leaves the file cut behind its last whole
// record, never inside one, and reports the system's text; an older longer
// file is gone all the same (the first record cut it). 150 records of 62
// bytes fill the output buffer once (8192 bytes) and go out in two pieces.
TEST(FileWrite, AWriteFailingPartWayLeavesWholeRecordsOnly) {
    const std::size_t line = 62;
    struct Case {
        std::size_t room;
        std::size_t kept;  // bytes of whole records, counted by hand
    } cases[] = {
        {0, 0}, {30, 0}, {61, 0}, {62, 62}, {100, 62}, {8184, 8184}, {8192, 8184},
        {8200, 8184}, {8990, 8990}, {9299, 9238},
    };
    std::string records;
    for (int i = 0; i < 150; ++i)
        records += std::string(line - 2, static_cast<char>('a' + i % 26)) + "\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE("room " + std::to_string(c.room));
        TempDir dir;
        dir.write("OUT.DAT", std::string(20000, 'o'));
        std::string path = dir.file("OUT.DAT");
        auto r = testsupport::run_in_child([&] {
            room = c.room;
            platform::sys.write = limited_write;
            recio::Unit u;
            recio::open(u, path);
            for (int i = 0; i < 150; ++i)
                write_line(u, records.substr(i * line, line - 2));
            recio::close(u);
        });
        EXPECT_EQ(r.out, "*ERR* IO-09 system file error - File too large\r\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("OUT.DAT"), records.substr(0, c.kept));
    }
}

// The unformatted record of twenty doubles: all 168 bytes or none.
TEST(Unformatted, AWriteFailingPartWayLeavesNoPartOfTheRecord) {
    for (std::size_t r_room : {std::size_t{0}, std::size_t{4}, std::size_t{150}, std::size_t{167}, std::size_t{168}}) {
        SCOPED_TRACE("room " + std::to_string(r_room));
        TempDir dir;
        std::string path = dir.file("PARNEW.DAT");
        auto r = testsupport::run_in_child([&] {
            room = r_room;
            platform::sys.write = limited_write;
            recio::Unit u;
            recio::open(u, path, recio::Form::unformatted);
            double v[20] = {};
            const recio::RawItem item[] = {{v, sizeof(double), 20}};
            recio::write_unformatted(u, item);
            recio::close(u);
        });
        const bool whole = r_room >= 168;
        EXPECT_EQ(r.out, whole ? "" : "*ERR* IO-09 system file error - File too large\r\n");
        EXPECT_EQ(dir.read("PARNEW.DAT").size(), whole ? 168u : 0u);
    }
}

}  // namespace
