// Symbol search, instrument details and market-data subscriptions.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform.hpp"

namespace kestrel::sim::dxtrade {
namespace {

// Each byte passes through unsigned char, so bytes above 127 never reach tolower as negative
// values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Reads a JSON array of texts; absent when the member is missing or of another shape.
std::optional<std::vector<std::string>> text_list(const nlohmann::json& body, const char* key) {
    // A body that failed to parse is not an object, so it also yields nothing here.
    if (!body.is_object() || !body.contains(key) || !body[key].is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : body[key]) {
        // One element that is not text discards the whole list: ["AAPL", 5] yields nothing, not
        // ["AAPL"].
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
    }
    return list;
}

}  // namespace

// The search ignores case. A symbol matches when it starts with the text, and a description
// matches when it contains the text anywhere. Results keep the market's symbol order.
HttpResponse Platform::suggest(const HttpRequest& request) {
    auto text = request.query("text");
    if (!text) return error_response(400, "INVALID_REQUEST", "text is required");
    std::string needle = lower(*text);
    wire::Json list = wire::Json::array();
    // An empty text is accepted, but it returns an empty list rather than every symbol.
    if (!needle.empty()) {
        for (const auto& s : market_.symbols()) {
            if (lower(s.symbol).rfind(needle, 0) == 0 ||
                lower(s.description).find(needle) != std::string::npos) {
                list.push_back(wire::suggestion(s));
            }
        }
    }
    return json_response(200, wire::dump(wire::Json{{"suggests", std::move(list)}}));
}

HttpResponse Platform::instrument_info(const HttpRequest& request) {
    auto symbol = request.query("symbol");
    if (!symbol) return error_response(400, "INVALID_REQUEST", "symbol is required");
    const ScenarioSymbol* s = market_.find(*symbol);
    if (s == nullptr)
        return error_response(404, "INSTRUMENT_NOT_FOUND",
                              fmt::format("Unknown instrument \"{}\"", *symbol));
    return json_response(200, wire::dump(wire::instrument(*s)));
}

HttpResponse Platform::subscribe_instruments(Session& session, const HttpRequest& request) {
    // Parsing without exceptions turns bad JSON into a discarded value, which text_list rejects,
    // so the answer is 400.
    auto symbols = text_list(nlohmann::json::parse(request.body, nullptr, false), "instruments");
    if (!symbols)
        return error_response(400, "INVALID_REQUEST", R"(expected {"instruments":[...]})");
    std::vector<std::string> known;
    for (const auto& symbol : *symbols) {
        // Unknown symbols are dropped without an error; only known ones are sent and echoed back.
        if (market_.find(symbol) != nullptr) known.push_back(symbol);
    }
    for (Connection* c : connections_of(session.id)) send_instruments(*c, known);
    return json_response(200, wire::dump(wire::Json{{"instruments", known}}));
}

HttpResponse Platform::market_data(Session& session, const HttpRequest& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    auto add = text_list(body, "symbolsToAdd");
    auto remove = text_list(body, "symbolsToRemove");
    // Both members must be present arrays of text, even when one of them is empty.
    if (!add || !remove)
        return error_response(400, "INVALID_REQUEST",
                              R"(expected {"symbolsToAdd":[...],"symbolsToRemove":[...]})");
    // Removals are applied before additions, so a symbol named in both lists ends up subscribed.
    for (const auto& symbol : *remove) session.subscriptions.erase(symbol);
    std::vector<std::string> added;
    for (const auto& symbol : *add) {
        if (market_.find(symbol) != nullptr) {
            session.subscriptions.insert(symbol);
            added.push_back(symbol);
        }
    }
    // A new subscriber gets the current picture at once, not only on the next move.
    for (Connection* c : connections_of(session.id)) send_prices(*c, added, true);
    // The answer lists the session's whole subscription set after the change, not only what was
    // added.
    return json_response(200, wire::dump(wire::Json{{"symbols", session.subscriptions}}));
}

}  // namespace kestrel::sim::dxtrade
