#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "term/terminal.hpp"
#include "term/widgets.hpp"

namespace kestrel::term {
namespace {

// A pseudo-terminal stands in for the user's terminal: the program side is `tty`, the test reads
// what the program wrote and types keys on `keyboard`.
class TermTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        winsize ws{};
        ws.ws_row = 5;
        ws.ws_col = 20;
        ASSERT_EQ(::openpty(&keyboard, &tty, nullptr, nullptr, &ws), 0);
        ::fcntl(keyboard, F_SETFL, ::fcntl(keyboard, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        ::close(keyboard);
        ::close(tty);
    }

    // Everything written to the terminal so far.
    std::string screen_bytes() {
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd p{keyboard, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) break;
            const auto n = ::read(keyboard, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    void type(std::string_view keys) {
        ASSERT_EQ(::write(keyboard, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    termios modes() {
        termios t{};
        ::tcgetattr(tty, &t);
        return t;
    }

    int keyboard = -1;
    int tty = -1;
};

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

TEST_F(TermTerminal, RawAlternateScreenWhileOpenAndRestoredAfter) {
    ASSERT_TRUE(modes().c_lflag & ICANON);
    auto term = Terminal::open(tty, tty);
    ASSERT_TRUE(term) << term.error().text;

    const termios raw = modes();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
    const auto setup = screen_bytes();
    EXPECT_EQ(setup.substr(0, 8), "\x1b[?1049h");
    EXPECT_TRUE(contains(setup, "\x1b[?25l"));

    ASSERT_TRUE((*term)->restore());
    const termios back = modes();
    EXPECT_TRUE(back.c_lflag & ICANON);
    EXPECT_TRUE(back.c_lflag & ECHO);
    EXPECT_TRUE(contains(screen_bytes(), "\x1b[?1049l\x1b[?25h"));
    ASSERT_TRUE((*term)->restore());  // a second restore does nothing
    EXPECT_EQ(screen_bytes(), "");
}

TEST_F(TermTerminal, DestructorRestoresAndAnotherTerminalCanOpenAfter) {
    {
        auto term = Terminal::open(tty, tty);
        ASSERT_TRUE(term);
        EXPECT_FALSE(Terminal::open(tty, tty));  // one at a time
    }
    EXPECT_TRUE(modes().c_lflag & ICANON);
    EXPECT_TRUE(contains(screen_bytes(), "\x1b[?1049l"));
    EXPECT_TRUE(Terminal::open(tty, tty));
}

TEST_F(TermTerminal, NotATerminalIsAnError) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    auto term = Terminal::open(pipe_fds[0], pipe_fds[1]);
    ASSERT_FALSE(term);
    EXPECT_EQ(term.error().kind, ErrorKind::Io);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    EXPECT_TRUE(Terminal::open(tty, tty));
}

TEST_F(TermTerminal, IdlePassWritesNothingAndResizeRedraws) {
    auto term = Terminal::open(tty, tty);
    ASSERT_TRUE(term);
    auto& t = **term;
    screen_bytes();
    const auto draw = [&](const std::string& text) {
        return t.draw([&](Frame& f) { f.render_widget(Paragraph(text), f.area()); });
    };

    ASSERT_TRUE(draw("hello"));
    EXPECT_EQ(t.area(), (Rect{0, 0, 20, 5}));
    EXPECT_TRUE(contains(screen_bytes(), "hello"));

    const auto written = t.bytes_written();
    ASSERT_TRUE(draw("hello"));
    EXPECT_EQ(t.bytes_written(), written);
    EXPECT_EQ(screen_bytes(), "");

    ASSERT_TRUE(draw("help"));
    EXPECT_EQ(screen_bytes(), "\x1b[1;4H\x1b[0mp \x1b[0m");

    winsize ws{};
    ws.ws_row = 6;
    ws.ws_col = 30;
    ASSERT_EQ(::ioctl(keyboard, TIOCSWINSZ, &ws), 0);
    ASSERT_TRUE(draw("help"));
    EXPECT_EQ(t.area(), (Rect{0, 0, 30, 6}));
    EXPECT_EQ(screen_bytes(), "\x1b[0m\x1b[2J\x1b[1;1H\x1b[0mhelp\x1b[0m");
}

TEST_F(TermTerminal, KeysArriveOneAtATime) {
    auto term = Terminal::open(tty, tty);
    ASSERT_TRUE(term);
    auto& t = **term;

    auto none = t.poll_key(0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    none = t.poll_key(20);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    type(
        "\x03"
        "a\x1b[A\x1b[15~B");
    const KeyEvent expected[] = {KeyEvent::character('c', kControl), KeyEvent::character('a'),
                                 KeyEvent::key(KeyCode::Up), KeyEvent::character('B', kShift)};
    for (const auto& want : expected) {
        auto got = t.poll_key(500);
        ASSERT_TRUE(got);
        ASSERT_TRUE(*got);
        EXPECT_EQ(**got, want);
    }
    none = t.poll_key(0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // A lone ESC becomes Esc once the short escape delay has passed.
    type("\x1b");
    auto esc = t.poll_key(500);
    ASSERT_TRUE(esc && *esc);
    EXPECT_EQ(**esc, KeyEvent::key(KeyCode::Esc));
    type(
        "\x1b"
        "1");
    auto alt = t.poll_key(500);
    ASSERT_TRUE(alt && *alt);
    EXPECT_EQ(**alt, KeyEvent::character('1', kAlt));
}

// Over ssh or on a busy machine the ESC of Alt+1 and the digit can arrive tens of milliseconds
// apart; they still make one Alt+1. A run where the writer itself was held up past the wait does
// not count and is tried again.
TEST_F(TermTerminal, AltDigitSplitSixtyMillisecondsApartIsStillAltDigit) {
    auto term = Terminal::open(tty, tty);
    ASSERT_TRUE(term);
    auto& t = **term;
    t.set_lone_esc_wait(100);
    using Clock = std::chrono::steady_clock;
    for (int attempt = 0; attempt < 5; ++attempt) {
        Clock::duration gap{};
        std::thread typist([&] {
            type("\x1b");
            const auto esc_sent = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            type("1");
            gap = Clock::now() - esc_sent;
        });
        auto first = t.poll_key(2000);
        typist.join();
        ASSERT_TRUE(first && *first);
        if (gap >= std::chrono::milliseconds(95)) {
            // Too late to say anything: drain the digit and try again.
            (void)t.poll_key(500);
            continue;
        }
        EXPECT_EQ(**first, KeyEvent::character('1', kAlt));
        auto none = t.poll_key(0);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
        return;
    }
    GTEST_SKIP() << "the machine was too busy to type 60 ms apart";
}

void crash_with(int sig) {
    if (sig == SIGSEGV) {
        // Not null: the undefined-behaviour checker would end the process before the fault.
        // Read back from a volatile so the optimiser cannot see (and warn about) the address.
        volatile std::uintptr_t address = 8;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (sig == SIGABRT) {
        std::abort();
    } else {
        ::raise(sig);
    }
}

TEST_F(TermTerminal, TerminationAndCrashSignalsRestoreTheTerminalFirst) {
    for (const int sig : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto term = Terminal::open(tty, tty);
            if (!term) ::_exit(2);
            // A sanitizer's crash report would only clutter the test output.
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            crash_with(sig);
            ::_exit(3);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Under AddressSanitizer a crash ends in its report and exit status instead.
        const bool crash = sig == SIGSEGV || sig == SIGABRT;
        ASSERT_TRUE(WIFSIGNALED(status) || (crash && WIFEXITED(status) &&
                                            WEXITSTATUS(status) != 3 && WEXITSTATUS(status) != 2))
            << "signal " << sig << " status " << status;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        EXPECT_TRUE(modes().c_lflag & ICANON) << sig;
        const auto out = screen_bytes();
        EXPECT_TRUE(contains(out, "\x1b[?1049h")) << sig;
        EXPECT_TRUE(contains(out, "\x1b[?1049l\x1b[?25h")) << sig;
    }
}

}  // namespace
}  // namespace kestrel::term
