#pragma once

#include <string>

#include "cookie_jar.hpp"
#include "http_client.hpp"

namespace kestrel::dxtrade {

// The HTTP account switch. The caller holds the jar's lock for the whole exchange. An error
// status is logged and counts as success; only a transport failure is an error.
Result<void> switch_account(HttpClient& client, const std::string& base_url,
                            const std::string& csrf_token, const std::string& account_id,
                            CookieJar& cookies);

}  // namespace kestrel::dxtrade
