/*
 * Checks the drawing layer. A Buffer is a grid of Cells, each holding a symbol and a Style, and
 * set_string writes text into it cell by cell, with wide characters taking two cells. Block,
 * Paragraph, Line, Clear and Table render into an area of a Buffer. Styles patch each other: a
 * later style changes only the attributes it sets. Table takes its rows as a vector or from a
 * builder called per row, moves a TableState's offset to keep the selection on screen, and leaves
 * the selection itself unchanged.
 */
#include <gtest/gtest.h>

#include "term/widgets.hpp"

namespace kestrel::term {
namespace {

using C = Constraint;

Style cell_style(const Buffer& buf, std::uint16_t x, std::uint16_t y) {
    // Reads back the style of the cell at x, y for comparison.
    return buf.at(x, y).style();
}

// The style of a cell no style has touched, with foreground and background both Reset.
Style plain() { return Style{}.with_fg(Color::Reset).with_bg(Color::Reset); }

TEST(TermBuffer, StringsAreCutAtTheEdgeAndControlCharactersNeutralised) {
    Buffer buf(Rect{0, 0, 6, 1});
    // set_string returns the column after the last cell written: it starts at 2 and writes four
    // letters before the edge, giving 6.
    EXPECT_EQ(buf.set_string(2, 0, "abcdef", fg(Color::Red)), 6);
    EXPECT_EQ(buf.row_text(0), "  abcd");
    EXPECT_EQ(cell_style(buf, 2, 0), plain().with_fg(Color::Red));
    EXPECT_EQ(cell_style(buf, 1, 0), plain());

    // Broker text must never reach the terminal as an escape sequence.
    buf.reset();
    // The ESC byte becomes U+FFFD, so the rest of the sequence shows up as plain text.
    buf.set_string(0, 0, "a\x1b[2Jb", Style{});
    EXPECT_EQ(buf.row_text(0), "a\uFFFD[2Jb");
}

TEST(TermBuffer, WideCharactersCoverTwoCellsAndAreNeverHalved) {
    Buffer buf(Rect{0, 0, 5, 1});
    // The wide character takes cells 0 and 1, and the second cell's symbol is empty; "a" and "▌"
    // take one cell each, so the next column is 4.
    EXPECT_EQ(buf.set_string(0, 0, "株a▌", Style{}), 4);
    EXPECT_EQ(buf.at(0, 0).symbol, "株");
    EXPECT_EQ(buf.at(1, 0).symbol, "");
    EXPECT_EQ(buf.at(2, 0).symbol, "a");
    EXPECT_EQ(buf.at(3, 0).symbol, "▌");

    // A wide character that would stick out of the area is left out.
    EXPECT_EQ(buf.set_string(4, 0, "株", Style{}), 4);
    EXPECT_EQ(buf.at(4, 0).symbol, " ");

    // Overwriting the covered half blanks the first half.
    buf.set_string(1, 0, "x", Style{});
    EXPECT_EQ(buf.row_text(0), " xa▌ ");
}

TEST(TermBuffer, StylesPatchWhatIsUnderneath) {
    Buffer buf(Rect{0, 0, 3, 1});
    buf.set_style(buf.area(), fg(Color::Gray).with_bg(Color::Blue));
    buf.set_string(0, 0, "x", fg(Color::Red).with_bold());
    // The red foreground and bold of set_string patch over the blue background already there.
    EXPECT_EQ(cell_style(buf, 0, 0), fg(Color::Red).with_bg(Color::Blue).with_bold());
    EXPECT_EQ(cell_style(buf, 1, 0), fg(Color::Gray).with_bg(Color::Blue));
}

TEST(TermWidgets, BlockDrawsBordersTitleAndInnerArea) {
    Buffer buf(Rect{0, 0, 12, 4});
    const auto block = Block::bordered().title(" Orders (3) ").border_style(fg(Color::Cyan));
    block.render(buf.area(), buf);
    // The title starts just after the corner and is cut at the last inner cell, leaving the right
    // corner in place.
    EXPECT_EQ(buf.row_text(0), "┌ Orders (3┐");
    EXPECT_EQ(buf.row_text(1), "│          │");
    EXPECT_EQ(buf.row_text(3), "└──────────┘");
    EXPECT_EQ(cell_style(buf, 0, 0), plain().with_fg(Color::Cyan));
    // The title's cells carry the border colour.
    EXPECT_EQ(cell_style(buf, 3, 0),
              plain().with_fg(Color::Cyan));  // title takes the border colour
    // The inner area strips one cell from each side: 12x4 becomes 10x2 at (1,1).
    EXPECT_EQ(block.inner(buf.area()), (Rect{1, 1, 10, 2}));
}

TEST(TermWidgets, ParagraphLinesWithSpansAndAlignment) {
    Buffer buf(Rect{0, 0, 20, 3});
    std::vector<Line> lines;
    lines.emplace_back(
        std::vector<Span>{Span(" IBKR ", fg(Color::Black).with_bg(Color::Cyan).with_bold()),
                          Span("  U1", fg(Color::White))});
    lines.push_back(Line("v1 ", fg(Color::DarkGray)).right_aligned());
    lines.emplace_back("a text far too long to fit");
    lines.emplace_back("never drawn");
    Paragraph(lines).render(buf.area(), buf);
    // The two spans fill 6+4=10 cells and the rest of the row stays blank. The right-aligned
    // line's 3 cells land at x 17 to 19, the third line is cut at 20 cells, and the fourth has no
    // row.
    EXPECT_EQ(buf.row_text(0), " IBKR   U1          ");
    EXPECT_EQ(cell_style(buf, 1, 0), fg(Color::Black).with_bg(Color::Cyan).with_bold());
    EXPECT_EQ(cell_style(buf, 7, 0), plain().with_fg(Color::White));
    EXPECT_EQ(buf.row_text(1), "                 v1 ");
    EXPECT_EQ(cell_style(buf, 17, 1), plain().with_fg(Color::DarkGray));
    EXPECT_EQ(cell_style(buf, 0, 1), plain());  // a span's style stays on its text
    EXPECT_EQ(buf.row_text(2), "a text far too long ");
}

TEST(TermWidgets, RightAlignedLineOverTextKeepsTheTextStyle) {
    Buffer buf(Rect{0, 0, 16, 1});
    Line("help", fg(Color::Gray)).render(buf.area(), buf);
    Line("v9 ", fg(Color::DarkGray)).right_aligned().render(buf.area(), buf);
    // The right-aligned line writes only its own cells, so "help" keeps its gray.
    EXPECT_EQ(buf.row_text(0), "help         v9 ");
    EXPECT_EQ(cell_style(buf, 0, 0), plain().with_fg(Color::Gray));
}

TEST(TermWidgets, ClearBlanksTextAndStyle) {
    Buffer buf(Rect{0, 0, 6, 2});
    buf.set_string(0, 0, "abcdef", fg(Color::Red).with_bg(Color::Blue));
    // The Clear area reaches past the buffer's two rows and is cut to fit; cells 1 to 3 become
    // default Cells, losing both text and style.
    Clear().render(Rect{1, 0, 3, 5}, buf);
    EXPECT_EQ(buf.row_text(0), "a   ef");
    EXPECT_EQ(buf.at(2, 0), Cell{});
}

// Row i holds "r<i>" and a green "x".
Row numbered_row(std::size_t i) {
    return Row({Line("r" + std::to_string(i)), Line("x", fg(Color::Green))});
}

// A table of `n` rows "r0".."r{n-1}" with two columns: built up front, or, with `built_rows`,
// built on demand while counting how many rows were asked for.
Table numbered_table(std::size_t n, std::size_t* built_rows = nullptr) {
    const std::vector<Constraint> widths = {C::percentage(50), C::percentage(40)};
    std::vector<Row> rows;
    if (!built_rows) {
        for (std::size_t i = 0; i < n; ++i) rows.push_back(numbered_row(i));
    }
    // The on-demand form gets the row count and a builder, and each call of the builder bumps
    // *built_rows.
    Table t = built_rows ? Table(
                               n,
                               [built_rows](std::size_t i) {
                                   ++*built_rows;
                                   return numbered_row(i);
                               },
                               widths)
                         : Table(std::move(rows), widths);
    t.header(Row({"Symbol", "Qty"}).style(fg(Color::Yellow).with_bold()))
        .block(Block::bordered())
        .highlight_style(fg(Color::White).with_bg(Color::Blue).with_bold());
    return t;
}

TEST(TermTable, HeaderColumnsAndCellStyles) {
    Buffer buf(Rect{0, 0, 23, 5});
    std::vector<Row> rows;
    rows.push_back(Row({Line("AAPL"), Line("-5.0", fg(Color::Red))}).style(fg(Color::Gray)));
    Table t(std::move(rows), {C::percentage(50), C::percentage(20)});
    t.header(Row({"Symbol", "Qty"}).style(fg(Color::Yellow).with_bold())).block(Block::bordered());
    t.render(buf.area(), buf);
    // Inner width 21: 20 cells after the gap -> columns of 10 and 4, one apart.
    EXPECT_EQ(buf.row_text(1), "│Symbol     Qty       │");
    EXPECT_EQ(buf.row_text(2), "│AAPL       -5.0      │");
    EXPECT_EQ(cell_style(buf, 1, 1), plain().with_fg(Color::Yellow).with_bold());
    EXPECT_EQ(cell_style(buf, 1, 2), plain().with_fg(Color::Gray));  // row style
    EXPECT_EQ(cell_style(buf, 12, 2), plain().with_fg(Color::Red));  // cell beats row
    EXPECT_EQ(cell_style(buf, 20, 2), plain().with_fg(Color::Gray));
}

TEST(TermTable, CellTextIsCutAtItsColumn) {
    Buffer buf(Rect{0, 0, 11, 1});
    std::vector<Row> rows;
    rows.push_back(Row({Line("ABCDEFGHIJ"), Line("xyz")}));
    Table(std::move(rows), {C::percentage(50), C::percentage(50)}).render(buf.area(), buf);
    // The inner width is 11, leaving 10 after the gap, or two columns of 5; the first text is cut
    // to "ABCDE" and "xyz" starts at x 6.
    EXPECT_EQ(buf.row_text(0), "ABCDE xyz  ");
}

TEST(TermTable, SelectedRowIsHighlightedAndScrolledIntoView) {
    // Box of 6 rows: border, header, 3 visible rows, border.
    const Rect area{0, 0, 20, 6};
    struct Case {
        std::size_t rows;
        std::optional<std::size_t> selected;
        std::size_t offset_before;
        std::size_t offset_after;
        std::string first_visible;
    };
    // Three rows fit. Selecting row 5 from offset 0 scrolls to 5-3+1=3. Selecting row 2 from
    // offset 6 scrolls up to 2. Selecting 25 of 10 rows scrolls to the last window, 10-3=7. With 4
    // rows and offset 3, the offset is pulled back to 4-3=1. With 0 rows the offset becomes 0.
    const Case cases[] = {
        {10, 0, 0, 0, "r0"},            // already visible
        {10, 5, 0, 3, "r3"},            // below the window: scroll down just enough
        {10, 2, 6, 2, "r2"},            // above the window: scroll up to it
        {10, 25, 0, 7, "r7"},           // beyond the end: the last row
        {4, std::nullopt, 3, 1, "r1"},  // window kept full when rows above can fill it
        {0, 2, 5, 0, ""},
    };
    // Rows built up front and rows built on demand scroll alike; on demand, only the rows on
    // screen are built.
    for (const bool on_demand : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.rows << " rows, selected " << c.selected.value_or(99)
                         << ", on demand " << on_demand);
            Buffer buf(area);
            TableState state;
            state.selected = c.selected;
            state.offset = c.offset_before;
            std::size_t built = 0;
            numbered_table(c.rows, on_demand ? &built : nullptr).render(area, buf, state);
            EXPECT_EQ(state.offset, c.offset_after);
            // Row 2 is the first body row; its bytes 3 and 4 follow the 3-byte border character.
            EXPECT_EQ(buf.row_text(2).substr(3, 2),
                      c.first_visible.empty() ? "  " : c.first_visible);
            EXPECT_EQ(state.selected, c.selected);  // the caller's selection is not changed
            // At most the three visible rows are built, and none when rows are built up front.
            EXPECT_LE(built, 3u);
        }
    }
}

