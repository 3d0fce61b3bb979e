/*
 * Checks that the bytes the screen writer sends hold only printable text and the writer's own
 * sequences, walking them one token at a time. An ESC must begin CSI row;col H, CSI 2 J or CSI m;
 * any other C0 byte or DEL aborts; bytes from 0x80 up must form well-formed UTF-8 that is not a C1
 * control. render_and_check draws the app twice through one writer, so the second pass also tests
 * that the writer's diff of an unchanged screen is empty.
 */
#include "screen_check.hpp"

#include "render.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "term/screen_writer.hpp"

namespace kestrel::fuzz {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the writer sequence starting at `at` (an ESC), or 0 when it is not one of them.
std::size_t writer_sequence_length(std::string_view bytes, std::size_t at) {
    // Needs ESC, '[' and at least one more byte; anything shorter is not a sequence.
    if (at + 2 >= bytes.size() || bytes[at + 1] != '[') return 0;
    std::size_t end = at + 2;
    while (end < bytes.size() && (is_digit(bytes[end]) || bytes[end] == ';')) ++end;
    // Parameters that run to the end of the input have no final byte, so the sequence is
    // incomplete and rejected.
    if (end == bytes.size()) return 0;
    const std::string_view params = bytes.substr(at + 2, end - at - 2);
    switch (bytes[end]) {
        case 'm':
            break;
        case 'H':
            // Cursor moves must carry a row;col pair, so a bare CSI H is rejected.
            if (params.find(';') == std::string_view::npos) return 0;
            break;
        case 'J':
            // Only a full clear is allowed: CSI J and CSI 0 J are rejected.
            if (params != "2") return 0;
            break;
        default:
            return 0;
    }
    // Counts from ESC through the final byte: for "\x1b[1;5H", end is at+5 and the length is 6.
    return end + 1 - at;
}

// Length of the UTF-8 character at `at` when it is well formed and not a C1 control, else 0.
std::size_t printable_utf8_length(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    // Leads 0xC0 and 0xC1 only start overlong forms, and leads above 0xF4 exceed U+10FFFF, so both
    // fall to the else branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A character cut short by the end of the bytes is malformed.
    if (at + length > bytes.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[at + i]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates: E0 80 80 decodes to 0, which is
    // below the 0x800 least.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    // C1 controls arrive as the two-byte forms C2 80 to C2 9F and pass every check above.
    if (value >= 0x80 && value <= 0x9F) return 0;
    return length;
}

void render_and_check(tui::App& app, term::Rect area) {
    term::ScreenWriter writer;
    term::Buffer buffer(area);
    {
        term::Frame frame(buffer);
        tui::render(frame, app);
    }
    // The same writer serves both passes, so the second render is compared against what the first
    // one sent.
    expect_clean_terminal_bytes(writer.render(buffer));
    // The next pass of an unchanged screen writes nothing at all.
    term::Buffer again(area);
    {
        term::Frame frame(again);
        tui::render(frame, app);
    }
    expect(writer.render(again).empty(), "an unchanged screen wrote bytes");
}

}  // namespace

void expect_clean_terminal_bytes(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        // Printable ASCII advances one byte.
        std::size_t step = 1;
        if (b == 0x1B) {
            step = writer_sequence_length(bytes, at);
            expect(step != 0, "ESC that does not start a screen-writer sequence",
                   bytes.substr(at > 16 ? at - 16 : 0));
        } else if (b < 0x20 || b == 0x7F) {
            // expect(false) always aborts, so step is never used after this branch.
            expect(false, "control byte in terminal output", bytes.substr(at > 16 ? at - 16 : 0));
        } else if (b >= 0x80) {
            step = printable_utf8_length(bytes, at);
            expect(step != 0, "malformed UTF-8 or C1 control in terminal output",
                   bytes.substr(at > 16 ? at - 16 : 0));
        }
        at += step;
    }
}

void expect_clean_screen(tui::App& app) {
    render_and_check(app, term::Rect{0, 0, 132, 40});
    // The second, smaller area lays the same app out in fewer columns and rows.
    render_and_check(app, term::Rect{0, 0, 47, 13});
}

}  // namespace kestrel::fuzz
