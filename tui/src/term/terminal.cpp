#include "term/terminal.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace kestrel::term {

namespace {

constexpr char ENTER_ALTERNATE_SCREEN[] = "\x1b[?1049h";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
// Plain attributes, main screen back, cursor visible.
constexpr char LEAVE[] = "\x1b[0m\x1b[?1049l\x1b[?25h";
// How long the rest of a started escape sequence or UTF-8 character may take to arrive. Over ssh
// or on a busy machine its bytes can come tens of milliseconds apart.
constexpr int kSequenceRestMs = 100;

// Termination requests and crashes: a crash must not leave the user's shell raw, on the
// alternate screen and without a cursor.
constexpr int RESTORE_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                   SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalCount = sizeof RESTORE_SIGNALS / sizeof RESTORE_SIGNALS[0];

// What the signal handler needs to put the terminal back; written before the handlers are
// installed and only read by them.
struct SavedTerminal {
    volatile std::sig_atomic_t active = 0;
    int in_fd = -1;
    int out_fd = -1;
    termios modes{};
    struct sigaction previous[kSignalCount] {};
    bool installed[kSignalCount]{};
};
SavedTerminal saved;
std::atomic<bool> terminal_open{false};

// Room to run the handler when the crash is a stack overflow.
alignas(16) char alternate_stack[64 * 1024];

// Only async-signal-safe calls: tcsetattr, write, sigaction, raise.
extern "C" void restore_and_reraise(int sig) {
    if (saved.active) {
        saved.active = 0;
        ::tcsetattr(saved.in_fd, TCSANOW, &saved.modes);
        [[maybe_unused]] auto n = ::write(saved.out_fd, LEAVE, sizeof LEAVE - 1);
    }
    // What was there before takes over: the default action, or a sanitizer's crash report.
    struct sigaction next {};
    next.sa_handler = SIG_DFL;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (RESTORE_SIGNALS[i] == sig && saved.installed[i]) next = saved.previous[i];
    }
    ::sigaction(sig, &next, nullptr);
    // Delivered once this handler returns; a crash that came from an instruction also happens
    // again when it is retried.
    ::raise(sig);
}

void install_signal_handlers() {
    stack_t current_stack{};
    if (::sigaltstack(nullptr, &current_stack) == 0 && (current_stack.ss_flags & SS_DISABLE)) {
        stack_t stack{};
        stack.ss_sp = alternate_stack;
        stack.ss_size = sizeof alternate_stack;
        ::sigaltstack(&stack, nullptr);
    }
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        ::sigaction(RESTORE_SIGNALS[i], nullptr, &current);
        // A signal the user chose to ignore (nohup) stays ignored.
        saved.installed[i] = current.sa_handler != SIG_IGN;
        if (!saved.installed[i]) continue;
        struct sigaction action {};
        action.sa_handler = restore_and_reraise;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(RESTORE_SIGNALS[i], &action, &saved.previous[i]);
    }
}

void remove_signal_handlers() {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (saved.installed[i]) ::sigaction(RESTORE_SIGNALS[i], &saved.previous[i], nullptr);
        saved.installed[i] = false;
    }
}

Error os_error(const char* what, int err) {
    return Error::io(fmt::format("{}: {}", what, std::strerror(err)));
}

Result<void> write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return std::unexpected(os_error("cannot write to the terminal", n < 0 ? errno : EIO));
    }
    return {};
}

std::optional<Rect> window_size(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
    return Rect{0, 0, ws.ws_col, ws.ws_row};
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::open(int in_fd, int out_fd) {
    if (terminal_open.exchange(true)) {
        return std::unexpected(Error::io("the terminal is already in use"));
    }
    // Cell text is UTF-8 whatever the locale, but keep the C library in step with the user's.
    if (const char* current = std::setlocale(LC_ALL, nullptr);
        current == nullptr || std::strcmp(current, "C") == 0) {
        std::setlocale(LC_ALL, "");
    }
    std::fflush(stdout);

    termios modes{};
    if (::tcgetattr(in_fd, &modes) != 0) {
        const int err = errno;
        terminal_open = false;
        return std::unexpected(os_error("cannot switch the terminal to raw mode", err));
    }
    termios raw = modes;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    saved.in_fd = in_fd;
    saved.out_fd = out_fd;
    saved.modes = modes;
    if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) {
        const int err = errno;
        terminal_open = false;
        return std::unexpected(os_error("cannot switch the terminal to raw mode", err));
    }

    std::unique_ptr<Terminal> term(new Terminal(in_fd, out_fd));
    term->active_ = true;
    saved.active = 1;
    install_signal_handlers();
    if (auto r = term->write_all(ENTER_ALTERNATE_SCREEN); !r) return std::unexpected(r.error());
    if (auto r = term->write_all(HIDE_CURSOR); !r) return std::unexpected(r.error());
    return term;
}

Terminal::~Terminal() { (void)restore(); }

Result<void> Terminal::restore() {
    if (!active_) return {};
    active_ = false;
    saved.active = 0;
    Result<void> result;
    if (::tcsetattr(in_fd_, TCSANOW, &saved.modes) != 0) {
        result = std::unexpected(os_error("cannot leave raw mode", errno));
    }
    if (auto w = write_all(LEAVE); !w && result) result = w;
    remove_signal_handlers();
    terminal_open = false;
    return result;
}

Result<void> Terminal::write_all(const std::string& bytes) {
    auto r = write_fd(out_fd_, bytes);
    if (r) bytes_written_ += bytes.size();
    return r;
}

Buffer& Terminal::begin_frame() {
    auto size = window_size(out_fd_);
    if (!size) size = window_size(in_fd_);
    if (!size) size = buffer_.area().is_empty() ? Rect{0, 0, 80, 24} : buffer_.area();
    buffer_.resize(*size);
    return buffer_;
}

Result<void> Terminal::end_frame() {
    const std::string& bytes = writer_.render(buffer_);
    if (bytes.empty()) return {};
    return write_all(bytes);
}

Result<bool> Terminal::read_more(int timeout_ms, int wake_fd) {
    pollfd p[2] = {{in_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(p, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) return false;
        return std::unexpected(os_error("cannot wait for terminal input", errno));
    }
    if (ready == 0 || p[0].revents == 0) return false;
    char chunk[4096];
    const auto n = ::read(in_fd_, chunk, sizeof chunk);
    if (n > 0) {
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n == 0) return std::unexpected(Error::io("the terminal closed its input"));
    return std::unexpected(os_error("cannot read terminal input", errno));
}

Result<std::optional<KeyEvent>> Terminal::poll_key(int timeout_ms, int wake_fd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        if (!pending_.empty()) {
            auto decoded = decode_key(pending_, true);
            if (decoded.consumed == 0) {
                const bool lone_esc = pending_ == "\x1b";
                auto more = read_more(lone_esc ? lone_esc_wait_ms_ : kSequenceRestMs);
                if (!more) return std::unexpected(more.error());
                if (*more) continue;
                decoded = decode_key(pending_, false);
            }
            pending_.erase(0, decoded.consumed);
            if (decoded.key) return decoded.key;
            continue;
        }
        int wait = -1;
        if (timeout_ms >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        auto more = read_more(wait, wake_fd);
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::optional<KeyEvent>{};
    }
}

}  // namespace kestrel::term
