#pragma once

#include "app.hpp"

namespace kestrel::tui {

// The main loop: owns the terminal until the user quits; an error is a terminal failure.
Result<void> run_tui(App& app);

}  // namespace kestrel::tui
