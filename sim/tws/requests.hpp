#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Decoding of what a TWS API client sends, at the server version of its connection.
namespace kestrel::sim::tws {

struct Request {
    int id = 0;        // the message id
    std::string name;  // "placeOrder", "reqMktData", ... or "unknown"
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();  // name -> text as received
    std::string error;  // why it could not be decoded; empty when it was

    bool ok() const { return error.empty(); }
    std::string text(const char* name) const;
    // Empty text and the unset spellings read as nothing.
    std::optional<std::int64_t> integer(const char* name) const;
    std::optional<double> number(const char* name) const;
    bool flag(const char* name) const { return text(name) == "1"; }
};

// Decodes one message (its fields, the message id first). Never throws; a message that does not
// have the layout of `server_version` comes back with `error` set and the fields read so far.
Request decode_request(std::span<const std::string_view> fields, int server_version);

}  // namespace kestrel::sim::tws
