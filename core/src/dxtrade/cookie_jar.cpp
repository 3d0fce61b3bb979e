/*
 * Keeps session cookies as a name-to-value map. Each Set-Cookie value is cut down to its name and
 * value, and the header string lists the cookies sorted by name, in std::map order.
 */
#include "cookie_jar.hpp"

#include "header_sets.hpp"
#include "http_client.hpp"

namespace kestrel::dxtrade {

namespace {

std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void CookieJar::merge_from_response(const HttpResponse& response) {
    merge_set_cookies(response.set_cookies);
}

void CookieJar::merge_set_cookies(const std::vector<std::string>& set_cookie_values) {
    for (std::string_view value : set_cookie_values) {
        // For "sid=abc; Path=/; HttpOnly" the pair is "sid=abc". Only the first "=" splits, so
        // "t=a=b" keeps the value "a=b", and a pair with no "=" is skipped.
        std::string_view pair = value.substr(0, value.find(';'));
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = trim_blanks(pair.substr(0, eq));
        const std::string_view cookie = trim_blanks(pair.substr(eq + 1));
        // A cookie that could not be sent back in a Cookie header is not kept.
        if (!header_safe(name) || !header_safe(cookie)) continue;
        // A repeated name overwrites the earlier value, so the last Set-Cookie in the list wins.
        cookies_[std::string(name)] = std::string(cookie);
    }
}

std::string CookieJar::to_header_string() const {
    std::string out;
    for (const auto& [name, value] : cookies_) {
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

}  // namespace kestrel::dxtrade
