#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::sim::dxtrade {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One received HTTP request, independent of the network library that parsed it.
struct HttpRequest {
    std::string method;
    std::string target;  // path and query exactly as received
    HeaderList headers;  // in received order, names as sent
    std::string body;

    std::string path() const;
    // First value of a query parameter, percent-decoded; absent when the parameter is missing.
    std::optional<std::string> query(std::string_view name) const;
    // A query parameter that must be a whole decimal number; absent when missing or malformed.
    std::optional<std::int64_t> query_integer(std::string_view name) const;
    // First header with this name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    // Value of one cookie of the Cookie header.
    std::optional<std::string> cookie(std::string_view name) const;
    // The request as the request log keeps it: method, target, headers in order, body.
    nlohmann::ordered_json log_entry() const;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json;charset=UTF-8";
    std::vector<std::string> set_cookies;
    std::string body;
    // How long the server holds the answer back after handling the request.
    std::chrono::milliseconds delay{0};
    // Set for a redirect: where it points.
    std::string location;
    // The request was handled, but the connection is cut instead of answering.
    bool cut = false;
};

HttpResponse json_response(int status, std::string body);
// A JSON error body of the form {"errorCode": ..., "message": ...}.
HttpResponse error_response(int status, std::string_view code, std::string_view message);

std::string percent_decode(std::string_view text);

}  // namespace kestrel::sim::dxtrade
