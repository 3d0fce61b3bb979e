/*
 * Reads a received request's path, query parameters, headers and cookies straight from the raw
 * target and header list, and builds JSON and error answers. Each lookup scans on every call and
 * returns the first match; nothing is parsed ahead or cached.
 */
#include "http_message.hpp"

#include <nlohmann/json.hpp>

namespace kestrel::sim::dxtrade {
namespace {

// Case folding is ASCII-only; bytes outside A–Z must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A '+' becomes a space and a valid %XX becomes one byte; an invalid or cut-off escape stays as
// literal text. For example "a%2Bb+c" gives "a+b c", while "%zz" stays "%zz".
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

nlohmann::ordered_json HttpRequest::log_entry() const {
    nlohmann::ordered_json header_pairs = nlohmann::ordered_json::array();
    for (const auto& [name, value] : headers) header_pairs.push_back({name, value});
    return {{"method", method}, {"target", target}, {"headers", std::move(header_pairs)},
            {"body", body}};
}

std::string HttpRequest::path() const {
    auto q = target.find('?');
    return q == std::string::npos ? target : target.substr(0, q);
}

// Keys and values are decoded before comparing, and anything after '#' is ignored. A parameter
// written without '=' yields an empty string rather than absence: in "?a&b=1", a gives "" and b
// gives "1".
std::optional<std::string> HttpRequest::query(std::string_view name) const {
    auto q = target.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(target).substr(q + 1);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        if (percent_decode(key) != name) continue;
        return eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

// stoll throws on no digits or on overflow, and both are caught. Comparing used with the length
// rejects trailing text, so "12x" fails while "-5" passes.
std::optional<std::int64_t> HttpRequest::query_integer(std::string_view name) const {
    auto text = query(name);
    if (!text || text->empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        long long value = std::stoll(*text, &used, 10);
        if (used != text->size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

// Every Cookie header is scanned; items are split on ';' and trimmed, and an item without '=' is
// skipped.
std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (!iequals(key, "cookie")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view item = trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
            auto eq = item.find('=');
            if (eq == std::string_view::npos) continue;
            if (trim(item.substr(0, eq)) == name) return std::string(trim(item.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

HttpResponse json_response(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// The replace handler turns invalid UTF-8 in the message into replacement characters instead of
// throwing while dumping.
HttpResponse error_response(int status, std::string_view code, std::string_view message) {
    nlohmann::ordered_json body{{"errorCode", code}, {"message", message}};
    return json_response(status,
                         body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace kestrel::sim::dxtrade
