/*
 * Checks decode_key, which reads one key from the front of a byte string and returns the key, if
 * any, plus how many bytes it used. The second argument says whether more input may still arrive:
 * with true an incomplete sequence consumes nothing so the caller can wait for the rest, and with
 * false it is decoded or dropped. Unknown or malformed input is expected to be skipped by an exact
 * byte count, so whatever follows it is decoded on the next call.
 */
#include <gtest/gtest.h>

#include "term/keys.hpp"

namespace kestrel::term {
namespace {

// One table row: a name for failure messages, the input bytes, the expected key and the expected
// consumed count.
struct Case {
    const char* name;
    std::string bytes;
    KeyEvent key;
    std::size_t consumed;
};

// ch and k shorten KeyEvent::character and KeyEvent::key, with no modifiers unless given.
KeyEvent ch(char32_t c, Modifiers m = kNoModifiers) { return KeyEvent::character(c, m); }
KeyEvent k(KeyCode c, Modifiers m = kNoModifiers) { return KeyEvent::key(c, m); }

TEST(TermKeys, DecodesWhatTerminalsSend) {
    // Some cases to read the table by: two ESCs consume only one byte, leaving the second for the
    // next call; an upper-case letter carries kShift but "!" does not; Ctrl codes come back as
    // lower-case letters with kControl, so 0x03 gives 'c'; and "\x1b[1;5C" consumes all six bytes,
    // with parameter 5 expected as kControl and 4 as kShift|kAlt.
    const Case cases[] = {
        {"lone ESC", "\x1b", k(KeyCode::Esc), 1},
        {"ESC ESC", "\x1b\x1b", k(KeyCode::Esc), 1},
        {"Alt+1",
         "\x1b"
         "1",
         ch('1', kAlt), 2},
        {"Alt+Shift+B",
         "\x1b"
         "B",
         ch('B', kAlt | kShift), 2},
        {"Alt+Ctrl+C", "\x1b\x03", ch('c', kAlt | kControl), 2},
        {"Alt+[ with nothing after", "\x1b[", ch('[', kAlt), 2},
        {"Ctrl+C", "\x03", ch('c', kControl), 1},
        {"Ctrl+A", "\x01", ch('a', kControl), 1},
        {"Ctrl+Space", std::string(1, '\0'), ch(' ', kControl), 1},
        {"Ctrl+\\", "\x1c", ch('4', kControl), 1},
        {"Enter", "\r", k(KeyCode::Enter), 1},
        {"Tab", "\t", k(KeyCode::Tab), 1},
        {"Backspace", "\x7f", k(KeyCode::Backspace), 1},
        {"Shift+Tab", "\x1b[Z", k(KeyCode::BackTab, kShift), 3},
        {"Up", "\x1b[A", k(KeyCode::Up), 3},
        {"Down", "\x1b[B", k(KeyCode::Down), 3},
        {"Right", "\x1b[C", k(KeyCode::Right), 3},
        {"Left", "\x1b[D", k(KeyCode::Left), 3},
        {"Up in application mode", "\x1bOA", k(KeyCode::Up), 3},
        {"Ctrl+Right", "\x1b[1;5C", k(KeyCode::Right, kControl), 6},
        {"Shift+Alt+Up", "\x1b[1;4A", k(KeyCode::Up, kShift | kAlt), 6},
        {"Delete", "\x1b[3~", k(KeyCode::Delete), 4},
        {"Home", "\x1b[H", k(KeyCode::Home), 3},
        {"End", "\x1b[4~", k(KeyCode::End), 4},
        {"PageDown", "\x1b[6~", k(KeyCode::PageDown), 4},
        {"lower-case letter", "b", ch('b'), 1},
        {"upper-case letter", "B", ch('B', kShift), 1},
        {"shifted symbol", "!", ch('!'), 1},
        {"two-byte UTF-8", "é", ch(U'é'), 2},
        {"three-byte UTF-8", "€x", ch(U'€'), 3},
        {"four-byte UTF-8", "😀", ch(U'😀'), 4},
        {"only the first of several keys", "ab", ch('a'), 1},
    };
    // Every decoded key must also be a Press, and the name is streamed so a failing case
    // identifies itself.
    for (const auto& c : cases) {
        const auto d = decode_key(c.bytes, false);
        ASSERT_TRUE(d.key.has_value()) << c.name;
        EXPECT_EQ(*d.key, c.key) << c.name;
        EXPECT_EQ(d.key->kind, KeyKind::Press) << c.name;
        EXPECT_EQ(d.consumed, c.consumed) << c.name;
    }
}

TEST(TermKeys, WaitsForTheRestOfASequenceWhileMoreMayCome) {
    // Each input could still grow into a longer sequence or character, so with more input possible
    // it must consume 0 bytes and leave them for the caller to keep.
    for (const std::string bytes : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\xe2\x82", "\x1b\xc3"}) {
        EXPECT_EQ(decode_key(bytes, true).consumed, 0u) << bytes.size();
    }
    // With nothing more coming, an unfinished sequence is dropped whole.
    const auto d = decode_key("\x1b[1;5", false);
    // With false the same five bytes are consumed as one unit and no key is produced.
    EXPECT_FALSE(d.key);
    EXPECT_EQ(d.consumed, 5u);
}

TEST(TermKeys, UnknownAndMalformedInputIsDroppedWithoutLosingWhatFollows) {
    struct Drop {
        const char* name;
        std::string bytes;
        std::size_t consumed;
    };
    // Each consumed count stops just before the trailing 'q', so the next call decodes it.
    // Truncated UTF-8 consumes only its first byte, and a parameter run with no end is cut off
    // after 32 of its 102 bytes instead of being waited on.
    const Drop drops[] = {
        {"F5", "\x1b[15~q", 5},
        {"F1 in application mode", "\x1bOPq", 3},
        {"focus event", "\x1b[Iq", 3},
        {"mouse report", "\x1b[<0;3;4Mq", 9},
        {"stray continuation byte", "\x80q", 1},
        {"truncated UTF-8", "\xe2\x82q", 1},
        {"endless parameters", "\x1b[" + std::string(100, '1'), 32},
    };
    for (const auto& d : drops) {
        // More input is allowed here, yet these are still dropped because they are already
        // complete or cannot become a valid key.
        const auto r = decode_key(d.bytes, true);
        EXPECT_FALSE(r.key) << d.name;
        EXPECT_EQ(r.consumed, d.consumed) << d.name;
    }
}

}  // namespace
}  // namespace kestrel::term
