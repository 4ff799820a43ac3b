#include "extras/outfile.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <vector>

#include "extras/warnings.h"
#include "platform/paths.h"
#include "platform/sharing.h"
#include "platform/sys.h"
#include "runtime/runtime.h"

namespace extras::outfile {

namespace {

constexpr const char* run_files[] = {"ELEMENT.DAT", "MESSHIFT.DAT", "PARNEW.DAT", "FIT.DAT"};

std::optional<platform::FileIdentity> identity(const char* path) {
    platform::FileIdentity id;
    if (platform::sys.identity(path, &id) != 0)
        return std::nullopt;
    return id;
}

std::optional<platform::FileIdentity> fd_identity(int fd) {
    platform::FileIdentity id;
    if (platform::sys.fd_identity(fd, &id) != 0)
        return std::nullopt;
    return id;
}

std::string of_the_run(const char* name) { return std::string("names ") + name + ", a file of the run"; }

// What an existing file `target` is to the run, if anything.
std::string refusal_of_existing(const platform::FileIdentity& target) {
    if (identity(platform::null_device) == target)
        return {};
    if (fd_identity(0) == target)
        return "names standard input";
    if (fd_identity(1) == target)
        return "names standard output";
    if (fd_identity(2) == target)
        return "names standard error";
    for (const char* f : run_files)
        if (identity(f) == target)
            return of_the_run(f);
    return {};
}

// The name a relative path comes down to when taken lexically ("." and
// empty steps drop out, "dir/.." cancels), where it names an entry of the
// current folder; else "". For a path whose folders are not there: some
// systems resolve "x/../FIT.DAT" without asking for x, and one that does
// not is refused nothing it could have written.
// The steps of a path taken lexically: "." and empty steps drop out and
// "dir/.." cancels; a leading ".." stays.
std::vector<std::string_view> lexical_steps(std::string_view path) {
    std::vector<std::string_view> steps;
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view step = path.substr(0, slash);
        if (step == "..") {
            if (!steps.empty() && steps.back() != "..")
                steps.pop_back();
            else
                steps.push_back(step);
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return steps;
}

std::string lexical_name(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return {};
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::vector<std::string_view> steps = lexical_steps(path);
    if (steps.size() != 1 || last.empty() || last == "." || last == "..")
        return {};
    return std::string(steps.front());
}

// Whether two paths come down to the same steps from the same start (the
// root, or the current folder), each step by the system's rule for names.
bool same_lexically(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty() || (a.front() == '/') != (b.front() == '/') || a.back() == '/' || b.back() == '/')
        return false;
    const std::vector<std::string_view> sa = lexical_steps(a), sb = lexical_steps(b);
    if (sa.size() != sb.size() || sa.empty())
        return false;
    for (std::size_t i = 0; i < sa.size(); ++i)
        if (sa[i] == ".." || !platform::same_entry_name(sa[i], sb[i]))
            return false;
    return true;
}

std::string by_name(std::string_view name) {
    for (const char* f : run_files)
        if (platform::same_entry_name(name, f))
            return of_the_run(f);
    return {};
}

std::string saying(int err) { return std::string(platform::system_text(err)); }

// An option's file as the run holds it from its check to its write: the
// folder it lies in, open, and its name there. Names taken relative to the
// folder stay in that folder whatever becomes of its path meanwhile (the
// folder renamed, a link to another folder put in its place).
struct Target {
    std::string path;
    int dir = -1;
    std::string name;
};
std::vector<Target> held;

// A descriptor above the console's three: while a standard descriptor is
// still closed (the run fills them later), a folder must not take its
// place.
int above_console(int fd) {
    std::vector<int> low;
    while (fd >= 0 && fd <= 2) {
        low.push_back(fd);
        fd = platform::sys.dup(fd);
    }
    for (int l : low)
        platform::sys.close(l);
    return fd;
}

// The held folder of `path`, opened now when it is not held yet: false,
// with `err` set, when the folder cannot be opened.
const Target* target_of(const std::string& path, int& err) {
    for (const Target& t : held)
        if (t.path == path)
            return &t;
    const platform::PathParts parts = platform::split_path(path);
    const int dir = above_console(platform::sys.open_folder(parts.folder.c_str()));
    if (dir < 0) {
        err = errno;
        return nullptr;
    }
    held.push_back({path, dir, parts.name.empty() ? std::string(".") : parts.name});
    return &held.back();
}

// The character device that takes every byte and keeps none. Where the
// null device has no status to compare with (Windows), the devices of
// every folder are refused by their names and the null device is the one
// left.
bool null_device_kind(const struct stat& st) {
    if (!S_ISCHR(st.st_mode))
        return false;
    struct stat null;
    if (platform::sys.stat(platform::null_device, &null) != 0 || !S_ISCHR(null.st_mode))
        return true;
    return null.st_rdev == st.st_rdev;
}

// What a device is refused as; "" for the null device and for anything
// that is not a device.
std::string device_refusal(const struct stat& st) {
    if (S_ISBLK(st.st_mode))
        return "names a block device";
    if (!S_ISCHR(st.st_mode) || null_device_kind(st))
        return {};
    if (platform::terminal(st))
        return "names a terminal";
    return "names a device other than the null device";
}

// The rules of a folder that other users share, and the kinds of file an
// output may be, for what the held folder holds under the name now.
std::string refusal_in(const Target& t) {
    struct stat folder, st;
    if (platform::sys.fstat(t.dir, &folder) != 0 || platform::sys.lstat_at(t.dir, t.name.c_str(), &st) != 0)
        return {};
    const platform::Refused why = platform::refused(st, folder);
    if (why == platform::Refused::link)
        return "names a link that another user owns in a shared folder";
    if (why == platform::Refused::output)
        return "names a file that another user owns in a shared folder";
    if (S_ISLNK(st.st_mode)) {
        // A link to a regular file or to nothing is replaced, not followed.
        struct stat to;
        if (platform::sys.stat_at(t.dir, t.name.c_str(), &to) != 0 || S_ISREG(to.st_mode))
            return {};
        return device_refusal(to);
    }
    return device_refusal(st);
}

// Every rule, for the name in the held folder as it is now.
std::string weigh(const Target& t) {
    platform::FileIdentity id;
    if (platform::sys.identity_at(t.dir, t.name.c_str(), &id) == 0) {
        if (std::string why = refusal_of_existing(id); !why.empty())
            return why;
    } else if (const auto folder = fd_identity(t.dir)) {
        if (identity(".") == *folder)
            if (std::string why = by_name(t.name); !why.empty())
                return why;
    }
    return refusal_in(t);
}

// Writes `bytes` to `fd` unless `err` (a failure before) is set, then
// closes it: 0, or the first failure's errno with `why` set to its text.
int write_and_close(int fd, int err, std::string_view bytes, std::string& why) {
    if (err == 0)
        err = platform::write_fully(fd, bytes.data(), bytes.size());
    if (err == platform::write_took_nothing)
        err = ENOSPC;
    if (platform::sys.close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        why = saying(err);
    return err;
}

// Writes into what is there, as it is: the null device or a FIFO. What the
// open reached is looked at again: nothing else is written in place.
bool write_in_place(const Target& t, const struct stat& st, std::string_view bytes, std::string& why) {
    // Its reader may stop reading for good: the break key and the stop
    // signals end this wait.
    runtime::BreakableWait wait;
    const int fd = platform::sys.open_at(t.dir, t.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        why = errno == ENXIO && S_ISFIFO(st.st_mode) ? "it is a FIFO that no process reads" : saying(errno);
        return false;
    }
    struct stat now;
    int err = platform::sys.fstat(fd, &now) == 0 ? 0 : errno;
    if (err == 0 && !S_ISFIFO(now.st_mode) && !null_device_kind(now)) {
        platform::sys.close(fd);
        why = "it changed while the run went on";
        return false;
    }
    if (err == 0 && platform::sys.set_blocking(fd) != 0)
        err = errno;
    return write_and_close(fd, err, bytes, why) == 0;
}

// A name for the new file beside the target, of a fixed length whatever
// the target's name, drawn at random so that no other user can know it
// beforehand.
std::string random_name() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 draw = [] {
        std::seed_seq seed{static_cast<unsigned>(std::random_device{}()), static_cast<unsigned>(std::random_device{}()),
                           static_cast<unsigned>(::getpid())};
        return std::mt19937_64(seed);
    }();
    std::string name = ".mesfit-";
    for (int i = 0; i < 12; ++i)
        name += letters[draw() % (sizeof letters - 1)];
    return name + ".tmp";
}

// The new file, created there, open for writing; -1 with `why` set when
// none can be made.
int create_beside(const Target& t, mode_t mode, std::string& temp, std::string& why) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = random_name();
        const int fd =
            platform::sys.open_at(t.dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            why = saying(errno);
            return -1;
        }
    }
    why = saying(EEXIST);
    return -1;
}

