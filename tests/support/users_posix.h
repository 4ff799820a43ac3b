// Test support: a user of the machine made for one test and removed after
// it, to own what another user of a shared folder would plant there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// Made with useradd (no home folder, no login), and removed with userdel
// when the object goes away. Only the superuser can make one: available()
// is false otherwise, or when useradd is missing or refuses, and why()
// says which.
class OtherUser {
public:
    OtherUser();
    ~OtherUser();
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
    std::string name_;
    std::string why_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace testsupport
