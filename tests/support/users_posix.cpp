#include "users_posix.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// An id that no account and no group of the machine has: the superuser can
// become it and give it files without any entry in the user database, so
// nothing is made, waited for or left behind.
OtherUser::OtherUser() {
    if (geteuid() != 0) {
        why_ = "not root: no other user can be taken";
        return;
    }
    for (uid_t id = 60000; id > 1000; --id)
        if (getpwuid(id) == nullptr && getgrgid(static_cast<gid_t>(id)) == nullptr) {
            uid_ = id;
            gid_ = static_cast<gid_t>(id);
            made_ = true;
            return;
        }
    why_ = "no user id is free";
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
