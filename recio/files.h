// Files and the console as streams of records.
//
// Contract:
// - open() connects a unit to a file named in the current directory (the
//   name with leading and trailing blanks removed). A missing file is
//   created; an existing one is never cut off or changed by the open. An
//   existing file without write permission is connected read only.
//   open_input() does the same for a file that the run only reads: it is
//   connected read only whatever its permissions, so the program never
//   holds the writing end of a FIFO and the FIFO's end is the end of the
//   data; a folder is refused at the open ("Is a directory").
// - In a folder that other users share (platform/sharing.h) a symbolic
//   link that neither the running user nor the folder's owner owns is not
//   followed, and an output that one of them does not own is not opened:
//   either open fails as refused access does (EACCES), whatever the
//   machine's own settings. The links are told apart on the descriptor
//   that the open gave, so no link put there after the look is followed.
// - At the open of an input that is a regular file, its folder is locked
//   (the exclusive advisory lock of platform::sys.lock on the descriptor of
//   platform::sys.lock_holder; on Windows the input's own lock) and stays
//   locked to the end of the process, also after the input's close, so
//   that a second run in the same folder finds it taken
//   (FileObserver::in_use), while a table linked into several folders
//   stops no run in another.
// - An open, and a read of a file that is not the keyboard, is a wait that
//   the break key ends at once (runtime::BreakableWait): a FIFO or a device
//   may never answer. A unit that a caller of its own has connected with
//   `breakable` false (a reader outside a run, which has no break key) is
//   read without that wait: read_line and lines_after then touch nothing
//   but the unit, the system calls and the file observer (which only a run
//   sets), so such units may be read in any number of threads.
// - The first record written after an open cuts the file off behind that
//   record; later records extend it. A file opened and closed without a
//   write keeps its content.
// - Text output: each record is its characters followed by CR LF, nothing
//   else; file output is buffered and complete when the file is closed, a
//   console record is handed to standard output at once.
// - Text input: a line ends at LF; a CR right before it is dropped; byte 26
//   at the start of a line is the end of the file, inside a line it ends the
//   line and the next read meets the end; a last line without LF is a
//   record; a line is cut at 1024 characters. At the keyboard a byte 26
//   anywhere in a line makes that read meet the end of the file. A line
//   from a file that is not a regular file (a device such as /dev/zero, a
//   pipe) that goes on for more than unended_line_limit bytes without a
//   line end is ended there, and the data with it, as by a byte 26: such a
//   line might never end. What the
//   cut and the line rules took away from a line is noted on the unit
//   (line_length, text_cut, bare_crs) for the file observer; the layer
//   itself never tells it.
// - Unformatted records: the bytes of the items in order, framed in segments
//   of at most 1024 data bytes, each between two copies of its length word
//   (bit 31 set on every segment after the first), never splitting a number.
// - A failing system call ends the run with the IO-09 report and the
//   system's text for the cause ("disk full" for a short write); a write to a
//   read-only unit ends it with IO-30. Reads report failure to the caller
//   instead, which decides (read_line). A regular file whose output fails
//   part way (a file-size limit, a full disk) is first cut back behind its
//   last whole record, so it never ends in a part of one. A failing console
//   write is also told on standard error (runtime::tell_console_failure).
// - close_all() flushes and closes every open file, in the order opened,
//   each released before it is flushed: when one fails, its report ends the
//   run and the exit actions run close_all again, which goes on with the
//   next file. The first open registers close_all as an exit step of the
//   run-time (runtime::add_exit_step), so every stop and every error report
//   closes the files before the program's exit action runs.
#pragma once

#include <cstddef>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace recio {

constexpr int record_length = 1024;
constexpr long unended_line_limit = 1L << 20;

enum class Form { text, unformatted };

// Why the last read on a unit failed, for a read with a failure branch (the
// record layer fills it in; cause none after a read that succeeded).
struct ReadFailure {
    enum Cause : std::uint8_t {
        none,
        end_of_file,
        system_error,      // `err` holds the errno
        bad_character,
        integer_overflow,
        real_range,
        type_mismatch,
        record_too_large,
    };
    Cause cause = none;
    int line = 0;                           // line of the file, from 1
    int first_column = 0, last_column = 0;  // the failing field, from 1
    std::string field;                      // the text of that field
    int err = 0;
};

