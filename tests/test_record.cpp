// Transfers of the record layer: layouts, items, records, the free-form line.
#include "recio/record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>

#include "platform/sys.h"

#include "support/run.h"
#include "support/written.h"

using testsupport::TempDir;

namespace {

using testsupport::written;

// Writes through a file unit and returns the bytes of the file.

TEST(RecordWrite, FieldsAndLiteralsSideBySide) {
    // F9.4 right-justifies 0.5 as three blanks and 0.5000, so the gap after the equals sign
    // belongs to the field and not to the literal.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "('RMS ERROR=',F9.4,' MHz')", 0.5); }),
              "RMS ERROR=   0.5000 MHz\r\n");
    // The repeat count in 3F10.3 serves three items in turn, and 1234.5678 is rounded to 1234.568
    // rather than cut.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "(I2,3F10.3)", 7, 1.0, -2.5, 1234.5678); }),
              " 7     1.000    -2.500  1234.568\r\n");
}

TEST(RecordWrite, TransferEndsAtFirstFieldWithoutItem) {
    // Twelve fields, eight items: eight fields and nothing more.
    std::string line = written([](recio::Unit& u) {
        recio::write(u, "(I2,I4,F10.5,2F11.4,8F10.3)", 7, -3, 1.0, 2.0, 0.0, 2.4033772, 4.8, 0.0067544);
    });
    EXPECT_EQ(line, " 7  -3   1.00000     2.0000     0.0000     2.403     4.800     0.007\r\n");
    // The served fields add up to 2 + 4 + 10 + 22 + 30 = 68 columns, and the line end brings the
    // size to 70. Blanks padded in for the unserved fields would show up here.
    EXPECT_EQ(line.size(), 70u);
    // A literal behind the last served field is skipped when a field comes first.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "(I3,I3,' end')", 1); }), "  1\r\n");
}

TEST(RecordWrite, LayoutStartsAgainWhenItemsRemain) {
    // A pass through the layout makes one record, so three items give three lines and the literal
    // is written again on each. After the third item the transfer stops at I2, which is why no
    // fourth line holding a lone x appears.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "('x',I2)", 1, 2, 3); }), "x 1\r\nx 2\r\nx 3\r\n");
}

TEST(RecordWrite, LiteralOnlyLayoutAndQuotes) {
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "('  MATRIX IS ZERO')"); }), "  MATRIX IS ZERO\r\n");
    // Inside a quoted literal, two apostrophes stand for one, so the literal goes on past them and
    // ends at the quote before the comma.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "('it''s',I1)", 5); }), "it's5\r\n");
}

TEST(RecordWrite, EachRecordHoldsOnlyItsOwnColumns) {
    // The unit's record is reused: a shorter record after a longer one, a
    // field of stars, a special value and an integer wider than its digits
    // show none of the columns that came before them.
    EXPECT_EQ(written([](recio::Unit& u) {
                  recio::write(u, "(I2,I4,F10.5,2F11.4,8F10.3)", 7, -3, 1.0, 2.0, 0.0, 2.4, 4.8, 0.0067544);
                  recio::write(u, "(I4,F6.2)", 12, 1.5);
                  // 123456.0 needs eight columns and F5.1 has five, so the field is filled with
                  // stars instead of cut digits. Minus infinity fits in six columns and is
                  // right-justified as text.
                  recio::write(u, "(F5.1,F6.1,I5)", 123456.0, -std::numeric_limits<double>::infinity(), 3);
                  recio::write(u, "('ab',I1)", 1);
              }),
              " 7  -3   1.00000     2.0000     0.0000     2.400     4.800     0.007\r\n"
              "  12  1.50\r\n"
              "*****  -inf    3\r\n"
              "ab1\r\n");
}

TEST(RecordWrite, ProgressLineLayout) {
    EXPECT_EQ(written([](recio::Unit& u) {
                  // F20.14 asks for 18 significant digits of 1234.5678, more than a double
                  // carries, and the expected text holds zeros to the end rather than digits of
                  // the binary value. The product is slightly below 0.1 and rounds to 0.10000000
                  // at eight decimals.
                  recio::write(u, "(I4,F20.14,2F12.8)", 1, 1234.5678, 9.999999974752427e-07 * 100000.0, 0.592);
              }),
              "   1 1234.56780000000000  0.10000000  0.59200000\r\n");
}

