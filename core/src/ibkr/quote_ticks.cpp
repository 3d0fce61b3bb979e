/*
 * Folds TWS price ticks into one pending quote: field_of sorts a tick field into bid, ask, last or
 * close, fold stores positive prices and marks the quote dirty, and take hands out the pending
 * values and clears them.
 */
#include "quote_ticks.hpp"

namespace kestrel::ibkr {

namespace {

enum class QuoteField { Bid, Ask, Last, Close, None };

QuoteField field_of(int tick) {
    switch (tick) {
        case 1:
        case 66:
            return QuoteField::Bid;
        case 2:
        case 67:
            return QuoteField::Ask;
        case 4:
        case 68:
            return QuoteField::Last;
        case 9:
        case 75:
            return QuoteField::Close;
        default:
            return QuoteField::None;
    }
}

}  // namespace

// Counts every field from 66 to 76 as delayed, including ones that field_of maps to None, such as
// 70.
bool is_delayed_tick(int field) { return field >= 66 && field <= 76; }

bool QuoteFolder::fold(const tws::TickPrice& tick) {
    // TWS sends -1 (and 0 before the open) for a side that has no price.
    if (!(tick.price > 0.0)) return false;
    switch (field_of(tick.field)) {
        case QuoteField::Bid:
            pending_.bid = tick.price;
            break;
        case QuoteField::Ask:
            pending_.ask = tick.price;
            break;
        case QuoteField::Last:
            trade_seen_ = true;
            pending_.last = tick.price;
            break;
        case QuoteField::Close:
            // Once any last tick has been folded, a close never overwrites last again for this
            // folder, because take does not reset trade_seen_.
            if (trade_seen_) return false;
            pending_.last = tick.price;
            break;
        case QuoteField::None:
            return false;
    }
    dirty_ = true;
    return true;
}

PriceQuote QuoteFolder::take(int64_t now_ms) {
    PriceQuote out = pending_;
    out.time = now_ms;
    // Keeps only the symbol, so the next take reports only the values folded after this one.
    pending_ = PriceQuote{pending_.symbol, {}, {}, {}, {}};
    dirty_ = false;
    return out;
}

}  // namespace kestrel::ibkr
