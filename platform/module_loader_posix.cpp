#include "platform/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/fpu.h"

namespace platform {

namespace {

// The folder of the running executable, with its final '/'; empty when the
// system does not say.
std::string executable_dir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path)
        return {};
    std::string dir(path, static_cast<std::size_t>(n));
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return {};
    dir.resize(slash + 1);
    return dir;
}

}  // namespace

// dlopen with a path that holds a '/' never searches; the libraries the
// module needs are found the usual way.
void* open_program_module(const char* name) {
    const std::string dir = executable_dir();
    if (dir.empty())
        return nullptr;
    fpu::Shield shield;
    for (const char* rel : {"", "../lib/mesfit/"}) {
        const std::string path = dir + rel + name;
        if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return h;
    }
    ::dlerror();
    return nullptr;
}

void* module_entry(void* handle, const char* symbol) {
    void* p = ::dlsym(handle, symbol);
    if (p == nullptr)
        ::dlerror();
    return p;
}

}  // namespace platform