// A field's text between quotes, readable on a terminal, for what a reader
// tells of a record: a quote or a backslash gets a backslash, a tab or
// carriage return is \t or \r, any other byte outside printable ASCII
// \xNN.
std::string quoted(std::string_view text);
struct Unit {
    int fd = -1;
    bool connected = false;
    bool is_keyboard = false;
    bool is_screen = false;
    Form form = Form::text;
    bool read_only = false;
    bool first_write_pending = false;
    bool end_seen = false;  // a byte 26 ended the last line
    int line_number = 0;    // lines read since the open
    // The last line read from a file: its length before the cut at the
    // record length, whether a character other than a blank was cut off,
    // and how many CRs in it were not followed by LF (kept as characters).
    int line_length = 0;
    bool text_cut = false;
    int bare_crs = 0;
    // What the open found: no file of that name (the open created it), and
    // a regular file (a created one is) with its size then.
    bool created = false;
    bool regular = false;
    long long size_at_open = 0;
    // Why the unit is read only when the system says so: EROFS for a file
    // system mounted read-only, else 0.
    int read_only_err = 0;
    ReadFailure failure;
    std::string name;
    char record[record_length];
    int in_pos = 0;
    int in_len = 0;
    int out_len = 0;
    // Where the output lies in the file, for the cut behind the last whole
    // record when a write fails: only for a regular file.
    bool cut_on_failure = false;
    long long out_offset = 0;  // file offset of out_buf[0]
    long long whole_end = 0;   // offset behind the last whole record written out
    char in_buf[4096];
    char out_buf[8192];
    std::bitset<sizeof out_buf + 1> record_ends;  // a whole record ends before out_buf[i]
    int endless = -1;  // input: 1 when its lines may never end, 0 not, -1 not yet asked
    bool breakable = true;  // a read is a wait that the break key ends
    Unit* next_open = nullptr;
};

Unit& screen();
Unit& keyboard();

void open(Unit& u, std::string_view name, Form form = Form::text);
void open_input(Unit& u, std::string_view name);
// For a reader outside a run: connects u to the file `name` for reading
// alone, by the shared-folder rule of open_input, without creating a
// missing file, without a lock, without the break key's wait (`breakable`
// false) and outside the run's open files (the caller closes u.fd with
// platform::sys.close). 0, or the errno that refuses it (EISDIR for a
// folder, EACCES for a planted link); nothing ends the run.
int open_for_reading(Unit& u, std::string_view name);
void close(Unit& u);

enum class LineStatus { record, end_of_file, system_error };

// Reads the next line into u.record, filled up with blanks to the record
// length, and counts it in u.line_number. On system_error, `err` holds the
// errno of the failing call.
LineStatus read_line(Unit& u, int& err);

// Writes one text record of `len` characters (u.record when data is null).
void write_text_record(Unit& u, const char* data, int len);

// One item of an unformatted record: `count` numbers of `size` bytes each.
struct RawItem {
    const void* data;
    int size;
    int count;
};
void write_unformatted(Unit& u, std::span<const RawItem> items);

// Told what the layer does not report itself, for the user's warnings:
// `line_read` after every line a file unit (not the console) delivered, with
// the record and the line's notes on the unit; `refused_write` before a
// write to a read-only unit ends the run with IO-30. Either may be null.
// Neither may do a transfer on the unit it is given.
//
// `in_use` when another process holds the lock of an input's folder (another run in
// the same folder): it ends the process and never returns; without it the
// open ends the run with IO-09. `unlocked` when the file system of an input
// keeps no locks, with the errno of the refused lock.
struct FileObserver {
    void (*line_read)(const Unit& u);
    void (*refused_write)(const Unit& u);
    void (*in_use)(const Unit& u) = nullptr;
    void (*unlocked)(const Unit& u, int err) = nullptr;
};
void set_file_observer(const FileObserver* observer);

// After a table's end, for a warning: the lines that follow the last line
// read from `u`, counted up to the last of them that holds a character
// other than a blank (trailing blank lines do not count), with the line
// rules of read_line. `complete` is false when the count stops before the
// end of the data: only a regular file is read on, no further than the
// size it had at the open and than its first mebibyte after the table; of
// anything else (a FIFO, a device) only what was already read ahead is
// looked at, so nothing waits and nothing more is taken from it. A failing read stops the count quietly. Afterwards the
// unit is not read again (its place in the file has moved).
struct LinesAfter {
    int lines = 0;
    bool complete = true;
};
LinesAfter lines_after(Unit& u);

// Flushes buffered output of a file unit.
void flush(Unit& u);
void close_all();

#if defined(MESFIT_FUZZ)
// Fuzz build only, between two runs in one process: releases every file
// still open and empties the console units' buffers.
void reset_files();
#endif

// The system's text for an errno value, as the IO-09 report shows it; safe
// in a signal handler (a report made from a floating-point trap may close
// files, and a failing close reports with this text).
std::string_view status_text(int err);

}  // namespace recio
