// Login, sessions, account switching and user settings.
#include <fmt/format.h>

#include <algorithm>

#include "platform.hpp"

namespace kestrel::sim::dxtrade {
namespace {

constexpr std::string_view kSessionCookie = "JSESSIONID";
constexpr std::string_view kRouteSettingPrefix = "DEFAULT_ORDER_ROUTE_";

// HttpOnly keeps the session id out of page scripts, and Path=/ sends it with every request.
std::string session_cookie(const std::string& id) {
    return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax", kSessionCookie, id);
}

}  // namespace

// Only a known, authenticated session counts here. The session created by the login page stays
// unusable until login replaces it.
Platform::Session* Platform::session_of(const HttpRequest& request) {
    auto id = request.cookie(kSessionCookie);
    if (!id) return nullptr;
    auto it = sessions_.find(*id);
    return it != sessions_.end() && it->second.authenticated ? &it->second : nullptr;
}

// Sessions start unauthenticated; only login sets the flag that session_of checks.
std::string Platform::new_session(std::string csrf) {
    std::string id = random_hex(32);
    sessions_[id] = Session{id, std::move(csrf), false, {}, {}};
    return id;
}

std::vector<const ScenarioAccount*> Platform::visible_accounts() const {
    std::vector<const ScenarioAccount*> list;
    // With the LiveOnly fault active, paper accounts are hidden from the listing, from switching
    // and from the default choice.
    bool live_only = faults_.active(Fault::LiveOnly);
    for (const auto& a : ledger_.accounts()) {
        if (!live_only || !a.info.paper) list.push_back(&a.info);
    }
    return list;
}

// Prefers the scenario's current account, then the first paper account, then the first visible
// one, and returns empty when nothing is visible. For example, under LiveOnly with a paper current
// account, the first live account is chosen.
std::string Platform::default_account() const {
    auto visible = visible_accounts();
    for (const auto* a : visible) {
        if (a->id == scenario_.current_account) return a->id;
    }
    for (const auto* a : visible) {
        if (a->paper) return a->id;
    }
    return visible.empty() ? std::string{} : visible.front()->id;
}

// Routes are built in layers: the account's own routes, minus STOCK under the NoStockRoute fault,
// with the user's stored routes on top. A stored STOCK route therefore returns even under that
// fault, and an unknown account starts from none.
std::map<std::string, std::string> Platform::routes_of(const std::string& account) const {
    std::map<std::string, std::string> routes;
    if (const AccountBook* book = ledger_.account(account)) routes = book->info.routes;
    if (faults_.active(Fault::NoStockRoute)) routes.erase("STOCK");
    // What the user stored through the settings endpoint wins over the account's defaults.
    if (auto it = user_routes_.find(account); it != user_routes_.end()) {
        for (const auto& [type, route] : it->second) routes[type] = route;
    }
    return routes;
}

HttpResponse Platform::login_page(const HttpRequest& request) {
    (void)request;
    // Under NoCsrfMeta the page carries no csrf meta tag, and the session's token is empty.
    bool with_csrf = !faults_.active(Fault::NoCsrfMeta);
    std::string csrf = with_csrf ? random_hex(40) : std::string{};
    std::string id = new_session(csrf);
    std::string meta =
        with_csrf ? fmt::format("  <meta name=\"csrf\" content=\"{}\">\n", csrf) : std::string{};
    HttpResponse response;
    response.content_type = "text/html;charset=UTF-8";
    response.body = fmt::format(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
        "  <title>Web Trader</title>\n{}</head>\n<body>\n  <div id=\"app\">Loading...</div>\n"
        "</body>\n</html>\n",
        meta);
    response.set_cookies.push_back(session_cookie(id));
    response.set_cookies.push_back("LOCALE=en_US; Path=/; Max-Age=31536000");
    return response;
}

// A malformed body gets 400, while wrong credentials get 200 with successful set to false inside
// loginInfoTO.
HttpResponse Platform::login(const HttpRequest& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("username") ||
        !body.contains("password") || !body["username"].is_string() ||
        !body["password"].is_string()) {
        return error_response(400, "INVALID_REQUEST",
                              R"(expected {"username":...,"password":...})");
    }
    // The LoginRefused fault refuses even correct credentials.
    bool accepted = !faults_.active(Fault::LoginRefused) &&
                    body["username"].get<std::string>() == scenario_.username &&
                    body["password"].get<std::string>() == scenario_.password;
    if (!accepted) {
        wire::Json refused{
            {"loginInfoTO", wire::Json{{"successful", false},
                                       {"errorCode", "INVALID_CREDENTIALS"},
                                       {"message", "Invalid username or password"}}}};
        return json_response(200, wire::dump(refused));
    }
    // The session id changes on login; the CSRF token of the login page stays valid.
    std::string csrf = random_hex(40);
    // When the request carries a known pre-login session, its token is carried over and that
    // session is erased, so the old id stops working. Otherwise a fresh token is used.
    if (auto old = request.cookie(kSessionCookie)) {
        if (auto it = sessions_.find(*old); it != sessions_.end()) {
            csrf = it->second.csrf;
            sessions_.erase(it);
        }
    }
    std::string id = new_session(csrf);
    Session& session = sessions_[id];
    session.authenticated = true;
    // The new session lands on the default account, which may be empty when no account is visible.
    session.current_account = default_account();