TEST(FreeForm, TextIntegerAndDouble) {
    EXPECT_EQ(written([](recio::Unit& u) { recio::write_free(u, "TOO MANY EQUATIONS"); }), "TOO MANY EQUATIONS\r\n");
    // Text starts in column 1 with no leading blank, while an integer takes 12 columns and a
    // double 25. Nothing separates the items; the gap is the padding of the fields.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write_free(u, 1, 0.592); }),
              "           1       0.5920000000000000\r\n");
    // This double also fills 25 columns, but in exponent form, with a D and a three-digit
    // exponent. Together with 0.592 above it pins both notations of the free form.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write_free(u, 1234567.0); }),
              "  1.2345670000000000D+006\r\n");
}

TEST(FreeForm, LineCrossingTheRecordLength) {
    // An integer whose 12 columns would cross column 1024 starts a new line.
    std::string text(1020, 'a');
    // 1020 + 12 = 1032 columns would be needed, so the integer moves to the new line whole and
    // keeps its 11 leading blanks.
    EXPECT_EQ(written([&](recio::Unit& u) { recio::write_free(u, text, 5); }),
              text + "\r\n" + "           5\r\n");
    // A text item is split at the limit.
    std::string longer(1030, 'b');
    EXPECT_EQ(written([&](recio::Unit& u) { recio::write_free(u, longer); }),
              std::string(1024, 'b') + "\r\n" + std::string(6, 'b') + "\r\n");
}

// Reads `content` as a file through `body`.
template <typename F>
void reading(const std::string& content, F&& body) {
    // The folder is declared before the unit and so outlives it. A failing ASSERT in the body
    // returns from that lambda alone, so the close below still runs.
    TempDir dir;
    dir.write("IN.DAT", content);
    recio::Unit u;
    recio::open(u, dir.file("IN.DAT"));
    body(u);
    recio::close(u);
}

TEST(RecordRead, FieldsInOrderAndShortRecordReadsAsBlanks) {
    reading(" 3   1.5    -2.0\r\n 4\r\n", [](recio::Unit& u) {
        std::int32_t k = -1;
        double a = -1, b = -1, c = -1;
        // The first F10.3 covers columns 3 to 12, where blanks after 1.5 do not change the value
        // and the written point overrides the three implied decimals. The record ends inside the
        // next field, and the last field lies wholly beyond it, so c becomes 0.0 instead of
        // keeping -1.
        ASSERT_TRUE(recio::try_read(u, "(I2,3F10.3)", k, a, b, c));
        EXPECT_EQ(k, 3);
        EXPECT_EQ(a, 1.5);
        EXPECT_EQ(b, -2.0);
        EXPECT_EQ(c, 0.0);
        ASSERT_TRUE(recio::try_read(u, "(I2,3F10.3)", k, a, b, c));
        EXPECT_EQ(k, 4);
        EXPECT_EQ(a, 0.0);
        // Both records are used up, so this read meets the end of the file and returns false
        // instead of ending the run.
        EXPECT_FALSE(recio::try_read(u, "(I2,3F10.3)", k, a, b, c));
    });
}

TEST(RecordRead, FailureKeepsEarlierItemsAndLeavesLaterOnes) {
    reading(" 5     1.000    x.000     3.000\n", [](recio::Unit& u) {
        std::int32_t k = 0;
        // The odd starting values show whether an item was stored. The text for c is a valid
        // number, yet c keeps -8, because the transfer stops at the bad field before it.
        double a = 0, b = -7, c = -8;
        EXPECT_FALSE(recio::try_read(u, "(I2,3F10.3)", k, a, b, c));
        EXPECT_EQ(k, 5);
        EXPECT_EQ(a, 1.0);
        EXPECT_EQ(b, -7);
        EXPECT_EQ(c, -8);
    });
}

TEST(RecordRead, CharactersAfterTheLastFieldAreIgnored) {
    reading("12junk\n34\n", [](recio::Unit& u) {
        std::int32_t k = 0;
        ASSERT_TRUE(recio::try_read(u, "(I2)", k));
        EXPECT_EQ(k, 12);
        // A new read starts at the next record, not at the unread columns, so it sees 34 and not
        // the letters after 12.
        ASSERT_TRUE(recio::try_read(u, "(I2)", k));
        EXPECT_EQ(k, 34);
    });
}

TEST(RecordRead, ItemsBeyondTheLayoutTakeTheNextRecord) {
    reading(" 1 2\n 3\n", [](recio::Unit& u) {
        std::int32_t a = 0, b = 0, c = 0;
        // The layout is used up after two items and starts again on a fresh record, so one call
        // consumes both lines.
        ASSERT_TRUE(recio::try_read(u, "(2I2)", a, b, c));
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
        EXPECT_EQ(c, 3);
    });
}

struct ReportCase {
    // The name labels a failed expectation, the body runs in a child process, and the report is
    // compared with the child's whole output, line end included.
    const char* name;
    std::function<void()> body;
    std::string report;
};

