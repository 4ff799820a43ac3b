// Test support: what a transfer writes, read back from a scratch file.
#pragma once

#include <string>

#include "recio/files.h"
#include "run.h"

namespace testsupport {

// Runs `body` on a text unit open on a fresh file; returns the file's bytes.
template <typename F>
std::string written(F&& body) {
    TempDir dir;
    recio::Unit u;
    recio::open(u, dir.file("OUT.DAT"));
    body(u);
    recio::close(u);
    return dir.read("OUT.DAT");
}

}  // namespace testsupport
