#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kestrel/error.hpp"

namespace kestrel::dxtrade {

enum class PushReadKind {
    Text,      // one text message in `text`
    TimedOut,  // nothing arrived in time; the read stays pending and the next call continues it
    Closed,    // the server closed the connection
    Failed,    // any other read error, described in `text`
    Ignored,   // a binary message
};

struct PushRead {
    PushReadKind kind;
    std::string text;
};

// What the opening handshake sends: exactly Host, Cookie, Origin, Connection, Upgrade,
// Sec-WebSocket-Version and Sec-WebSocket-Key, in that order.
struct PushTarget {
    std::string url;   // ws:// or wss:// with path and query
    std::string host;  // Host header value
    std::string cookie;
    std::string origin;
};

// One WebSocket connection over TCP or TLS (certificates always verified; SSL_CERT_FILE names an
// extra trust file). Used by one thread at a time, but for interrupt().
class PushConnection {
  public:
    virtual ~PushConnection() = default;
    virtual void set_read_timeout(std::chrono::seconds timeout) = 0;
    // Waits for one message at most the read time-out, and never past `deadline` when given.
    // Pings are answered underneath.
    virtual PushRead read(std::optional<std::chrono::steady_clock::time_point> deadline = {}) = 0;
    // Normal close without status code or reason; errors are ignored. Bounded in time.
    virtual void close() = 0;
    // Called from another thread: a read in progress, or the next one, returns TimedOut at once
    // instead of waiting out its time-out. Connections whose reads never block need nothing.
    virtual void interrupt() {}
};

// Resolves, connects (no-delay on), wraps in TLS for wss and performs the opening handshake,
// all within 30 seconds. Failures are WebSocket errors.
Result<std::unique_ptr<PushConnection>> open_push_connection(const PushTarget& target);

}  // namespace kestrel::dxtrade
