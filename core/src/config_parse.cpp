// TOML text -> Config, with the defaults filled in and every rejection naming its key and place.

// The packaged shared TOML library is built with exceptions only; this unit uses the library's
// header-only form so parse errors come back as values.
#undef TOML_SHARED_LIB
#undef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
// Its parser asserts that a table name starts with a key character, then reports a parse error
// when it does not: "[#tui]" would abort a build with assertions instead of naming the line.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <fmt/format.h>
#include <toml++/toml.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "kestrel/config.hpp"
#include "kestrel/order_values.hpp"

namespace kestrel {

namespace {

// " at line L, column C", or nothing for nodes the parser made up (implicit tables).
std::string at(const toml::node& node) {
    const auto& begin = node.source().begin;
    if (begin.line == 0) return {};
    return fmt::format(" at line {}, column {}", begin.line, begin.column);
}

const char* type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a float";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// Reads the keys of one table. The first failure is kept and later reads fall back to defaults,
// so the caller checks `failure` once at the end: one bad value rejects the whole file.
class TableReader {
  public:
    // `prefix` turns a key into its dotted name ("broker." + "base_url"); `label` names the table
    // in missing-field messages ("[broker]", "hotkeys[0]"; empty for the root).
    TableReader(const toml::table& table, std::string prefix, std::string label,
                std::optional<std::string>& failure)
        : table_(table), prefix_(std::move(prefix)), label_(std::move(label)), failure_(failure) {}

    const toml::node* find(std::string_view key) const { return table_.get(key); }

    std::optional<std::string> optional_text(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) return std::nullopt;
        if (const auto* text = node->as_string()) return text->get();
        wrong_type(key, *node, "a string");
        return std::nullopt;
    }

    std::string required_text(std::string_view key) const {
        if (find(key) == nullptr) {
            missing(key);
            return {};
        }
        return optional_text(key).value_or("");
    }

    bool flag(std::string_view key, bool fallback) const {
        const toml::node* node = find(key);
        if (node == nullptr) return fallback;
        if (const auto* value = node->as_boolean()) return value->get();
        wrong_type(key, *node, "a boolean");
        return fallback;
    }

    // Integers are accepted too: "quantity = 1" means 1.0 to anyone writing the file.
    std::optional<double> optional_number(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) return std::nullopt;
        if (const auto* value = node->as_floating_point()) return value->get();
        if (const auto* value = node->as_integer()) return static_cast<double>(value->get());
        wrong_type(key, *node, "a number");
        return std::nullopt;
    }

    // A number that must satisfy `acceptable`; `expected` says what it must be.
    template <typename Acceptable>
    std::optional<double> checked_number(std::string_view key, Acceptable acceptable,
                                         std::string_view expected) const {
        auto value = optional_number(key);
        if (value && !acceptable(*value)) {
            fail(fmt::format("invalid value for `{}{}`{}: expected {}, found {}", prefix_, key,
                             at(*find(key)), expected, *value));
            return std::nullopt;
        }
        return value;
    }

    std::optional<int64_t> optional_integer(std::string_view key, int64_t min, int64_t max,
                                            std::string_view expected) const {
        const toml::node* node = find(key);
        if (node == nullptr) return std::nullopt;
        const auto* value = node->as_integer();
        if (value == nullptr) {
            wrong_type(key, *node, expected);
            return std::nullopt;
        }
        if (value->get() < min || value->get() > max) {
            fail(fmt::format("invalid value for `{}{}`{}: expected {}, found {}", prefix_, key,
                             at(*node), expected, value->get()));
            return std::nullopt;
        }
        return value->get();
    }

    const toml::table* optional_table(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) return nullptr;
        if (const auto* table = node->as_table()) return table;
        wrong_type(key, *node, "a table");
        return nullptr;
    }

    void missing(std::string_view key) const {
        if (label_.empty()) {
            fail(fmt::format("missing field `{}`", key));
        } else {
            fail(fmt::format("missing field `{}` in {}{}", key, label_, at(table_)));
        }
    }

    void wrong_type(std::string_view key, const toml::node& node, std::string_view expected) const {
        fail(fmt::format("invalid type for `{}{}`{}: expected {}, found {}", prefix_, key, at(node),
                         expected, type_name(node)));
    }

    void fail(std::string reason) const {
        if (!failure_) failure_ = std::move(reason);
    }

  private:
    const toml::table& table_;
    std::string prefix_;
    std::string label_;
    std::optional<std::string>& failure_;
};

// A text key that must be one of a few spellings, for example broker_type.
template <typename Value, std::size_t N>
Value read_choice(const TableReader& table, std::string_view key,
                  const std::pair<std::string_view, Value> (&choices)[N], Value fallback) {
    const toml::node* node = table.find(key);
    if (node == nullptr) return fallback;
    std::string expected;
    for (const auto& [spelling, value] : choices) {
        expected += fmt::format("{}\"{}\"", expected.empty() ? "" : " or ", spelling);
    }
    const auto* text = node->as_string();
    if (text == nullptr) {
        table.wrong_type(key, *node, expected);
        return fallback;
    }
    for (const auto& [spelling, value] : choices) {
        if (text->get() == spelling) return value;
    }
    table.fail(
        fmt::format("unknown {} \"{}\"{}: expected {}", key, text->get(), at(*node), expected));
    return fallback;
}

