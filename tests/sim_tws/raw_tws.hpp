/*
 * Gives tests a bare TWS socket client. connect_local opens a loopback TCP connection, framed puts
 * a four-byte big-endian length in front of a payload, and RawTws sends handshakes and
 * null-terminated field lists and reads replies back. Incoming bytes collect in buffer_ through
 * fill, which polls against a deadline. next cuts whole frames off the front of that buffer and
 * splits them at null bytes, and until, until_id, until_error and closed are built on next or
 * fill. start sends the handshake, reads the version answer, and only then sends startApi.
 */
#pragma once

// A deliberately tiny TWS API client for testing the simulator byte by byte: it frames and
// splits messages by hand and shares nothing with the program's own TWS client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::testing {

using Fields = std::vector<std::string>;

// Prefixes the payload with its length as four big-endian bytes, so a 5-byte payload is sent as 00
// 00 00 05 followed by the payload.
inline std::string framed(std::string_view payload) {
    auto n = static_cast<std::uint32_t>(payload.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(payload);
    return out;
}

// Connects to 127.0.0.1:port; returns -1 with errno set when the connect fails.
inline int connect_local(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The errno from connect is saved around close, because close may overwrite it and callers
    // compare errno with ECONNREFUSED.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

class RawTws {
  public:
    // Throwing on a failed connect means every constructed object owns an open descriptor, which
    // the destructor closes.
    explicit RawTws(int port) : fd_(connect_local(port)) {
        if (fd_ < 0) throw std::runtime_error("cannot connect to the simulator");
    }
    ~RawTws() { ::close(fd_); }
    // Copying is deleted because two copies would close the same descriptor.
    RawTws(const RawTws&) = delete;
    RawTws& operator=(const RawTws&) = delete;

    // MSG_NOSIGNAL keeps a send to a peer that has closed from raising SIGPIPE and ending the test
    // process.
    void send_raw(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void handshake(std::string_view versions = "v100..193") {
        // The four bytes API plus a null go out unframed, ahead of the framed version range. The
        // explicit length of 4 is what keeps the null byte in the std::string.
        send_raw(std::string("API\0", 4) + framed(versions));
    }
    void send(const Fields& fields) {
        std::string payload;
        // Every field, empty ones included, ends with a null byte, so {"71","2","7",""} becomes an
        // 8-byte payload.
        for (const auto& f : fields) payload += f + '\0';
        send_raw(framed(payload));
    }

    // The next whole message, or nothing when the time is up or the peer closed.
    std::optional<Fields> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The deadline is fixed once, so repeated fill calls share the whole limit rather than
        // each getting a fresh one.
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (buffer_.size() >= 4) {
                auto b = reinterpret_cast<const unsigned char*>(buffer_.data());
                // Reads the big-endian length from the first four bytes. The unsigned char view
                // keeps bytes above 0x7f from sign-extending.
                std::size_t n = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                                (std::size_t{b[2]} << 8) | b[3];
                // A frame whose payload has not fully arrived stays in the buffer, and another
                // fill is tried.
                if (buffer_.size() >= 4 + n) {
                    std::string payload = buffer_.substr(4, n);
                    buffer_.erase(0, 4 + n);
                    Fields fields;
                    std::size_t start = 0;
                    // The null after the last field yields no extra empty field: 9\01\0101\0 gives
                    // {9, 1, 101}. An empty payload gives no fields at all.
                    while (start < payload.size()) {
                        auto end = payload.find('\0', start);
                        if (end == std::string::npos) end = payload.size();
                        fields.push_back(payload.substr(start, end - start));
                        start = end + 1;
                    }
                    return fields;
                }
            }
            // fill returns false on timeout, poll failure or end of stream. The bytes of a partial
            // frame stay buffered for a later call.
            if (!fill(until)) return std::nullopt;
        }
    }

    // Skips messages until one satisfies `wanted`.
    std::optional<Fields> until(const std::function<bool(const Fields&)>& wanted,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Each pass gives next only what is left of the overall limit, so skipped messages
            // count against it.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto m = next(left);
            if (!m) return std::nullopt;
            if (wanted(*m)) return m;
        }
    }
    std::optional<Fields> until_id(std::string_view id) {
        // The message id is the first field, and an empty message never matches.
        return until([&](const Fields& f) { return !f.empty() && f[0] == id; });
    }
    // An error message (id 4) with this code.
    std::optional<Fields> until_error(std::string_view code) {
        // Requires at least four fields: the request id is the third field and the code is the
        // fourth.
        return until([&](const Fields& f) { return f.size() > 3 && f[0] == "4" && f[3] == code; });
    }

    // True when the peer closes the connection within the time (messages before it are skipped).
    bool closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Reads until fill fails and discards the data. eof_ then tells a close by the peer apart
        // from a timeout or a poll failure.
        auto until = std::chrono::steady_clock::now() + limit;
        while (fill(until)) buffer_.clear();
        return eof_;
    }

    // Handshake, then startApi with the client id; returns the version TWS chose.
    int start(int client_id, std::string_view versions = "v100..193") {
        handshake(versions);
        // The first field of the handshake answer is the version the server chose.
        auto answer = next();
        if (!answer || answer->empty()) throw std::runtime_error("no handshake answer");
        // Message 71 is sent with version 2, the client id and an empty trailing field.
        send({"71", "2", std::to_string(client_id), ""});
        // stoi throws when the version field is not a number.
        return std::stoi(answer->at(0));
    }

  private:
    // Appends at most one recv worth of bytes. It returns false without reading once eof_ is set
    // or the deadline has passed.
    bool fill(std::chrono::steady_clock::time_point until) {
        if (eof_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // A timeout and a poll error both return false and leave eof_ unset.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // A recv of zero bytes or an error is taken as end of stream. eof_ then stays set for the
        // life of the object.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string buffer_;
    bool eof_ = false;
};

}  // namespace kestrel::testing