    wire::Json ok{{"loginInfoTO", wire::Json{{"successful", true},
                                             {"username", scenario_.username},
                                             {"sessionTimeoutMinutes", 30}}}};
    HttpResponse response = json_response(200, wire::dump(ok));
    response.set_cookies.push_back(session_cookie(id));
    response.set_cookies.push_back(fmt::format("DXT_USER={}; Path=/", scenario_.username));
    return response;
}

// Switch403 refuses before any other check; otherwise the account must be visible. Each connection
// of the session is told of the switch and sent that account's state before the reply.
HttpResponse Platform::switch_account(Session& session, const HttpRequest& request) {
    auto account = request.query("accountId");
    if (!account || account->empty())
        return error_response(400, "INVALID_REQUEST", "accountId is required");
    if (faults_.active(Fault::Switch403)) {
        return error_response(403, "FORBIDDEN",
                              fmt::format("Switching to account {} is not allowed", *account));
    }
    auto visible = visible_accounts();
    bool known = std::any_of(visible.begin(), visible.end(),
                             [&](const auto* a) { return a->id == *account; });
    if (!known)
        return error_response(400, "UNKNOWN_ACCOUNT", fmt::format("Unknown account {}", *account));

    session.current_account = *account;
    for (Connection* c : connections_of(session.id)) {
        send(*c, "ACCOUNT_SWITCHED", *account, wire::Json{{"accountId", *account}});
        send_account_state(*c, *account);
    }
    // Under SwitchErrorApplied the switch still takes effect and is pushed, but the reply is a
    // 500. The account cookie is set either way.
    HttpResponse response =
        faults_.active(Fault::SwitchErrorApplied)
            ? error_response(500, "INTERNAL_ERROR", "Switch applied, answer lost")
            : json_response(200, wire::dump(wire::Json{{"accountId", *account}}));
    response.set_cookies.push_back(fmt::format("DXT_ACCOUNT={}; Path=/", *account));
    return response;
}

HttpResponse Platform::accounts_changed(const HttpRequest& request) {
    // An empty body counts as {}. That moves only the sessions whose account is no longer visible
    // onto the default account.
    auto body = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    auto visible = visible_accounts();
    auto is_visible = [&](const std::string& id) {
        return std::any_of(visible.begin(), visible.end(),
                           [&](const auto* a) { return a->id == id; });
    };
    std::optional<std::string> current;
    if (!body.is_discarded() && body.is_object() && body.contains("current") &&
        body["current"].is_string()) {
        current = body["current"].get<std::string>();
    }
    // A current member that is not text, or that names a hidden account, is rejected before any
    // session changes.
    if (body.is_discarded() || !body.is_object() || (body.contains("current") && !current) ||
        (current && !is_visible(*current))) {
        return error_response(400, "INVALID_REQUEST", R"(expected {"current": a visible account})");
    }
    // With current given, every session moves to it, whether signed in or not.
    for (auto& [id, session] : sessions_) {
        if (current) {
            session.current_account = *current;
        } else if (!is_visible(session.current_account)) {
            session.current_account = default_account();
        }
    }
    int told = 0;
    // Only connections whose sink is still alive are counted and sent the account list and their
    // session's account state.
    for (auto& [id, c] : connections_) {
        if (c.sink.expired()) continue;
        send_accounts(c);
        send_account_state(c, sessions_[c.session_id].current_account);
        ++told;
    }
    return json_response(200, wire::dump(wire::Json{{"told", told}}));
}

// GET returns the stored settings, and any other method stores them. UserSettingsBothFail fails
// every write, while UserSettingsPutFails fails only PUT.
HttpResponse Platform::user_settings(const HttpRequest& request) {
    if (request.method == "GET") {
        return json_response(200, wire::dump(wire::Json{{"settings", user_settings_}}));
    }
    if (faults_.active(Fault::UserSettingsBothFail) ||
        (request.method == "PUT" && faults_.active(Fault::UserSettingsPutFails))) {
        return error_response(500, "INTERNAL_ERROR", "User settings could not be stored");
    }
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("settings") ||
        !body["settings"].is_object()) {
        return error_response(400, "INVALID_REQUEST", R"(expected {"settings":{...}})");
    }
    // All values are checked first, so a body with a single non-text value stores nothing.
    for (const auto& [key, value] : body["settings"].items()) {
        if (!value.is_string())
            return error_response(400, "INVALID_REQUEST",
                                  fmt::format("setting {} must be text", key));
    }
    bool routes_changed = false;
    // Every key is stored as a setting. Only route keys that name a known account also feed
    // routes_of.
    for (const auto& [key, value] : body["settings"].items()) {
        user_settings_[key] = value.get<std::string>();
        // "DEFAULT_ORDER_ROUTE_<account> <instrument type>"
        if (key.rfind(kRouteSettingPrefix, 0) != 0) continue;
        std::string rest = key.substr(kRouteSettingPrefix.size());
        // The last blank splits the account from the instrument type: "DEFAULT_ORDER_ROUTE_ACC1
        // STOCK" gives account ACC1 and type STOCK.
        auto blank = rest.rfind(' ');
        if (blank == std::string::npos || ledger_.account(rest.substr(0, blank)) == nullptr)
            continue;
        user_routes_[rest.substr(0, blank)][rest.substr(blank + 1)] = value.get<std::string>();
        routes_changed = true;
    }
    if (routes_changed) {
        // Any route change is pushed to every connection, not only to those on the changed
        // account.
        for (auto& [id, c] : connections_) send_routes(c);
    }
    return json_response(200, wire::dump(wire::Json{{"settings", user_settings_}}));
}

}  // namespace kestrel::sim::dxtrade
