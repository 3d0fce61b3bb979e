#pragma once

// A scripted TWS peer on an ephemeral 127.0.0.1 port, for byte-exact cases the simulator
// does not produce (hostile frames) and for checking exactly what the client wrote.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wire.hpp"

namespace tws::testing {

class PeerConnection {
  public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    ~PeerConnection() { close(); }

    // "API\0" and the version range text; empty when the client sent something else.
    std::string read_handshake() {
        std::string head = read_exactly(8);
        if (head.size() < 8 || head.compare(0, 4, std::string("API\0", 4)) != 0) return {};
        return read_exactly(length_of(head.substr(4)));
    }

    // The fields of the next frame; empty when the client closed or stayed silent for 10 s.
    std::vector<std::string> read_message() {
        std::string head = read_exactly(4);
        if (head.size() < 4) return {};
        std::string body = read_exactly(length_of(head));
        return fields_of_frame(head + body);
    }

    // Reads until a message with this id arrives (others are skipped); empty on close.
    std::vector<std::string> read_until(const std::string& id) {
        for (;;) {
            auto m = read_message();
            if (m.empty() || m[0] == id) return m;
        }
    }

    void send(const std::vector<std::string>& fields) { send_raw(frame(payload(fields))); }
    void send_raw(const std::string& bytes) {
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // Handshake answered with `version`, startApi read, then the usual unasked messages.
    std::vector<std::string> accept_api(int version, const std::string& accounts = "DU111,DU222,",
                                        int next_id = 101) {
        read_handshake();
        send({std::to_string(version), "20260102 10:00:00 EST"});
        auto start = read_message();
        send({"15", "1", accounts});
        send({"9", "1", std::to_string(next_id)});
        send({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
        return start;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    static size_t length_of(const std::string& four) {
        auto b = [&](int i) { return static_cast<size_t>(static_cast<unsigned char>(four[i])); };
        return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    }

    std::string read_exactly(size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return out;
            ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) return out;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }

    int fd_;
};

class FakePeer {
  public:
    using Script = std::function<void(PeerConnection&)>;

    explicit FakePeer(Script script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0) {
            throw std::runtime_error("fake TWS peer cannot listen");
        }
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return;
            PeerConnection connection(::accept(listener_, nullptr, nullptr));
            script(connection);
        });
    }

    ~FakePeer() {
        finish();
        ::close(listener_);
    }

    // Waits for the script to end (it ends when the client closes, at the latest).
    void finish() {
        if (thread_.joinable()) thread_.join();
    }

    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tws::testing
