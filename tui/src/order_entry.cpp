/*
 * Runs the order-entry form that lives in `App::order_entry`. Opening it picks a symbol from the
 * focused table row or the active symbol, prefills the price from that symbol's quote and
 * subscribes to its quotes. Keys then edit one of six fields chosen by `focused_field` (0–2 text,
 * 3–5 toggles), and Tab cycles through them. Enter checks every value and hands the order to
 * `submit_order_change`, whose callback writes the broker's answer into the form message. After
 * every key that neither closes nor sends, an empty price is filled again from the latest quote.
 */
#include "order_entry.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "connection.hpp"
#include "form_text.hpp"
#include "kestrel/order_gate.hpp"
#include "kestrel/order_values.hpp"
#include "key_commands.hpp"
#include "order_send.hpp"

namespace kestrel::tui {

namespace {

// Matches the field indices 0–5 used by `type_char`, `erase_char` and `toggle_oe_field`, so moving
// focus wraps after the time-in-force field.
constexpr int kOrderFieldCount = 6;

// These three give the text passed to `place_order`; any value other than Buy, Limit or Day maps
// to the other text.
const char* side_text(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }
const char* type_text(OrderType type) { return type == OrderType::Limit ? "LIMIT" : "MARKET"; }
const char* tif_text(TimeInForce tif) { return tif == TimeInForce::Day ? "DAY" : "GTC"; }

// The symbol of the selected row of the focused table, else the active symbol.
std::optional<std::string> candidate_symbol(const App& app) {
    std::optional<std::string> from_row;
    if (app.focus == Focus::PositionsTable) {
        const auto& row = app.positions_table.selected;
        if (row && *row < app.state.positions.size()) from_row = app.state.positions[*row].symbol;
    } else {
        const auto& row = app.orders_table.selected;
        if (row) {
            auto orders = sorted_orders(app.session_orders);
            if (*row < orders.size()) from_row = orders[*row].instrument;
        }
    }
    if (from_row && !from_row->empty()) return from_row;
    return app.active_symbol;
}

// Fills an empty price from the quote of the typed symbol: the side being traded, else the last.
void prefill_price(App& app) {
    // A price already typed is never overwritten. Buy takes the ask and Sell the bid, falling back
    // to the last trade, with two decimals: an ask of 101.256 gives "101.26". The quote is looked
    // up by the symbol as it stands in the form, without trimming.
    auto& form = app.order_entry;
    if (!form.price.empty() || form.symbol.empty()) return;
    auto quote = app.state.quotes.find(form.symbol);
    if (quote == app.state.quotes.end()) return;
    auto price = form.side == Side::Buy ? quote->second.ask : quote->second.bid;
    if (!price) price = quote->second.last;
    if (price) form.price = fmt::format("{:.2f}", *price);
}

// The form's symbol joins the active one: a broker that holds only the lines it is asked for
// must not drop the quote line's symbol while the form is open.
void subscribe_symbol(App& app, const std::string& symbol) {
    // With AAPL in the form and MSFT active, this asks for [AAPL, MSFT]; when both are the same
    // symbol, it asks only for [AAPL].
    std::vector<std::string> symbols{symbol};
    if (app.active_symbol && *app.active_symbol != symbol) symbols.push_back(*app.active_symbol);
    // The result of `subscribe_quotes` is dropped and the empty completion does nothing on the
    // main thread.
    submit_request(
        app,
        [symbols](BrokerHandle& handle) -> Completion {
            (void)handle.subscribe_quotes(symbols);
            return {};
        },
        "quotes:form");
}

// Changes only the bytes a–z; other bytes, including those of multi-byte UTF-8 characters, are
// left as they are.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::optional<double> positive_number(std::string_view text) {
    auto value = parse_decimal(trim(text));
    // Written as `!(*value > 0)` so zero, negatives and NaN are all rejected.
    if (!value || !(*value > 0)) return std::nullopt;
    return value;
}

// The checks run in order, and the first failure writes the form message and returns without
// sending anything.
void send_order(App& app) {
    auto& form = app.order_entry;
    if (!app.handle) {
        form.message = "Not connected";
        return;
    }
    if (!is_live(app)) {
        form.message = kNotLiveText;
        return;
    }
    auto symbol = upper_ascii(trim(form.symbol));
    if (symbol.empty()) {
        form.message = "Enter symbol";
        return;
    }
    auto quantity = positive_number(form.quantity);
    if (!quantity) {
        form.message = "Enter valid quantity";
        return;
    }
    std::optional<double> price;
    if (form.order_type == OrderType::Limit) {
        price = positive_number(form.price);
        if (!price) {
            form.message = "Enter valid price";
            return;
        }
        const auto quote = app.state.quotes.find(symbol);
        // The quote is looked up by the trimmed, upper-cased symbol; when there is none, a null
        // pointer is passed. On success the price is replaced by the returned value, so the price
        // that is sent can differ from the one typed.
        auto on_tick = limit_price_on_tick(
            symbol, *price, price_tick(app, symbol),
            quote == app.state.quotes.end() ? nullptr : &quote->second);
        if (!on_tick) {
            form.message = fmt::format("Order not sent: {}", on_tick.error());
            return;
        }
        price = *on_tick;
    }
    // Market orders reach this check with no price.
    if (auto problem = order_values_problem(*quantity, price)) {
        form.message = fmt::format("Refused: {}", *problem);
        return;
    }
    // The completion callback below replaces this text with the broker's answer or error.
    form.message = "Sending…";
    submit_order_change(
        app,
        [symbol, side = side_text(form.side), quantity = *quantity,
         type = type_text(form.order_type), price,
         tif = tif_text(form.time_in_force)](BrokerHandle& handle) {
            return handle.place_order(symbol, side, quantity, type, price, tif, std::nullopt,
                                      std::nullopt);
        },
        [](App& app, const Result<std::string>& sent) {
            app.order_entry.message = sent ? fmt::format("Sent: {}", *sent)
                                           : fmt::format("Error: {}", sent.error().display());
        });
}

void move_focus(App& app, bool backwards) {
    auto& form = app.order_entry;
    // Leaving the symbol field in either direction subscribes to whatever symbol it holds.
    if (form.focused_field == 0 && !form.symbol.empty()) subscribe_symbol(app, form.symbol);
    // A backward step of count − 1 under the modulo acts as −1 without a negative remainder: from
    // field 0, (0 + 5) % 6 = 5.
    int step = backwards ? kOrderFieldCount - 1 : 1;
    form.focused_field = (form.focused_field + step) % kOrderFieldCount;
}

bool is_number_char(char32_t ch) { return (ch >= U'0' && ch <= U'9') || ch == U'.'; }

void type_char(App& app, char32_t ch) {
    auto& form = app.order_entry;
    switch (form.focused_field) {
        case 0:
            // Lowercase ASCII is upper-cased as it is typed; any other character is appended
            // unchanged.
            append_char(form.symbol, ch >= U'a' && ch <= U'z' ? ch - U'a' + U'A' : ch);
            break;
        case 1:
            // Only digits and '.' reach the quantity and price fields; whether the text is a valid
            // number is decided at send time.
            if (is_number_char(ch)) append_char(form.quantity, ch);
            break;
        case 2:
            if (is_number_char(ch)) append_char(form.price, ch);
            break;
        default:
            // On fields 3–5, space toggles the value as Left and Right do; other characters are
            // ignored there.
            if (ch == U' ') toggle_oe_field(app);
            break;
    }
}

// The toggle fields hold no text, so Backspace does nothing on them.
void erase_char(OrderEntry& form) {
    switch (form.focused_field) {
        case 0:
            pop_char(form.symbol);
            break;
        case 1:
            pop_char(form.quantity);
            break;
        case 2:
            pop_char(form.price);
            break;
        default:
            break;
    }
}

}  // namespace

