// The PNG encoder of the program: the PNG module, loaded at the first image.
#include "platform/module_loader.h"
#include "platform/png_module.h"

namespace platform {

namespace {

const PngEncoder* load() {
    void* handle = open_program_module(png_module_name);
    if (handle == nullptr)
        return nullptr;
    auto entry = reinterpret_cast<const PngEncoder* (*)()>(module_entry(handle, png_entry_name));
    const PngEncoder* e = entry != nullptr ? entry() : nullptr;
    return e != nullptr && e->version == png_encoder_version ? e : nullptr;
}

}  // namespace

const PngEncoder* png_encoder() {
    static const PngEncoder* const loaded = load();
    return loaded;
}

}  // namespace platform
