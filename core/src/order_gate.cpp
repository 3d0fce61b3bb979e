/*
 * Decides whether an order ticket may be sent, and puts limit prices on the tick with a bound
 * against the last quote. refuse checks, in order, that the session is live, that no hold reason
 * is set, the age of the key press and the account on screen. It returns the first refusal text it
 * finds, or nothing, meaning the order may be sent. hold_ is guarded by hold_mutex_, the same
 * mutex refuse takes.
 */
#include "kestrel/order_gate.hpp"

#include <fmt/format.h>

#include <cmath>

#include "kestrel/price_tick.hpp"

namespace kestrel {

void OrderGate::hold(std::optional<std::string> reason) {
    // Passing nothing lifts the hold.
    std::lock_guard lock(hold_mutex_);
    hold_ = std::move(reason);
}

std::optional<std::string> OrderGate::refuse(const OrderTicket& ticket, const BrokerHandle& handle,
                                             std::chrono::steady_clock::time_point now) const {
    if (!live()) return kSessionNotLiveText;
    {
        std::lock_guard lock(hold_mutex_);
        if (hold_) return fmt::format("Order not sent: {}", *hold_);
    }
    // A key press older than kMaxKeyAge is refused even if every other check would pass.
    if (now - ticket.pressed > kMaxKeyAge) return kWaitedTooLongText;
    // No account comparison is made when no account is shown, or when the handle reports no
    // trading account.
    if (!ticket.account_on_screen) return std::nullopt;
    if (auto trading = handle.trading_account(); trading && *trading != *ticket.account_on_screen) {
        return fmt::format("Order not sent: the screen shows account {}, the session trades {}",
                           *ticket.account_on_screen, *trading);
    }
    return std::nullopt;
}

namespace {

bool usable_side(const std::optional<double>& side) {
    return side && std::isfinite(*side) && *side > 0;
}

std::optional<double> last_quoted(const PriceQuote& quote) {
    // Prefers the last trade, then the ask, then the bid. A side that is missing, non-finite, zero
    // or negative is skipped.
    for (const auto* side : {&quote.last, &quote.ask, &quote.bid})
        if (usable_side(*side)) return *side;
    return std::nullopt;
}

}  // namespace

std::expected<double, std::string> limit_price_on_tick(const std::string& symbol, double price,
                                                       double tick, const PriceQuote* quote) {
    auto on_tick = round_to_tick(price, tick);
    if (!on_tick) return std::unexpected(fmt::format("no usable price for {}", symbol));
    const std::optional<double> last = quote ? last_quoted(*quote) : std::nullopt;
    // With a last quote of 10, the limit may reach 10 × kMaxPriceToQuote; with no usable quote, no
    // bound applies.
    if (last && *on_tick > *last * kMaxPriceToQuote) {
        return std::unexpected(
            fmt::format("limit {} is more than {:.0f} times the last quote of {} ({})", *on_tick,
                        kMaxPriceToQuote, symbol, *last));
    }
    return on_tick;
}

std::expected<double, std::string> quote_price(const PriceQuote& quote, QuoteSide side,
                                               std::optional<double> offset, double tick) {
    if (!usable_side(quote.bid) || !usable_side(quote.ask))
        return std::unexpected(fmt::format("no two-sided quote for {}", quote.symbol));
    if (*quote.bid > *quote.ask)
        return std::unexpected(fmt::format("crossed quote for {} (bid {} above ask {})",
                                           quote.symbol, *quote.bid, *quote.ask));
    // The offset is added before rounding. With bid 10.00, ask 10.02, the Ask side, offset 0.013
    // and tick 0.01, the price is 10.033, which rounds to 10.03.
    const double base = side == QuoteSide::Ask ? *quote.ask : *quote.bid;
    return limit_price_on_tick(quote.symbol, base + offset.value_or(0.0), tick, &quote);
}

}  // namespace kestrel
