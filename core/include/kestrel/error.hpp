#pragma once

#include <expected>
#include <optional>
#include <string>

namespace kestrel {

enum class ErrorKind {
    Config,
    Login,
    Http,
    WebSocket,
    Json,
    Io,
    LiveAccountGuard,
    // An order-changing request went out and its answer was lost or late: it may have been
    // carried out. Never an error to retry.
    OutcomeUnknown,
    // The broker no longer accepts the session; the program logs in again.
    SessionEnded,
    // The broker (or the connector on its behalf) refused a request: an order, cancel or close it
    // will not carry out, a symbol it does not know. Not the trader's configuration.
    Rejected,
};

// The one error value of the core library. `text` is the carried text (for LiveAccountGuard the
// account id); `paper_money` is used by LiveAccountGuard only.
struct Error {
    ErrorKind kind;
    std::string text;
    std::optional<bool> paper_money;

    static Error config(std::string text) { return {ErrorKind::Config, std::move(text), {}}; }
    static Error login(std::string text) { return {ErrorKind::Login, std::move(text), {}}; }
    static Error http(std::string text) { return {ErrorKind::Http, std::move(text), {}}; }
    static Error websocket(std::string text) { return {ErrorKind::WebSocket, std::move(text), {}}; }
    static Error json(std::string text) { return {ErrorKind::Json, std::move(text), {}}; }
    static Error io(std::string text) { return {ErrorKind::Io, std::move(text), {}}; }
    static Error live_account_guard(std::string account_id, std::optional<bool> paper) {
        return {ErrorKind::LiveAccountGuard, std::move(account_id), paper};
    }
    static Error outcome_unknown(std::string why) {
        return {ErrorKind::OutcomeUnknown, std::move(why), {}};
    }
    static Error session_ended(std::string why) {
        return {ErrorKind::SessionEnded, std::move(why), {}};
    }
    static Error rejected(std::string why) { return {ErrorKind::Rejected, std::move(why), {}}; }
    // An error status answered by an HTTP server, as "HTTP {} from {}: {}".
    static Error http_status(long status, const std::string& url, const std::string& body);

    std::string display() const;
    bool operator==(const Error&) const = default;
};

inline constexpr const char* kOutcomeUnknownText =
    "Order outcome unknown — check the orders table";
inline constexpr const char* kSessionEndedText = "Session ended — logging in again";

template <typename T>
using Result = std::expected<T, Error>;

// Debug form of an optional: Some(v) or None.
std::string debug_opt_bool(std::optional<bool> v);

}  // namespace kestrel
