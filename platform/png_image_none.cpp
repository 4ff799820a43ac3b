// The PNG writer of a build without libpng: it writes nothing and says so.
#include "platform/png_image.h"

namespace platform {

bool write_indexed_png(const std::string&, const std::uint8_t*, int, int, std::span<const gfx::Rgb>,
                       std::string& why) {
    why = "this build of mesfit cannot write PNG images";
    return false;
}

}  // namespace platform
