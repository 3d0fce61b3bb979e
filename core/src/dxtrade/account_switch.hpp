#pragma once

#include <string>

#include "cookie_jar.hpp"
#include "http_client.hpp"

namespace kestrel::dxtrade {

// Why a switch did not go through: the error (for an error status "HTTP {} from {}: {}"), and
// whether the platform answered at all. After an answer the platform may still have switched, so
// the caller waits for the push channel's word before believing either way.
struct SwitchFailure {
    Error error;
    bool answered = false;
};

// The HTTP account switch. The caller holds the jar's lock for the whole exchange. An error
// status is logged and returned, its cookies kept.
std::expected<void, SwitchFailure> switch_account(HttpClient& client, const std::string& base_url,
                                                  const std::string& csrf_token,
                                                  const std::string& account_id,
                                                  CookieJar& cookies);

}  // namespace kestrel::dxtrade
