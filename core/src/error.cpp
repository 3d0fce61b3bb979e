/*
 * Turns errors into the text shown to the user: each kind gets its own prefix, and an HTTP failure
 * carries its status, URL and a body of at most 2000 bytes, with an ellipsis when the body was
 * cut.
 */
#include "kestrel/error.hpp"

#include <fmt/format.h>

namespace kestrel {

// Renders an optional flag as None, Some(true) or Some(false), so an unknown paper-money state
// reads differently from a false one.
std::string debug_opt_bool(std::optional<bool> v) {
    if (!v) return "None";
    return *v ? "Some(true)" : "Some(false)";
}

namespace {

// What of an error page is kept: enough to read the platform's message, never a whole page.
constexpr std::size_t kShownBodyBytes = 2000;

// Bodies up to the limit come back whole. A longer body is cut at 2000 bytes, stepping back past
// UTF-8 continuation bytes (10xxxxxx) so that no character is split. For example, if bytes 1999
// and 2000 form one character, the cut keeps 1999 bytes.
std::string_view shown_body(std::string_view body) {
    if (body.size() <= kShownBodyBytes) return body;
    std::size_t end = kShownBodyBytes;
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    return body.substr(0, end);
}

}  // namespace

Error Error::http_status(long status, const std::string& url, const std::string& body) {
    const std::string_view shown = shown_body(body);
    return http(fmt::format("HTTP {} from {}: {}{}", status, url, shown,
                            shown.size() < body.size() ? "…" : ""));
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
        case ErrorKind::OutcomeUnknown:
            return kOutcomeUnknownText;
        case ErrorKind::SessionEnded:
            return kSessionEndedText;
        case ErrorKind::Rejected:
            return "rejected: " + text;
    }
    // Reached only for a kind value outside the listed enumerators, in which case the bare text is
    // returned.
    return text;
}

}  // namespace kestrel
