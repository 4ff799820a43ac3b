#include "platform/window_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/fpu.h"
#include "platform/keyboard.h"
#include "platform/window_module.h"

namespace platform::gfx {

namespace {

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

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

const WindowHost host = {
    window_host_version, pixels, screen_revision, rgb8, line_source, set_line_source,
};

// dlopen with an absolute path never searches; the libraries the module
// needs are found the usual way.
void* open_module(const std::string& dir) {
    for (const char* rel : {"", "../lib/mesfit/"}) {
        const std::string path = dir + rel + window_module_name;
        if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return h;
    }
    return nullptr;
}

Presenter* load() {
    const std::string dir = executable_dir();
    if (dir.empty())
        return nullptr;
    // The constructors of the window system's libraries run here.
    fpu::Shield shield;
    void* handle = open_module(dir);
    if (handle == nullptr) {
        ::dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<mesfit_window_entry>(::dlsym(handle, window_entry_name));
    Presenter* p = entry != nullptr ? entry(&host) : nullptr;
    if (p == nullptr)
        ::dlclose(handle);
    return p;
}

}  // namespace

Presenter* loadable_window() {
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return nullptr;
    static bool tried = false;
    static Presenter* loaded = nullptr;
    if (!tried) {
        tried = true;
        loaded = load();
    }
    return loaded;
}

}  // namespace platform::gfx
