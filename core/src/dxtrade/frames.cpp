#include "frames.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "kestrel/debug.hpp"
#include "messages_wire.hpp"

namespace kestrel::dxtrade {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view part) { return std::all_of(part.begin(), part.end(), is_digit); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool looks_like_tracking_id(std::string_view part) {
    return part.size() == 36 && std::all_of(part.begin(), part.end(), [](char c) {
               return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
           });
}

void report_undecodable(std::string_view part, const std::string& reason) {
    if (part.starts_with('{')) {
        debug_line("[ws] Failed to parse envelope: {} | raw: {}", reason, utf8_prefix(part, 300));
    } else {
        debug_line("[ws] Non-JSON frame part ({} chars): {}", part.size(), utf8_prefix(part, 200));
    }
}

// One JSON envelope into `into`: by the scanner, else straight from the parsed document. False
// when it does not decode (and `into` may then be half written).
bool decode_part(std::string_view part, DxTradeMessage& into) {
    if (scan_message(part, into)) return true;
    JsonValue root;
    if (auto err = push_parser().parse(part.data(), part.size()).get(root);
        err != simdjson::SUCCESS) {
        report_undecodable(part, simdjson::error_message(err));
        return false;
    }
    auto envelope = envelope_view(root);
    if (!envelope) {
        report_undecodable(part, envelope.error().text);
        return false;
    }
    if (debug_enabled()) {
        debug_line("[ws] Got message type={} accountId={}", envelope->type,
                   compact_json(envelope->account_id));
    }
    into = message_from_json(envelope->type, value_to_string(envelope->account_id), envelope->body);
    return true;
}

// A size prefix: decimal digits and "|" at `pos`. Gives the size and where the message starts.
std::optional<std::pair<std::size_t, std::size_t>> size_prefix(std::string_view text,
                                                               std::size_t pos) {
    std::size_t end = pos;
    std::size_t size = 0;
    while (end < text.size() && is_digit(text[end])) {
        if (end - pos >= 12) return std::nullopt;  // no message is that long
        size = size * 10 + static_cast<std::size_t>(text[end] - '0');
        ++end;
    }
    if (end == pos || end >= text.size() || text[end] != '|') return std::nullopt;
    return std::pair{size, end + 1};
}

// How many of the `limit` bytes at `text` are ASCII before the first that is not. Pushed text is
// nearly all ASCII: 32 bytes at a time, then 8, then byte by byte.
std::size_t ascii_run(const char* text, std::size_t limit) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::size_t run = 0;
    while (limit - run >= 32) {
        std::uint64_t words[4];
        std::memcpy(words, text + run, 32);
        if ((words[0] | words[1] | words[2] | words[3]) & kHigh) break;
        run += 32;
    }
    while (limit - run >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text + run, 8);
        if (const std::uint64_t high = word & kHigh)
            return run + static_cast<std::size_t>(std::countr_zero(high)) / 8;
        run += 8;
    }
    while (run < limit && (static_cast<unsigned char>(text[run]) & 0x80) == 0) ++run;
    return run;
}

// The byte offset `units` UTF-16 code units after `pos` (the platform counts message sizes as a
// browser counts string length), or nothing when the text ends first or the count splits a
// character.
std::optional<std::size_t> advance_utf16(std::string_view text, std::size_t pos,
                                         std::size_t units) {
    auto is_continuation = [&text](std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    std::size_t counted = 0;
    while (counted < units) {
        // An ASCII byte is one unit.
        const std::size_t run =
            ascii_run(text.data() + pos, std::min(units - counted, text.size() - pos));
        pos += run;
        counted += run;
        // A stray continuation byte belongs to the character before it, as below.
        if (run > 0) {
            while (is_continuation(pos)) ++pos;
            if (counted >= units) break;
        }
        if (pos >= text.size()) return std::nullopt;
        const auto lead = static_cast<unsigned char>(text[pos++]);
        counted += lead >= 0xF0 ? 2 : 1;
        while (is_continuation(pos)) ++pos;
    }
    if (counted != units) return std::nullopt;
    return pos;
}

// A sized message is believed when it ends where the frame ends, a "|" follows or the next
// size prefix starts; a prefix that does not fit is a stray number, as before sizes were read.
bool ends_cleanly(std::string_view text, std::size_t end) {
    return end == text.size() || text[end] == '|' || size_prefix(text, end).has_value();
}

// Where the JSON value starting with "{" at `pos` ends (one past its closing brace), reading
// strings so that braces and "|" inside them count for nothing; nothing when it never closes.
std::optional<std::size_t> json_object_end(std::string_view text, std::size_t pos) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return std::nullopt;
            if (--depth == 0) return i + 1;
        }
    }
    return std::nullopt;
}

