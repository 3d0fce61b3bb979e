/*
 * Posts the account switch with the id in the query and the CSRF token and cookies in the headers.
 * Cookies from the reply are merged whether it succeeded or carried an error status. Only a
 * failure with no reply at all is reported as unanswered.
 */
#include "account_switch.hpp"

#include "header_sets.hpp"
#include "kestrel/debug.hpp"
#include "url_text.hpp"

namespace kestrel::dxtrade {

std::expected<void, SwitchFailure> switch_account(HttpClient& client, const std::string& base_url,
                                                  const std::string& csrf_token,
                                                  const std::string& account_id,
                                                  CookieJar& cookies) {
    std::string url = base_url + "/api/accounts/switch?accountId=" + query_value(account_id);
    auto response =
        client.send(Method::Post, url,
                    xhr_headers(base_url, csrf_token, cookies.to_header_string()), std::string());
    if (response) {
        cookies.merge_from_response(*response);
        return {};
    }
    // With no reply there are no cookies to merge and nothing to log.
    if (!response.error().response)
        return std::unexpected(SwitchFailure{response.error().to_error(), false});
    const HttpResponse& answer = *response.error().response;
    cookies.merge_from_response(answer);
    warn_line("[auth] switch_account got {} for account {}: {}", answer.status, account_id,
              answer.body);
    return std::unexpected(SwitchFailure{response.error().to_error(), true});
}

}  // namespace kestrel::dxtrade
