#include "recio/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/keyboard.h"
#include "platform/paths.h"
#include "platform/sharing.h"
#include "platform/sys.h"
#include "runtime/runtime.h"

namespace recio {

// A console record becomes the ending's text whole when the program stops
// after it (runtime::stop_after_message).
static_assert(record_length <= runtime::max_line_length);

namespace {

Unit* open_units = nullptr;  // in order of opening
const FileObserver* observer = nullptr;

[[noreturn]] void system_error(int err) { runtime::raise_error(runtime::Error::io_system, status_text(err)); }

Unit& console_unit(Unit& u, int fd, bool keyboard_side) {
    if (!u.connected) {
        u.fd = fd;
        u.connected = true;
        u.is_keyboard = keyboard_side;
        u.is_screen = !keyboard_side;
    }
    return u;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// A call that a signal interrupted before it did anything is made again.
// (A close is not: the descriptor is gone even when it reports EINTR.)
template <typename Call>
auto retrying(Call call) {
    decltype(call()) r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

// An existing file is read only when it cannot be written, or when it has
// no write permission bit at all (which counts even for the superuser). A
// missing file is not; a file that cannot be looked at for another cause
// ends the run with the system's text, as its open would. What the look
// found is noted on `u`.
bool file_is_read_only(const std::string& path, Unit& u, bool* directory = nullptr) {
    struct stat st;
    u.created = false;
    u.regular = true;
    u.size_at_open = 0;
    u.read_only_err = 0;
    if (retrying([&] { return platform::sys.stat(path.c_str(), &st); }) != 0) {
        if (errno == ENOENT) {
            u.created = true;
            return false;
        }
        system_error(errno);
    }
    if (directory)
        *directory = S_ISDIR(st.st_mode);
    u.regular = S_ISREG(st.st_mode);
    u.size_at_open = st.st_size;
    if ((st.st_mode & 0222) == 0)
        return true;
    if (retrying([&] { return platform::sys.access(path.c_str(), W_OK); }) == 0)
        return false;
    if (errno == EACCES || errno == EROFS || errno == ETXTBSY) {
        u.read_only_err = errno == EROFS ? EROFS : 0;
        return true;
    }
    system_error(errno);
}

void link_open(Unit& u) {
    u.next_open = nullptr;
    Unit** p = &open_units;
    while (*p)
        p = &(*p)->next_open;
    *p = &u;
}

// False when the unit was not among the open files.
bool unlink_open(Unit& u) {
    for (Unit** p = &open_units; *p; p = &(*p)->next_open) {
        if (*p == &u) {
            *p = u.next_open;
            u.next_open = nullptr;
            return true;
        }
    }
    return false;
}

// Before a failing write's report: a regular file that took only a part of
// a record is cut back behind the last whole one (a failure of the cut
// itself changes nothing of the report).
void cut_behind_whole_records(Unit& u, std::size_t written) {
    if (!u.cut_on_failure)
        return;
    long long to = u.whole_end;
    for (std::size_t i = written; i > 0; --i) {
        if (u.record_ends[i]) {
            to = u.out_offset + static_cast<long long>(i);
            break;
        }
    }
    (void)retrying([&] { return platform::sys.ftruncate(u.fd, static_cast<off_t>(to)); });
}

// Hands `n` bytes to the system. A write that takes only part of them is
// continued with the rest (a break key during a blocked console write does
// that); only an error the system reports, or a write that accepts nothing
// at all, is a failure.
// A file that is not a regular one (a FIFO, a device) may never take its
// bytes: the break key ends that wait. What the file is was asked before
// its first record; the console keeps its rule.
int write_bytes(Unit& u, const char* p, std::size_t n, std::size_t& written) {
    if (u.is_screen || u.endless != 1)
        return platform::write_fully(u.fd, p, n, &written);
    runtime::BreakableWait wait;
    return platform::write_fully(u.fd, p, n, &written);
}

void write_all(Unit& u, const char* p, std::size_t n) {
    std::size_t written = 0;
    const int err = write_bytes(u, p, n, written);
    if (err == 0)
        return;
    const std::string_view text = err == platform::write_took_nothing ? "disk full" : status_text(err);
    if (u.is_screen)
        runtime::tell_console_failure(text);
    cut_behind_whole_records(u, written);
    runtime::raise_error(runtime::Error::io_system, text);
}

// A whole record now ends behind the last byte buffered.
void mark_record_end(Unit& u) { u.record_ends.set(static_cast<std::size_t>(u.out_len)); }

// Buffered file output; console lines go out whole (write_text_record).
void put_bytes(Unit& u, const char* p, std::size_t n) {
    while (n > 0) {
        std::size_t room = sizeof u.out_buf - static_cast<std::size_t>(u.out_len);
        if (room == 0) {
            flush(u);
            continue;
        }
        std::size_t k = n < room ? n : room;
        std::memcpy(u.out_buf + u.out_len, p, k);
        u.out_len += static_cast<int>(k);
        p += k;
        n -= k;
    }
}

// Before the first record after an open: the file is cut off at the place
// where that record goes, so it ends behind it.
void begin_record_output(Unit& u) {
    if (u.read_only) {
        if (observer && observer->refused_write)
            observer->refused_write(u);
        runtime::raise_error(runtime::Error::io_read_only);
    }
    if (!u.first_write_pending)
        return;
    u.first_write_pending = false;
    // Only a regular file has a size to cut: a device or a pipe (FIT.DAT
    // linked to /dev/null, say) takes the records as they come.
    struct stat st;
    if (retrying([&] { return platform::sys.fstat(u.fd, &st); }) != 0)
        system_error(errno);
    u.endless = S_ISREG(st.st_mode) ? 0 : 1;
    if (!S_ISREG(st.st_mode))
        return;
    off_t unread = u.in_len - u.in_pos;
    u.in_pos = u.in_len = 0;
    off_t here = platform::sys.lseek(u.fd, -unread, SEEK_CUR);
    if (here < 0)
        system_error(errno);
    if (retrying([&] { return platform::sys.ftruncate(u.fd, here); }) != 0)
        system_error(errno);
    u.cut_on_failure = true;
    u.out_offset = u.whole_end = here;
    u.record_ends.reset();
}

// Whether a line of the unit's data may go on for ever: anything but a
// regular file (asked once, when a line has grown long).
bool lines_may_be_endless(Unit& u) {
    if (u.endless < 0) {
        struct stat st;
        const bool known = retrying([&] { return platform::sys.fstat(u.fd, &st); }) == 0;
        u.endless = known && S_ISREG(st.st_mode) ? 0 : 1;
    }
    return u.endless == 1;
}

// Next input byte, or -1 at the physical end of the data; -2 on an error.
int next_byte(Unit& u, int& err) {
    if (u.in_pos == u.in_len) {
        // A file's data may never come (a FIFO whose writer is silent); the
        // keyboard's line is awaited as the pauses' rule says.
        auto fill = [&u] { return retrying([&] { return platform::sys.read(u.fd, u.in_buf, sizeof u.in_buf); }); };
        ssize_t k;
        if (u.is_keyboard) {
            runtime::StopWait wait;  // a stop signal ends the pause at once
            k = fill();
        } else if (u.breakable) {
            runtime::BreakableWait wait;
            k = fill();
        } else {
            k = fill();
        }
        if (k < 0) {
            err = errno;
            return -2;
        }
        if (k == 0)
            return -1;
        u.in_pos = 0;
        u.in_len = static_cast<int>(k);
    }
    return static_cast<unsigned char>(u.in_buf[u.in_pos++]);
}

void pad_record(Unit& u, int len) { std::memset(u.record + len, ' ', record_length - len); }

// A keyboard line can also come from a second keyboard (the plot window)
// while no typed-ahead bytes of standard input are waiting.
bool line_from_other_keyboard(Unit& u) {
    platform::LineSource* src = platform::line_source();
    if (!src || u.in_pos != u.in_len)
        return false;
    std::string line;
    bool from_window;
    {
        runtime::StopWait wait;
        from_window = src->wait_for_line(u.fd, line);
    }
    if (!from_window)
        return false;
    int len = line.size() < record_length ? static_cast<int>(line.size()) : record_length;
    std::memcpy(u.record, line.data(), len);
    pad_record(u, len);
    return true;
}

}  // namespace

Unit& screen() {
    static Unit u;
    return console_unit(u, 1, false);
}

Unit& keyboard() {
    static Unit u;
    return console_unit(u, 0, true);
}

std::string_view status_text(int err) { return platform::system_text(err); }

namespace {

// The folder of a file about to be opened, when other users share it.
struct Sharing {
    bool shared = false;
    bool link = false;  // the name was a link that may be followed
    struct stat folder {};
};

// A link that another user planted in a shared folder is refused before
// anything else is asked of its name: 0, or the errno of the refusal.
int look_at(const std::string& name, Sharing& s) {
    // A folder that is not there is left to the open, which tells why.
    const std::string folder = platform::split_path(name).folder;
    if (retrying([&] { return platform::sys.stat(folder.c_str(), &s.folder); }) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    if (!platform::shared_folder(s.folder))
        return 0;
    s.shared = true;
    struct stat st;
    if (retrying([&] { return platform::sys.lstat(name.c_str(), &st); }) != 0)
        return errno == ENOENT ? 0 : errno;
    if (platform::refused(st, s.folder) == platform::Refused::link)
        return EACCES;
    s.link = S_ISLNK(st.st_mode);
    return 0;
}

Sharing sharing_of(const std::string& name) {
    Sharing s;
    if (const int err = look_at(name, s); err != 0)
        system_error(err);
    return s;
}

// After the open in a shared folder: an output that another user owns is
// not written.
void check_owner(int fd, const Sharing& s) {
    struct stat st;
    int err = 0;
    if (retrying([&] { return platform::sys.fstat(fd, &st); }) != 0)
        err = errno;
    else if (platform::refused(st, s.folder) == platform::Refused::output)
        err = EACCES;
    if (err != 0) {
        platform::sys.close(fd);
        system_error(err);
    }
}

// The lock holders of one run per folder (platform::sys.lock_holder: the
// folder of an input, on Windows the input itself), each kept open to the
// end of the process, as its lock lasts: closing one could only fail a run
// for a descriptor that nothing was written to. The holder's identity, so
// that a folder or file met again in the same process is not locked
// against itself.
struct HeldLock {
    platform::FileIdentity holder;
    int fd;
};
HeldLock held_locks[4];
int held_count = 0;
bool told_unlocked = false;

void lock_input(const Unit& u) {
    // A device or a FIFO may be every folder's input (/dev/null): only a
    // regular file belongs to the folder it is read in.
    if (!u.regular)
        return;
    const int holder = platform::sys.lock_holder(u.name.c_str(), u.fd);
    if (holder < 0)
        return;
    platform::FileIdentity id;
    const bool known = platform::sys.fd_identity(holder, &id) == 0;
    bool met = false;
    for (int i = 0; known && i < held_count; ++i)
        met = met || held_locks[i].holder == id;
    if (held_count < static_cast<int>(std::size(held_locks)))
        held_locks[held_count++] = {known ? id : platform::FileIdentity{}, holder};
    if (met || platform::sys.lock(holder) == 0)
        return;
    const int err = errno;
    if (err == EWOULDBLOCK || err == EAGAIN) {
        if (observer && observer->in_use)
            observer->in_use(u);
        system_error(err);
    }
    if (!told_unlocked && observer && observer->unlocked)
        observer->unlocked(u, err);
    told_unlocked = true;
}

void connect(Unit& u, std::string_view name, Form form, bool input) {
    // Registered before the first file can be open, so that no ending
    // after it leaves a file unclosed.
    runtime::add_exit_step(close_all);
    u.name = std::string(trim_blanks(name));
    u.form = form;
    const Sharing sharing = sharing_of(u.name);
    bool directory = false;
    u.read_only = file_is_read_only(u.name, u, &directory);
    // An input is never written: its open asks for reading alone, and a
    // missing one is created all the same. A folder opened so would only
    // fail at its first read, which ends a table without a word.
    if (input && directory)
        system_error(EISDIR);
    int flags = (u.read_only ? O_RDONLY : O_RDWR | O_CREAT) | O_CLOEXEC;
    if (input)
        flags = (u.read_only ? O_RDONLY : O_RDONLY | O_CREAT) | O_CLOEXEC;
    // A link put in the place of the name after the look is not followed.
    if (sharing.shared && !sharing.link)
        flags |= O_NOFOLLOW;
    int fd;
    {
        runtime::BreakableWait wait;  // a FIFO's open waits for the other end
        fd = retrying([&] { return platform::sys.open(u.name.c_str(), flags, 0666); });
    }
    if (fd < 0)
        system_error(sharing.shared && errno == ELOOP ? EACCES : errno);
    if (sharing.shared && !input)
        check_owner(fd, sharing);
    if (input)
        u.read_only = true;
    u.fd = fd;
    u.cut_on_failure = false;
    u.endless = -1;
    u.connected = true;
    u.first_write_pending = true;
    u.end_seen = false;
    u.line_number = 0;
    u.failure = ReadFailure{};
    u.in_pos = u.in_len = u.out_len = 0;
    link_open(u);
    if (input)
        lock_input(u);
}

}  // namespace

void open(Unit& u, std::string_view name, Form form) { connect(u, name, form, false); }

int open_for_reading(Unit& u, std::string_view name) {
    u.name = std::string(trim_blanks(name));
    Sharing sharing;
    if (const int err = look_at(u.name, sharing); err != 0)
        return err;
    struct stat st;
    if (retrying([&] { return platform::sys.stat(u.name.c_str(), &st); }) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    const int flags = O_RDONLY | O_CLOEXEC | (sharing.shared && !sharing.link ? O_NOFOLLOW : 0);
    const int fd = retrying([&] { return platform::sys.open(u.name.c_str(), flags, 0); });
    if (fd < 0)
        return sharing.shared && errno == ELOOP ? EACCES : errno;
    u.fd = fd;
    u.form = Form::text;
    u.read_only = true;
    u.created = false;
    u.regular = S_ISREG(st.st_mode);
    u.size_at_open = st.st_size;
    u.endless = -1;
    u.connected = true;
    u.end_seen = false;
    u.line_number = 0;
    u.failure = ReadFailure{};
    u.in_pos = u.in_len = u.out_len = 0;
    u.breakable = false;
    return 0;
}

void open_input(Unit& u, std::string_view name) { connect(u, name, Form::text, true); }

void flush(Unit& u) {
    if (u.out_len == 0)
        return;
    int n = u.out_len;
    u.out_len = 0;
    write_all(u, u.out_buf, static_cast<std::size_t>(n));
    for (int i = n; i > 0; --i) {
        if (u.record_ends[static_cast<std::size_t>(i)]) {
            u.whole_end = u.out_offset + i;
            break;
        }
    }
    u.out_offset += n;
    u.record_ends.reset();
}

void close(Unit& u) {
    // Only what open() connected is closed; the console units never are.
    // Released first: when the flush or the close fails, the exit actions
    // that follow the report go on with the next file, not with this one.
    if (!unlink_open(u))
        return;
    u.connected = false;
    flush(u);
    const int fd = u.fd;
    u.fd = -1;
    if (platform::sys.close(fd) != 0)
        system_error(errno);
}

void set_file_observer(const FileObserver* o) { observer = o; }

void close_all() {
    while (open_units)
        close(*open_units);
}

#if defined(MESFIT_FUZZ)
void reset_files() {
    while (Unit* u = open_units) {
        open_units = u->next_open;
        u->next_open = nullptr;
        u->connected = false;
        platform::sys.close(u->fd);
        u->fd = -1;
    }
    while (held_count > 0)
        platform::sys.close(held_locks[--held_count].fd);
    told_unlocked = false;
    for (Unit* u : {&screen(), &keyboard()}) {
        u->in_pos = u->in_len = u->out_len = 0;
        u->end_seen = false;
        u->line_number = 0;
    }
}
#endif

LineStatus read_line(Unit& u, int& err) {
    if (u.end_seen)
        return LineStatus::end_of_file;
    if (u.is_keyboard && line_from_other_keyboard(u)) {
        ++u.line_number;
        return LineStatus::record;
    }
    int len = 0;
    bool any = false;
    bool pending_cr = false;  // a CR is dropped only when the LF follows it
    long taken = 0;           // bytes of the line, kept or dropped
    auto endless = [&] { return taken > unended_line_limit && lines_may_be_endless(u); };
    u.line_length = 0;
    u.text_cut = false;
    u.bare_crs = 0;
    auto keep = [&](char ch) {
        ++u.line_length;
        if (len < record_length)
            u.record[len++] = ch;
        else if (ch != ' ')
            u.text_cut = true;
    };
    auto keep_bare_cr = [&] {
        ++u.bare_crs;
        keep('\r');
    };
    for (;;) {
        // A run of ordinary bytes already buffered is taken whole; the bytes
        // that end or change a line go through the byte-wise rules below.
        const char* run = u.in_buf + u.in_pos;
        const char* run_end = u.in_buf + u.in_len;
        for (const char stop : {'\n', '\r', '\x1a'}) {
            if (const void* at = std::memchr(run, stop, static_cast<std::size_t>(run_end - run)))
                run_end = static_cast<const char*>(at);
        }
        if (run_end != run) {
            if (pending_cr)
                keep_bare_cr();
            pending_cr = false;
            any = true;
            const int n = std::min(static_cast<int>(run_end - run), record_length - len);
            std::memcpy(u.record + len, run, static_cast<std::size_t>(n));
            len += n;
            u.line_length += static_cast<int>(run_end - run);
            for (const char* p = run + n; p < run_end && !u.text_cut; ++p)
                u.text_cut = *p != ' ';
            u.in_pos += static_cast<int>(run_end - run);
            taken += static_cast<long>(run_end - run);
            if (endless()) {
                u.end_seen = true;
                break;
            }
            continue;
        }
        int c = next_byte(u, err);
        if (c == -2)
            return LineStatus::system_error;
        if (c == '\n')
            break;
        if (pending_cr)
            keep_bare_cr();
        pending_cr = false;
        if (c == -1) {
            if (!any)
                return LineStatus::end_of_file;
            break;
        }
        if (c == 26) {
            u.end_seen = true;
            if (!any || u.is_keyboard)
                return LineStatus::end_of_file;
            break;
        }
        any = true;
        if (c == '\r')
            pending_cr = true;
        else
            keep(static_cast<char>(c));
        ++taken;
        if (endless()) {
            u.end_seen = true;
            break;
        }
    }
    pad_record(u, len);
    ++u.line_number;
    if (!u.is_keyboard && observer && observer->line_read)
        observer->line_read(u);
    return LineStatus::record;
}

namespace {

// The line rules of read_line over the bytes that follow, for counting.
class LineCounter {
public:
    void take(char c) {
        if (c == '\n') {
            end_line();
            return;
        }
        if (cr_)
            text_ = true;  // a CR that no LF follows is a character
        cr_ = c == '\r';
        in_line_ = true;
        if (c != ' ' && c != '\r')
            text_ = true;
    }
    // The end of the data, or a byte 26 (at the start of a line, nothing).
    void end_data() {
        if (!in_line_)
            return;
        if (cr_)
            text_ = true;
        end_line();
    }
    int lines_to_last_text() const { return last_text_; }

private:
    void end_line() {
        ++lines_;
        if (text_)
            last_text_ = lines_;
        in_line_ = text_ = cr_ = false;
    }
    int lines_ = 0, last_text_ = 0;
    bool in_line_ = false, text_ = false, cr_ = false;
};

}  // namespace

std::string quoted(std::string_view text) {
    std::string q = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c == '\t') {
            q += "\\t";
        } else if (c == '\r') {
            q += "\\r";
        } else if (c < ' ' || c > '~') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            q += buf;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

LinesAfter lines_after(Unit& u) {
    LinesAfter r;
    if (u.end_seen || u.fd < 0)
        return r;
    LineCounter count;
    // A table is a few kilobytes: a larger file is counted in its first
    // mebibyte after the table, which is enough to tell the user.
    constexpr long long most = 1 << 20;
    long long budget = !u.regular ? 0 : u.size_at_open < most ? u.size_at_open : most;
    for (;;) {
        if (u.in_pos == u.in_len) {
            if (budget <= 0) {
                r.complete = false;
                break;
            }
            const std::size_t want = budget < static_cast<long long>(sizeof u.in_buf) ? static_cast<std::size_t>(budget)
                                                                                     : sizeof u.in_buf;
            const ssize_t k = retrying([&] { return platform::sys.read(u.fd, u.in_buf, want); });
            u.in_pos = u.in_len = 0;
            if (k < 0) {
                r.complete = false;
                break;
            }
            if (k == 0)
                break;
            u.in_len = static_cast<int>(k);
            budget -= k;
        }
        const char c = u.in_buf[u.in_pos++];
        if (c == '\x1a')
            break;
        count.take(c);
    }
    count.end_data();
    u.end_seen = true;
    r.lines = count.lines_to_last_text();
    return r;
}

void write_text_record(Unit& u, const char* data, int len) {
    if (u.form != Form::text)
        runtime::raise_error(runtime::Error::io_read_only);
    begin_record_output(u);
    if (!data)
        data = u.record;
    if (u.is_screen) {
        // One write per line, so the line is visible before any later pause.
        char line[record_length + 2];
        std::memcpy(line, data, static_cast<std::size_t>(len));
        line[len] = '\r';
        line[len + 1] = '\n';
        write_all(u, line, static_cast<std::size_t>(len) + 2);
        return;
    }
    put_bytes(u, data, static_cast<std::size_t>(len));
    if (sizeof u.out_buf - static_cast<std::size_t>(u.out_len) >= 2) {
        u.out_buf[u.out_len++] = '\r';
        u.out_buf[u.out_len++] = '\n';
    } else {
        put_bytes(u, "\r\n", 2);
    }
    mark_record_end(u);
}

namespace {

void put_length_word(Unit& u, std::uint32_t word) {
    unsigned char b[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                          static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    put_bytes(u, reinterpret_cast<const char*>(b), 4);
}

// Numbers are stored in their in-memory form, little-endian on every
// machine this program runs on.
void put_number_le(Unit& u, const unsigned char* p, int size) {
    unsigned char b[16];
    for (int i = 0; i < size; ++i)
        b[i] = p[i];
    if constexpr (std::endian::native == std::endian::big)
        for (int i = 0; i < size / 2; ++i)
            std::swap(b[i], b[size - 1 - i]);
    put_bytes(u, reinterpret_cast<const char*>(b), static_cast<std::size_t>(size));
}

}  // namespace

void write_unformatted(Unit& u, std::span<const RawItem> items) {
    if (u.form != Form::unformatted)
        runtime::raise_error(runtime::Error::io_read_only);
    begin_record_output(u);
    // Each segment: count the whole numbers that fit, then write them framed.
    constexpr int segment_max = 1024;
    std::size_t item = 0;
    int index = 0;
    bool first = true;
    do {
        // Collect as many whole numbers as fit into one segment.
        std::size_t end_item = item;
        int end_index = index;
        int n = 0;
        while (end_item < items.size()) {
            const RawItem& it = items[end_item];
            if (end_index == it.count) {
                ++end_item;
                end_index = 0;
                continue;
            }
            if (n + it.size > segment_max)
                break;
            n += it.size;
            ++end_index;
        }
        std::uint32_t word = static_cast<std::uint32_t>(n) | (first ? 0u : 0x80000000u);
        put_length_word(u, word);
        while (item != end_item || index != end_index) {
            const RawItem& it = items[item];
            if (index == it.count) {
                ++item;
                index = 0;
                continue;
            }
            put_number_le(u, static_cast<const unsigned char*>(it.data) + index * it.size, it.size);
            ++index;
        }
        put_length_word(u, word);
        first = false;
        while (item < items.size() && index == items[item].count) {
            ++item;
            index = 0;
        }
    } while (item < items.size());
    mark_record_end(u);
}

}  // namespace recio