// An existing file's permission bits exactly (the umask is for new
// files), and its owner and group where the process may give them.
void keep_permissions(int fd, const struct stat& old) {
    if (platform::sys.fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)platform::sys.fchown(fd, static_cast<unsigned>(-1), old.st_gid);
    (void)platform::sys.fchmod(fd, old.st_mode & 0777);
}

// A new file beside the target, renamed into its place: `old` is the
// regular file there (null when there is none, or a link), whose
// permissions the new one keeps.
bool replace(const Target& t, const struct stat* old, std::string_view bytes, std::string& why) {
    std::string temp;
    const int fd = create_beside(t, old ? 0600 : 0666, temp, why);
    if (fd < 0)
        return false;
    if (old)
        keep_permissions(fd, *old);
    int err = write_and_close(fd, 0, bytes, why);
    // What the name holds now is weighed again: nothing put in its place
    // meanwhile may make it a file of the run.
    if (err == 0) {
        if (const std::string refused = weigh(t); !refused.empty()) {
            err = EACCES;
            why = "it " + refused;
        }
    }
    if (err == 0 && platform::sys.rename_at(t.dir, temp.c_str(), t.name.c_str()) != 0) {
        err = errno;
        why = saying(err);
    }
    if (err != 0)
        platform::sys.unlink_at(t.dir, temp.c_str());
    return err == 0;
}

}  // namespace

