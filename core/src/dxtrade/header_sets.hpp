#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http_client.hpp"

namespace kestrel::dxtrade {

// Whether `value` may go into a header value: no control character, so no CR or LF that would
// end the header and start another.
bool header_safe(std::string_view value);

// The browser terminal's header sets, each in wire order.

// Opening the login page (no Cookie).
HeaderList navigation_headers();

// Login and account switch; `csrf` present adds X-CSRF-Token (the switch sends it, the login
// does not).
HeaderList xhr_headers(const std::string& base_url, const std::optional<std::string>& csrf,
                       const std::string& cookie);

// Every API call of an open session.
HeaderList api_headers(const std::string& base_url, const std::string& csrf,
                       const std::string& tracking_id, const std::string& cookie);

// The user-settings requests of the route repair.
HeaderList user_settings_headers(const std::string& csrf, const std::string& cookie);

}  // namespace kestrel::dxtrade
