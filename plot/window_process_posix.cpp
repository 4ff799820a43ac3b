#include "plot/window_loader.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/helper.h"
#include "platform/keyboard.h"
#include "platform/sys.h"
#include "plot/window_protocol.h"

namespace plot {

namespace {

using window_protocol::SharedScreen;

// A window's process that has not answered by then hangs (in a driver, on a
// window system that takes connections and says nothing): the plot is not
// shown. Far beyond a window's start on a slow, busy machine.
constexpr int answer_ms = 20000;
constexpr int close_grace_ms = window_close_seconds * 1000;

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

WindowGoneObserver gone_observer = nullptr;

// The window in a process of its own: whatever the window library, the
// window system or a driver does there (exit, abort, crash, hang), this
// process only sees the channel end, or its answer never come.
class WindowProcess final : public Presenter, public platform::LineSource {
public:
    bool open() override;
    void close() override;
    bool wait_for_line(int stdin_fd, std::string& line) override;

private:
    bool share_screen();
    void copy_screen();
    int first_answer();
    bool read_channel();
    bool take_line(std::string& line, bool& broken);
    void lost();

    platform::Helper helper_;
    SharedScreen* screen_ = nullptr;
    int screen_fd_ = -1;
    std::string in_;
    std::uint64_t shown_revision_ = 0;
    bool gone_ = false;
    platform::LineSource* previous_ = nullptr;
};

bool WindowProcess::share_screen() {
    if (screen_ != nullptr)
        return true;
    screen_fd_ = platform::shared_screen(sizeof(SharedScreen));
    if (screen_fd_ < 0)
        return false;
    void* p = ::mmap(nullptr, sizeof(SharedScreen), PROT_READ | PROT_WRITE, MAP_SHARED, screen_fd_, 0);
    if (p == MAP_FAILED) {
        platform::sys.close(screen_fd_);
        screen_fd_ = -1;
        return false;
    }
    screen_ = static_cast<SharedScreen*>(p);
    return true;
}

void WindowProcess::copy_screen() {
    const std::size_t n = std::min(std::strlen(program_invocation_short_name), sizeof screen_->program - 1);
    std::memcpy(screen_->program, program_invocation_short_name, n);
    screen_->program[n] = '\0';
    for (int i = 0; i < 16; ++i)
        screen_->palette[i] = rgb8(i);
    std::memcpy(screen_->pixels, pixels(), sizeof screen_->pixels);
    shown_revision_ = screen_revision();
}

// The window's first word: opened_tag, not_shown_tag, or 0 when the
// process ended or hung before it said one. (A signal that cuts the wait
// short begins it again: the answer is then at most late.)
int WindowProcess::first_answer() {
    for (;;) {
        pollfd p{helper_.channel, POLLIN, 0};
        const int r = ::poll(&p, 1, answer_ms);
        if (r < 0 && errno == EINTR)
            continue;
        char tag = 0;
        if (r <= 0 || platform::sys.read(helper_.channel, &tag, 1) != 1)
            return 0;
        return tag == window_protocol::opened_tag || tag == window_protocol::not_shown_tag ? tag : 0;
    }
}

bool WindowProcess::open() {
    if (!share_screen())
        return false;
    copy_screen();
    if (!platform::start_helper(window_protocol::program_name, screen_fd_, helper_))
        return false;
    gone_ = false;
    in_.clear();
    const int answer = first_answer();
    if (answer != window_protocol::opened_tag) {
        // A program that could not be run at all is one not installed.
        const platform::HelperEnd end = platform::end_helper(helper_, 0);
        if (answer == 0 && !end.could_not_run)
            window_gone(WindowLoss::opening);
        return false;
    }
    previous_ = platform::line_source();
    platform::set_line_source(this);
    return true;
}

void WindowProcess::close() {
    platform::set_line_source(previous_);
    previous_ = nullptr;
    if (gone_) {
        platform::end_helper(helper_, 0);
        return;
    }
    if (!platform::end_helper(helper_, close_grace_ms).in_time)
        window_gone(WindowLoss::closing);
}

// Told once; the process is ended at once, so that none of it is left
// while the run goes on at the terminal.
void WindowProcess::lost() {
    if (gone_)
        return;
    gone_ = true;
    platform::end_helper(helper_, 0);
    window_gone(WindowLoss::shown);
}

// False when the channel has ended.
bool WindowProcess::read_channel() {
    char buf[4096];
    for (;;) {
        const ssize_t n = platform::sys.read(helper_.channel, buf, sizeof buf);
        if (n > 0) {
            in_.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool WindowProcess::take_line(std::string& line, bool& broken) {
    constexpr std::size_t head = 1 + sizeof(std::uint32_t);
    broken = false;
    if (in_.empty())
        return false;
    if (in_[0] != window_protocol::line_tag) {
        broken = true;
        return false;
    }
    if (in_.size() < head)
        return false;
    std::uint32_t n;
    std::memcpy(&n, in_.data() + 1, sizeof n);
    if (n > window_protocol::longest_line) {
        broken = true;
        return false;
    }
    if (in_.size() < head + n)
        return false;
    line.assign(in_, head, n);
    in_.erase(0, head + n);
    return true;
}

// The window's lines come first, as they would from the window itself;
// standard input is never read here.
bool WindowProcess::wait_for_line(int stdin_fd, std::string& line) {
    if (gone_)
        return false;
    if (screen_revision() != shown_revision_) {
        copy_screen();
        // A process too busy to read keeps its channel full: it reads the
        // screen at the frame it is sent next.
        const char tag = window_protocol::frame_tag;
        (void)platform::sys.write(helper_.channel, &tag, 1);
    }
    for (;;) {
        bool broken = false;
        if (take_line(line, broken))
            return true;
        if (broken) {
            lost();
            return false;
        }
        pollfd p[2] = {{helper_.channel, POLLIN, 0}, {stdin_fd, POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (p[0].revents != 0 && !read_channel()) {
            lost();
            return false;
        }
        if (p[0].revents == 0 && p[1].revents != 0)
            return false;
    }
}

WindowProcess window_process;

}  // namespace

void set_window_gone_observer(WindowGoneObserver observer) { gone_observer = observer; }

void window_gone(WindowLoss when) {
    if (gone_observer)
        gone_observer(when);
}

Presenter* loadable_window() {
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return nullptr;
    return &window_process;
}

}  // namespace plot
