#include "run.hpp"

#include <fmt/format.h>

#include <chrono>
#include <climits>
#include <optional>

#include "connection.hpp"
#include "debug_log.hpp"
#include "kestrel/debug.hpp"
#include "loop_pass.hpp"
#include "render.hpp"
#include "term/terminal.hpp"

namespace kestrel::tui {

namespace {

constexpr std::chrono::seconds kJournalDrainTimeout{5};

int wait_ms(uint64_t refresh_ms) {
    return refresh_ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(refresh_ms);
}

// On the main screen Alt+digit hotkeys place orders and a lone Esc only opens the settings, so a
// lone ESC waits long enough for a slow link's Alt+digit to arrive whole. In the popups Esc is the
// way out and no Alt key means anything, so it closes them without a noticeable pause.
int lone_esc_wait_ms(Mode mode) { return mode == Mode::Normal ? 100 : 25; }

}  // namespace

Result<void> run_tui(App& app) {
    auto opened = term::Terminal::open();
    if (!opened) return std::unexpected(opened.error());
    term::Terminal& terminal = **opened;
    const DiagnosticsOffScreen off_screen(STDOUT_FILENO);
    if (!app.wakeup) app.wakeup = Wakeup::create();
    const int wake_fd = app.wakeup ? app.wakeup->fd() : -1;
    for (;;) {
        // Cleared before the pass looks, so whatever arrives during it wakes the next wait.
        if (app.wakeup) app.wakeup->clear();
        tick(app);
        if (auto drawn = terminal.draw([&](term::Frame& frame) { render(frame, app); }); !drawn)
            return drawn;
        terminal.set_lone_esc_wait(lone_esc_wait_ms(app.mode));
        auto key = terminal.poll_key(wait_ms(app.refresh_ms), wake_fd);
        if (!key) return std::unexpected(key.error());
        if (*key && handle_key(app, **key)) break;
    }
    // The journal thread is detached and would die with the process: give it the chance to
    // write what is queued before the program exits.
    std::optional<journal::OrderLogger> journal = app.order_logger;
    do_disconnect(app);
    auto restored = terminal.restore();
    // While its diagnostics still stay off the terminal the user has back.
    app.closer.finish();
    if (journal) (void)journal->wait_finished(kJournalDrainTimeout);
    // Rows still unwritten die with the process; the terminal is the user's again, so say so.
    if (auto problem = app.journal_health->problem())
        fmt::print(stderr, "{}; order rows not written are lost\n", escape_controls(*problem));
    return restored;
}

}  // namespace kestrel::tui
