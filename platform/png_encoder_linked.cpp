// The PNG encoder linked in, for test programs that write images without the
// module beside them.
#include "platform/png_module.h"

namespace platform {

const PngEncoder* png_encoder() { return mesfit_png_encoder(); }

}  // namespace platform
