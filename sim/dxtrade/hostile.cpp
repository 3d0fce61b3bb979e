#include "hostile.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

namespace kestrel::sim::dxtrade {
namespace {

// Stands in for the raw bytes until the JSON text is written (the writer would refuse them).
constexpr std::string_view kPlaceholder = "@@NOT-UTF8@@";

void poison(nlohmann::ordered_json& value, const std::set<std::string_view>& keys) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (member.is_string() && keys.contains(key)) {
                member = member.get<std::string>() + "\x1b]2;PWNED\x07\x1b[2J\x1b[?1049l" +
                         std::string(kPlaceholder);
            } else {
                poison(member, keys);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) poison(element, keys);
    }
}

}  // namespace

std::string with_hostile_texts(const std::string& json, bool http_answer) {
    auto value = nlohmann::ordered_json::parse(json, nullptr, false);
    if (value.is_discarded()) return json;
    static const std::set<std::string_view> push_keys = {"accountCode", "description", "name",
                                                         "clientOrderId", "currency"};
    static const std::set<std::string_view> answer_keys = {
        "accountCode", "description", "name", "clientOrderId", "currency", "message", "status"};
    poison(value, http_answer ? answer_keys : push_keys);
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (auto at = text.find(kPlaceholder); at != std::string::npos;
         at = text.find(kPlaceholder, at)) {
        // A WebSocket text message must be UTF-8 (the client's layer drops the connection
        // otherwise): pushes carry an 8-bit CSI instead, valid UTF-8 that some terminals obey.
        text.replace(at, kPlaceholder.size(),
                     http_answer ? "\xff\xfe"
                                 : "\xc2\x9b"
                                   "2J");
    }
    return text;
}

}  // namespace kestrel::sim::dxtrade
