/*
 * Sends one HTTP request to a simulator's control port over a new loopback TCP connection and
 * returns whatever follows the response headers. The status line is thrown away, so an error
 * answer comes back as an ordinary body.
 */
#pragma once

// The HTTP control channel of a simulator, reached on 127.0.0.1 by its port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrel::testing {

// One HTTP/1.1 exchange with a simulator's control channel; returns the body.
inline std::string sim_control(int control_port, std::string_view method, std::string_view path,
                               std::string_view body) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(control_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection closes the socket before throwing, so the descriptor is not left open.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot reach the simulator's control port");
    }
    // Connection: close makes the server end the connection after answering, which is what lets
    // the read loop below stop at end of stream.
    std::string request = std::string(method) + " " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // Reads until recv returns 0 (peer closed) or -1 (error); either way the loop keeps what
    // arrived so far.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // The body starts after the first blank line; with no blank line, as when nothing came back,
    // the result is empty.
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

}  // namespace kestrel::testing
