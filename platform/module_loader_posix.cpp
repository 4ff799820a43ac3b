#include "platform/module_loader.h"

#include <dlfcn.h>

#include <string>

#include "platform/fpu.h"
#include "platform/posix_needs.h"

namespace platform {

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
