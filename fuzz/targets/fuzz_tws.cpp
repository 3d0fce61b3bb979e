// TWS API socket stream: the bytes TWS or IB Gateway sends after the handshake, through the frame
// reader and the message decoder at a negotiated server version; the texts of what decodes are
// shown in the status line as the connector reports them.
//
// Input: see fuzz::tws_input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "app.hpp"
#include "screen_check.hpp"
#include "tws/decode.hpp"

namespace {

std::string texts_of(const tws::Message& message) {
    std::string out;
    auto add = [&out](const std::string& text) {
        out += text;
        out += ' ';
    };
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, tws::msg::ManagedAccounts>) {
                for (const auto& account : m.accounts) add(account);
            } else if constexpr (std::is_same_v<M, tws::msg::Error>) {
                add(m.notice.text);
                add(m.notice.advanced_json);
            } else if constexpr (std::is_same_v<M, tws::OrderStatus>) {
                add(m.status);
                add(m.why_held);
            } else if constexpr (std::is_same_v<M, tws::OpenOrder>) {
                add(m.contract.symbol);
                add(m.order.account);
                add(m.state.status);
                add(m.state.warning_text);
            } else if constexpr (std::is_same_v<M, tws::msg::Position>) {
                add(m.row.account);
                add(m.row.contract.symbol);
            } else if constexpr (std::is_same_v<M, tws::msg::AccountSummary>) {
                add(m.row.tag);
                add(m.row.value);
            } else if constexpr (std::is_same_v<M, tws::msg::SymbolSamples>) {
                for (const auto& d : m.descriptions) add(d.contract.description);
            } else if constexpr (std::is_same_v<M, tws::msg::ContractData>) {
                add(m.details.long_name);
            }
        },
        message);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrel;
    const auto input = fuzz::tws_input(data, size);
    if (!input) return 0;
    tui::App app{Config{}};
    fuzz::decode_tws_stream(*input, [&app](const tws::Result<tws::Message>& message) {
        app.status += message ? texts_of(*message) : message.error().text;
    });
    fuzz::expect_clean_screen(app);
    return 0;
}
