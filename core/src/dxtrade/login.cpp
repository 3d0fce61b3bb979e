/*
 * Logs a session in: log_in fetches the login page, keeps its cookies and CSRF token, posts the
 * credentials as JSON with those cookies, keeps the answer's cookies, then lets read_login_answer
 * judge the answer. The jar must be merged after the page is read so that the post carries the
 * page's cookies.
 */
#include "login.hpp"

#include <nlohmann/json.hpp>

#include "header_sets.hpp"
#include "peer_json.hpp"

namespace kestrel::dxtrade {

namespace {

// Only a boolean true under loginInfoTO.successful counts; a string "true", a missing member or an
// answer that is not an object all mean failure.
bool login_succeeded(const nlohmann::json& answer) {
    if (!answer.is_object()) return false;
    auto info = answer.find("loginInfoTO");
    if (info == answer.end() || !info->is_object()) return false;
    auto ok = info->find("successful");
    return ok != info->end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

Result<void> read_login_answer(std::string_view body) {
    nlohmann::json result;
    try {
        result = parse_peer_json(body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Error::io(std::string("Failed to read JSON: ") + e.what()));
    }
    if (!login_succeeded(result)) {
        // The replace handler makes dump substitute invalid UTF-8 instead of throwing, so building
        // the failure text cannot itself fail.
        return std::unexpected(
            Error::login("Login failed: " +
                         result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }
    return {};
}

std::string extract_csrf(std::string_view page) {
    // The first content=" after the first name="csrf" is taken, even when it belongs to a later
    // element; for <meta name="csrf" content="abc"> the result is abc.
    auto meta = page.find(R"(name="csrf")");
    if (meta == std::string_view::npos) return {};
    constexpr std::string_view kContent = R"(content=")";
    auto content = page.find(kContent, meta);
    if (content == std::string_view::npos) return {};
    auto start = content + kContent.size();
    auto end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    const std::string_view token = page.substr(start, end - start);
    // The token goes into a request header.
    return header_safe(token) ? std::string(token) : std::string();
}

Result<std::string> log_in(HttpClient& client, const std::string& base_url,
                           const std::string& username, const std::string& password,
                           CookieJar& cookies) {
    auto page = client.send(Method::Get, base_url, navigation_headers());
    if (!page) return std::unexpected(page.error().to_error());
    cookies.merge_from_response(*page);
    // An empty token is not an error here; the caller receives it as it is.
    std::string csrf = extract_csrf(page->body);

    std::string body;
    try {
        // Sorted members: the password goes first.
        body = nlohmann::json{{"username", username}, {"password", password}}.dump();
    } catch (const nlohmann::json::exception& e) {
        // dump throws on strings that are not valid UTF-8, such as a password with stray bytes,
        // which becomes a Login error.
        return std::unexpected(Error::login(e.what()));
    }
    auto answer =
        client.send(Method::Post, base_url + "/api/auth/login",
                    xhr_headers(base_url, std::nullopt, cookies.to_header_string()), body);
    if (!answer) return std::unexpected(answer.error().to_error());
    cookies.merge_from_response(*answer);

    if (auto accepted = read_login_answer(answer->body); !accepted) {
        return std::unexpected(accepted.error());
    }
    return csrf;
}

}  // namespace kestrel::dxtrade
