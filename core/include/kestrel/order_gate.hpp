#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "kestrel/broker.hpp"
#include "kestrel/types.hpp"

namespace kestrel {

// A key press older than this when its request would start is not sent: the trader has seen the
// market move since, and the price it carries is the price of then.
inline constexpr std::chrono::milliseconds kMaxKeyAge{1000};

inline constexpr const char* kWaitedTooLongText = "Order not sent: waited too long";
inline constexpr const char* kSessionNotLiveText = "Order not sent: the connection is not live";

// What the screen showed when an order-changing key was pressed, checked again just before the
// request leaves.
struct OrderTicket {
    std::chrono::steady_clock::time_point pressed;
    // The account in the header at the key press (absent when none is shown).
    std::optional<std::string> account_on_screen;
};

// The one check every order, cancel and close passes on the request worker, for every broker.
// The main loop says whether the session is live; the worker asks `refuse` just before sending.
class OrderGate {
  public:
    void set_live(bool live) { live_.store(live, std::memory_order_release); }
    bool live() const { return live_.load(std::memory_order_acquire); }
    // While set, every request is refused with `reason`: the main loop stops trading until the
    // trader has dealt with what the platform did (an account it made current on its own).
    void hold(std::optional<std::string> reason);

    // Why the request must not go out at `now`, or nothing: the session is not live or on hold,
    // the key waited too long, or the handle trades another account than the one on screen.
    std::optional<std::string> refuse(
        const OrderTicket& ticket, const BrokerHandle& handle,
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;

  private:
    std::atomic<bool> live_{false};
    mutable std::mutex hold_mutex_;
    std::optional<std::string> hold_;
};

enum class QuoteSide { Ask, Bid };

// A limit price more than this many times the instrument's last quote is a slip of the finger or
// a broken quote, never an order the trader meant.
inline constexpr double kMaxPriceToQuote = 1000.0;

// `price` for `symbol` on the instrument's `tick`. Refused (with why) when it cannot be put on the
// tick (not finite, too large) or is more than kMaxPriceToQuote times the last quote: the last
// trade, else the ask, else the bid of `quote`; without a quote (null, or no usable price in it)
// nothing is compared.
std::expected<double, std::string> limit_price_on_tick(const std::string& symbol, double price,
                                                       double tick, const PriceQuote* quote);

// The price an order takes from `quote`: the chosen side plus `offset`, on the instrument's
// `tick`. Refused (with why) when either side is missing, a side is not a finite positive number,
// the quote is crossed (bid above ask) or the result is refused by limit_price_on_tick.
std::expected<double, std::string> quote_price(const PriceQuote& quote, QuoteSide side,
                                               std::optional<double> offset, double tick);

}  // namespace kestrel
