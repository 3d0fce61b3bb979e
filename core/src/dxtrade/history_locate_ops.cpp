/*
 * Implements the session handle's order-history and short-locate requests, each a POST with an
 * empty body sent through api_send. Text query values are escaped with query_value, while the
 * numbers are formatted as they are. The short-locate calls carry the current account id, or an
 * empty value when none is set. Accept and decline share answer_short_locate.
 */
#include <fmt/format.h>

#include "handle.hpp"
#include "kestrel/debug.hpp"
#include "url_text.hpp"

namespace kestrel::dxtrade {

namespace {
constexpr size_t kLoggedBodyChars = 500;
}  // namespace

Result<void> DxTradeHandle::request_order_history(int64_t from_ms, int64_t to_ms) {
    std::string url =
        fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from_ms, to_ms);
    debug_line("[orders] POST {}", url);
    // A failed history request is only logged; the method returns success either way, so callers
    // cannot tell the outcome from the result.
    if (auto r = api_send(Method::Post, url, std::string())) {
        debug_line("[orders] historyToOrders request accepted");
    } else {
        debug_line("[orders] historyToOrders failed: {}", r.error().describe());
    }
    return {};
}

Result<void> DxTradeHandle::request_short_locate(const std::string& symbol, int64_t quantity) {
    std::string account = account_or_empty(account_id());
    std::string url = fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}",
                                  base_url_, query_value(account), query_value(symbol), quantity);
    debug_line("[sls] POST {}", url);
    auto r = api_send(Method::Post, url, std::string());
    if (!r) {
        debug_line("[sls] issue failed: {}", r.error().describe());
        return std::unexpected(Error::http("Short locate issue failed: " + r.error().describe()));
    }
    // Only the first 500 characters of the answer are logged; substr returns the whole body when
    // it is shorter.
    debug_line("[sls] issue response: {}", r->body.substr(0, kLoggedBodyChars));
    return {};
}

Result<void> DxTradeHandle::accept_short_locate(const std::string& short_locate_order_id) {
    // Accept sends the id as shortLocateOrderId and decline as locateId; the same value fills
    // either one.
    return answer_short_locate("accept", "shortLocateOrderId", short_locate_order_id);
}

Result<void> DxTradeHandle::decline_short_locate(const std::string& short_locate_order_id) {
    return answer_short_locate("decline", "locateId", short_locate_order_id);
}

Result<void> DxTradeHandle::answer_short_locate(std::string_view action, std::string_view id_name,
                                                const std::string& locate_id) {
    std::string account = account_or_empty(account_id());
    // For decline this gives .../api/shortlocate/decline?accountId=<escaped>&locateId=<escaped>.
    // Action and id_name go in unescaped, so they must be URL-safe text.
    std::string url = fmt::format("{}/api/shortlocate/{}?accountId={}&{}={}", base_url_, action,
                                  query_value(account), id_name, query_value(locate_id));
    debug_line("[sls] POST {} ({})", url, action);
    auto r = api_send(Method::Post, url, std::string());
    if (!r) {
        debug_line("[sls] {} failed: {}", action, r.error().describe());
        return std::unexpected(
            Error::http(fmt::format("Short locate {} failed: {}", action, r.error().describe())));
    }
    return {};
}

}  // namespace kestrel::dxtrade
