// The hotkey key-text grammar and the matching rule.

#include <gtest/gtest.h>

#include "key_commands.hpp"


namespace kestrel::tui {
namespace {

using term::ALT;
using term::CONTROL;
using term::KeyCode;
using term::KeyEvent;
using term::SHIFT;

TEST(KeySpec, Grammar) {
    struct Case {
        const char* text;
        std::optional<KeySpec> spec;
    };
    const Case cases[] = {
        {"Shift+!", KeySpec{KeyCode::Char, U'!', SHIFT}},
        {"Alt+1", KeySpec{KeyCode::Char, U'1', ALT}},
        {"Shift+C", KeySpec{KeyCode::Char, U'C', SHIFT}},
        {"c", KeySpec{KeyCode::Char, U'c', 0}},
        {"Ctrl+Space", KeySpec{KeyCode::Char, U' ', CONTROL}},
        {"Ctrl+Alt+Shift+x", KeySpec{KeyCode::Char, U'x', CONTROL | ALT | SHIFT}},
        {"Enter", KeySpec{KeyCode::Enter, 0, 0}},
        {"Esc", KeySpec{KeyCode::Esc, 0, 0}},
        {"Tab", KeySpec{KeyCode::Tab, 0, 0}},
        {"Backspace", KeySpec{KeyCode::Backspace, 0, 0}},
        {"Alt+Up", KeySpec{KeyCode::Up, 0, ALT}},
        {"Down", KeySpec{KeyCode::Down, 0, 0}},
        {"Left", KeySpec{KeyCode::Left, 0, 0}},
        {"Right", KeySpec{KeyCode::Right, 0, 0}},
        // Unknown and wrongly cased modifier words are ignored.
        {"Meta+shift+a", KeySpec{KeyCode::Char, U'a', 0}},
        // Splitting at every plus leaves an empty key name: the plus key cannot be bound.
        {"Shift++", std::nullopt},
        {"F1", std::nullopt},
        {"F5", std::nullopt},
        {"", std::nullopt},
        {"Shift+", std::nullopt},
        {"enter", std::nullopt},
        {"space", std::nullopt},
        {"é", std::nullopt},
        {"Alt+ü", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_key_spec(c.text), c.spec);
    }
}

TEST(KeySpec, MatchesThePressedModifiersWithOrWithoutShift) {
    struct Case {
        const char* spec;
        KeyEvent key;
        bool matches;
    };
    const Case cases[] = {
        {"Shift+!", KeyEvent::character(U'!', SHIFT), true},
        {"Shift+!", KeyEvent::character(U'!'), true},
        {"Shift+!", KeyEvent::character(U'!', ALT), false},
        {"!", KeyEvent::character(U'!', SHIFT), false},
        {"Alt+1", KeyEvent::character(U'1', ALT), true},
        {"Alt+1", KeyEvent::character(U'1'), false},
        {"Alt+1", KeyEvent::character(U'1', ALT | CONTROL), false},
        {"Shift+Alt+1", KeyEvent::character(U'1', ALT), true},
        {"Shift+C", KeyEvent::character(U'c', SHIFT), false},
        {"Enter", KeyEvent::key(KeyCode::Enter), true},
        {"Enter", KeyEvent::character(U'\r'), false},
        {"Tab", KeyEvent::key(KeyCode::BackTab), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        auto spec = parse_key_spec(c.spec);
        ASSERT_TRUE(spec);
        EXPECT_EQ(key_spec_matches(*spec, c.key), c.matches);
    }
}

}  // namespace
}  // namespace kestrel::tui
