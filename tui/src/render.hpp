#pragma once

#include <vector>

#include "app.hpp"
#include "kestrel/types.hpp"
#include "term/frame.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace kestrel::tui {

// Draws the whole screen, and the popup of the current mode on top. Changes nothing in `app`
// except the tables' scroll offsets, which follow the selections.
void render(term::Frame& frame, App& app);

// "Bid 1.00  Ask 1.10  Last 1.05  " for the parts of `quote` that are present, the labels in
// `label_style`.
void append_quote_spans(std::vector<term::Span>& spans, const PriceQuote& quote,
                        term::Style label_style);

}  // namespace kestrel::tui