// Without a handle the form stays closed and only the status changes. `reset` runs before the side
// is set, so nothing from the last order carries over. With a symbol known, focus starts on
// quantity.
void open_order_entry(App& app, Side side) {
    if (!app.handle) {
        app.status = "Not connected — press c to connect";
        return;
    }
    auto symbol = candidate_symbol(app);
    auto& form = app.order_entry;
    form.reset();
    form.side = side;
    if (symbol && !symbol->empty()) {
        form.symbol = *symbol;
        form.focused_field = 1;
        prefill_price(app);
        subscribe_symbol(app, *symbol);
    }
    app.mode = Mode::OrderForm;
}

// Only fields 3–5 flip, each between its two values; the other fields are left unchanged.
void toggle_oe_field(App& app) {
    auto& form = app.order_entry;
    switch (form.focused_field) {
        case 3:
            form.side = form.side == Side::Buy ? Side::Sell : Side::Buy;
            break;
        case 4:
            form.order_type =
                form.order_type == OrderType::Limit ? OrderType::Market : OrderType::Limit;
            break;
        case 5:
            form.time_in_force =
                form.time_in_force == TimeInForce::Day ? TimeInForce::Gtc : TimeInForce::Day;
            break;
        default:
            break;
    }
}

void order_form_key(App& app, const term::KeyEvent& key) {
    using term::KeyCode;
    switch (key.code) {
        // Esc leaves the form contents as they are; the next `open_order_entry` clears them.
        case KeyCode::Esc:
            app.mode = Mode::Normal;
            return;
        // Enter sends from any field, and it returns before the prefill, as Esc does.
        case KeyCode::Enter:
            send_order(app);
            return;
        case KeyCode::Tab:
            // Tab held with Shift moves backwards, the same as BackTab.
            move_focus(app, key.has(term::kShift));
            break;
        // Most terminals report Shift+Tab as its own key rather than Tab with SHIFT.
        case KeyCode::BackTab:
            move_focus(app, true);
            break;
        case KeyCode::Left:
        case KeyCode::Right:
            toggle_oe_field(app);
            break;
        case KeyCode::Char:
            type_char(app, key.ch);
            break;
        case KeyCode::Backspace:
            erase_char(app.order_entry);
            break;
        default:
            break;
    }
    // A quote may have arrived since the last key, or the price was just erased.
    prefill_price(app);
}

}  // namespace kestrel::tui
