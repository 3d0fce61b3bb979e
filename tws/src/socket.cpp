/*
 * Owns one POSIX TCP descriptor for the client and closes it on destruction or move-assignment.
 * connect resolves the host and tries each address in turn with a non-blocking connect bounded by
 * one shared deadline, then returns the socket to blocking mode. write_all loops until every byte
 * is sent. read_some can poll until a deadline before calling recv, and reports data, close,
 * timeout or failure as a status rather than an error.
 */
#include "socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tws::detail {
namespace {

// poll takes an int timeout, so the value is clamped to the range 0 to 2^30 ms; a deadline already
// past gives 0, and poll returns at once.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

Error connect_error(const std::string& host, int port, std::string_view why) {
    return Error{client_error::kConnectFailed,
                 fmt::format("connect to {}:{} failed: {}", host, port, why)};
}

// One address: non-blocking connect, wait for it, back to blocking.
int try_connect(const addrinfo& ai, Clock::time_point deadline, int& error) {
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
    // EINPROGRESS means the connect continues in the background. Writability signals that it has
    // finished, and SO_ERROR then holds its outcome, 0 for success.
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, remaining_ms(deadline));
        } while (rc < 0 && errno == EINTR);
        // A timeout closes only this attempt; connect may go on to the next address, which shares
        // the same deadline.
        if (rc == 0) {
            error = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        socklen_t len = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        rc = error == 0 ? 0 : -1;
    } else if (rc < 0) {
        error = errno;
    }
    if (rc < 0) {
        ::close(fd);
        return -1;
    }
    // The original flags are restored so that later send and recv calls block.
    fcntl(fd, F_SETFL, flags);
    int one = 1;
    // TCP_NODELAY sends small request frames at once instead of holding them back to coalesce.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A peer that stops reading must not block a request forever.
    timeval send_limit{10, 0};
    // A send blocked for 10 s fails with EAGAIN or EWOULDBLOCK, which write_all reports as "write
    // timed out".
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    return fd;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Socket> Socket::connect(const std::string& host, int port, Clock::time_point deadline) {
    if (port <= 0 || port > 65535)
        return std::unexpected(connect_error(host, port, "invalid port"));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        return std::unexpected(connect_error(
            host, port, fmt::format("No connection: cannot resolve host ({})", gai_strerror(rc))));
    }
    // error keeps the failure of the last address tried; the loop stops at the first address that
    // connects.
    int error = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next)
        fd = try_connect(*ai, deadline, error);
    freeaddrinfo(found);
    if (fd < 0) {
        if (error == ETIMEDOUT) return std::unexpected(connect_error(host, port, "timed out"));
        return std::unexpected(connect_error(host, port, std::strerror(error)));
    }
    return Socket(fd);
}

Result<void> Socket::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer produce EPIPE instead of a SIGPIPE signal. A partial
        // send drops the bytes already sent and loops for the rest.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            std::string why =
                (e == EAGAIN || e == EWOULDBLOCK) ? "write timed out" : std::strerror(e);
            return std::unexpected(
                Error{client_error::kNotConnected, "sending to TWS failed: " + why});
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Socket::ReadResult Socket::read_some(std::span<char> into,
                                     std::optional<Clock::time_point> deadline) {
    // With no deadline, recv blocks until data, close or error.
    if (deadline) {
        pollfd p{fd_, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, remaining_ms(*deadline));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) return {ReadStatus::timed_out, 0, 0};
        if (rc < 0) return {ReadStatus::failed, 0, errno};
    }
    for (;;) {
        ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
        if (n > 0) return {ReadStatus::data, static_cast<size_t>(n), 0};
        if (n == 0) return {ReadStatus::closed, 0, 0};
        if (errno == EINTR) continue;
        // A reset counts as closed but carries ECONNRESET, so a caller can tell it apart from a
        // clean EOF.
        if (errno == ECONNRESET) return {ReadStatus::closed, 0, ECONNRESET};
        return {ReadStatus::failed, 0, errno};
    }
}

// Ends both directions while the descriptor stays open and owned until the destructor or a
// move-assignment closes it.
void Socket::shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tws::detail
