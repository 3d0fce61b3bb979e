#pragma once

// A blocking TCP socket with deadlines where the client needs them (connect, handshake).

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tws/result.hpp"

namespace tws::detail {

using Clock = std::chrono::steady_clock;

class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // Failure texts carry the system's words ("Connection refused").
    static Result<Socket> connect(const std::string& host, int port, Clock::time_point deadline);

    Result<void> write_all(std::string_view bytes);

    enum class ReadStatus { data, closed, timed_out, failed };
    struct ReadResult {
        ReadStatus status;
        size_t size = 0;
        int error = 0;  // errno when failed
    };
    // Waits for data until the deadline (or forever without one).
    ReadResult read_some(std::span<char> into, std::optional<Clock::time_point> deadline);

    // Ends both directions: a reader blocked in read_some returns "closed". The descriptor
    // itself is closed only by the destructor, so it cannot be reused under a blocked reader.
    void shutdown();

  private:
    int fd_ = -1;
};

}  // namespace tws::detail
