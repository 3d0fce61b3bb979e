#pragma once

// The property every fuzz target checks after its parser ran: whatever the input held, the bytes
// that go to the terminal carry no control byte but the screen writer's own sequences.

#include <string_view>

#include "app.hpp"
#include "inputs.hpp"

namespace kestrel::fuzz {

// Aborts with a description (a finding for the fuzzer) unless `bytes` is valid UTF-8 whose only
// control characters are ESC starting one of the writer's sequences: CSI row;col H, CSI … m and
// CSI 2 J. No BEL, no OSC, no C1 control (U+0080–U+009F), no DEL.
void expect_clean_terminal_bytes(std::string_view bytes);

// Draws `app` as the main loop does, at a roomy and at a cramped screen size, through the real
// screen writer, and checks what the writer would send.
void expect_clean_screen(tui::App& app);

}  // namespace kestrel::fuzz
