#pragma once

#include "app.hpp"
#include "term/keys.hpp"

namespace kestrel::tui {

// Order-entry form: opened with "b"/"s" from the main screen, stays open after sending.
void open_order_entry(App& app, Side side);
void toggle_oe_field(App& app);
void order_form_key(App& app, const term::KeyEvent& key);

// Configuration editor: opened with Esc from the main screen, closed by Esc or a good save.
void toggle_cfg_field(App& app);
void config_form_key(App& app, const term::KeyEvent& key);

// Account switcher: opened with "a" from the main screen.
void account_switch_key(App& app, const term::KeyEvent& key);

}  // namespace kestrel::tui
