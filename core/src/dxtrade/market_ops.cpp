/*
 * Symbol search, instrument info and quote subscription for a DxTradeHandle. Each builds a URL
 * from base_url_, passing user text through query_value, sends it with api_send, and hands the
 * answer body to a reader that turns malformed JSON into an Io error "Failed to read JSON: …".
 * read_suggestions throws std::invalid_argument for shape problems, so one catch handles those
 * together with the parser's own exceptions.
 */
#include <nlohmann/json.hpp>

#include "handle.hpp"
#include "kestrel/debug.hpp"
#include "kestrel/json_read.hpp"
#include "market_answers.hpp"
#include "peer_json.hpp"
#include "url_text.hpp"

namespace kestrel::dxtrade {

namespace {

constexpr size_t kLoggedBodyChars = 500;

Error unreadable_json(const std::string& reason) {
    return Error::io("Failed to read JSON: " + reason);
}

// An optional text member: absent or null is absent, anything but a string is a shape error.
std::optional<std::string> text_member(const nlohmann::json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw std::invalid_argument(fmt::format(
            "invalid type for \"{}\": expected a string, got {}", name, it->type_name()));
    }
    return it->get<std::string>();
}

// Any JSON value as text: strings without quotes, everything else as compact JSON.
std::optional<std::string> id_member(const nlohmann::json& obj) {
    auto it = obj.find("id");
    if (it == obj.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// dump throws on a symbol that is not valid UTF-8; the empty string then goes out as the request
// body.
std::string compact_or_empty(const nlohmann::json& body) {
    try {
        return body.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace

Result<std::vector<SymbolSuggest>> read_suggestions(const std::string& body) {
    try {
        nlohmann::json root = parse_peer_json(body);
        if (!root.is_object()) throw std::invalid_argument("expected an object");
        std::vector<SymbolSuggest> out;
        auto suggests = root.find("suggests");
        // A missing or null list is an empty result, not an error.
        if (suggests == root.end() || suggests->is_null()) return out;
        if (!suggests->is_array()) throw std::invalid_argument("\"suggests\" is not an array");
        for (const nlohmann::json& item : *suggests) {
            if (!item.is_object()) throw std::invalid_argument("a suggestion is not an object");
            out.push_back(SymbolSuggest{
                .id = id_member(item),
                .symbol = text_member(item, "name"),
                .description = text_member(item, "description"),
                .instrument_type = text_member(item, "type"),
            });
        }
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(unreadable_json(e.what()));
    }
}

Result<Instrument> read_instrument_info(const std::string& body) {
    auto instrument = json::read_from_text<Instrument>(body);
    if (!instrument) return std::unexpected(unreadable_json(instrument.error().text));
    return instrument;
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& query) {
    auto response = api_send(Method::Get, base_url_ + "/api/suggest?text=" + query_value(query));
    if (!response) return std::unexpected(response.error().to_error());
    return read_suggestions(response->body);
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& symbol) {
    // query_value runs on the symbol only; the remaining parameters are fixed text.
    std::string url = base_url_ + "/api/instruments/info?symbol=" + query_value(symbol) +
                      "&timezoneOffset=-300&withExDividends=true";
    auto response = api_send(Method::Get, url);
    if (!response) return std::unexpected(response.error().to_error());
    return read_instrument_info(response->body);
}

// Always succeeds: both PUTs are tried in turn, the second even when the first fails, and a
// failure of either is only logged.
Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    std::string instruments_url = base_url_ + "/api/instruments/subscribeInstrumentSymbols";
    std::string instruments_body = compact_or_empty(nlohmann::json{{"instruments", symbols}});
    debug_line("[instruments] PUT {} body={}", instruments_url, instruments_body);
    if (auto r = api_send(Method::Put, instruments_url, instruments_body)) {
        // Only the first kLoggedBodyChars bytes of the answer reach the log.
        debug_line("[instruments] subscribe response: {}", r->body.substr(0, kLoggedBodyChars));
    } else {
        debug_line("[instruments] subscribe failed: {}", r.error().describe());
    }

    std::string quotes_url = base_url_ + "/api/marketdata";
    // symbolsToRemove is always an empty array here, so this call only adds symbols.
    std::string quotes_body = compact_or_empty(
        nlohmann::json{{"symbolsToAdd", symbols}, {"symbolsToRemove", nlohmann::json::array()}});
    debug_line("[quotes] PUT {} body={}", quotes_url, quotes_body);
    if (auto r = api_send(Method::Put, quotes_url, quotes_body)) {
        debug_line("[quotes] marketdata subscribe response: {}",
                   r->body.substr(0, kLoggedBodyChars));
    } else {
        debug_line("[quotes] marketdata subscribe failed: {}", r.error().describe());
    }
    return {};
}

}  // namespace kestrel::dxtrade
