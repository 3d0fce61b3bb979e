#pragma once

#include <optional>
#include <string>

#include "http_client.hpp"
#include "kestrel/events.hpp"

namespace kestrel::dxtrade {

// The "STOCK" entry of the account's default routes, if any.
std::optional<std::string> stock_route(const DefaultRouteMap& routes,
                                       const std::optional<std::string>& account_id);

// Stores a default stock route for the account (its known one, else "SMART") in the user
// settings: PUT, and POST when the PUT fails. Returns the stored route, or nothing after
// warning that orders may be rejected. Once per program run and platform account: later calls
// return the route stored then without writing it again, until `stock_route_seen` reports
// another setting on the platform.
std::optional<std::string> repair_stock_route(HttpClient& client, const std::string& base_url,
                                              const std::string& csrf_token,
                                              const std::string& cookie,
                                              const std::string& account_id,
                                              const DefaultRouteMap& routes);

// The platform showed `route` as the account's stock route.
void stock_route_seen(const std::string& base_url, const std::string& account_id,
                      const std::string& route);

}  // namespace kestrel::dxtrade