TEST(TermTable, HighlightCoversTheWholeSelectedRow) {
    const Rect area{0, 0, 20, 6};
    Buffer buf(area);
    TableState state;
    // Row r1 is drawn on y 3, below the border, the header and r0.
    state.select(1);
    numbered_table(3).render(area, buf, state);
    const Style highlight = fg(Color::White).with_bg(Color::Blue).with_bold();
    // Every cell between the borders takes the highlight, including the column whose text was
    // green.
    for (std::uint16_t x = 1; x < 19; ++x) EXPECT_EQ(cell_style(buf, x, 3), highlight) << x;
    EXPECT_EQ(cell_style(buf, 1, 2), plain());
    // The unselected row keeps plain text in its first column and green in its second.
    EXPECT_EQ(cell_style(buf, 11, 2), plain().with_fg(Color::Green));
}

TEST(TermTable, HighlightSymbolIndentsRowsWhileSelected) {
    const Rect area{0, 0, 20, 6};
    Buffer buf(area);
    TableState state;
    state.select(0);
    numbered_table(2).highlight_symbol("> ").render(area, buf, state);
    // Byte 3 is the first cell after the 3-byte border.
    EXPECT_EQ(buf.row_text(1).substr(3, 8), "  Symbol");
    // While a row is selected, every row, the header included, is shifted by the two cells of ">
    // ", and only the selected row shows the symbol.
    EXPECT_EQ(buf.row_text(2).substr(3, 4), "> r0");
    EXPECT_EQ(buf.row_text(3).substr(3, 4), "  r1");

    Buffer unselected(area);
    TableState none;
    numbered_table(2).highlight_symbol("> ").render(area, unselected, none);
    // With no selection there is no indent at all.
    EXPECT_EQ(unselected.row_text(2).substr(3, 2), "r0");
}

TEST(TermTable, SelectingNothingScrollsBackToTheTop) {
    TableState state;
    state.selected = 4;
    state.offset = 3;
    // Clearing the selection also resets the offset to 0.
    state.select(std::nullopt);
    EXPECT_EQ(state.selected, std::nullopt);
    EXPECT_EQ(state.offset, 0u);
}

}  // namespace
}  // namespace kestrel::term