namespace {

std::string refusal_by_path(const std::string& path) {
    if (const auto target = identity(path.c_str()))
        return refusal_of_existing(*target);
    // Not there yet: the file it would become, by its folder and its name;
    // a path into one of the files themselves (a stream of one on Windows).
    const platform::PathParts parts = platform::split_path(path);
    const auto folder = identity(parts.folder.c_str());
    if (!folder)
        return by_name(lexical_name(path));
    for (const char* f : run_files)
        if (identity(f) == *folder)
            return of_the_run(f);
    if (identity(".") == *folder)
        return by_name(parts.name);
    return {};
}

}  // namespace

std::string console_refusal(bool& stderr_is_it) {
    stderr_is_it = false;
    for (const int fd : {1, 2}) {
        const auto console = fd_identity(fd);
        if (!console || identity(platform::null_device) == *console)
            continue;
        for (const char* f : run_files)
            if (identity(f) == *console) {
                stderr_is_it = fd_identity(2) == *console;
                return std::string(fd == 1 ? "standard output" : "standard error") + " is " + f + ", a file of the run";
            }
    }
    return {};
}

std::string refusal(const std::string& path) {
    if (platform::device_name(path))
        return "names a device other than the null device";
    if (std::string why = refusal_by_path(path); !why.empty())
        return why;
    // From here on the folder is held: what is weighed now is what the
    // write will find, unless something else is put under the name.
    int err = 0;
    const Target* t = target_of(path, err);
    return t ? weigh(*t) : std::string();
}

bool same_file(const std::string& a, const std::string& b) {
    const auto ia = identity(a.c_str());
    const auto ib = identity(b.c_str());
    if (ia || ib)
        return ia == ib && ia != identity(platform::null_device);
    if (a == b)
        return true;
    const platform::PathParts pa = platform::split_path(a);
    const platform::PathParts pb = platform::split_path(b);
    const auto fa = identity(pa.folder.c_str());
    const auto fb = identity(pb.folder.c_str());
    if (!fa || !fb) {
        // A folder that is not there: the paths taken lexically, as
        // refusal() takes them.
        return same_lexically(a, b);
    }
    return fa == fb && platform::same_entry_name(pa.name, pb.name);
}

bool write(const std::string& path, std::string_view bytes, std::string& why) {
    if (platform::device_name(path)) {
        why = "it names a device other than the null device";
        return false;
    }
    int err = 0;
    const Target* t = target_of(path, err);
    if (!t) {
        why = saying(err);
        return false;
    }
    if (const std::string refused = weigh(*t); !refused.empty()) {
        why = "it " + refused;
        return false;
    }
    struct stat st;
    if (platform::sys.lstat_at(t->dir, t->name.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            why = saying(errno);
            return false;
        }
        return replace(*t, nullptr, bytes, why);
    }
    // A link is replaced, unless it leads to what is never replaced (a
    // device, a FIFO, the streams of /dev/stdin and its kin): replacing
    // that link would take the device away from everyone else.
    if (S_ISLNK(st.st_mode)) {
        struct stat to;
        if (platform::sys.stat_at(t->dir, t->name.c_str(), &to) != 0 || S_ISREG(to.st_mode))
            return replace(*t, nullptr, bytes, why);
        return write_in_place(*t, to, bytes, why);
    }
    if (!S_ISREG(st.st_mode))
        return write_in_place(*t, st, bytes, why);
    // The permission bits themselves: the system lets some users write
    // where the bits forbid it.
    if ((st.st_mode & 0222) == 0) {
        why = saying(EACCES);
        return false;
    }
    return replace(*t, &st, bytes, why);
}

void tell_failure(const std::string& path, std::string_view what, std::string_view why) {
    warn::error("cannot write " + std::string(what) + " to " + path + ": " + std::string(why));
}

bool write_or_tell(const std::string& path, std::string_view bytes, std::string_view what) {
    std::string why;
    if (write(path, bytes, why))
        return true;
    tell_failure(path, what, why);
    return false;
}

}  // namespace extras::outfile
