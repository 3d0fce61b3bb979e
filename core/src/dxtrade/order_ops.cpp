/*
 * DxTradeHandle methods that place, cancel and close orders and switch the account, each going
 * over `http_client_` with `auth_headers()`. Every order change goes through `send_order_change`,
 * which checks the shared `session_end_` before sending, marks it when the platform refuses the
 * session, and hands the answer to `confirmation`. `confirmation` sorts a failed answer into
 * session ended, outcome unknown, rejected or a plain HTTP error, and accepts a successful one
 * only when its body parses as JSON. `place_order` first posts the same payload to a pre-check
 * address, whose answer is only logged.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "account_switch.hpp"
#include "handle.hpp"
#include "kestrel/debug.hpp"
#include "order_payload.hpp"
#include "url_text.hpp"

namespace kestrel::dxtrade {

namespace {

// Cap on how much of the pre-check answer goes to the log, e.g. a 2000-character body is logged as
// its first 500.
constexpr size_t kLoggedBodyChars = 500;

// The pre-check only informs the platform; an order must not wait long for it.
constexpr std::chrono::milliseconds kPrecheckTimeout{2000};

}  // namespace

// The order of the checks decides the error kind: a refused session wins, then a possibly
// delivered request, then the status class of the answer.
Result<std::string> DxTradeHandle::confirmation(HttpResult response) {
    if (!response) {
        const HttpFailure& failure = response.error();
        if (failure.session_refused)
            return std::unexpected(Error::session_ended(failure.describe()));
        // Checked before the status, so a request that may have reached the platform is reported
        // as of unknown outcome and never as refused.
        if (failure.maybe_delivered)
            return std::unexpected(Error::outcome_unknown(failure.transport_message));
        // A 4xx answer to an order change is the platform refusing it; 5xx is its own failure.
        if (failure.response && failure.response->status < 500)
            return std::unexpected(Error::rejected(failure.to_error().text));
        // A 5xx answer, or a failure with no answer at all, keeps the client's own error.
        return std::unexpected(failure.to_error());
    }
    // A login page or a proxy's notice answered with 200 is not the platform taking the order.
    if (!nlohmann::json::accept(response->body)) {
        // The error quotes at most the first 80 characters of the body, e.g. only the start of an
        // HTML page.
        return std::unexpected(Error::http(
            fmt::format("Answer from {} is not JSON: {}", response->url,
                        response->body.substr(0, std::min<size_t>(response->body.size(), 80)))));
    }
    // The body is returned as raw text, not as a parsed document.
    return std::move(response->body);
}

// The single path that every order change takes.
Result<std::string> DxTradeHandle::send_order_change(Method method, const std::string& url,
                                                     const std::optional<std::string>& body,
                                                     const HeaderList& headers) {
    // Once the session is marked ended, later changes stop here without touching the network.
    if (session_end_->ended()) return std::unexpected(Error::session_ended("session over"));
    // Asks the client for at-most-once delivery and no redirects, so a redirect answer is reported
    // as it is and not followed.
    HttpResult response = http_client_->send(
        method, url, headers, body, {.delivery = Delivery::AtMostOnce, .follow_redirects = false});
    // Marking here makes every later change fail at the check above.
    if (!response && response.error().session_refused) session_end_->mark();
    return confirmation(std::move(response));
}

Result<std::string> DxTradeHandle::place_order(const std::string& symbol, const std::string& side,
                                               double quantity, const std::string& order_type,
                                               std::optional<double> limit_price,
                                               const std::string& time_in_force,
                                               const std::optional<std::string>& position_effect,
                                               const std::optional<std::string>& instrument_id) {
    OrderRequest order{
        .account_id = account_or_empty(account_id()),
        .symbol = symbol,
        .side = side,
        .quantity = quantity,
        .order_type = order_type,
        .limit_price = limit_price,
        .time_in_force = time_in_force,
        .position_effect = position_effect,
        .instrument_id = instrument_id,
        .route = default_stock_route_,
        .request_id = gwt_request_id(tracking_id_),
    };
    // Serialized once: the pre-check and the order carry the same text, request id included.
    std::string payload = order_payload_json(order);
    HeaderList headers = auth_headers();
    warn_line("[order] payload: {}", payload);

    std::string precheck_url = base_url_ + "/api/prospectiveMetrics/orders/single";
    warn_line("[order] POST {} (pre-check)", precheck_url);
    if (session_end_->ended()) return std::unexpected(Error::session_ended("session over"));
    // The pre-check has its own 2-second timeout and default delivery; success and failure are
    // both only logged, and the order goes out either way.
    if (auto precheck = http_client_->send(Method::Post, precheck_url, headers, payload,
                                           {.timeout = kPrecheckTimeout})) {
        warn_line("[order] pre-check response: {}", precheck->body.substr(0, kLoggedBodyChars));
    } else {
        warn_line("[order] pre-check failed (continuing): {}", precheck.error().to_error().text);
    }

    std::string order_url = base_url_ + "/api/orders/single";
    warn_line("[order] POST {} (order)", order_url);
    return send_order_change(Method::Post, order_url, payload, headers);
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_id) {
    // Both ids pass through `query_value` before they are put into the query string.
    std::string url = base_url_ + "/api/orders/cancel?accountId=" + query_value(account_id) +
                      "&orderChainId=" + query_value(order_id);
    return send_order_change(Method::Delete, url, std::nullopt, auth_headers());
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) {
    // A close gets a fresh random suffix in its request id, unlike a placement, which uses
    // `tracking_id_`.
    std::string request_id = gwt_request_id(random_uuid());
    std::string body = close_position_json(account_id(), position_code, symbol, request_id);
    return send_order_change(Method::Post, base_url_ + "/api/positions/close", body,
                             auth_headers());
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) {
    // `begin_switch` is called before the exchange, and `switched` only after it succeeds.
    account_->begin_switch(account_id);
    std::expected<void, SwitchFailure> switched;
    {
        // Held for the whole exchange so no request goes out with the cookies of before it.
        std::lock_guard lock(cookie_mutex_);
        switched =
            dxtrade::switch_account(*http_client_, base_url_, csrf_token_, account_id, cookies_);
    }
    if (switched) {
        account_->switched(account_id);
        return {};
    }
    // Refused, unless the push channel already said otherwise; a later confirmation still makes
    // it stand.
    if (account_->confirmed(account_id)) return {};
    return std::unexpected(switched.error().error);
}

}  // namespace kestrel::dxtrade
