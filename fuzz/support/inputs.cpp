/*
 * Turns raw fuzzer bytes into the inputs that the targets feed to the real decoders, and holds the
 * one check that stops a run. For the TWS and REST layouts, a leading byte is reduced modulo a
 * range to pick a server version or an answer kind, and the remaining bytes become the stream or
 * the body. decode_rest_answer runs the body through the matching dxtrade decoder, turns the
 * result into the text the screen would show, and uses expect to check that values copied from the
 * answer carry no CR, LF or NUL. expect_config_round_trip saves, reloads and saves again, and
 * aborts if the two saves differ.
 */
#include "inputs.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "../../tws/src/frames.hpp"
#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/http_client.hpp"
#include "dxtrade/login.hpp"
#include "dxtrade/market_answers.hpp"
#include "tws/client.hpp"

namespace kestrel::fuzz {

namespace {

// Splits on '\n' and keeps empty pieces: text with no newline gives one line, an empty text gives
// one empty line, and "a\n" gives "a" and "".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// Whether a value taken from an answer would let it add headers or cut the request.
bool header_safe(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; a view built from the literal alone would
    // stop at the NUL and only hold CR and LF.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Writes `what` and at most the first 64 context bytes as hex to stderr, then aborts so libFuzzer
// records the input as a crash.
void expect(bool ok, std::string_view what, std::string_view context) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!context.empty()) {
        std::fputs("  bytes:", stderr);
        for (unsigned char c : context.substr(0, 64)) std::fprintf(stderr, " %02x", c);
        std::fputc('\n', stderr);
    }
    std::abort();
}

// Splits the same way as lines_of, but returns views into `input`, so the frames are valid only
// while the fuzzer's buffer is; "a\xff\xffb" gives "a", "" and "b".
std::vector<std::string_view> split_frames(std::string_view input) {
    std::vector<std::string_view> frames;
    for (;;) {
        const std::size_t end = input.find('\xff');
        frames.push_back(input.substr(0, end));
        if (end == std::string_view::npos) return frames;
        input.remove_prefix(end + 1);
    }
}

std::optional<TwsInput> tws_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    // The range is inclusive, hence the +1, and the modulo maps any first byte onto it: with 10
    // versions, a first byte of 23 selects kMinServerVersion + 3.
    constexpr int kVersions = tws::kMaxServerVersion - tws::kMinServerVersion + 1;
    return TwsInput{tws::kMinServerVersion + data[0] % kVersions,
                    std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)};
}

void decode_tws_stream(const TwsInput& input,
                       const std::function<void(const tws::Result<tws::Message>&)>& each) {
    tws::detail::FrameReader reader;
    reader.feed(std::span<const char>(input.stream.data(), input.stream.size()));
    while (auto next = reader.next_buffered()) {
        // Stops at the first status other than a complete frame, so no bytes after a short or
        // broken frame are decoded.
        if (next->status != tws::detail::FrameReader::Status::frame) return;
        each(tws::decode(next->payload, input.server_version));
    }
}

std::optional<RestInput> rest_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    // The whole first byte is also kept as `selector`, which the ErrorStatus case turns into a
    // status code.
    return RestInput{
        static_cast<RestAnswer>(data[0] % static_cast<std::uint8_t>(RestAnswer::Count)), data[0],
        std::string(reinterpret_cast<const char*>(data + 1), size - 1)};
}

RestOutcome decode_rest_answer(const RestInput& input) {
    const std::string& body = input.body;
    switch (input.answer) {
        case RestAnswer::LoginPage:
            expect(header_safe(dxtrade::extract_csrf(body)),
                   "CSRF token from the login page would break the request headers");
            return {};
        case RestAnswer::LoginResult:
            if (auto accepted = dxtrade::read_login_answer(body); !accepted) {
                return {"Connection failed: " + accepted.error().display(), std::nullopt};
            }
            return {};
        case RestAnswer::SetCookies: {
            dxtrade::CookieJar jar;
            // Each line of the body is one Set-Cookie value.
            jar.merge_set_cookies(lines_of(body));
            expect(header_safe(jar.to_header_string()),
                   "Set-Cookie values would break the Cookie header");
            return {};
        }
        case RestAnswer::Suggestions:
            if (auto suggestions = dxtrade::read_suggestions(body); !suggestions) {
                return {"Search error: " + suggestions.error().display(), std::nullopt};
            }
            return {};
        case RestAnswer::Instrument: {
            auto instrument = dxtrade::read_instrument_info(body);
            if (!instrument) return {"Instrument error: " + instrument.error().display(), {}};
            return {std::nullopt, std::move(*instrument)};
        }
        case RestAnswer::OrderAnswer:
            // The body is shown verbatim, so the screen check sees raw answer bytes.
            return {"Sent: " + body, std::nullopt};
        case RestAnswer::ErrorStatus: {
            dxtrade::HttpFailure failure;
            failure.response.emplace();
            // The selector covers 0 to 255, so statuses run from 400 to 655; a first byte of 13
            // selects ErrorStatus (13 % 7 = 6) with status 413.
            failure.response->status = 400 + input.selector;
            failure.response->url = "https://platform.test/api/orders/single";
            failure.response->requested_url = failure.response->url;
            failure.response->body = body;
            return {"Error: " + failure.to_error().display(), std::nullopt};
        }
        // The modulo above keeps the answer below Count, so this case is not reached.
        case RestAnswer::Count:
            break;
    }
    return {};
}

void expect_config_round_trip(const Config& config) {
    auto saved = config.to_toml();
    // A configuration that cannot be saved is not a finding; only what does save must load back.
    if (!saved) return;
    auto reloaded = Config::parse(*saved, "saved.toml");
    expect(reloaded.has_value(), "the saved configuration does not load", *saved);
    auto saved_again = reloaded->to_toml();
    // Compares the two saved texts, so any value that the loader or the writer alters shows up as
    // a difference.
    expect(saved_again && *saved_again == *saved,
           "the saved configuration changes when saved again", *saved);
}

}  // namespace kestrel::fuzz
