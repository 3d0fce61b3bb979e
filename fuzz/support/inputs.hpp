#pragma once

// How the fuzz inputs are laid out, shared by each end-to-end target and its decoder-level twin
// so that both read the same seeds, and the one way a target reports a finding.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/config.hpp"
#include "kestrel/types.hpp"
#include "tws/decode.hpp"

namespace kestrel::fuzz {

// Push channel: the text frames of one connection, separated by 0xFF bytes (a byte UTF-8 text
// never holds).
std::vector<std::string_view> split_frames(std::string_view input);

// TWS stream: one byte choosing the server version, then the stream (4-byte big-endian length,
// payload).
struct TwsInput {
    int server_version = 0;
    std::string_view stream;
};
std::optional<TwsInput> tws_input(const std::uint8_t* data, std::size_t size);
// Each message of the stream through the frame reader and the decoder, until the stream ends or
// stops framing.
void decode_tws_stream(const TwsInput& input,
                       const std::function<void(const tws::Result<tws::Message>&)>& each);

// REST answers: one selector byte, then the answer body (for the cookie case: Set-Cookie values,
// one per line).
enum class RestAnswer : std::uint8_t {
    LoginPage,    // GET of the base URL: the CSRF token
    LoginResult,  // POST /api/auth/login
    SetCookies,   // Set-Cookie values of any answer
    Suggestions,  // GET /api/suggest
    Instrument,   // GET /api/instruments/info
    OrderAnswer,  // POST /api/orders/single, DELETE /api/orders/cancel, POST /api/positions/close
    ErrorStatus,  // any call answered with an error status
    Count,
};
struct RestInput {
    RestAnswer answer = RestAnswer::Count;
    std::uint8_t selector = 0;
    std::string body;
};
std::optional<RestInput> rest_input(const std::uint8_t* data, std::size_t size);
// What the answer's decoder made of it: the text the trader would read about it, and the
// instrument when one decoded. Checks that nothing taken from the answer can break a request's
// headers.
struct RestOutcome {
    std::optional<std::string> shown;
    std::optional<Instrument> instrument;
};
RestOutcome decode_rest_answer(const RestInput& input);

// Saves a configuration that loaded and checks that what is saved loads again and saves the same.
void expect_config_round_trip(const Config& config);

// Stops the run with `what` and the offending bytes (a finding for the fuzzer) when `ok` is false.
void expect(bool ok, std::string_view what, std::string_view context = {});

}  // namespace kestrel::fuzz
