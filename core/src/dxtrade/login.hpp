#pragma once

#include <string>
#include <string_view>

#include "cookie_jar.hpp"
#include "http_client.hpp"

namespace kestrel::dxtrade {

// The token of the page's `name="csrf"` meta element; empty when the page has none.
std::string extract_csrf(std::string_view page);

// The platform's answer to the login post: success, or the Login error that quotes it (an Io
// error when it is not JSON).
Result<void> read_login_answer(std::string_view body);

// Opens the login page, then posts the login; cookies of both answers go into `cookies`.
// Returns the CSRF token of the page.
Result<std::string> log_in(HttpClient& client, const std::string& base_url,
                           const std::string& username, const std::string& password,
                           CookieJar& cookies);

}  // namespace kestrel::dxtrade
