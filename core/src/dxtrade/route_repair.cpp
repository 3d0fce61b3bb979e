#include "route_repair.hpp"

#include <nlohmann/json.hpp>

#include "header_sets.hpp"
#include "kestrel/debug.hpp"

namespace kestrel::dxtrade {

std::optional<std::string> stock_route(const DefaultRouteMap& routes,
                                       const std::optional<std::string>& account_id) {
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
    std::string value = stock_route(routes, account_id).value_or("SMART");
    nlohmann::json settings{
        {"settings", {{"DEFAULT_ORDER_ROUTE_" + account_id + " STOCK", value}}}};
    std::string body = settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string url = base_url + "/api/userSettings";
    HeaderList headers = user_settings_headers(csrf_token, cookie);

    debug_line("[connect] Setting missing stock route: PUT {} body={}", url, body);
    auto put = client.send(Method::Put, url, headers, body);
    if (put) {
        debug_line("[connect] userSettings response: {}", put->body);
        return value;
    }
    debug_line("[connect] userSettings PUT failed (will retry with POST): {}",
               put.error().describe());
    auto post = client.send(Method::Post, url, headers, body);
    if (post) {
        debug_line("[connect] userSettings POST response: {}", post->body);
        return value;
    }
    warn_line("[connect] WARNING: Could not set default stock route: {}. Orders may be rejected.",
              post.error().describe());
    warn_line("[connect] Set the default STOCK route to SMART in the Orvanta web UI to fix this.");
    return std::nullopt;
}

}  // namespace kestrel::dxtrade
