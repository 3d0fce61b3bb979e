#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cookie_jar.hpp"
#include "http_client.hpp"
#include "kestrel/broker.hpp"
#include "push_thread.hpp"
#include "session_account.hpp"
#include "session_end.hpp"

namespace kestrel::dxtrade {

// Everything a session's operations need. Only the cookie jar and the account id change after
// connect; each has its own lock and no code path holds both.
struct HandleParts {
    std::string base_url;
    std::string csrf_token;
    std::string tracking_id;
    std::shared_ptr<SessionAccount> account;
    std::unique_ptr<HttpClient> http_client;
    CookieJar cookies;
    std::optional<std::string> default_stock_route;
    std::shared_ptr<SessionEnd> session_end = std::make_shared<SessionEnd>();
    std::shared_ptr<PushThread> push_thread = std::make_shared<PushThread>();
};

class DxTradeHandle final : public BrokerHandle {
  public:
    explicit DxTradeHandle(HandleParts parts);

    Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                    double quantity, const std::string& order_type,
                                    std::optional<double> limit_price,
                                    const std::string& time_in_force,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) override;
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) override;
    Result<std::string> close_position(const std::string& position_code,
                                       const std::string& symbol) override;
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
    Result<Instrument> get_instrument_info(const std::string& symbol) override;
    Result<void> switch_account(const std::string& account_id) override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    std::string broker_name() const override { return "dxtrade"; }
    Result<void> request_order_history(int64_t from_ms, int64_t to_ms) override;
    Result<void> request_short_locate(const std::string& symbol, int64_t quantity) override;
    Result<void> accept_short_locate(const std::string& short_locate_order_id) override;
    Result<void> decline_short_locate(const std::string& short_locate_order_id) override;
    // Ends the requests in flight and refuses later ones, then stops and joins the push reader.
    void disconnect() override;

    // The API header set, read from the jar under its lock.
    HeaderList auth_headers() const;

    std::optional<std::string> account_id() const;
    std::optional<std::string> trading_account() const override { return account_id(); }
    const std::string& base_url() const { return base_url_; }
    const std::string& tracking_id() const { return tracking_id_; }
    const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }

  private:
    // One API request with the API header set. A redirect is not followed: on an API call it
    // means the session is over, as 401 and 403 do, and marks it ended.
    HttpResult api_send(Method method, const std::string& url,
                        const std::optional<std::string>& body = std::nullopt,
                        SendOptions options = {});
    // An order-changing request: sent at most once, and its answer read as a confirmation only
    // when it is JSON. A lost or late answer is an unknown outcome, never a failure.
    Result<std::string> send_order_change(Method method, const std::string& url,
                                          const std::optional<std::string>& body,
                                          const HeaderList& headers);
    Result<std::string> confirmation(HttpResult response);
    // Accepting and declining a locate differ only in the path and the id's name.
    Result<void> answer_short_locate(std::string_view action, std::string_view id_name,
                                     const std::string& locate_id);

    const std::string base_url_;
    const std::string csrf_token_;
    const std::string tracking_id_;
    const std::optional<std::string> default_stock_route_;
    const std::unique_ptr<HttpClient> http_client_;

    // Shared with the push reader, which confirms switches the platform refused.
    const std::shared_ptr<SessionAccount> account_;
    // Shared with the push reader, which ends the channel once the session is over.
    const std::shared_ptr<SessionEnd> session_end_;

    mutable std::mutex cookie_mutex_;
    CookieJar cookies_;

    // Last, so that the reader is stopped before what it shares with the handle goes.
    const std::shared_ptr<PushThread> push_thread_;
};

// The account id as a query value: the empty text when there is none.
inline std::string account_or_empty(const std::optional<std::string>& account_id) {
    return account_id.value_or(std::string());
}

}  // namespace kestrel::dxtrade
