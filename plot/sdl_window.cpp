/*
 * Shows the plot screen in an SDL window and turns typing in that window into input lines. Opening
 * starts SDL's video, builds window, renderer and texture, draws the first picture and installs
 * the window as the line source; closing takes all this down again. In between, a wait for a line
 * calls back here to redraw a changed screen, to translate pending SDL events into edits of the
 * line, and to look briefly at standard input. The texture is refilled from the shared screen at
 * each redraw, and a revision number tells whether one is needed.
 */
#include "plot/sdl_window.h"

#include <SDL2/SDL.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fpu.h"
#include "plot/window_keyboard.h"

namespace plot {

namespace {

// SDL, the X libraries and the GL driver beneath them compute in floating
// point with their own expectations; the program runs with traps armed (or
// polls the flags). Every entry into SDL therefore runs under a shield.
using FpShield = platform::fpu::Shield;

void silent_log(void*, int, SDL_LogPriority, const char*) {}

// A variable set to the empty string counts as not set.
bool set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

// Only real displays count. Without this SDL falls back to its off-screen
// driver and "succeeds" where nobody can see the plot; and the Wayland
// client library complains on standard error when it is tried without its
// run-time folder.
std::string display_drivers() {
    std::string list;
    if (set("DISPLAY"))
        list = "x11";
    // With both systems present the list is "x11,wayland", and SDL tries the names from left to
    // right.
    if (set("WAYLAND_DISPLAY") && set("XDG_RUNTIME_DIR"))
        list += list.empty() ? "wayland" : ",wayland";
    return list;
}

bool start_video() {
    const std::string drivers = display_drivers();
    if (drivers.empty())
        return false;
    SDL_LogSetOutputFunction(silent_log, nullptr);
    // Override priority makes this list win over an SDL_VIDEODRIVER in the environment, which
    // could otherwise bring back an off-screen driver.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
    // Without this SDL catches SIGINT and SIGTERM and turns them into quit events, so Ctrl-C would
    // no longer end the process.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_RENDER_SCALE_QUALITY, "nearest", SDL_HINT_OVERRIDE);
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

std::string title_name;

std::string window_title() {
    return (title_name.empty() ? std::string(program_invocation_short_name) : title_name) +
           " - press Enter to continue";
}

bool is_enter(SDL_Keycode k) {
    return k == SDLK_RETURN || k == SDLK_RETURN2 || k == SDLK_KP_ENTER;
}

class Window final : public Presenter, public WindowKeyboard {
public:
    bool open() override;
    void close() override;

private:
    bool create();
    void destroy();
    void show(bool always);
    void handle(const SDL_Event& e);

    void show_if_changed() override { show(false); }
    void pump_events() override;
    bool stdin_ready(int stdin_fd) override;

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::uint64_t shown_revision_ = 0;
    bool ever_shown_ = false;
};

bool Window::create() {
    // Created hidden, so that a failure further down never flashes an empty window; open() shows
    // it once everything exists.
    window_ = SDL_CreateWindow(window_title().c_str(), SDL_WINDOWPOS_UNDEFINED,
                               SDL_WINDOWPOS_UNDEFINED, screen_width, screen_height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (window_ == nullptr)
        return false;
    // SDL's own software renderer: a 1024 x 768 picture of sixteen colours
    // needs no graphics driver, and one (the GL stack's threads) may fault
    // when its window system goes away under it.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr)
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr)
        return false;
    if (SDL_RenderSetLogicalSize(renderer_, screen_width, screen_height) != 0)
        return false;
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                 SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
    return texture_ != nullptr;
}

// Copes with a create() that stopped half way, as null members are skipped. The texture goes first
// because destroying a renderer also frees its textures.
void Window::destroy() {
    if (texture_ != nullptr)
        SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr)
        SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr)
        SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
}

bool Window::open() {
    FpShield shield;
    if (!start_video())
        return false;
    if (!create()) {
        destroy();
        SDL_Quit();
        return false;
    }
    reset();
    ever_shown_ = false;
    SDL_ShowWindow(window_);
    SDL_StartTextInput();
    show(true);
    attach();
    return true;
}

void Window::close() {
    FpShield shield;
    // The line source is given back before the window goes, so that no wait can reach a destroyed
    // window.
    detach();
    SDL_StopTextInput();
    destroy();
    SDL_Quit();
}

// The screen in the texture's 32-bit colours.
bool fill(SDL_Texture* texture) {
    void* raw;
    int pitch;
    if (SDL_LockTexture(texture, nullptr, &raw, &pitch) != 0)
        return false;
    std::uint32_t colour[16];
    for (int i = 0; i < 16; ++i) {
        const Rgb c = rgb8(i);
        // Opaque alpha, then red, green, blue: 255, 128, 0 becomes 0xFFFF8000.
        colour[i] = 0xFF000000u | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }
    const std::uint8_t* src = pixels();
    for (int y = 0; y < screen_height; ++y) {
        // The pitch is in bytes and may exceed the width of a row, so the row's address is
        // computed on char before the cast.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<char*>(raw) + y * pitch);
        for (int x = 0; x < screen_width; ++x)
            row[x] = colour[src[y * screen_width + x] & 15];
    }
    SDL_UnlockTexture(texture);
    return true;
}

void Window::show(bool always) {
    if (!always && ever_shown_ && shown_revision_ == screen_revision())
        return;
    if (!fill(texture_))
        return;
    // Black fills the bars left by the logical size: in a 1920 x 1080 window the picture is 1440 x
    // 1080, with 240 at each side.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    // Recorded only after a present, so a changed screen whose texture could not be locked is
    // tried again at the next wait.
    shown_revision_ = screen_revision();
    ever_shown_ = true;
}

void Window::handle(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        close_request();
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            close_request();
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            show(true);
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        show(true);
        break;
    case SDL_TEXTINPUT:
        type(e.text.text);
        break;
    // Only editing keys are taken here; printable characters arrive as SDL_TEXTINPUT, and handling
    // them here too would double them.
    case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_BACKSPACE)
            backspace();
        else if (is_enter(e.key.keysym.sym))
            enter();
        break;
    default:
        break;
    }
}

void Window::pump_events() {
    SDL_Event e;
    // line_ended() is tested first: SDL_PollEvent removes the event it returns, and one taken
    // after the line's end would be lost to the next wait.
    while (!line_ended() && SDL_PollEvent(&e) != 0)
        handle(e);
}

bool Window::stdin_ready(int stdin_fd) {
    pollfd p{stdin_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 16);
    // End of file and errors on the descriptor also count as ready, so the wait ends and the
    // reader meets them. An interrupted poll only means another round.
    return r > 0 || (r < 0 && errno != EINTR);
}

}  // namespace

void name_window_after(const std::string& program) { title_name = program; }

Presenter& window_presenter() {
    static Window window;
    return window;
}

}  // namespace plot
