#include "extras/outfile.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "extras/warnings.h"
#include "platform/paths.h"
#include "platform/sys.h"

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
std::string lexical_name(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return {};
    std::vector<std::string_view> steps;
    std::string_view last;
    while (true) {
        const std::size_t slash = path.find('/');
        last = path.substr(0, slash);
        if (last == "..") {
            if (!steps.empty() && steps.back() != "..")
                steps.pop_back();
            else
                steps.push_back(last);
        } else if (!last.empty() && last != ".") {
            steps.push_back(last);
        }
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    if (steps.size() != 1 || last.empty() || last == "." || last == "..")
        return {};
    return std::string(steps.front());
}

std::string by_name(std::string_view name) {
    for (const char* f : run_files)
        if (platform::same_entry_name(name, f))
            return of_the_run(f);
    return {};
}

std::string saying(int err) { return std::string(platform::system_text(err)); }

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

// Writes into what is there, as it is: a device or a FIFO.
bool write_in_place(const std::string& path, const struct stat& st, std::string_view bytes, std::string& why) {
    const int fd = platform::sys.open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        why = errno == ENXIO && S_ISFIFO(st.st_mode) ? "it is a FIFO that no process reads" : saying(errno);
        return false;
    }
    const int err = platform::sys.set_blocking(fd) == 0 ? 0 : errno;
    return write_and_close(fd, err, bytes, why) == 0;
}

// A name for the new file beside `path` that no other file has: created
// there, open for writing; -1 with `why` set when none can be made.
int create_beside(const std::string& path, mode_t mode, std::string& temp, std::string& why) {
    const platform::PathParts parts = platform::split_path(path);
    const std::string stem = path.substr(0, parts.name_at) + "." + parts.name + "." + std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem + "-" + std::to_string(attempt) + ".tmp";
        const int fd = platform::sys.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

bool replace(const std::string& path, mode_t mode, std::string_view bytes, std::string& why) {
    std::string temp;
    const int fd = create_beside(path, mode, temp, why);
    if (fd < 0)
        return false;
    int err = write_and_close(fd, 0, bytes, why);
    if (err == 0 && platform::sys.rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        why = saying(err);
    }
    if (err != 0)
        platform::sys.unlink(temp.c_str());
    return err == 0;
}

}  // namespace

std::string refusal(const std::string& path) {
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
        // A folder that is not there: the names as the current folder's,
        // taken lexically, as refusal() takes them.
        const std::string la = lexical_name(a);
        return !la.empty() && platform::same_entry_name(la, lexical_name(b));
    }
    return fa == fb && platform::same_entry_name(pa.name, pb.name);
}

bool write(const std::string& path, std::string_view bytes, std::string& why) {
    struct stat st;
    if (platform::sys.lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            why = saying(errno);
            return false;
        }
        return replace(path, 0666, bytes, why);
    }
    // A link is replaced, unless it leads to what is never replaced (a
    // device, a FIFO, the streams of /dev/stdin and its kin): replacing
    // that link would take the device away from everyone else.
    if (S_ISLNK(st.st_mode)) {
        struct stat to;
        if (platform::sys.stat(path.c_str(), &to) != 0 || S_ISREG(to.st_mode))
            return replace(path, 0666, bytes, why);
        return write_in_place(path, to, bytes, why);
    }
    if (!S_ISREG(st.st_mode))
        return write_in_place(path, st, bytes, why);
    // The permission bits themselves: the system lets some users write
    // where the bits forbid it.
    if ((st.st_mode & 0222) == 0) {
        why = saying(EACCES);
        return false;
    }
    return replace(path, st.st_mode & 0777, bytes, why);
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
