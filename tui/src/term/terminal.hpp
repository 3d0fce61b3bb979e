#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kestrel/error.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "term/keys.hpp"
#include "term/screen_writer.hpp"

namespace kestrel::term {

// The terminal in raw mode on the alternate screen, with the cursor hidden. Open it once; the
// destructor restores the terminal if `restore` was not called, and SIGTERM, SIGHUP, SIGINT and
// SIGQUIT restore it before the signal takes its usual effect, so the user's terminal is never
// left in raw mode. Only one Terminal may be open at a time.
class Terminal {
  public:
    // Switches `in_fd`/`out_fd` (a terminal) to raw mode and the alternate screen.
    static Result<std::unique_ptr<Terminal>> open(int in_fd = STDIN_FILENO,
                                                  int out_fd = STDOUT_FILENO);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Leaves raw mode and the alternate screen and shows the cursor. Safe to call twice.
    Result<void> restore();

    // Draws one frame: `fn` renders into a blank buffer of the terminal's current size, then only
    // the cells that differ from the previous frame are written.
    template <typename Fn>
    Result<void> draw(Fn&& fn) {
        Frame frame(begin_frame());
        std::forward<Fn>(fn)(frame);
        return end_frame();
    }

    // Waits at most `timeout_ms` (0: not at all, negative: until a key comes) for a key press.
    // Absent when none arrived in time, or when `wake_fd` (if not -1) became readable first.
    // Bytes of keys we do not know are dropped.
    Result<std::optional<KeyEvent>> poll_key(int timeout_ms, int wake_fd = -1);

    // How long a lone ESC waits for a key that would make it Alt+key before it counts as Esc.
    // Longer waits keep Alt+key whole over slow links; shorter ones make Esc feel quicker.
    void set_lone_esc_wait(int ms) { lone_esc_wait_ms_ = ms; }

    // The terminal's size as of the last frame.
    Rect area() const { return buffer_.area(); }
    // Bytes written to the terminal so far, set-up included.
    std::uint64_t bytes_written() const { return bytes_written_; }

  private:
    Terminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
    Buffer& begin_frame();
    Result<void> end_frame();
    Result<void> write_all(const std::string& bytes);
    Result<bool> read_more(int timeout_ms, int wake_fd = -1);

    int in_fd_;
    int out_fd_;
    bool active_ = false;
    Buffer buffer_;
    ScreenWriter writer_;
    std::string pending_;  // input bytes read but not yet decoded
    int lone_esc_wait_ms_ = 100;
    std::string cursor_show_;
    std::uint64_t bytes_written_ = 0;
};

}  // namespace kestrel::term
