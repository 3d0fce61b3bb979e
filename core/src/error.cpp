#include "kestrel/error.hpp"

#include <fmt/format.h>

namespace kestrel {

std::string debug_opt_bool(std::optional<bool> v) {
    if (!v) return "None";
    return *v ? "Some(true)" : "Some(false)";
}

Error Error::http_status(long status, const std::string& url, const std::string& body) {
    return http(fmt::format("HTTP {} from {}: {}", status, url, body));
}

std::string Error::display() const {
    switch (kind) {
        case ErrorKind::Config:
            return "config error: " + text;
        case ErrorKind::Login:
            return "login failed: " + text;
        case ErrorKind::Http:
            return "HTTP error: " + text;
        case ErrorKind::WebSocket:
            return "WebSocket error: " + text;
        case ErrorKind::Json:
            return "JSON error: " + text;
        case ErrorKind::Io:
            return "IO error: " + text;
        case ErrorKind::LiveAccountGuard:
            return fmt::format(
                "live account guard: account {} is not a paper account (paperMoney={}). Set "
                "allow_live = true to trade on live accounts.",
                text, debug_opt_bool(paper_money));
    }
    return text;
}

}  // namespace kestrel
