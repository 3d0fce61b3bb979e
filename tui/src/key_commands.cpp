/*
 * Handles key presses on the main screen. normal_key sends navigation keys and the fixed letter
 * commands to their handlers, and passes every other key to the configured hotkey bindings. Broker
 * work is split in two. A lambda that runs against the BrokerHandle returns a Completion or result
 * handler, and finish_requests later applies that to the App, mostly by setting the status line.
 * Hotkey orders get their limit price from the stored quotes through get_limit_price, and
 * send_priced checks quantity and price before submitting.
 */
#include "key_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "connection.hpp"
#include "debug_log.hpp"
#include "format.hpp"
#include "kestrel/order_values.hpp"
#include "kestrel/price_tick.hpp"
#include "loop_pass.hpp"
#include "order_entry.hpp"
#include "order_send.hpp"

namespace kestrel::tui {

namespace {

using term::KeyCode;
using term::KeyEvent;

std::string current_account_id(const App& app) {
    // No current account gives an empty id. Callers capture it by value when the key is pressed,
    // so the broker lambda uses the account that was current at that moment.
    return app.state.current_account_id().value_or("");
}

// The quantity shown in a status line: truncated toward zero, saturating, NaN as 0.
int64_t whole_quantity(double quantity) {
    // NaN is checked first because every comparison with NaN is false and casting it to an integer
    // is undefined. The bounds checks come before the cast for the same reason. For example, 1e300
    // gives INT64_MAX and -2.7 gives -2.
    if (std::isnan(quantity)) return 0;
    if (quantity >= static_cast<double>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    if (quantity <= static_cast<double>(std::numeric_limits<int64_t>::min()))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(quantity);
}

// ---- selection and focus ----

size_t focused_rows(const App& app) {
    // The row count of whichever table focused_table returns for the same focus.
    return app.focus == Focus::PositionsTable ? app.state.positions.size()
                                              : app.session_orders.size();
}

TableSelection& focused_table(App& app) {
    return app.focus == Focus::PositionsTable ? app.positions_table : app.orders_table;
}

void move_selection(App& app, bool up) {
    const size_t rows = focused_rows(app);
    if (rows == 0) return;
    TableSelection& table = focused_table(app);
    const size_t row = table.selected.value_or(0);
    // Moves the selection with wrap-around. With 3 rows, Up from row 0 goes to 2 and Down from row
    // 2 goes to 0. An unset selection counts as row 0, so Up then selects the last row and Down
    // selects row 1.
    table.selected = up ? (row == 0 ? rows : row) - 1 : (row + 1) % rows;
}

void switch_focus(App& app) {
    const bool to_orders = app.focus == Focus::PositionsTable;
    TableSelection& target = to_orders ? app.orders_table : app.positions_table;
    const size_t rows = to_orders ? app.session_orders.size() : app.state.positions.size();
    // Keeps an existing selection in the target table. It selects the first row only when nothing
    // is selected and the table has rows.
    if (!target.selected && rows > 0) target.selected = 0;
    app.focus = to_orders ? Focus::OrdersTable : Focus::PositionsTable;
}

// ---- fixed commands ----

void open_account_switcher(App& app) {
    if (!app.handle) {
        app.status = "Not connected";
        return;
    }
    const auto& accounts = app.state.accounts;
    if (accounts.empty()) {
        app.status = "No accounts available";
        return;
    }
    // When the current account is not in the list, the index falls back to 0. With no current
    // account at all, account_index keeps whatever value it had before.
    if (app.state.current_account) {
        app.account_index = 0;
        for (size_t i = 0; i < accounts.size(); ++i) {
            if (accounts[i].id == app.state.current_account->id) {
                app.account_index = i;
                break;
            }
        }
    }
    app.mode = Mode::AccountSwitch;
}

void connect(App& app) {
    // A lost link takes precedence, so "c" triggers an immediate reconnect even though a handle
    // may still be set.
    if (app.link_loss) {
        reconnect_now(app);
        return;
    }
    if (app.handle || app.connecting) {
        app.status = "Already connected — press d to disconnect";
        return;
    }
    start_connect(app);
}

void disconnect(App& app) {
    // A connection attempt still in progress also counts as something to disconnect.
    if (!app.handle && !app.connecting) {
        app.status = "Not connected";
        return;
    }
    do_disconnect(app);
}

void refresh(App& app) {
    if (!app.handle) {
        app.status = "Not connected";
        return;
    }
    app.status = "Sending…";
    // The outer lambda talks to the broker and returns a Completion that finish_requests applies
    // to the App later. Only the captured account id and the moved results cross between the two.
    submit_request(app, [account_id = current_account_id(app)](BrokerHandle& handle) -> Completion {
        const auto [start, end] = today_order_range_ms();
        // Some handles push positions and orders instead of serving snapshots. For those, only
        // today's order history is requested.
        if (!handle.fetches_snapshots()) {
            // Positions and orders arrive pushed: what the screen has stays, and today's orders
            // come down the channel again.
            auto history = handle.request_order_history(start, end);
            return [history = std::move(history)](App& app) {
                app.status = history ? "Refreshed"
                                     : fmt::format("Refresh error: {}", history.error().display());
            };
        }
        auto positions = handle.get_positions();
        // A failure to get positions ends the refresh before orders are fetched.
        if (!positions) {
            return [text = positions.error().display()](App& app) {
                app.status = fmt::format("Refresh error: {}", text);
            };
        }
        auto orders = handle.get_orders();
        // History is requested only after the order fetch succeeds. A history failure goes to the
        // debug log and does not reach the status line.
        if (orders) {
            if (auto history = handle.request_order_history(start, end); !history)
                debug_log("request_order_history failed: {}\n", history.error().display());
        }
        return [account_id, positions = std::move(*positions),
                orders = std::move(orders)](App& app) mutable {
            // Positions are applied even when the order fetch failed.
            app.state.apply(PositionsEvent{account_id, std::move(positions)});
            if (!orders) {
                app.status = fmt::format("Refresh error: {}", orders.error().display());
                return;
            }
            // Goes through apply_broker_event so the orders are journaled and merged into the
            // session table.
            apply_broker_event(app, OrdersEvent{account_id, std::move(*orders)});
            app.status = "Refreshed";
        };
    });
}

void cancel_selected_order(App& app) {
    // The selection index points into sorted_orders of the session orders, not into session_orders
    // itself, so the same sorting is applied here.
    const auto rows = sorted_orders(app.session_orders);
    const size_t row = app.orders_table.selected.value_or(0);
    if (row >= rows.size()) {
        app.status = "No order selected — use ↑↓ to select";
        return;
    }
    const Order& order = rows[row];
    if (is_terminal_status(order.status)) {
        app.status = fmt::format("Order already {}", *order.status);
        return;
    }
    // Uses the order chain id when present, else the order id. An order with neither cannot be
    // cancelled.
    const auto id = session_order_key(order);
    if (!id) {
        app.status = "No order ID";
        return;
    }
    app.status = "Sending…";
    // The first lambda performs the broker call. The second receives its result and reports either
    // the cancel or the error.
    submit_order_change(
        app,
        [account_id = current_account_id(app), id = *id](BrokerHandle& handle) {
            return handle.cancel_order(account_id, id);
        },
        [id = *id](App& app, const Result<std::string>& result) {
            app.status = result ? fmt::format("Cancelling {}", id)
                                : fmt::format("Cancel error: {}", result.error().display());
        });
}

std::string position_code(const Position& position) {
    // The uid wins over positionKey.positionCode. When neither exists, an empty code is passed on
    // unchanged.
    if (position.uid) return *position.uid;
    if (position.positionKey && position.positionKey->positionCode)
        return *position.positionKey->positionCode;
    return "";
}

void close_position(App& app, const std::string& code, const std::string& symbol) {
    app.status = "Sending…";
    submit_order_change(
        app, [code, symbol](BrokerHandle& handle) { return handle.close_position(code, symbol); },
        [symbol](App& app, const Result<std::string>& result) {
            app.status = result ? fmt::format("Closing {}", symbol)
                                : fmt::format("Close error: {}", result.error().display());
        });
}

void close_selected_position(App& app) {
    const size_t row = app.positions_table.selected.value_or(0);
    if (row >= app.state.positions.size()) {
        app.status = "No position selected — use ↑↓ to select";
        return;
    }
    const Position& position = app.state.positions[row];
    std::optional<std::string> symbol = position.symbol;
    // A position without a symbol falls back to its position code for the symbol.
    if (!symbol && position.positionKey) symbol = position.positionKey->positionCode;
    if (!symbol || symbol->empty()) {
        app.status = "No symbol for position";
        return;
    }
    close_position(app, position_code(position), *symbol);
}

void close_or_cancel(App& app) {
    if (!app.handle) {
        app.status = "Not connected";
        return;
    }
    // Checks run in order: connection first, then liveness, then which table has the focus.
    if (!is_live(app)) {
        app.status = kNotLiveText;
        return;
    }
    if (app.focus == Focus::OrdersTable) {
        cancel_selected_order(app);
    } else {
        close_selected_position(app);
    }
}

void open_config_editor(App& app) {
    // The editor is rebuilt from the current config on each opening, replacing any earlier editor
    // state.
    app.config_editor = ConfigEditor::from_config(app.config, app.credential_service);
    app.mode = Mode::ConfigForm;
}

// ---- hotkeys ----

const Position* position_in(const App& app, const std::string& symbol) {
    // Returns the first position whose symbol matches, or null when none does.
    for (const Position& position : app.state.positions)
        if (position.symbol == symbol) return &position;
    return nullptr;
}

// One hotkey order. price holds either the limit price or the text explaining why there is none.
struct PricedOrder {
    const char* action;  // debug-line name
    const char* label;   // status-line word
    const char* side;
    double quantity;
    std::expected<double, std::string> price;
    std::optional<std::string> position_effect = std::nullopt;
};

void send_priced(App& app, const std::string& symbol, const PricedOrder& order) {
    // A missing price shows the text from get_limit_price unchanged.
    if (!order.price) {
        app.status = order.price.error();
        return;
    }
    const double price = *order.price;
    // A pushed position of 1e300 or a quote of 0 must not become an order.
    if (auto problem = order_values_problem(order.quantity, price)) {
        app.status = fmt::format("{} refused: {}", order.label, *problem);
        return;
    }
    debug_log("hotkey {} {} x{} @ {:.2f}\n", order.action, symbol, order.quantity, price);
    app.status = "Sending…";
    submit_order_change(
        app,
        [symbol, order, price](BrokerHandle& handle) {
            return handle.place_order(symbol, order.side, order.quantity, "LIMIT", price, "DAY",
                                      order.position_effect, std::nullopt);
        },
        [symbol, order, price, decimals = tick_decimals(price_tick(app, symbol))](
            App& app, const Result<std::string>& result) {
            if (result) {
                app.status = fmt::format("{} {} ×{} @ {:.{}f} → {}", order.label, symbol,
                                         whole_quantity(order.quantity), price, decimals, *result);
            } else {
                app.status = fmt::format("{} error: {}", order.label, result.error().display());
            }
        });
}

void run_hotkey(App& app, const HotkeyBinding& binding, const std::string& symbol) {
    // A binding without a quantity trades 1.
    const double quantity = binding.quantity.value_or(1.0);
    if (binding.action == "limit_buy") {
        // Buys are priced off the ask and sells off the bid, each shifted by the binding's offset.
        send_priced(app, symbol,
                    {"limit_buy", "Buy", "BUY", quantity,
                     get_limit_price(app, symbol, QuoteSide::Ask, binding.price_offset)});
    } else if (binding.action == "limit_sell") {
        send_priced(app, symbol,
                    {"limit_sell", "Sell", "SELL", quantity,
                     get_limit_price(app, symbol, QuoteSide::Bid, binding.price_offset)});
    } else if (binding.action == "close_half" || binding.action == "close_position") {
        const Position* position = position_in(app, symbol);
        if (!position) {
            app.status = fmt::format("No open position in {}", symbol);
            return;
        }
        if (binding.action == "close_position") {
            debug_log("hotkey close_position {}\n", symbol);
            close_position(app, position_code(*position), symbol);
            return;
        }
        // Closes half the position at the opposite side's quote, with a minimum of 1. For example,
        // held -7 is short, so it sends BUY 3.5 at the ask marked CLOSING. Held 5 sends SELL 2.5
        // at the bid, and held 1 sends SELL max(0.5, 1) = 1.
        const double held = position->quantity.value_or(0.0);
        const bool short_position = held < 0;
        send_priced(app, symbol,
                    {"close_half", "Close ½", short_position ? "BUY" : "SELL",
                     std::max(std::abs(held) * 0.5, 1.0),
                     get_limit_price(app, symbol, short_position ? QuoteSide::Ask : QuoteSide::Bid,
                                     std::nullopt),
                     "CLOSING"});
    } else {
        app.status = fmt::format("Unknown hotkey action: {}", binding.action);
    }
}

void match_hotkey(App& app, const KeyEvent& key) {
    // Hotkeys are silently ignored while not connected.
    if (!app.handle) return;
    // Bindings are parsed again on each press and tried in config order. A binding whose text does
    // not parse is skipped, and the first match wins.
    for (const HotkeyBinding& binding : app.config.hotkeys) {
        auto spec = parse_key_spec(binding.key);
        if (!spec || !key_spec_matches(*spec, key)) continue;
        // A price from a quote that is no longer live must not go out, now or later.
        if (!is_live(app)) {
            app.status = kNotLiveText;
            return;
        }
        if (!app.active_symbol) {
            app.status = "No active symbol — navigate to a position or order first";
            return;
        }
        run_hotkey(app, binding, *app.active_symbol);
        return;
    }
}

std::optional<KeySpec> named_key(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, KeyCode>, 8> kNames = {{
        {"Enter", KeyCode::Enter},
        {"Esc", KeyCode::Esc},
        {"Tab", KeyCode::Tab},
        {"Backspace", KeyCode::Backspace},
        {"Up", KeyCode::Up},
        {"Down", KeyCode::Down},
        {"Left", KeyCode::Left},
        {"Right", KeyCode::Right},
    }};
    // A single-byte name is that ASCII character taken literally; for example "!" becomes Char
    // '!'. Longer names must match the table exactly, including case.
    if (name.size() == 1) {
        const auto byte = static_cast<unsigned char>(name[0]);
        if (byte >= 0x80) return std::nullopt;  // half of a multi-byte character
        return KeySpec{KeyCode::Char, byte, term::kNoModifiers};
    }
    if (name == "Space") return KeySpec{KeyCode::Char, U' ', term::kNoModifiers};
    for (const auto& [text, code] : kNames)
        if (name == text) return KeySpec{code, 0, term::kNoModifiers};
    return std::nullopt;
}

}  // namespace

// Each text before a '+' is a modifier word, and unknown words are ignored. For example,
// "Ctrl+Shift+B" gives Control|Shift on Char 'B'. Every '+' is taken as a separator, so "+" or
// "Ctrl++" leaves an empty key name and returns nullopt.
std::optional<KeySpec> parse_key_spec(std::string_view text) {
    term::Modifiers mods = term::kNoModifiers;
    size_t plus;
    while ((plus = text.find('+')) != std::string_view::npos) {
        const std::string_view word = text.substr(0, plus);
        if (word == "Shift") mods |= term::kShift;
        if (word == "Ctrl") mods |= term::kControl;
        if (word == "Alt") mods |= term::kAlt;
        text.remove_prefix(plus + 1);
    }
    auto spec = named_key(text);
    if (spec) spec->mods = mods;
    return spec;
}

bool key_spec_matches(const KeySpec& spec, const term::KeyEvent& key) {
    if (spec.code != key.code) return false;
    // The character is compared only for Char keys; other codes match on code alone.
    if (spec.code == KeyCode::Char && spec.ch != key.ch) return false;
    // For example, a "Shift+!" binding matches a '!' reported with no modifiers, because no
    // modifiers plus SHIFT equals SHIFT. A plain "!" binding does not match a '!' reported with
    // SHIFT.
    return spec.mods == key.mods || spec.mods == (key.mods | term::kShift);
}

double price_tick(const App& app, const std::string& symbol) {
    // Takes the first instrument with this symbol that has a price increment, passed through
    // usable_tick.
    for (const Instrument& instrument : app.state.instruments) {
        if (instrument.symbol == symbol && instrument.priceIncrement)
            return usable_tick(*instrument.priceIncrement);
    }
    return kDefaultPriceTick;
}

std::expected<double, std::string> get_limit_price(const App& app, const std::string& symbol,
                                                   QuoteSide side, std::optional<double> offset) {
    auto found = app.state.quotes.find(symbol);
    if (found == app.state.quotes.end())
        return std::unexpected(fmt::format("No quote for {} — press r", symbol));
    // The age check runs only when max_quote_age_s is configured. With a limit of 5, a quote aged
    // 7 is refused, and so is a quote whose age is unknown.
    if (auto limit = app.config.tui.max_quote_age_s) {
        // A quote of unknown age counts as too old: nothing says the market is still there.
        if (auto age = quote_age(app, symbol); !age || age->count() > *limit) {
            return std::unexpected(
                fmt::format("Order not sent: the {} quote is older than {}s (max_quote_age_s)",
                            symbol, *limit));
        }
    }
    // quote_price turns the quote, side, offset and tick into the price, and its failure text is
    // prefixed with "Order not sent".
    auto price = quote_price(found->second, side, offset, price_tick(app, symbol));
    if (!price) return std::unexpected(fmt::format("Order not sent: {}", price.error()));
    return price;
}

bool normal_key(App& app, const term::KeyEvent& key) {
    // Keys handled here return before the hotkeys are tried. A binding for Up, Down, Tab, Esc or
    // for j, k, a, b, s, c, d, r, x, q without modifiers therefore never fires. Only other
    // characters and other key codes reach match_hotkey.
    switch (key.code) {
        case KeyCode::Up:
            move_selection(app, true);
            return false;
        case KeyCode::Down:
            move_selection(app, false);
            return false;
        case KeyCode::Tab:
            switch_focus(app);
            return false;
        case KeyCode::Esc:
            open_config_editor(app);
            return false;
        case KeyCode::Char:
            switch (key.ch) {
                case U'k':
                    move_selection(app, true);
                    return false;
                case U'j':
                    move_selection(app, false);
                    return false;
                case U'a':
                    open_account_switcher(app);
                    return false;
                case U'b':
                    open_order_entry(app, Side::Buy);
                    return false;
                case U's':
                    open_order_entry(app, Side::Sell);
                    return false;
                case U'c':
                    connect(app);
                    return false;
                case U'd':
                    disconnect(app);
                    return false;
                case U'r':
                    refresh(app);
                    return false;
                case U'x':
                    close_or_cancel(app);
                    return false;
                case U'q':
                    // Quitting is the only path that returns true.
                    return true;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    match_hotkey(app, key);
    return false;
}

}  // namespace kestrel::tui