class AtmosphereFrameReader {
  public:
    explicit AtmosphereFrameReader(AtmosphereFrame& result) : result_(result) {}

    // Text outside any size prefix: size-prefixed messages, "|"-separated parts and bare JSON.
    void read_frame(std::string_view text) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            if (text[pos] == '|') {
                ++pos;
                continue;
            }
            if (auto prefix = size_prefix(text, pos)) {
                auto [size, start] = *prefix;
                auto end = advance_utf16(text, start, size);
                if (end && ends_cleanly(text, *end)) {
                    read_message(text.substr(start, *end - start));
                    pos = *end;
                } else {
                    // A stray number (a heartbeat interval, say): what follows is read without it.
                    handle_part(text.substr(pos, start - 1 - pos));
                    pos = start;
                }
                continue;
            }
            pos = read_part(text, pos, true);
        }
        // What a reused frame held beyond this frame's messages goes.
        result_.messages.erase(result_.messages.begin() + static_cast<std::ptrdiff_t>(decoded_),
                               result_.messages.end());
    }

  private:
    // The payload of one size prefix: one JSON envelope, or the protocol's "|"-separated fields
    // (tracking id, heartbeat interval, padding).
    void read_message(std::string_view message) {
        const std::size_t first = message.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && message[first] == '{') {
            handle_part(message);
            return;
        }
        std::size_t pos = 0;
        while (pos < message.size()) {
            if (message[pos] == '|') {
                ++pos;
                continue;
            }
            pos = read_part(message, pos, false);
        }
    }

    // One part starting at `pos`; returns where the next one may start. A bare JSON object runs
    // to its closing brace, so a "|" inside its strings does not cut it, and may be followed
    // directly by the next size prefix; anything else runs to the next "|".
    std::size_t read_part(std::string_view text, std::size_t pos, bool prefixes_follow) {
        std::size_t json_start = pos;
        while (json_start < text.size() && is_space(text[json_start])) ++json_start;
        if (json_start < text.size() && text[json_start] == '{') {
            if (auto end = json_object_end(text, json_start)) {
                std::size_t after = *end;
                while (after < text.size() && is_space(text[after])) ++after;
                if (after == text.size() || text[after] == '|' ||
                    (prefixes_follow && size_prefix(text, after))) {
                    handle_part(text.substr(pos, after - pos));
                    return after;
                }
                const std::size_t bar = std::min(text.find('|', after), text.size());
                handle_part(text.substr(pos, bar - pos));
                return bar;
            }
        }
        const std::size_t bar = std::min(text.find('|', pos), text.size());
        handle_part(text.substr(pos, bar - pos));
        return bar;
    }

    void handle_part(std::string_view part) {
        if (part.empty()) return;
        const bool follows_tracking_id = std::exchange(after_tracking_id_, false);
        // The numbers of the framing that are not size prefixes: the heartbeat interval comes
        // right after the tracking id.
        if (all_digits(part)) {
            if (follows_tracking_id && part.size() < 10)
                result_.heartbeat_ms = std::stol(std::string(part));
            return;
        }
        if (!result_.tracking_id && looks_like_tracking_id(part)) {
            result_.tracking_id = std::string(part);
            after_tracking_id_ = true;
            return;
        }
        try {
            // The messages a reused frame still holds from before are written over in turn.
            auto& messages = result_.messages;
            if (decoded_ == messages.size()) messages.emplace_back();
            if (decode_part(part, messages[decoded_])) ++decoded_;
        } catch (const std::exception& e) {
            // Out of memory on an absurd part: lose that part, keep the stream.
            report_undecodable(part, e.what());
        }
    }

    AtmosphereFrame& result_;
    std::size_t decoded_ = 0;
    bool after_tracking_id_ = false;
};

}  // namespace

AtmosphereFrame parse_atmosphere_frame(std::string_view frame) {
    AtmosphereFrame result;
    AtmosphereFrameReader(result).read_frame(frame);
    return result;
}

void parse_atmosphere_frame(std::string_view frame, AtmosphereFrame& into) {
    into.tracking_id.reset();
    into.heartbeat_ms.reset();
    AtmosphereFrameReader(into).read_frame(frame);
}

}  // namespace kestrel::dxtrade
