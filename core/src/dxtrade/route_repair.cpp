/*
 * Writes a missing default stock route into the platform's user settings at most once per platform
 * and account within a run. A process-wide map remembers the route written: repair_stock_route
 * consults it first and fills it after a successful PUT or POST, while stock_route_seen drops an
 * entry when the platform reports a different route, so the next repair writes again.
 */
#include "route_repair.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "header_sets.hpp"
#include "kestrel/debug.hpp"

namespace kestrel::dxtrade {

namespace {

// The stock route this program stored, per platform and account. A reconnect storm whose
// channels close before the routes arrive would otherwise rewrite the trader's setting on every
// login.
class StoredRoutes {
  public:
    using Key = std::pair<std::string, std::string>;

    // Returns a copy taken under the lock, so the caller's value stays valid while other threads
    // store or erase.
    std::optional<std::string> find(const Key& key) const {
        std::lock_guard lock(mutex_);
        auto it = routes_.find(key);
        if (it == routes_.end()) return std::nullopt;
        return it->second;
    }
    void store(Key key, std::string route) {
        std::lock_guard lock(mutex_);
        routes_.insert_or_assign(std::move(key), std::move(route));
    }
    // A setting on the platform other than the stored one: the trader or the platform changed
    // it, and a later repair may write again.
    void seen(const Key& key, const std::string& route) {
        std::lock_guard lock(mutex_);
        // Only a differing route erases; reporting the same route, or a route for an unknown key,
        // changes nothing.
        if (auto it = routes_.find(key); it != routes_.end() && it->second != route)
            routes_.erase(it);
    }

  private:
    mutable std::mutex mutex_;
    std::map<Key, std::string> routes_;
};

// A function-local static is built on first use, thread-safely, and lives for the whole run.
StoredRoutes& stored_routes() {
    static StoredRoutes routes;
    return routes;
}

}  // namespace

void stock_route_seen(const std::string& base_url, const std::string& account_id,
                      const std::string& route) {
    stored_routes().seen({base_url, account_id}, route);
}

std::optional<std::string> stock_route(const DefaultRouteMap& routes,
                                       const std::optional<std::string>& account_id) {
    // No account id, no entry for the account, or no "STOCK" key all give nothing.
    if (!account_id) return std::nullopt;
    auto account = routes.find(*account_id);
    if (account == routes.end()) return std::nullopt;
    auto route = account->second.find("STOCK");
    if (route == account->second.end()) return std::nullopt;
    return route->second;
}

std::optional<std::string> repair_stock_route(HttpClient& client, const std::string& base_url,
                                              const std::string& csrf_token,
                                              const std::string& cookie,
                                              const std::string& account_id,
                                              const DefaultRouteMap& routes) {
    StoredRoutes::Key key{base_url, account_id};
    // A route stored earlier is returned without any request, even when `routes` now holds a
    // different value.
    if (auto stored = stored_routes().find(key)) {
        debug_line("[connect] Stock route {} stored before; not written again", *stored);
        return stored;
    }
    // Example: for account "A1" with no known stock route the body becomes
    // {"settings":{"DEFAULT_ORDER_ROUTE_A1 STOCK":"SMART"}}.
    std::string value = stock_route(routes, account_id).value_or("SMART");
    nlohmann::json settings{
        {"settings", {{"DEFAULT_ORDER_ROUTE_" + account_id + " STOCK", value}}}};
    // Compact output without ASCII escaping; invalid UTF-8, say in the account id, is replaced
    // instead of making the dump throw.
    std::string body = settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string url = base_url + "/api/userSettings";
    HeaderList headers = user_settings_headers(csrf_token, cookie);

    debug_line("[connect] Setting missing stock route: PUT {} body={}", url, body);
    auto put = client.send(Method::Put, url, headers, body);
    if (put) {
        debug_line("[connect] userSettings response: {}", put->body);
        stored_routes().store(std::move(key), value);
        return value;
    }
    debug_line("[connect] userSettings PUT failed (will retry with POST): {}",
               put.error().describe());
    auto post = client.send(Method::Post, url, headers, body);
    if (post) {
        debug_line("[connect] userSettings POST response: {}", post->body);
        stored_routes().store(std::move(key), value);
        return value;
    }
    warn_line("[connect] WARNING: Could not set default stock route: {}. Orders may be rejected.",
              post.error().describe());
    warn_line("[connect] Set the default STOCK route to SMART in the Orvanta web UI to fix this.");
    // Nothing is stored on failure, so the next call tries both requests again.
    return std::nullopt;
}

}  // namespace kestrel::dxtrade
