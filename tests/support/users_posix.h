// Test support: another user of the machine, to own what another user of a
// shared folder would plant there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// A user id (and the group id of the same number) that no account or group
// of the machine has, so that nothing is made or removed. Only the
// superuser can become it: available() is false otherwise, and why() says
// why.
class OtherUser {
public:
    OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool available() const { return made_; }
    const std::string& why() const { return why_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Runs `body` in a forked child that has become this user; true when
    // it returned there (false when the child could not become the user or
    // `body` ended it with another status).
    bool as(const std::function<void()>& body) const;

private:
    std::string why_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace testsupport
