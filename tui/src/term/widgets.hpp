#pragma once

// Immediate-mode widgets: each pass builds the widgets afresh and renders them into the frame's
// cell buffer; the terminal then writes only the cells that changed since the previous pass.
//
//   terminal.draw([&](Frame& f) {
//       auto rows = Layout::vertical({Constraint::length(1), Constraint::min(3)}).split(f.area());
//       f.render_widget(Paragraph(Line({Span(" kestrel ", fg(Color::Black).with_bg(Color::Cyan)),
//                                       Span("  ready", fg(Color::White))})),
//                       rows[0]);
//       Table table({Row({Line("AAPL", fg(Color::Cyan)), Line("10.0")})},
//                   {Constraint::percentage(50), Constraint::percentage(50)});
//       table.header(Row({"Symbol", "Qty"}).style(fg(Color::Yellow).with_bold()))
//           .block(Block::bordered().title(" Positions ").border_style(fg(Color::Cyan)))
//           .highlight_style(fg(Color::White).with_bg(Color::Blue).with_bold());
//       f.render_stateful_widget(table, rows[1], positions_state);  // keeps the selection visible
//   });
//
// Styles are patches (see style.hpp): a widget's style is laid over what is already in a cell,
// so a row style colours every cell and a cell's own colour wins over it. Text wider than its
// area is cut. A popup is drawn by rendering Clear over its area first, then its widgets.

#include "term/block.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "term/layout.hpp"
#include "term/paragraph.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/table.hpp"
#include "term/text.hpp"
