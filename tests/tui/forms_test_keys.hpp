#pragma once

// Key presses for driving the popup forms in tests.

#include <string_view>

#include "app.hpp"
#include "term/keys.hpp"

namespace kestrel::testing {

using KeyHandler = void (*)(tui::App&, const term::KeyEvent&);

inline term::KeyEvent key(term::KeyCode code, term::Modifiers mods = term::kNoModifiers) {
    return term::KeyEvent::key(code, mods);
}

inline void press(tui::App& app, KeyHandler handler, term::KeyCode code,
                  term::Modifiers mods = term::kNoModifiers, int times = 1) {
    for (int i = 0; i < times; ++i) handler(app, key(code, mods));
}

// Types each byte of `text` as one character key.
inline void type(tui::App& app, KeyHandler handler, std::string_view text) {
    for (char c : text) handler(app, term::KeyEvent::character(static_cast<unsigned char>(c)));
}

}  // namespace kestrel::testing