BrokerConfig read_broker(const TableReader& broker) {
    BrokerConfig out;
    static constexpr std::pair<std::string_view, BrokerType> kBrokerTypes[] = {
        {"dxtrade", BrokerType::DxTrade}, {"ibkr", BrokerType::Ibkr}};
    static constexpr std::pair<std::string_view, SecretStore> kSecretStores[] = {
        {"kernel", SecretStore::Kernel}, {"secret-service", SecretStore::SecretService}};
    out.broker_type = read_choice(broker, "broker_type", kBrokerTypes, BrokerType::DxTrade);
    out.base_url = broker.required_text("base_url");
    out.gateway_address = broker.optional_text("gateway_address");
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (auto id = broker.optional_integer("client_id", kMin, kMax, "a 32-bit signed integer")) {
        out.client_id = static_cast<int32_t>(*id);
    }
    out.username = broker.optional_text("username");
    out.password = broker.optional_text("password");
    out.secret_store = read_choice(broker, "secret_store", kSecretStores, SecretStore::Kernel);
    return out;
}

AccountConfig read_account(const TableReader& account) {
    AccountConfig out;
    out.id = account.optional_text("id");
    out.allow_live = account.flag("allow_live", false);
    return out;
}

TuiConfig read_tui(const TableReader& tui) {
    TuiConfig out;
    // TOML integers are signed 64-bit, so every non-negative one fits the unsigned field.
    if (auto refresh = tui.optional_integer("refresh_ms", 0, std::numeric_limits<int64_t>::max(),
                                            "a non-negative integer")) {
        out.refresh_ms = static_cast<uint64_t>(*refresh);
    }
    out.debug_log = tui.optional_text("debug_log");
    return out;
}

std::vector<HotkeyBinding> read_hotkeys(const TableReader& root,
                                        std::optional<std::string>& failure) {
    const toml::node* node = root.find("hotkeys");
    if (node == nullptr) return default_hotkeys();
    const auto* entries = node->as_array();
    if (entries == nullptr) {
        root.wrong_type("hotkeys", *node, "an array of tables");
        return {};
    }
    std::vector<HotkeyBinding> out;
    for (size_t i = 0; i < entries->size(); ++i) {
        const std::string name = fmt::format("hotkeys[{}]", i);
        const toml::node& entry = *entries->get(i);
        const auto* table = entry.as_table();
        if (table == nullptr) {
            root.fail(fmt::format("invalid type for `{}`{}: expected a table, found {}", name,
                                  at(entry), type_name(entry)));
            return {};
        }
        const TableReader binding(*table, name + ".", name, failure);
        out.push_back({
            .key = binding.required_text("key"),
            .action = binding.required_text("action"),
            // An order of inf, nan or a negative amount must never be one key press away.
            .quantity = binding.checked_number(
                "quantity",
                [](double q) {
                    return std::isfinite(q) && q > 0 && q <= static_cast<double>(kMaxOrderQuantity);
                },
                fmt::format("a number above 0 and at most {}", kMaxOrderQuantity)),
            .price_offset = binding.checked_number(
                "price_offset", [](double o) { return std::isfinite(o); }, "a finite number"),
        });
    }
    return out;
}

// The line of the first character TOML++ 3.3.0 cannot take: its whitespace table reaches
// __builtin_unreachable for U+FB26..U+FEFE (UTF-8 EF AC A6 .. EF BB BE).
std::optional<std::size_t> line_of_unsupported_character(std::string_view text) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        if (static_cast<unsigned char>(text[i]) != 0xEF || i + 2 >= text.size()) continue;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        const auto third = static_cast<unsigned char>(text[i + 2]);
        if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) continue;
        const char32_t c = 0xF000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
        if (c >= 0xFB26 && c <= 0xFEFE) return line;
    }
    return std::nullopt;
}

}  // namespace

Result<Config> Config::parse(const std::string& text, const std::string& origin) {
    const auto fail = [&origin](const std::string& reason) {
        return std::unexpected(
            Error::config(fmt::format("Failed to parse {}: {}", origin, reason)));
    };

    if (const auto line = line_of_unsupported_character(text)) {
        return fail(fmt::format("unsupported character (U+FB26 to U+FEFE) at line {}", *line));
    }
    toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(origin));
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return fail(fmt::format("syntax error at line {}, column {}: {}", error.source().begin.line,
                                error.source().begin.column, error.description()));
    }

    std::optional<std::string> failure;
    const TableReader root(parsed.table(), "", "", failure);
    Config config;

    if (root.find("broker") == nullptr) {
        root.missing("broker");
    } else if (const auto* broker = root.optional_table("broker")) {
        config.broker = read_broker(TableReader(*broker, "broker.", "[broker]", failure));
    }
    if (const auto* account = root.optional_table("account")) {
        config.account = read_account(TableReader(*account, "account.", "[account]", failure));
    }
    if (const auto* tui = root.optional_table("tui")) {
        config.tui = read_tui(TableReader(*tui, "tui.", "[tui]", failure));
    }
    config.hotkeys = read_hotkeys(root, failure);
    config.theme = root.optional_text("theme");

    if (failure) return fail(*failure);
    return config;
}

}  // namespace kestrel
