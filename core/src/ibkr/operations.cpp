/*
 * Carries out the handle's trading and lookup requests against TWS: placing, cancelling and
 * closing orders, symbol search, instrument details, positions and open orders. Each request first
 * gets the connected client from client() and returns its error unchanged when there is none.
 * Every order goes out through send_order, which records it in order_watch_ before writing it, so
 * the order stream can match TWS's answers. Failures are split into link errors (Error::io) and
 * refusals by TWS or by validation here (Error::rejected).
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>

#include "answers.hpp"
#include "handle.hpp"
#include "kestrel/debug.hpp"
#include "kestrel/price_tick.hpp"
#include "positions.hpp"
#include "snapshots.hpp"
#include "texts.hpp"
#include "translate.hpp"

namespace kestrel::ibkr {

namespace {

// Notice code that get_instrument_info reads as "no such contract" rather than as a failed
// request.
constexpr int kNoSecurityDefinition = 200;

// The request never reached TWS, or its answer never came: the link's fault, not a refusal.
Error link_error(std::string_view prefix, const std::string& error) {
    return Error::io(fmt::format("{}: {}", prefix, error));
}

// What an answer that did not end well says: TWS's refusal, or silence.
Error answer_error(std::string_view prefix, const AnswerOutcome& outcome) {
    if (outcome.end == AnswerEnd::Failed)
        return Error::rejected(fmt::format("{}: {}", prefix, outcome.error));
    return link_error(prefix, outcome.error);
}

// The description falls back to the long name when the contract has none. The price increment is
// set only for a positive min_tick, and the multiplier only when it parses as a decimal.
// Trading-hours entries are joined with "; ".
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

// The two trailing optional strings are accepted but not used. Order type and limit price are
// validated before a client is fetched, so bad input is rejected even without a connection. A
// limit price given with a non-LMT type is ignored.
Result<std::string> IbkrHandle::place_order(const std::string& symbol, const std::string& side,
                                            double quantity, const std::string& order_type,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>&,
                                            const std::optional<std::string>&) {
    tws::Order order;
    order.action = side_to_ibkr(side);
    auto tws_type = order_type_to_ibkr(order_type);
    if (!tws_type) return std::unexpected(Error::rejected("Unsupported order type: " + order_type));
    order.order_type = *tws_type;
    order.tif = time_in_force_to_ibkr(time_in_force);
    order.total_quantity = quantity;
    order.account = account_id();
    if (*tws_type == "LMT") {
        if (!limit_price) {
            return std::unexpected(Error::rejected("Limit price required for LIMIT orders"));
        }
        // TWS refuses a price off the instrument's tick (110), and a sum like 196.49 + 0.05
        // is off it by binary noise.
        auto on_tick = round_to_tick(*limit_price, min_tick(symbol));
        // Rounding failure stops the order before any id is taken or anything is sent.
        if (!on_tick) return std::unexpected(Error::rejected("Order not sent: " + on_tick.error()));
        order.lmt_price = *on_tick;
    }

    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    // The id is taken only after every check has passed, so rejected input consumes no order id.
    order.order_id = (*client)->next_order_id();
    // The sent_at member is left empty here; send_order stamps it.
    if (auto sent = send_order(**client, {stock_contract(symbol), order, {}}); !sent) {
        return std::unexpected(link_error("Failed to place order", sent.error().text));
    }
    return fmt::format("Order {} submitted", order.order_id);
}

// The id, contract and order are copied out first, because sent is moved into the watch before the
// socket write needs them.
tws::Result<void> IbkrHandle::send_order(tws::Client& client, SentOrder sent) {
    const int id = sent.order.order_id;
    const tws::Contract contract = sent.contract;
    const tws::Order order = sent.order;
    sent.sent_at = std::chrono::steady_clock::now();
    // Recorded first: TWS may answer before place_order returns.
    order_watch_.order_sent(std::move(sent));
    auto written = client.place_order(id, contract, order);
    // If the write fails, the order is removed from the watch so overdue() never reports a timeout
    // for something that never left.
    if (!written) order_watch_.forget(id);
    return written;
}

// The cache lock is released before get_instrument_info, so other orders are not blocked while TWS
// answers. Two callers missing at once may both fetch, and the later insert_or_assign wins. An
// instrument without a price increment is cached as 0, unlike a failed lookup.
double IbkrHandle::min_tick(const std::string& symbol) {
    {
        std::lock_guard lock(ticks_mutex_);
        if (auto it = ticks_.find(symbol); it != ticks_.end()) return it->second;
    }
    auto info = get_instrument_info(symbol);
    if (!info) {
        warn_line("[ibkr] no tick for {}: {}", symbol, info.error().text);
        return 0;  // not remembered: the next order asks again
    }
    const double tick = info->priceIncrement.value_or(0);
    std::lock_guard lock(ticks_mutex_);
    ticks_.insert_or_assign(symbol, tick);
    return tick;
}

// The first parameter is unused. The order id must parse, otherwise the request is rejected before
// any client is fetched.
Result<std::string> IbkrHandle::cancel_order(const std::string&, const std::string& order_id) {
    auto id = parse_order_id(order_id);
    if (!id) return std::unexpected(Error::rejected("Invalid order ID: " + order_id));
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    // Not waited for here, so no order queued behind this cancel waits on TWS's answer: the
    // order stream tells the outcome (cancelled, already filled, already gone).
    order_watch_.cancel_sent(*id);
    // The cancel is registered before the request, so a quick refusal notice still finds it. A
    // failed write unregisters it again.
    if (auto answers = (*client)->cancel_order(*id); !answers) {
        order_watch_.forget_cancel(*id);
        return std::unexpected(link_error("Failed to cancel order", answers.error().text));
    }
    return fmt::format("Order {} cancel sent", *id);
}

// A zero position counts as no position. The closing order takes the opposite side for the
// absolute size: a position of -300 becomes BUY 300. It is sent as MKT DAY under the row's own
// account, which may differ from account_id() when the code names another account.
Result<std::string> IbkrHandle::close_position(const std::string& position_code,
                                               const std::string& symbol) {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto held = find_position(**client, position_code, symbol, account_id());
    if (!held) return std::unexpected(link_error("Close failed", held.error()));
    if (!*held || (*held)->position == 0.0) {
        return std::unexpected(Error::rejected(fmt::format("No open position in {}", symbol)));
    }
    const tws::PositionRow& row = **held;
    // A non-finite size cannot become an order quantity, so it is refused before an id is taken.
    if (!std::isfinite(row.position)) {
        return std::unexpected(
            Error::rejected(fmt::format("Position size of {} is not a number: not closed", symbol)));
    }
    SentOrder close{closing_contract(row.contract), {}, {}};
    close.order.action = row.position > 0 ? "SELL" : "BUY";
    close.order.total_quantity = std::abs(row.position);
    close.order.order_type = "MKT";
    close.order.tif = "DAY";
    close.order.account = row.account;
    close.order.order_id = (*client)->next_order_id();
    if (auto sent = send_order(**client, std::move(close)); !sent) {
        return std::unexpected(link_error("Failed to close position", sent.error().text));
    }
    return fmt::format("Closing {}", symbol);
}

// Every returned description becomes a suggestion; the description is left unset when it is empty.
// Only a Failed or TimedOut ending turns into an error. Any other ending returns what was
// collected, possibly nothing.
Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto answers = (*client)->req_matching_symbols(query);
    if (!answers)
        return std::unexpected(link_error("Symbol search failed", answers.error().text));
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
        return std::unexpected(answer_error("Symbol search failed", outcome));
    }
    return suggestions;
}

// Only the first contract-details row is used, though all rows are read.
Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto answers = (*client)->req_contract_details(stock_contract(symbol));
    if (!answers) {
        return std::unexpected(link_error("Contract details failed", answers.error().text));
    }
    std::optional<tws::ContractDetails> first;
    auto outcome = read_answers(*answers, [&](const tws::ContractDetails& details) {
        if (!first) first = details;
        return true;
    });
    // An unknown contract is answered with an error notice instead of an end marker.
    const bool unknown = outcome.end == AnswerEnd::Failed && outcome.code == kNoSecurityDefinition;
    // Error 200 falls through as an empty result, so the caller gets "No contract found" as a
    // refusal rather than a failed request.
    if (outcome.end == AnswerEnd::TimedOut || (outcome.end == AnswerEnd::Failed && !unknown)) {
        return std::unexpected(answer_error("Contract details failed", outcome));
    }
    if (!first) return std::unexpected(Error::rejected("No contract found for " + symbol));
    return instrument_from_details(*first);
}

// Both listings below simply forward to the shared fetch helpers once a client exists.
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
