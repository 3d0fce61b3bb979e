#pragma once

#include "app.hpp"
#include "term/keys.hpp"

namespace kestrel::tui {

// Account switcher: opened with "a" from the main screen.
void account_switch_key(App& app, const term::KeyEvent& key);

}  // namespace kestrel::tui
