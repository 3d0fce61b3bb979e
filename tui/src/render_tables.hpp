/*
 * Declares the cached positions and orders table renderers used by `render`.
 */
#pragma once

#include "app.hpp"
#include "term/frame.hpp"
#include "term/rect.hpp"

namespace kestrel::tui {

void render_positions_table(term::Frame& frame, term::Rect area, App& app);
void render_orders_table(term::Frame& frame, term::Rect area, App& app);

}  // namespace kestrel::tui
