/*
 * Turns the raw bytes a terminal sends into key events. decode_key looks at the first byte or two
 * and hands plain bytes, CSI sequences (ESC [) and SS3 sequences (ESC O) to their decoders. Each
 * result means one of three things: a key and the bytes it used, a sequence consumed with no key,
 * or nothing consumed because more bytes may complete it. Waiting happens only while
 * more_may_follow; without it every call consumes at least one byte.
 */
#include "term/keys.hpp"

#include <vector>

#include "term/unicode.hpp"

namespace kestrel::term {

namespace {

constexpr char kEsc = 0x1B;
// Longest control sequence we wait for; anything longer is junk and is dropped.
constexpr std::size_t kMaxSequence = 32;

DecodedKey key(KeyEvent k, std::size_t consumed) { return {k, consumed}; }
DecodedKey dropped(std::size_t consumed) { return {std::nullopt, consumed}; }
// consumed 0 is the signal to wait; the other helpers always pass a nonzero count.
DecodedKey need_more() { return {std::nullopt, 0}; }

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 control, 8 meta).
Modifiers modifiers_of(unsigned param) {
    // Parameter 0 or 1 means no modifier. Example: 6 gives bits 5, so Shift and Control.
    if (param < 2) return kNoModifiers;
    const unsigned bits = param - 1;
    Modifiers m = kNoModifiers;
    if (bits & 1) m |= kShift;
    // Meta is folded into Alt.
    if (bits & (2 | 8)) m |= kAlt;
    if (bits & 4) m |= kControl;
    return m;
}

std::optional<KeyCode> cursor_key(char final) {
    switch (final) {
        case 'A':
            return KeyCode::Up;
        case 'B':
            return KeyCode::Down;
        case 'C':
            return KeyCode::Right;
        case 'D':
            return KeyCode::Left;
        case 'H':
            return KeyCode::Home;
        case 'F':
            return KeyCode::End;
        default:
            return std::nullopt;
    }
}

// Two numbers each map to Home and to End.
std::optional<KeyCode> tilde_key(unsigned number) {
    switch (number) {
        case 1:
        case 7:
            return KeyCode::Home;
        case 2:
            return KeyCode::Insert;
        case 3:
            return KeyCode::Delete;
        case 4:
        case 8:
            return KeyCode::End;
        case 5:
            return KeyCode::PageUp;
        case 6:
            return KeyCode::PageDown;
        default:
            return std::nullopt;
    }
}

// ESC [ params final
DecodedKey decode_csi(std::string_view bytes, bool more_may_follow) {
    // Bytes from index 2 up to the final byte (0x40–0x7E) must be parameter or intermediate bytes;
    // any other byte drops what came before it and is left for the next call.
    std::size_t end = 2;
    while (end < bytes.size() && end < kMaxSequence) {
        const auto b = static_cast<unsigned char>(bytes[end]);
        if (b >= 0x40 && b <= 0x7E) break;
        if (b < 0x20 || b > 0x3F) return dropped(end);  // not a control sequence after all
        ++end;
    }
    if (end >= kMaxSequence) return dropped(end);
    // Ran out of bytes before the final byte: wait if more may come; a bare ESC [ is Alt+'['; a
    // longer partial sequence is dropped.
    if (end == bytes.size()) {
        if (more_may_follow) return need_more();
        if (bytes.size() == 2) return key(KeyEvent::character('[', kAlt), 2);
        return dropped(bytes.size());
    }
    const std::size_t consumed = end + 1;
    // Starts with one zero so ESC [ A has params {0}; each ';' opens another.
    std::vector<unsigned> params{0};
    for (std::size_t i = 2; i < end; ++i) {
        const char c = bytes[i];
        if (c >= '0' && c <= '9') {
            // Digits stop counting past 100000 so a long run cannot overflow the parameter.
            if (params.back() < 100000) params.back() = params.back() * 10 + unsigned(c - '0');
        } else if (c == ';') {
            params.push_back(0);
        } else {
            return dropped(consumed);  // private or intermediate bytes: nothing we asked for
        }
    }
    // ESC [ 1 ; 5 A gives Up with Control.
    const Modifiers mods = params.size() > 1 ? modifiers_of(params[1]) : kNoModifiers;
    const char final = bytes[end];
    if (final == 'Z') return key(KeyEvent::key(KeyCode::BackTab, kShift), consumed);
    if (final == '~') {
        // ESC [ 3 ~ is Delete; ESC [ 5 ; 2 ~ is PageUp with Shift.
        if (auto code = tilde_key(params[0])) return key(KeyEvent::key(*code, mods), consumed);
        return dropped(consumed);
    }
    if (auto code = cursor_key(final)) return key(KeyEvent::key(*code, mods), consumed);
    return dropped(consumed);
}

// ESC O final
DecodedKey decode_ss3(std::string_view bytes, bool more_may_follow) {
    if (bytes.size() == 2) {
        if (more_may_follow) return need_more();
        // An upper-case 'O' carries Shift, as in decode_plain.
        return key(KeyEvent::character('O', kAlt | kShift), 2);
    }
    // Exactly three bytes are consumed; a final that is not a cursor key is dropped.
    if (auto code = cursor_key(bytes[2])) return key(KeyEvent::key(*code), 3);
    return dropped(3);
}

DecodedKey decode_plain(std::string_view bytes, bool more_may_follow) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    switch (b) {
        case '\r':
        case '\n':
            return key(KeyEvent::key(KeyCode::Enter), 1);
        case '\t':
            return key(KeyEvent::key(KeyCode::Tab), 1);
        // 0x08 is caught here before the Ctrl+letter range, so it is always Backspace, never
        // Ctrl+h.
        case 0x7F:
        case 0x08:
            return key(KeyEvent::key(KeyCode::Backspace), 1);
        case 0x00:
            return key(KeyEvent::character(' ', kControl), 1);
        default:
            break;
    }
    // Example: 0x03 gives Ctrl+c. Tab, line feed and carriage return were taken above; ESC never
    // reaches this function.
    if (b >= 0x01 && b <= 0x1A) return key(KeyEvent::character(U'a' + (b - 0x01), kControl), 1);
    // Example: 0x1C gives Ctrl+'4'.
    if (b >= 0x1C && b <= 0x1F) return key(KeyEvent::character(U'4' + (b - 0x1C), kControl), 1);
    if (b < 0x80) {
        const Modifiers mods = (b >= 'A' && b <= 'Z') ? kShift : kNoModifiers;
        return key(KeyEvent::character(b, mods), 1);
    }
    // Sequence length from the lead byte; a continuation byte or invalid lead counts as one byte.
    const std::size_t want = (b & 0xE0) == 0xC0   ? 2
                             : (b & 0xF0) == 0xE0 ? 3
                             : (b & 0xF8) == 0xF0 ? 4
                                                  : 1;
    // Wait only if every byte after the lead is a continuation byte. Example: 0xE2 0x82 with more
    // to come waits for a third byte.
    if (bytes.size() < want && more_may_follow) {
        bool continuation = true;
        for (std::size_t i = 1; i < bytes.size(); ++i) {
            continuation = continuation && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
        }
        if (continuation) return need_more();
    }
    const auto cp = decode_utf8(bytes);
    // A 0xFFFD result is kept only when the input bytes are exactly this literal; otherwise it
    // marks malformed input and those bytes are dropped.
    const bool replacement_sent = bytes.substr(0, cp.length) == "\xEF\xBF\xBD";
    if (cp.value == 0xFFFD && !replacement_sent) return dropped(cp.length);
    return key(KeyEvent::character(cp.value), cp.length);
}

}  // namespace

DecodedKey decode_key(std::string_view bytes, bool more_may_follow) {
    // Empty input waits rather than failing.
    if (bytes.empty()) return need_more();
    if (bytes[0] != kEsc) return decode_plain(bytes, more_may_follow);
    if (bytes.size() == 1) {
        if (more_may_follow) return need_more();
        return key(KeyEvent::key(KeyCode::Esc), 1);
    }
    if (bytes[1] == '[') return decode_csi(bytes, more_may_follow);
    if (bytes[1] == 'O') return decode_ss3(bytes, more_may_follow);
    // ESC ESC yields one Esc; the second ESC is decoded on the next call.
    if (bytes[1] == kEsc) return key(KeyEvent::key(KeyCode::Esc), 1);
    // ESC before a key: the key with Alt held.
    const auto inner = decode_plain(bytes.substr(1), more_may_follow);
    // An incomplete key after ESC makes the whole sequence wait.
    if (inner.consumed == 0) return need_more();
    if (!inner.key) return dropped(inner.consumed + 1);
    KeyEvent k = *inner.key;
    // Alt joins the modifiers already present: ESC then 0x01 gives Ctrl+Alt+a.
    k.mods |= kAlt;
    return key(k, inner.consumed + 1);
}

}  // namespace kestrel::term
