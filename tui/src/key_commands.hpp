#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "term/keys.hpp"

namespace kestrel::tui {

// The key a hotkey binding's text names, with its modifiers.
struct KeySpec {
    term::KeyCode code = term::KeyCode::Char;
    char32_t ch = 0;  // for KeyCode::Char only
    term::Modifiers mods = term::kNoModifiers;
    bool operator==(const KeySpec&) const = default;
};

// Parses "Shift+!", "Alt+1", "Ctrl+Space", "Enter" ...; absent for a key text that can never
// match (an unknown key name such as "F1", an empty or non-ASCII key).
std::optional<KeySpec> parse_key_spec(std::string_view text);

// Same key, and the binding's modifiers equal the pressed ones, with or without SHIFT added
// (terminals differ on whether a shifted character reports SHIFT).
bool key_spec_matches(const KeySpec& spec, const term::KeyEvent& key);

// The tick `symbol`'s prices go on: its instrument's price increment, else 0.01.
double price_tick(const App& app, const std::string& symbol);

// The quote's ask or bid plus `offset` on the symbol's tick, from a quote for exactly `symbol` with
// both sides and the bid not above the ask; else the status text that says why there is no price.
std::expected<double, std::string> get_limit_price(const App& app, const std::string& symbol,
                                                   QuoteSide side, std::optional<double> offset);

// Handles a key press of the main screen; true when the program is to quit.
bool normal_key(App& app, const term::KeyEvent& key);

}  // namespace kestrel::tui
