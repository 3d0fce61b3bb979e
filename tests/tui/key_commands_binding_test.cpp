// The hotkey key-text grammar and the matching rule.

#include <gtest/gtest.h>

#include "key_commands.hpp"


namespace kestrel::tui {
namespace {

using term::kAlt;
using term::kControl;
using term::KeyCode;
using term::KeyEvent;
using term::kShift;

// Checks the key text grammar. Modifier words joined by plus come before the key name. Named keys
// must match their case exactly, while a single-character key keeps its case. Function keys,
// non-ASCII characters and empty names parse to nothing.
TEST(KeySpec, Grammar) {
    struct Case {
        const char* text;
        std::optional<KeySpec> spec;
    };
    const Case cases[] = {
        {"Shift+!", KeySpec{KeyCode::Char, U'!', kShift}},
        {"Alt+1", KeySpec{KeyCode::Char, U'1', kAlt}},
        {"Shift+C", KeySpec{KeyCode::Char, U'C', kShift}},
        {"c", KeySpec{KeyCode::Char, U'c', 0}},
        {"Ctrl+Space", KeySpec{KeyCode::Char, U' ', kControl}},
        {"Ctrl+Alt+Shift+x", KeySpec{KeyCode::Char, U'x', kControl | kAlt | kShift}},
        {"Enter", KeySpec{KeyCode::Enter, 0, 0}},
        {"Esc", KeySpec{KeyCode::Esc, 0, 0}},
        {"Tab", KeySpec{KeyCode::Tab, 0, 0}},
        {"Backspace", KeySpec{KeyCode::Backspace, 0, 0}},
        {"Alt+Up", KeySpec{KeyCode::Up, 0, kAlt}},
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
    // Each line's text is the trace label, so a failure names the spec that broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_key_spec(c.text), c.spec);
    }
}

// Checks the matching rule. Shift in a spec is optional in the event, so "Shift+!" matches '!'
// with or without Shift, but a spec without Shift refuses an event that has it. Any other modifier
// must match exactly, and the character must match its case. Named keys match only their own key
// code: Enter is not the '\r' character, and Tab is not BackTab.
TEST(KeySpec, MatchesThePressedModifiersWithOrWithoutShift) {
    struct Case {
        const char* spec;
        KeyEvent key;
        bool matches;
    };
    const Case cases[] = {
        {"Shift+!", KeyEvent::character(U'!', kShift), true},
        {"Shift+!", KeyEvent::character(U'!'), true},
        {"Shift+!", KeyEvent::character(U'!', kAlt), false},
        {"!", KeyEvent::character(U'!', kShift), false},
        {"Alt+1", KeyEvent::character(U'1', kAlt), true},
        {"Alt+1", KeyEvent::character(U'1'), false},
        {"Alt+1", KeyEvent::character(U'1', kAlt | kControl), false},
        {"Shift+Alt+1", KeyEvent::character(U'1', kAlt), true},
        {"Shift+C", KeyEvent::character(U'c', kShift), false},
        {"Enter", KeyEvent::key(KeyCode::Enter), true},
        {"Enter", KeyEvent::character(U'\r'), false},
        {"Tab", KeyEvent::key(KeyCode::BackTab), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        auto spec = parse_key_spec(c.spec);
        // A spec that fails to parse stops the case here instead of dereferencing an empty
        // optional.
        ASSERT_TRUE(spec);
        EXPECT_EQ(key_spec_matches(*spec, c.key), c.matches);
    }
}

}  // namespace
}  // namespace kestrel::tui
