#pragma once

// Splits the byte stream into frames: a 4-byte big-endian length, then that many bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "socket.hpp"

namespace tws::detail {

// Larger frames are garbage or an attack: no message the client asks for comes near it.
inline constexpr uint32_t kMaxFrameLength = 16u << 20;

class FrameReader {
  public:
    enum class Status { frame, closed, truncated, too_long, timed_out, failed };
    struct Next {
        Status status;
        std::span<const char> payload;  // valid until the next call (frame only)
        uint32_t length = 0;            // the offending length (too_long)
        int error = 0;                  // errno (failed, and closed by reset)
    };

    Next next(Socket& socket, std::optional<Clock::time_point> deadline = std::nullopt);

    // Frames out of bytes already in memory, for the tests and the benchmark.
    void feed(std::span<const char> bytes);
    std::optional<Next> next_buffered();
    // True when every byte read so far has been handed out as frames.
    bool drained() const { return begin_ == end_; }

  private:
    static constexpr size_t kUsualBuffer = 64 * 1024;
    std::vector<char> buffer_ = std::vector<char>(kUsualBuffer);
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace tws::detail
