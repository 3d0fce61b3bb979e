// kestrel-tui: command line, start-up, then the main loop owns the terminal.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "app.hpp"
#include "config_editor.hpp"
#include "debug_log.hpp"
#include "kestrel/config.hpp"
#include "kestrel/credentials.hpp"
#include "run.hpp"

namespace {

// Printed by the -V/--version flag registered below.
constexpr const char* kVersion = "kestrel-tui 0.9.114 (ec5463a5)";

// Each field is set only when its option appeared on the command line; an empty field means the
// config file's default path or its tui.debug_log applies.
struct Cli {
    std::optional<std::string> config;
    std::optional<std::string> debug_log;
};

// Follows the same order `run` uses to find the config: --config, then the default path, then the
// reason no default could be found.
std::string help_footer(const std::optional<std::string>& config) {
    std::string path;
    if (config) {
        path = *config;
    } else if (auto default_path = kestrel::default_config_path()) {
        path = *default_path;
    } else {
        // `default_path` is still in scope here because it was declared in the else-if condition;
        // its error holds the reason.
        path = fmt::format("none ({}; use --config)", default_path.error().text);
    }
    return fmt::format(
        "Configuration file: {}\n"
        "  (config.example.toml in the source tree shows every setting)\n"
        "\n"
        "Environment:\n"
        "  HOME            the default configuration path, the order journal\n"
        "                  (~/.local/share/kestrel/orders.db) and \"~/\" in the debug-log path\n"
        "  KESTREL_DEBUG   when set (to any value), diagnostic lines of the connectors go to\n"
        "                  standard error\n"
        "  HTTPS_PROXY, HTTP_PROXY, ALL_PROXY (or lower case), NO_PROXY\n"
        "                  proxy for the DXtrade web requests (as curl reads them)\n"
        "  SSL_CERT_FILE   CA certificates to trust for the DXtrade connection\n"
        "  DBUS_SESSION_BUS_ADDRESS\n"
        "                  the desktop session bus, for secret_store = \"secret-service\"\n"
        "\n"
        "Keys: c connect, Esc settings, q quit; the README has the full key reference.",
        path);
}

// The parsed command line, or the exit status when parsing already ended the run (help, version
// and usage errors have been printed by then).
std::variant<Cli, int> parse_command_line(int argc, char** argv) {
    CLI::App parser{"Kestrel Trader TUI", "kestrel-tui"};
    std::string config;
    std::string debug_log;
    // The option pointers are kept so that `count()` can tell a given option from an absent one,
    // which makes `--config ""` differ from no --config at all.
    auto* config_option =
        parser.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
    auto* debug_log_option =
        parser
            .add_option("--debug-log", debug_log,
                        "Write debug logs to this file (overrides config tui.debug_log)")
            ->type_name("DEBUG_LOG");
    parser.set_version_flag("-V,--version", kVersion, "Print version");
    // Evaluated when the help is printed, after the options were read: the path shown is the
    // one this command line would use.
    parser.footer([&config, config_option] {
        // The lambda captures `config` by reference; this is sound because the parser, and so the
        // footer, is used only while this function runs.
        return help_footer(config_option->count() > 0 ? std::optional(config) : std::nullopt);
    });
    try {
        parser.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return parser.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return parser.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return parser.exit(e);
    } catch (const CLI::ParseError& e) {
        // Usage errors are printed by `parser.exit`, but the status is fixed at 2 whatever code
        // the error carries.
        parser.exit(e);
        return 2;
    }
    Cli cli;
    if (config_option->count() > 0) cli.config = config;
    if (debug_log_option->count() > 0) cli.debug_log = debug_log;
    return cli;
}

void print_error(const char* prefix, const std::string& text) {
    std::string line = fmt::format("{}{}\n", prefix, text);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int run(const Cli& cli) {
    using namespace kestrel;

    // An explicit path is wrapped as a success so that both sources give a `Result`.
    Result<std::string> path =
        cli.config ? Result<std::string>(*cli.config) : default_config_path();
    // A missing default path becomes the load error, so both failures come out as one "Config
    // error" line.
    Result<Config> loaded = path ? Config::load(*path) : std::unexpected(path.error());
    if (!loaded) {
        print_error("Config error: ", loaded.error().text);
        return 1;
    }
    Config config = std::move(*loaded);

    // The terminal is not ours yet, but the alternate screen would hide a line written now: the
    // failure waits on the status line.
    auto imported = import_credentials_from_config(config, *path);

    // --debug-log on the command line wins over the config setting.
    if (cli.debug_log) {
        tui::init_debug_log(*cli.debug_log);
    } else if (config.tui.debug_log) {
        tui::init_debug_log(*config.tui.debug_log);
    }

    // Built before the config is moved into `App`, which empties `config`.
    tui::ConfigEditor editor = tui::ConfigEditor::from_config(config);
    tui::App app(std::move(config));
    app.config_editor = std::move(editor);
    // `path` holds a value here: a failed path would already have failed the load above.
    app.config_path = *path;
    if (!imported) {
        app.status = fmt::format(
            "Config error: {} — the login went to the keyring, but the file "
            "still holds the password",
            imported.error().text);
    }

    // Adopts the environment's locale before the TUI takes the terminal.
    std::setlocale(LC_ALL, "");
    if (auto result = tui::run_tui(app); !result) {
        print_error("TUI error: ", result.error().text);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_command_line(argc, argv);
    // An int means parsing already ended the run, and its status becomes the exit code.
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    return run(std::get<Cli>(parsed));
}
