/*
 * Checks diff, which compares two Buffers of one area cell by cell and lists only the cells whose
 * text or style differ, and ScreenWriter, which turns a Buffer into the terminal bytes that bring
 * the screen from the last frame it rendered to this one. The writer keeps that last frame: the
 * first render, a size change or invalidate() clears the screen and draws everything, and later
 * renders write cursor moves and style codes only for changed runs. Every non-empty output ends
 * with a style reset.
 */
#include <gtest/gtest.h>

#include "term/screen_writer.hpp"

namespace kestrel::term {
namespace {

TEST(TermDiff, IdenticalBuffersGiveNothingAndChangesOnlyTheChangedCells) {
    Buffer a(Rect{0, 0, 10, 3});
    a.set_string(0, 1, "hello", fg(Color::Green));
    Buffer b = a;
    // A copied buffer is identical, so diff reports nothing.
    EXPECT_TRUE(diff(a, b).empty());

    b.set_string(1, 1, "a", fg(Color::Green));       // new text
    b.set_style(Rect{9, 2, 1, 1}, bg(Color::Blue));  // new style only
    b.set_string(3, 1, "l", fg(Color::Green));       // rewritten, but the same
    const auto updates = diff(a, b);
    // Writing the same "l" at x 3 changes nothing, so only two updates remain, listed row by row
    // and left to right.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].x, 1);
    EXPECT_EQ(updates[0].y, 1);
    EXPECT_EQ(updates[0].cell->symbol, "a");
    EXPECT_EQ(updates[1].x, 9);
    EXPECT_EQ(updates[1].y, 2);
}

TEST(TermDiff, CoveredHalfOfAWideCharacterIsNotAnUpdate) {
    Buffer a(Rect{0, 0, 4, 1});
    Buffer b = a;
    b.set_string(0, 0, "株", Style{});
    // The wide character fills cells 0 and 1, but only its first cell counts as an update.
    const auto updates = diff(a, b);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].cell->symbol, "株");
}

// Each test gets a fresh writer and a blank 20x4 frame.
class TermScreenWriter : public ::testing::Test {
  protected:
    ScreenWriter writer;
    Buffer frame{Rect{0, 0, 20, 4}};
};

TEST_F(TermScreenWriter, FirstFrameClearsAndAnUnchangedFrameWritesNothing) {
    frame.set_string(2, 1, "ok", Style{});
    // The first render resets, clears and moves to row 2, column 3, which is 1-based x 2, y 1,
    // before writing "ok". Later renders of the same frame write nothing.
    EXPECT_EQ(writer.render(frame), "\x1b[0m\x1b[2J\x1b[2;3H\x1b[0mok\x1b[0m");
    EXPECT_EQ(writer.render(frame), "");
    EXPECT_EQ(writer.render(frame), "");
}

TEST_F(TermScreenWriter, WritesOnlyChangedCellsWithMovesAndStyles) {
    writer.render(frame);
    Buffer next = frame;
    next.set_string(0, 0, "ab", fg(Color::DarkGray).with_bg(Color::Blue).with_bold());
    next.set_string(5, 0, "c", fg(Color::White));
    next.set_string(6, 0, "d", fg(Color::White));
    next.set_string(19, 3, "e", fg(Color::LightCyan).with_bg(Color::Red));
    // "c" and "d" at x 5 and 6 are neighbours with the same style, so they share one move and one
    // style code. Each style code starts with 0 so no attribute of an earlier run carries over.
    EXPECT_EQ(writer.render(next),
              "\x1b[1;1H\x1b[0;1;90;44mab"
              "\x1b[1;6H\x1b[0;97mcd"
              "\x1b[4;20H\x1b[0;96;41me"
              "\x1b[0m");
    // Back to blank: those cells are written as default spaces.
    EXPECT_EQ(writer.render(frame), "\x1b[1;1H\x1b[0m  \x1b[1;6H  \x1b[4;20H \x1b[0m");
}

TEST_F(TermScreenWriter, EveryNamedColourHasItsPaletteCode) {
    writer.render(frame);
    const std::pair<Color, const char*> colours[] = {
        {Color::Black, "30"},     {Color::Red, "31"},          {Color::Green, "32"},
        {Color::Yellow, "33"},    {Color::Blue, "34"},         {Color::Magenta, "35"},
        {Color::Cyan, "36"},      {Color::Gray, "37"},         {Color::DarkGray, "90"},
        {Color::LightRed, "91"},  {Color::LightGreen, "92"},   {Color::LightYellow, "93"},
        {Color::LightBlue, "94"}, {Color::LightMagenta, "95"}, {Color::LightCyan, "96"},
        {Color::White, "97"},
    };
    for (const auto& [colour, code] : colours) {
        Buffer next = frame;
        next.set_string(0, 0, "x", fg(colour));
        // Writing the blank frame back after each check makes the next colour a single-cell change
        // again.
        EXPECT_EQ(writer.render(next), std::string("\x1b[1;1H\x1b[0;") + code + "mx\x1b[0m");
        writer.render(frame);
    }
}

TEST_F(TermScreenWriter, WideCharactersAdvanceTheCursorByTwo) {
    writer.render(frame);
    Buffer next = frame;
    next.set_string(0, 0, "株x", Style{});
    // After the two-cell character the cursor is already at column 3, so "x" follows with no move.
    EXPECT_EQ(writer.render(next), "\x1b[1;1H\x1b[0m株x\x1b[0m");
}

TEST_F(TermScreenWriter, SizeChangeOrInvalidateRedrawsEverything) {
    frame.set_string(0, 0, "a", Style{});
    writer.render(frame);
    Buffer bigger(Rect{0, 0, 30, 4});
    bigger.set_string(0, 0, "a", Style{});
    // A frame of a new size is drawn in full, clear included, even though its text did not change.
    EXPECT_EQ(writer.render(bigger), "\x1b[0m\x1b[2J\x1b[1;1H\x1b[0ma\x1b[0m");

    writer.invalidate();
    // invalidate drops the remembered frame, so the same buffer is redrawn in full.
    EXPECT_EQ(writer.render(bigger), "\x1b[0m\x1b[2J\x1b[1;1H\x1b[0ma\x1b[0m");
}

}  // namespace
}  // namespace kestrel::term
