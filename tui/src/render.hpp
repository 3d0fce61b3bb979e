#pragma once

#include "app.hpp"
#include "term/frame.hpp"

namespace kestrel::tui {

// Draws the whole screen, and the popup of the current mode on top. Changes nothing in `app`
// except the tables' scroll offsets, which follow the selections.
void render(term::Frame& frame, App& app);

}  // namespace kestrel::tui
