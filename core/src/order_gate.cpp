#include "kestrel/order_gate.hpp"

#include <fmt/format.h>

#include <cmath>

#include "kestrel/price_tick.hpp"

namespace kestrel {

void OrderGate::hold(std::optional<std::string> reason) {
    std::lock_guard lock(hold_mutex_);
    hold_ = std::move(reason);
}

std::optional<std::string> OrderGate::refuse(const OrderTicket& ticket, const BrokerHandle& handle,
                                             std::chrono::steady_clock::time_point now) const {
    if (!live()) return SESSION_NOT_LIVE_TEXT;
    {
        std::lock_guard lock(hold_mutex_);
        if (hold_) return fmt::format("Order not sent: {}", *hold_);
    }
    if (now - ticket.pressed > kMaxKeyAge) return WAITED_TOO_LONG_TEXT;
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

}  // namespace

std::expected<double, std::string> quote_price(const PriceQuote& quote, QuoteSide side,
                                               std::optional<double> offset, double tick) {
    if (!usable_side(quote.bid) || !usable_side(quote.ask))
        return std::unexpected(fmt::format("no two-sided quote for {}", quote.symbol));
    if (*quote.bid > *quote.ask)
        return std::unexpected(fmt::format("crossed quote for {} (bid {} above ask {})",
                                           quote.symbol, *quote.bid, *quote.ask));
    const double base = side == QuoteSide::Ask ? *quote.ask : *quote.bid;
    auto price = round_to_tick(base + offset.value_or(0.0), tick);
    if (!price) return std::unexpected(fmt::format("no usable price for {}", quote.symbol));
    return price;
}

}  // namespace kestrel
