#include "format.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>

namespace kestrel::tui {

std::string fmt(std::optional<double> value) {
    if (!value) return "--";
    // Compiled format: every visible figure goes through here on every pass.
    return fmt::format(FMT_COMPILE("{:.2f}"), *value);
}

ColoredText fmt_colored(std::optional<double> value) {
    if (!value) return {fmt(value), term::Color::DarkGray};
    // NaN compares false, so it lands on Red.
    return {fmt(value), *value >= 0 ? term::Color::Green : term::Color::Red};
}

term::Rect popup_rect(std::uint16_t width, std::uint16_t height, term::Rect area) {
    const std::uint16_t w = std::min(width, area.width);
    const std::uint16_t h = std::min(height, area.height);
    return term::Rect{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                      static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

bool is_terminal_status(const std::optional<std::string>& status) {
    static constexpr std::array<std::string_view, 6> TERMINAL = {
        "FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"};
    return status && std::find(TERMINAL.begin(), TERMINAL.end(), *status) != TERMINAL.end();
}

std::optional<std::string> session_order_key(const Order& order) {
    const auto& chosen = order.orderChainId ? order.orderChainId : order.orderId;
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen;
}

std::string_view order_time_key(const Order& order) {
    if (order.transactionTime) return *order.transactionTime;
    if (order.issueTime) return *order.issueTime;
    return {};
}

std::string order_time_text(const Order& order) {
    const std::string_view time = order.transactionTime ? *order.transactionTime
                                  : order.issueTime     ? *order.issueTime
                                                        : std::string_view("--");
    // "2024-05-06T14:03:22.123Z" -> "14:03:22"
    if (time.size() >= 19) return std::string(time.substr(11, 8));
    return std::string(time);
}

std::int64_t whole_number(double value) {
    if (std::isnan(value)) return 0;
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    // 2^63 is exactly representable; anything at or above it saturates.
    if (value >= 9223372036854775808.0) return hi;
    if (value <= static_cast<double>(lo)) return lo;
    return static_cast<std::int64_t>(value);
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

std::string hotkey_action_label(const HotkeyBinding& binding) {
    const auto quantity = [&] { return whole_number(binding.quantity.value_or(1.0)); };
    if (binding.action == "limit_buy") return fmt::format("buy×{}", quantity());
    if (binding.action == "limit_sell") return fmt::format("sell×{}", quantity());
    if (binding.action == "close_half") return "½close";
    if (binding.action == "close_position") return "close";
    return binding.action;
}

// A lot left open by a filled opening order.
struct Lot {
    double price;
    double quantity;
};

const std::optional<std::string>& first_leg_effect(const Order& order) {
    static const std::optional<std::string> none;
    if (!order.legs || order.legs->empty()) return none;
    return order.legs->front().positionEffect;
}

// The newest-first list turned around. Orders with equal times keep their relative order, as
// a stable oldest-first sort of the session orders would leave them.
std::vector<const Order*> oldest_first(const std::vector<const Order*>& newest_first) {
    std::vector<const Order*> out;
    out.reserve(newest_first.size());
    std::size_t end = newest_first.size();
    while (end > 0) {
        const std::string_view time = order_time_key(*newest_first[end - 1]);
        std::size_t start = end - 1;
        while (start > 0 && order_time_key(*newest_first[start - 1]) == time) --start;
        out.insert(out.end(), newest_first.begin() + static_cast<std::ptrdiff_t>(start),
                   newest_first.begin() + static_cast<std::ptrdiff_t>(end));
        end = start;
    }
    return out;
}

}  // namespace

std::string hotkey_legend_entry(const HotkeyBinding& binding) {
    std::string key = binding.key;
    replace_all(key, "Shift+", "S-");
    replace_all(key, "Alt+", "M-");
    replace_all(key, "Ctrl+", "C-");
    return fmt::format("{}:{}", key, hotkey_action_label(binding));
}

std::unordered_map<std::string, double> realized_pnl(
    const std::vector<const Order*>& newest_first) {
    // Every opening lot is known before the first closing order is matched.
    std::unordered_map<std::string, std::deque<Lot>> lots;
    std::vector<const Order*> closings;
    for (const Order* order : oldest_first(newest_first)) {
        const Order& o = *order;
        // The cheap checks on the order's own fields come first.
        if (!o.averagePrice || !is_terminal_status(o.status)) continue;
        const auto& effect = first_leg_effect(o);
        if (!effect) continue;
        if (*effect == "OPENING") {
            if (o.filledQuantity && *o.filledQuantity != 0 && !std::isnan(*o.filledQuantity) &&
                o.instrument && !o.instrument->empty()) {
                lots[*o.instrument].push_back({*o.averagePrice, std::abs(*o.filledQuantity)});
            }
        } else if (*effect == "CLOSING" && std::abs(o.filledQuantity.value_or(0.0)) > 0) {
            closings.push_back(order);
        }
    }

    std::unordered_map<std::string, double> pnl_by_key;
    // Grown once: the map would otherwise be hashed again several times on its way up.
    pnl_by_key.reserve(closings.size());
    for (const Order* order : closings) {
        const Order& o = *order;
        if (!o.instrument) continue;
        const auto open = lots.find(*o.instrument);
        if (open == lots.end()) continue;
        auto key = session_order_key(o);
        if (!key) continue;
        const double close_price = *o.averagePrice;
        const bool closing_buy = o.side && *o.side == "BUY";
        double remaining = std::abs(*o.filledQuantity);
        double pnl = 0;
        auto& fifo = open->second;
        while (remaining > 0 && !fifo.empty()) {
            Lot& lot = fifo.front();
            const double m = std::min(remaining, lot.quantity);
            pnl += (closing_buy ? lot.price - close_price : close_price - lot.price) * m;
            lot.quantity -= m;
            remaining -= m;
            if (lot.quantity < 0.0001) fifo.pop_front();
        }
        pnl_by_key[std::move(*key)] = pnl;
    }
    return pnl_by_key;
}

ColoredText pnl_text(double pnl) {
    if (pnl >= 0) return {fmt::format(FMT_COMPILE("+{:.2f}"), pnl), term::Color::Green};
    return {fmt::format(FMT_COMPILE("{:.2f}"), pnl), term::Color::Red};
}

term::Span config_field_span(std::string_view value, int index, int focused_index) {
    if (index == focused_index) return {fmt::format("{}▌", value), styles::FOCUSED_FIELD};
    return {fmt::format("{:<42}", value), styles::VALUE};
}

std::string status_line_text(std::string_view status, std::size_t max_chars) {
    std::string line;
    line.reserve(std::min(status.size(), max_chars * 4));
    std::size_t chars = 0;
    for (std::size_t i = 0; i < status.size(); ++i) {
        const auto byte = static_cast<unsigned char>(status[i]);
        const bool starts_char = (byte & 0xC0) != 0x80;
        if (starts_char && ++chars > max_chars) {
            line += "…";
            break;
        }
        line.push_back(byte < 0x20 || byte == 0x7f ? ' ' : status[i]);
    }
    return line;
}

}  // namespace kestrel::tui
