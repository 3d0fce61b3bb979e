/*
 * Builds a broker session in steps. It logs in over HTTP for a CSRF token and cookies, then opens
 * the push channel with those cookies. It settles which account to use, applies the live-account
 * guard and finds a default stock route. Finally it moves everything into a handle and a streamer.
 * Each step after login sends the jar's current contents, and a switch may change them before the
 * channel is reopened.
 */
#include "connect.hpp"

#include <thread>

#include "account_switch.hpp"
#include "handle.hpp"
#include "handshake.hpp"
#include "kestrel/credentials.hpp"
#include "kestrel/debug.hpp"
#include "kestrel/dxtrade.hpp"
#include "login.hpp"
#include "route_repair.hpp"
#include "streamer.hpp"
#include "url_text.hpp"

namespace kestrel::dxtrade {

namespace {

// The platform needs a moment after a switch before the push channel reflects it.
constexpr auto kSwitchPause = std::chrono::seconds(2);

Result<void> live_account_guard(const AppState& state) {
    if (!state.current_account) {
        return std::unexpected(Error::live_account_guard("unknown", std::nullopt));
    }
    // paper_money is compared with true, so an unknown value is refused just like a live account.
    if (state.current_account->paper_money != true) {
        return std::unexpected(Error::live_account_guard(state.current_account->id,
                                                         state.current_account->paper_money));
    }
    return {};
}

}  // namespace

Result<BrokerSession> connect_with_login(const Config& config, const std::string& username,
                                         const std::string& password) {
    auto client = HttpClient::create();
    if (!client) return std::unexpected(client.error());
    HandleParts parts;
    parts.http_client = std::move(*client);
    parts.base_url = trim_base_url(config.broker.base_url);
    const std::string& base_url = parts.base_url;

    auto csrf = log_in(*parts.http_client, base_url, username, password, parts.cookies);
    if (!csrf) return std::unexpected(csrf.error());
    parts.csrf_token = std::move(*csrf);

    auto push = handshake(base_url, parts.cookies.to_header_string());
    if (!push) return std::unexpected(push.error());

    // The configured account wins. Without one, the account the push channel reports is used, so
    // the switch is posted for the account that is already current.
    std::optional<std::string> target = config.account.id;
    if (!target) target = push->state.current_account_id();
    if (target) {
        // This is decided from the first handshake: with current "A" and target "B" the channel is
        // reopened, while a target of "A" keeps the channel open.
        bool reconnect = push->state.current_account_id() != target;
        auto switched =
            switch_account(*parts.http_client, base_url, parts.csrf_token, *target, parts.cookies);
        // Only an unanswered request ends here. An answered error may still have switched, so it
        // is judged after the pause and any reconnect.
        if (!switched && !switched.error().answered) return std::unexpected(switched.error().error);
        std::this_thread::sleep_for(kSwitchPause);
        if (reconnect) {
            push->connection->close();
            push = handshake(base_url, parts.cookies.to_header_string());
            if (!push) return std::unexpected(push.error());
        }
        // A refused switch stands only when the platform's own account list says it happened:
        // otherwise the session would trade on an account other than the one asked for.
        if (!switched && push->state.current_account_id() != target)
            return std::unexpected(switched.error().error);
    }

    // With allow_live off, the account in the latest push state must be known and must be a paper
    // account.
    if (!config.account.allow_live) {
        if (auto guard = live_account_guard(push->state); !guard) {
            return std::unexpected(guard.error());
        }
    }

    // A route found in the push state is recorded. When none is found and an account was targeted,
    // the route is repaired over HTTP with the current cookies.
    std::optional<std::string> route =
        stock_route(push->state.default_routes, push->state.current_account_id());
    debug_line("[connect] default_stock_route={}", debug_opt_text(route));
    if (route && push->state.current_account_id())
        stock_route_seen(base_url, *push->state.current_account_id(), *route);
    if (!route && target) {
        route = repair_stock_route(*parts.http_client, base_url, parts.csrf_token,
                                   parts.cookies.to_header_string(), *target,
                                   push->state.default_routes);
    }

    parts.tracking_id = push->tracking_id;
    // The configured id is kept even if the push state reports another one; the push state's id is
    // used only when none is configured.
    parts.account = std::make_shared<SessionAccount>(
        config.account.id ? config.account.id : push->state.current_account_id());
    parts.default_stock_route = std::move(route);
    // These copies are taken before parts is moved into the handle, so the streamer can be given
    // these members as well.
    auto account = parts.account;
    auto session_end = parts.session_end;
    auto push_thread = parts.push_thread;
    return BrokerSession{
        std::move(push->state),
        std::make_shared<DxTradeHandle>(std::move(parts)),
        std::make_unique<DxTradeStreamer>(std::move(push->connection), std::move(account),
                                          push->heartbeat_interval, std::move(session_end),
                                          std::move(push_thread)),
    };
}

Result<BrokerSession> connect(const Config& config) {
    // This fails before any network traffic when either entry of the login pair cannot be read.
    auto login = load_credentials(kCredentialService, config.broker.secret_store);
    if (!login) return std::unexpected(login.error());
    return connect_with_login(config, login->first, login->second);
}

}  // namespace kestrel::dxtrade
