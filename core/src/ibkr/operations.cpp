#include <fmt/format.h>
#include <fmt/ranges.h>

#include "answers.hpp"
#include "handle.hpp"
#include "snapshots.hpp"
#include "texts.hpp"
#include "translate.hpp"

namespace kestrel::ibkr {

namespace {

// TWS's answer to a cancel that did happen; every other error ends the wait as a failure.
constexpr int kOrderCancelledNotice = 202;
constexpr int kNoSecurityDefinition = 200;

Error config_error(std::string_view prefix, const std::string& error) {
    return Error::config(fmt::format("{}: {}", prefix, error));
}

Instrument instrument_from_details(const tws::ContractDetails& details) {
    const tws::Contract& c = details.contract;
    Instrument instrument;
    instrument.id = std::to_string(c.con_id);
    instrument.symbol = c.symbol;
    instrument.description = c.description.empty() ? details.long_name : c.description;
    instrument.type = security_type_name(c.sec_type);
    instrument.currency = c.currency;
    if (details.min_tick > 0.0) instrument.priceIncrement = details.min_tick;
    if (auto multiplier = parse_decimal(c.multiplier)) instrument.multiplier = *multiplier;
    if (auto entries = details.trading_hours_entries(); !entries.empty()) {
        instrument.tradingHours = fmt::format("{}", fmt::join(entries, "; "));
    }
    return instrument;
}

}  // namespace

Result<std::string> IbkrHandle::place_order(const std::string& symbol, const std::string& side,
                                            double quantity, const std::string& order_type,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>&,
                                            const std::optional<std::string>&) {
    tws::Order order;
    order.action = side_to_ibkr(side);
    auto tws_type = order_type_to_ibkr(order_type);
    if (!tws_type) return std::unexpected(Error::config("Unsupported order type: " + order_type));
    if (*tws_type == "LMT") {
        if (!limit_price) {
            return std::unexpected(Error::config("Limit price required for LIMIT orders"));
        }
        order.lmt_price = limit_price;
    }
    order.order_type = *tws_type;
    order.tif = time_in_force_to_ibkr(time_in_force);
    order.total_quantity = quantity;
    order.account = account_id();

    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    const int id = (*client)->next_order_id();
    order.order_id = id;
    if (auto sent = (*client)->place_order(id, stock_contract(symbol), order); !sent) {
        return std::unexpected(config_error("Failed to place order", sent.error().text));
    }
    return fmt::format("Order {} submitted", id);
}

Result<std::string> IbkrHandle::cancel_order(const std::string&, const std::string& order_id) {
    auto id = parse_order_id(order_id);
    if (!id) return std::unexpected(Error::config("Invalid order ID: " + order_id));
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto answers = (*client)->cancel_order(*id);
    if (!answers)
        return std::unexpected(config_error("Failed to cancel order", answers.error().text));

    std::optional<std::string> refused;
    auto refuses = [&](const tws::Notice& notice) {
        if (tws::is_warning_code(notice.code) || notice.code == kOrderCancelledNotice) return false;
        // Already filled (10148), unknown (10147) or not cancellable: saying "cancelled" would
        // report a live order as gone.
        refused = notice.text;
        return true;
    };
    auto outcome = read_answers(*answers, [&](const tws::OrderUpdate& update) {
        if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
            return !is_cancelled_status(status->status);
        }
        if (auto* notice = std::get_if<tws::Notice>(&update)) return !refuses(*notice);
        return true;
    });
    if (outcome.end == AnswerEnd::Failed) refuses({*id, outcome.code, outcome.error, {}});
    if (refused) return std::unexpected(config_error("Failed to cancel order", *refused));
    // The cancel went out: an answer stream that ends or stays silent still means it was sent.
    return fmt::format("Order {} cancelled", *id);
}

Result<std::string> IbkrHandle::close_position(const std::string&, const std::string& symbol) {
    return std::unexpected(
        Error::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto answers = (*client)->req_matching_symbols(query);
    if (!answers)
        return std::unexpected(config_error("Symbol search failed", answers.error().text));
    std::vector<SymbolSuggest> suggestions;
    auto outcome = read_answers(*answers, [&](const tws::ContractDescription& d) {
        SymbolSuggest s;
        s.id = std::to_string(d.contract.con_id);
        s.symbol = d.contract.symbol;
        if (!d.contract.description.empty()) s.description = d.contract.description;
        s.instrument_type = security_type_name(d.contract.sec_type);
        suggestions.push_back(std::move(s));
        return true;
    });
    if (outcome.end == AnswerEnd::Failed || outcome.end == AnswerEnd::TimedOut) {
        return std::unexpected(config_error("Symbol search failed", outcome.error));
    }
    return suggestions;
}

Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto answers = (*client)->req_contract_details(stock_contract(symbol));
    if (!answers) {
        return std::unexpected(config_error("Contract details failed", answers.error().text));
    }
    std::optional<tws::ContractDetails> first;
    auto outcome = read_answers(*answers, [&](const tws::ContractDetails& details) {
        if (!first) first = details;
        return true;
    });
    // An unknown contract is answered with an error notice instead of an end marker.
    const bool unknown = outcome.end == AnswerEnd::Failed && outcome.code == kNoSecurityDefinition;
    if (outcome.end == AnswerEnd::TimedOut || (outcome.end == AnswerEnd::Failed && !unknown)) {
        return std::unexpected(config_error("Contract details failed", outcome.error));
    }
    if (!first) return std::unexpected(Error::config("No contract found for " + symbol));
    return instrument_from_details(*first);
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    return fetch_positions(**client, account_id());
}

Result<std::vector<SharedOrder>> IbkrHandle::get_orders() {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    return fetch_open_orders(**client);
}

}  // namespace kestrel::ibkr
