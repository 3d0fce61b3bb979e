/*
 * Finds the position a close refers to by reading TWS's positions stream, and builds the contract
 * its closing order is sent on. A position code names an account and a conId, and takes
 * precedence. Without a valid code, the position is matched by symbol within the given account.
 */
#include "positions.hpp"

#include <charconv>

#include "answers.hpp"

namespace kestrel::ibkr {

namespace {

struct PositionCode {
    std::string account;
    std::int64_t con_id = 0;
};

// The last dash splits the code, so an account containing dashes stays whole: "U1-2-3" gives
// account "U1-2" and conId 3. A leading dash, trailing characters after the number, or a conId of
// zero or less rejects the code.
std::optional<PositionCode> parse_position_code(const std::string& code) {
    const size_t dash = code.rfind('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    PositionCode parsed{code.substr(0, dash), 0};
    const char* first = code.data() + dash + 1;
    const char* last = code.data() + code.size();
    auto [end, ec] = std::from_chars(first, last, parsed.con_id);
    if (ec != std::errc() || end != last || parsed.con_id <= 0) return std::nullopt;
    return parsed;
}

}  // namespace

std::expected<std::optional<tws::PositionRow>, std::string> find_position(
    tws::Client& client, const std::string& code, const std::string& symbol,
    const std::string& account_id) {
    const auto wanted = parse_position_code(code);
    auto rows = client.req_positions();
    if (!rows) return std::unexpected(rows.error().text);
    std::optional<tws::PositionRow> found;
    // Every row is read, and the last matching row wins.
    auto outcome = read_answers(*rows, [&](const tws::PositionRow& row) {
        const bool match =
            wanted ? row.account == wanted->account && row.contract.con_id == wanted->con_id
                   : row.account == account_id && row.contract.symbol == symbol;
        if (match) found = row;
        return true;
    });
    // The subscription is cancelled once the reading ends, whatever the outcome.
    rows->cancel();
    if (outcome.end == AnswerEnd::TimedOut || outcome.end == AnswerEnd::Failed) {
        return std::unexpected(outcome.error);
    }
    return found;
}

tws::Contract closing_contract(const tws::Contract& held) {
    tws::Contract contract;
    contract.con_id = held.con_id;
    contract.symbol = held.symbol;
    contract.sec_type = held.sec_type;
    contract.currency = held.currency;
    contract.last_trade_date = held.last_trade_date;
    contract.strike = held.strike;
    contract.right = held.right;
    contract.multiplier = held.multiplier;
    // Stocks are routed by SMART whatever exchange they were held on. Other types keep their
    // exchange unless it is empty.
    contract.exchange = held.sec_type == "STK" || held.exchange.empty() ? "SMART" : held.exchange;
    return contract;
}

}  // namespace kestrel::ibkr
