#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrel::term {

enum class KeyCode {
    Char,
    Enter,
    Esc,
    Tab,
    BackTab,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
};

enum class KeyKind { Press, Release, Repeat };

// Modifier bit flags of a key event.
using Modifiers = std::uint8_t;
inline constexpr Modifiers kNoModifiers = 0;
inline constexpr Modifiers kShift = 1;
inline constexpr Modifiers kControl = 2;
inline constexpr Modifiers kAlt = 4;

struct KeyEvent {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;  // the character, for KeyCode::Char only
    Modifiers mods = kNoModifiers;
    KeyKind kind = KeyKind::Press;

    static constexpr KeyEvent character(char32_t c, Modifiers m = kNoModifiers) {
        return KeyEvent{KeyCode::Char, c, m, KeyKind::Press};
    }
    static constexpr KeyEvent key(KeyCode code, Modifiers m = kNoModifiers) {
        return KeyEvent{code, 0, m, KeyKind::Press};
    }
    constexpr bool has(Modifiers m) const { return (mods & m) == m; }
    bool operator==(const KeyEvent&) const = default;
};

// Result of decoding the start of the terminal's input bytes.
struct DecodedKey {
    std::optional<KeyEvent> key;  // absent for sequences that mean no key we know (dropped)
    std::size_t consumed = 0;     // 0: the bytes so far may be the start of a longer sequence
};

// Decodes the first key in `bytes` as a terminal in its normal (not application) key mode sends
// it. While `more_may_follow`, an incomplete escape sequence or UTF-8 character consumes nothing
// so the caller can wait briefly for the rest; otherwise a lone ESC is the Esc key and ESC before
// another key is that key with ALT. Ctrl+letter arrives as the lower-case letter with CONTROL, an
// upper-case letter with SHIFT, Shift+Tab as BackTab with SHIFT; shifted symbols ("!", "@") come
// as they are, without SHIFT. Sequences of keys we do not know are consumed and dropped.
// `bytes` must not be empty.
DecodedKey decode_key(std::string_view bytes, bool more_may_follow);

}  // namespace kestrel::term
