// The configuration file: the TOML loader, what the settings form and the screen make of the
// values, and the writer's round trip (what the settings form saves must load again, unchanged).

#include <cstddef>
#include <cstdint>
#include <string>

#include "config_editor.hpp"
#include "key_commands.hpp"
#include "loop_pass.hpp"
#include "screen_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto config = Config::parse(text, "fuzz.toml");
    if (!config) {
        tui::App app{Config{}};
        app.status = "Config error: " + config.error().display();
        fuzz::expect_clean_screen(app);
        return 0;
    }

    fuzz::expect_config_round_trip(*config);

    for (const HotkeyBinding& binding : config->hotkeys) (void)tui::parse_key_spec(binding.key);

    tui::App app{*config};
    tui::tick(app);
    fuzz::expect_clean_screen(app);
    app.config_editor = tui::ConfigEditor::from_config(app.config, "kestrel-fuzz-absent");
    app.mode = tui::Mode::ConfigForm;
    fuzz::expect_clean_screen(app);
    return 0;
}