// Errors without a failure branch end the run with their report.
TEST(RecordErrors, ReportsOfTransfersWithoutFailureBranch) {
    const ReportCase cases[] = {
        {"bad character", [] { double v; recio::read(recio::keyboard(), "(F1.1)", v); },
         "*ERR* IO-07 bad character in input field\r\n"},
        {"end of file", [] { double v; recio::read(recio::keyboard(), "(F1.1)", v); },
         "*ERR* IO-09 system file error - end of file\r\n"},
        {"integer overflow", [] { std::int32_t v; recio::read(recio::keyboard(), "(I11)", v); },
         "*ERR* IO-37 integer overflow converting character data to integer\r\n"},
        {"real range", [] { double v; recio::read(recio::keyboard(), "(F10.3)", v); },
         "*ERR* IO-38 range exceeded converting character data to floating-point\r\n"},
        {"type mismatch on output", [] { recio::write(recio::screen(), "(I5)", 1.0); },
         "*ERR* IO-10 format specification does not match data type\r\n"},
        {"type mismatch on input", [] { std::int32_t v; recio::read(recio::keyboard(), "(F5.1)", v); },
         "*ERR* IO-10 format specification does not match data type\r\n"},
        {"field past the record length",
         [] { recio::write(recio::screen(), "(F1030.2)", 1.0); },
         "*ERR* IO-27 formatted record or format edit descriptor is too large for record size\r\n"},
    };
    // These inputs pair with the cases by position, and the loop is bounded by the cases, so a new
    // case needs its input at the same index. 99999999999 lies above the 32-bit limit of
    // 2147483647, and 1.0E999 is beyond the range of a double.
    const char* inputs[] = {"x\n", "", "99999999999\n", "1.0E999\n", "", "1\n", ""};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto r = testsupport::run_in_child(cases[i].body, ".", inputs[i]);
        EXPECT_EQ(r.out, cases[i].report) << cases[i].name;
        // The status is 0 even though the run ended with an error. The Console test expects 99
        // from a body that returns, so this also shows that the transfer did not come back.
        EXPECT_EQ(r.status, 0) << cases[i].name;
    }
}

TEST(RecordRead, FailureBranchCatchesEveryFieldError) {
    reading("99999999999\n1.0E999\n", [](recio::Unit& u) {
        std::int32_t k = 0;
        double v = 0;
        EXPECT_FALSE(recio::try_read(u, "(I11)", k));
        // The failed read before this one has consumed its record, so this call gets the second
        // line.
        EXPECT_FALSE(recio::try_read(u, "(F10.3)", v));
        EXPECT_EQ(k, 0);
        EXPECT_EQ(v, 0.0);
    });
}

// What a failed read tells its caller: the cause, the line of the file, the
// columns and text of the field; a read that succeeds clears it.
TEST(RecordRead, LastFailureNamesTheFieldLineAndCause) {
    using F = recio::ReadFailure;
    reading(" 1     1.000\n 2    1.x000\n 3\n 4   1.0E999\n99999999999\n 5\n", [](recio::Unit& u) {
        std::int32_t k = 0;
        double a = 0;
        struct Step {
            const char* layout_note;
            bool ok;
            F::Cause cause;
            // Rows that succeed carry zeros here as fillers; the loop compares the position and
            // text for failing rows alone.
            int line, first, last;
            std::string field;
        } steps[] = {
            {"record 1", true, F::none, 0, 0, 0, ""},
            {"letter", false, F::bad_character, 2, 3, 12, "    1.x000"},
            {"record 3", true, F::none, 0, 0, 0, ""},
            {"range", false, F::real_range, 4, 3, 12, "   1.0E999"},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(recio::try_read(u, "(I2,F10.3)", k, a), s.ok) << s.layout_note;
            const F& f = recio::last_failure(u);
            EXPECT_EQ(f.cause, s.cause) << s.layout_note;
            if (!s.ok) {
                EXPECT_EQ(f.line, s.line) << s.layout_note;
                EXPECT_EQ(f.first_column, s.first) << s.layout_note;
                EXPECT_EQ(f.last_column, s.last) << s.layout_note;
                EXPECT_EQ(f.field, s.field) << s.layout_note;
            }
        }
        EXPECT_FALSE(recio::try_read(u, "(I11)", k));
        EXPECT_EQ(recio::last_failure(u).cause, F::integer_overflow);
        EXPECT_EQ(recio::last_failure(u).line, 5);
        EXPECT_EQ(recio::last_failure(u).field, "99999999999");
        EXPECT_TRUE(recio::try_read(u, "(I2)", k));
        EXPECT_FALSE(recio::try_read(u, "(I2)", k));
        EXPECT_EQ(recio::last_failure(u).cause, F::end_of_file);
        EXPECT_EQ(recio::last_failure(u).line, 7);
    });
}

