// The program's window, as a program of its own (mesfit-window): the
// program starts it to show its screen (plot/window_protocol.h), so that
// nothing the window library, the window system or a driver does can end
// the run. It runs the window of plot/sdl_window.h on the shared screen and
// sends back the lines typed into it; it is never started by hand.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/helper.h"
#include "platform/keyboard.h"
#include "plot/sdl_window.h"
#include "plot/window_protocol.h"

namespace {

using plot::window_protocol::SharedScreen;

const SharedScreen* screen = nullptr;
std::uint64_t revision = 1;
constexpr int channel = platform::helper_channel_fd;

bool send_all(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(channel, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool send_line(const std::string& line) {
    std::string m(1, plot::window_protocol::line_tag);
    const auto n = static_cast<std::uint32_t>(line.size());
    m.append(reinterpret_cast<const char*>(&n), sizeof n);
    m += line;
    return send_all(m.data(), m.size());
}

// False once the program's side has ended.
bool read_frames() {
    char buf[256];
    ssize_t n;
    do
        n = ::recv(channel, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    for (ssize_t i = 0; i < n; ++i)
        revision += buf[i] == plot::window_protocol::frame_tag;
    return true;
}

}  // namespace

// The screen the window shows is the program's, as shared.
namespace plot {
const std::uint8_t* pixels() { return screen->pixels; }
std::uint64_t screen_revision() { return revision; }
Rgb rgb8(int index) { return screen->palette[index & 15]; }
}  // namespace plot

int main(int argc, char** argv) {
    platform::settle_helper(argc, argv);
    void* p = ::mmap(nullptr, sizeof(SharedScreen), PROT_READ, MAP_SHARED, platform::helper_screen_fd, 0);
    if (p == MAP_FAILED)
        return 1;
    screen = static_cast<const SharedScreen*>(p);
    plot::name_window_after(std::string(screen->program, strnlen(screen->program, sizeof screen->program)));
    plot::Presenter& window = plot::window_presenter();
    if (!window.open()) {
        const char tag = plot::window_protocol::not_shown_tag;
        send_all(&tag, 1);
        return 0;
    }
    const char tag = plot::window_protocol::opened_tag;
    if (!send_all(&tag, 1))
        return 0;
    platform::LineSource* keyboard = platform::line_source();
    for (;;) {
        std::string line;
        if (keyboard->wait_for_line(channel, line)) {
            if (!send_line(line))
                break;
        } else if (!read_frames()) {
            break;
        }
    }
    window.close();
    return 0;
}
