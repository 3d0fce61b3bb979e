#include "account_switch.hpp"
#include "handle.hpp"
#include "kestrel/debug.hpp"
#include "order_payload.hpp"
#include "url_text.hpp"

namespace kestrel::dxtrade {

namespace {

constexpr size_t kLoggedBodyChars = 500;

Result<std::string> body_or_error(HttpResult response) {
    if (!response) return std::unexpected(response.error().to_error());
    return std::move(response->body);
}

}  // namespace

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
    std::string payload = order_payload_json(order);
    HeaderList headers = auth_headers();
    warn_line("[order] payload: {}", payload);

    std::string precheck_url = base_url_ + "/api/prospectiveMetrics/orders/single";
    warn_line("[order] POST {} (pre-check)", precheck_url);
    if (auto precheck = http_client_->send(Method::Post, precheck_url, headers, payload)) {
        warn_line("[order] pre-check response: {}", precheck->body.substr(0, kLoggedBodyChars));
    } else {
        warn_line("[order] pre-check failed (continuing): {}", precheck.error().to_error().text);
    }

    std::string order_url = base_url_ + "/api/orders/single";
    warn_line("[order] POST {} (order)", order_url);
    return body_or_error(http_client_->send(Method::Post, order_url, headers, payload));
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_id) {
    std::string url = base_url_ + "/api/orders/cancel?accountId=" + query_value(account_id) +
                      "&orderChainId=" + query_value(order_id);
    return body_or_error(api_send(Method::Delete, url));
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) {
    std::string request_id = gwt_request_id(random_uuid());
    std::string body = close_position_json(account_id(), position_code, symbol, request_id);
    return body_or_error(api_send(Method::Post, base_url_ + "/api/positions/close", body));
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) {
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
