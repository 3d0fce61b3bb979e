#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for client tests that need answers the simulator never
// gives (redirects to another port, oversized bodies). One connection at a time, each closed
// after its answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::string body;
};

class ScriptedHttpServer {
  public:
    // `answer` gets each request and returns the whole response text (status line, headers, body).
    explicit ScriptedHttpServer(std::function<std::string(const ReceivedRequest&)> answer)
        : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        // sin_port is still 0, so the kernel chose a free port, which getsockname reports back.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, once listener_ and port_ are ready for it to use.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedHttpServer() {
        // serve checks stop_ after each poll of at most 50 ms, so join waits about that long plus
        // any request in progress.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<ReceivedRequest> requests() const {
        // Copying under the lock lets tests read the records while the server thread appends to
        // them.
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            // The 50 ms timeout brings the loop back to its stop_ check when no client arrives.
            if (::poll(&ready, 1, 50) <= 0) continue;
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            if (auto request = read_request(client)) {
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(*request);
                }
                // The answer is computed after the lock is released, so the callback may itself
                // call requests.
                const std::string response = answer_(*request);
                // send may write only part of the response, so it loops. A failed send drops the
                // rest of the response.
                for (std::size_t sent = 0; sent < response.size();) {
                    ssize_t n = ::send(client, response.data() + sent, response.size() - sent,
                                       MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            ::close(client);
        }
    }

    static std::optional<ReceivedRequest> read_request(int client) {
        std::string data;
        char buffer[4096];
        std::size_t header_end = std::string::npos;
        // Reads until the blank line that ends the headers. A peer that closes earlier gets no
        // answer and no record.
        while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        ReceivedRequest request;
        const std::size_t space = data.find(' ');
        request.method = data.substr(0, space);
        // The target is the text between the first and second spaces, so GET /a HTTP/1.1 gives /a.
        request.target = data.substr(space + 1, data.find(' ', space + 1) - space - 1);
        std::size_t length = 0;
        const std::string headers = data.substr(0, header_end);
        // Only these two spellings are recognised, and without either one the body length is 0.
        for (const char* name : {"Content-Length: ", "content-length: "}) {
            if (auto at = headers.find(name); at != std::string::npos)
                length = std::stoul(headers.substr(at + std::string(name).size()));
        }
        // Bytes read past the headers already belong to the body. More are read until
        // Content-Length is reached or the peer stops.
        request.body = data.substr(header_end + 4);
        while (request.body.size() < length) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        return request;
    }

    std::function<std::string(const ReceivedRequest&)> answer_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// A response with the given status line, extra header lines and body.
inline std::string http_answer(const std::string& status, const std::string& body = "",
                               const std::string& headers = "") {
    // Content-Length is taken from body, so http_answer("200 OK", "hi") says 2. Any extra header
    // lines must each end in CRLF because they are placed straight after the status line.
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

}  // namespace kestrel::testing
