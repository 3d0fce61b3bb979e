#pragma once

#include <string>
#include <string_view>

namespace kestrel::dxtrade {

// Percent-encodes everything except the unreserved characters (letters, digits, "-", ".", "_",
// "~"), so a value placed into a query can never add or end a parameter.
std::string query_value(std::string_view value);

// The base URL with every trailing "/" removed.
std::string trim_base_url(std::string_view base_url);

// "https://" becomes "wss://", then "http://" becomes "ws://" (every occurrence).
std::string push_base(std::string_view base_url);

// The authority part of the base URL (after "://", up to the next "/"), or everything up to the
// first "/" when there is no scheme.
std::string host_of(std::string_view base_url);

}  // namespace kestrel::dxtrade
