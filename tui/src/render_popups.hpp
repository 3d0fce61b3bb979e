/*
 * Declares the three mode popups that `render` draws over the main screen.
 */
#pragma once

#include "app.hpp"
#include "term/frame.hpp"

namespace kestrel::tui {

void render_order_entry(term::Frame& frame, const App& app);
void render_account_switcher(term::Frame& frame, const App& app);
void render_config_editor(term::Frame& frame, const App& app);

}  // namespace kestrel::tui
