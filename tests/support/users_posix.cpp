#include "users_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

// Status of `program` with `args`, its output thrown away.
int status_of(const std::string& program, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string tool(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        const std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

// useradd and userdel of tests running side by side wait for each other's
// lock of the user database: status 10 there, tried again.
int with_database(const std::string& program, const std::vector<std::string>& args) {
    int st = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        st = status_of(program, args);
        if (st != 10 && st != 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return st;
}

std::atomic<int> made_here{0};

}  // namespace

OtherUser::OtherUser() {
    if (geteuid() != 0) {
        why_ = "not root: no other user can be made";
        return;
    }
    const std::string add = tool("useradd");
    if (add.empty()) {
        why_ = "no useradd";
        return;
    }
    name_ = "mft" + std::to_string(getpid()) + "x" + std::to_string(made_here++);
    if (with_database(add, {"-M", "-N", "-s", "/usr/sbin/nologin", name_}) != 0) {
        why_ = "useradd refused to make " + name_;
        return;
    }
    const passwd* pw = getpwnam(name_.c_str());
    if (!pw) {
        why_ = "useradd made no " + name_;
        return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    made_ = true;
}

OtherUser::~OtherUser() {
    if (made_)
        (void)with_database(tool("userdel"), {name_});
}

bool OtherUser::as(const std::function<void()>& body) const {
    if (!made_)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)
            _exit(125);
        body();
        _exit(0);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace testsupport
