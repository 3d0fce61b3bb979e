#pragma once

#include <expected>
#include <string>

namespace tws {

// A failure of the client itself (code from the client's own range below) or a TWS error
// message that ended a request (code as TWS sent it). `text` is complete on its own.
struct Error {
    int code = 0;
    std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// Codes of failures the client reports itself; TWS's own clients use the same numbers.
namespace client_error {
inline constexpr int kConnectFailed = 502;  // TCP connect, handshake or start-up failed
inline constexpr int kUpdateTws = 503;      // the server version lacks what the request needs
inline constexpr int kNotConnected = 504;   // the connection is gone
inline constexpr int kBadMessage = 505;     // a message that does not decode
inline constexpr int kBadLength = 507;      // a frame length beyond the sane bound
inline constexpr int kTimedOut = 508;       // a wait of the client ran out of time
}  // namespace client_error

}  // namespace tws