// Takes the place of the system read call and fails with EIO without touching the buffer.
ssize_t failing_read(int, void*, size_t) {
    errno = EIO;
    return -1;
}

TEST(RecordRead, LastFailureOfARefusedReadHoldsTheSystemError) {
    reading(" 1\n", [](recio::Unit& u) {
        std::int32_t k = 0;
        // The swap comes after the unit is opened and before its first read, so the failure hits
        // the transfer and not the opening.
        platform::sys.read = failing_read;
        const bool ok = recio::try_read(u, "(I2)", k);
        // The call table is shared by the whole process, so it is restored before the checks, the
        // close and later tests; the result waits in ok until then.
        platform::sys = platform::default_sys();
        EXPECT_FALSE(ok);
        EXPECT_EQ(recio::last_failure(u).cause, recio::ReadFailure::system_error);
        EXPECT_EQ(recio::last_failure(u).err, EIO);
        EXPECT_EQ(recio::last_failure(u).line, 1);
    });
}

TEST(Console, ScreenRecordsEndInCrLfAndPauseReadsOneColumn) {
    auto r = testsupport::run_in_child(
        [] {
            double v = -1;
            recio::write_free(recio::screen(), "before");
            // F1.1 takes the single column 7 and, with no point in it, applies one implied
            // decimal, giving 0.7. The rest of the line is dropped, and the empty second line
            // reads as blanks, giving 0.0.
            recio::read(recio::keyboard(), "(F1.1)", v);
            recio::write_free(recio::screen(), v);
            recio::read(recio::keyboard(), "(F1.1)", v);
            recio::write_free(recio::screen(), v);
        },
        ".", "7xyz\n\n");
    EXPECT_EQ(r.out, "before\r\n       0.7000000000000000\r\n       0.0000000000000000\r\n");
    EXPECT_EQ(r.status, 99);
}

// The record length is 1024 characters: a record of exactly that length is
// written and read; one character more is a failed read with a failure
// branch, and IO-27 without one.
TEST(RecordLength, ExactlyTheRecordLengthIsWrittenAndRead) {
    // 1020 blanks and the four characters of 1.50 make 1024; the line end does not count towards
    // the record length.
    const std::string full = std::string(1020, ' ') + "1.50\r\n";
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "(F1024.2)", 1.5); }), full);
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "(I1000,F24.2)", 7, 1.5); }),
              std::string(999, ' ') + "7" + std::string(20, ' ') + "1.50\r\n");
    // Literals count towards the length like fields: 1020 + 4 = 1024.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, "(F1020.2,'abcd')", 1.5); }),
              std::string(1016, ' ') + "1.50abcd\r\n");
    reading(std::string(1019, ' ') + "2.5e1\n" + std::string(1019, ' ') + "2.5e1\n", [](recio::Unit& u) {
        double v = 0;
        EXPECT_TRUE(recio::try_read(u, "(F1024.3)", v));
        EXPECT_EQ(v, 25.0);
        std::int32_t k = 0;
        // The limit applies to the columns the layout asks for: 1000 + 25 = 1025 is refused
        // although the record itself has 1024. The failure names the field that crosses the limit,
        // columns 1001 to 1025.
        EXPECT_FALSE(recio::try_read(u, "(I1000,F25.3)", k, v));
        EXPECT_EQ(recio::last_failure(u).cause, recio::ReadFailure::record_too_large);
        EXPECT_EQ(recio::last_failure(u).first_column, 1001);
        EXPECT_EQ(recio::last_failure(u).last_column, 1025);
    });
}

// (Its own test: where a child runs the test again from its start, no
// scratch folder may come before the children.)
TEST(RecordLength, OneColumnMoreEndsTheRunWithIO27) {
    const std::string io27 =
        "*ERR* IO-27 formatted record or format edit descriptor is too large for record size\r\n";
    const struct {
        const char* what;
        // A plain function pointer is enough because none of these lambdas captures anything.
        void (*body)();
    } refused[] = {
        {"one field of 1025", [] { recio::write(recio::screen(), "(F1025.2)", 1.5); }},
        {"fields ending at 1025", [] { recio::write(recio::screen(), "(I1000,F25.2)", 7, 1.5); }},
        {"a literal ending at 1025", [] { recio::write(recio::screen(), "(F1020.2,'abcde')", 1.5); }},
        {"a read of 1025 columns", [] { double v; recio::read(recio::keyboard(), "(F1025.3)", v); }},
    };
    for (const auto& c : refused) {
        auto r = testsupport::run_in_child(c.body, ".", "1.5\n");
        EXPECT_EQ(r.out, io27) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

}  // namespace
