// Config -> TOML text. Written by hand rather than through the TOML library's tables, because the
// file's key order is fixed and its tables would sort the keys.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "json_text.hpp"
#include "kestrel/config.hpp"
#include "kestrel/types.hpp"
#include "utf8.hpp"

namespace kestrel {

namespace {

class TomlWriter {
  public:
    void table(std::string_view header) { open_section(fmt::format("[{}]", header)); }
    void array_entry(std::string_view header) { open_section(fmt::format("[[{}]]", header)); }

    void text(std::string_view key, const std::string& value) {
        if (!is_valid_utf8(value)) {
            failure_ = fmt::format("{}{} is not valid UTF-8", path_prefix_, key);
            return;
        }
        line(key, quoted(value));
    }
    void text(std::string_view key, const std::optional<std::string>& value) {
        if (value) text(key, *value);
    }
    void integer(std::string_view key, int64_t value) { line(key, fmt::format("{}", value)); }
    void boolean(std::string_view key, bool value) { line(key, value ? "true" : "false"); }
    void number(std::string_view key, const std::optional<double>& value) {
        if (value) line(key, float_literal(*value));
    }
    void empty_array(std::string_view key) { line(key, "[]"); }
    void fail(std::string reason) { failure_ = std::move(reason); }
    void set_path_prefix(std::string prefix) { path_prefix_ = std::move(prefix); }

    Result<std::string> finish() && {
        if (failure_) {
            return std::unexpected(
                Error::config(fmt::format("Failed to serialize config: {}", *failure_)));
        }
        return std::move(out_);
    }

  private:
    void open_section(const std::string& header) {
        if (!out_.empty()) out_ += '\n';
        out_ += header;
        out_ += '\n';
    }
    void line(std::string_view key, std::string_view value) {
        out_ += fmt::format("{} = {}\n", key, value);
    }

    static std::string quoted(std::string_view value) {
        // TOML basic strings take the same escapes as JSON strings.
        std::string out;
        append_json_string(out, value);
        return out;
    }

    // Shortest round-trip digits, always with a fraction or exponent so TOML reads a float back.
    static std::string float_literal(double value) {
        if (std::isnan(value)) return "nan";
        if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
        return float_text(value);
    }

    std::string out_;
    std::string path_prefix_;
    std::optional<std::string> failure_;
};

}  // namespace

Result<std::string> Config::to_toml() const {
    TomlWriter toml;
    toml.text("theme", theme);
    // Without this line an emptied hotkey list would read back as the six default bindings.
    if (hotkeys.empty()) toml.empty_array("hotkeys");

    toml.table("broker");
    toml.set_path_prefix("broker.");
    toml.text("broker_type", std::string(to_string(broker.broker_type)));
    if (broker.broker_type != BrokerType::Ibkr || !broker.base_url.empty()) {
        toml.text("base_url", broker.base_url);
    }
    toml.text("gateway_address", broker.gateway_address);
    if (broker.client_id) toml.integer("client_id", *broker.client_id);
    // Absent means the kernel keyring, so files of users who never chose a store stay as they were.
    if (broker.secret_store != SecretStore::Kernel) {
        toml.text("secret_store", std::string(to_string(broker.secret_store)));
    }

    toml.table("account");
    toml.set_path_prefix("account.");
    toml.text("id", account.id);
    toml.boolean("allow_live", account.allow_live);

    toml.table("tui");
    toml.set_path_prefix("tui.");
    if (tui.refresh_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        toml.fail(fmt::format("tui.refresh_ms {} is larger than a TOML integer can hold",
                              tui.refresh_ms));
    } else {
        toml.integer("refresh_ms", static_cast<int64_t>(tui.refresh_ms));
    }
    toml.text("debug_log", tui.debug_log);
    if (tui.max_quote_age_s) toml.integer("max_quote_age_s", *tui.max_quote_age_s);

    for (size_t i = 0; i < hotkeys.size(); ++i) {
        const HotkeyBinding& binding = hotkeys[i];
        toml.array_entry("hotkeys");
        toml.set_path_prefix(fmt::format("hotkeys[{}].", i));
        toml.text("key", binding.key);
        toml.text("action", binding.action);
        toml.number("quantity", binding.quantity);
        toml.number("price_offset", binding.price_offset);
    }
    return std::move(toml).finish();
}

}  // namespace kestrel
