// TWS API socket stream: the bytes TWS or IB Gateway sends after the handshake, through the frame
// reader and the message decoder at a negotiated server version; the texts of what decodes are
// shown in the status line as the connector reports them.
//
// Input: one byte choosing the server version, then the stream (4-byte big-endian length, payload).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "../../tws/src/frames.hpp"
#include "run.hpp"
#include "screen_check.hpp"
#include "tws/client.hpp"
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
    if (size == 0) return 0;
    constexpr int kVersions = tws::kMaxServerVersion - tws::kMinServerVersion + 1;
    const int server_version = tws::kMinServerVersion + data[0] % kVersions;

    tws::detail::FrameReader reader;
    reader.feed(std::span<const char>(reinterpret_cast<const char*>(data + 1), size - 1));
    tui::App app{Config{}};
    while (auto next = reader.next_buffered()) {
        if (next->status != tws::detail::FrameReader::Status::frame) break;
        auto message = tws::decode(next->payload, server_version);
        app.status += message ? texts_of(*message) : message.error().text;
    }
    fuzz::expect_clean_screen(app);
    return 0;
}
