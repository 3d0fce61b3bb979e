#pragma once

// The screen's regions, drawn by render() in render.cpp.

#include <vector>

#include "app.hpp"
#include "kestrel/types.hpp"
#include "term/frame.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace kestrel::tui {

void render_positions_table(term::Frame& frame, term::Rect area, App& app);
void render_orders_table(term::Frame& frame, term::Rect area, App& app);

void render_order_entry(term::Frame& frame, const App& app);
void render_account_switcher(term::Frame& frame, const App& app);
void render_config_editor(term::Frame& frame, const App& app);

// "Bid 1.00  Ask 1.10  Last 1.05  " for the parts of `quote` that are present, the labels in
// `label_style`.
void append_quote_spans(std::vector<term::Span>& spans, const PriceQuote& quote,
                        term::Style label_style);

}  // namespace kestrel::tui
