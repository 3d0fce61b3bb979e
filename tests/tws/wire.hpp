#pragma once

// Building TWS wire bytes by hand for the tests: payloads of NUL-terminated fields, frames
// with their big-endian length, and field tables whose rows come and go with the version.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tws::testing {

inline std::string payload(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (auto f : fields) {
        out.append(f);
        out.push_back('\0');
    }
    return out;
}

inline std::string payload(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out.append(f);
        out.push_back('\0');
    }
    return out;
}

inline std::string frame(std::string_view body) {
    auto n = static_cast<uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    return out.append(body);
}

inline std::span<const char> bytes(const std::string& s) { return {s.data(), s.size()}; }

// The fields of a frame (its length prefix stripped), for comparing what the client sent.
inline std::vector<std::string> fields_of_frame(std::string_view frame_bytes) {
    std::vector<std::string> out;
    std::string_view body = frame_bytes.substr(4);
    while (!body.empty()) {
        size_t nul = body.find('\0');
        out.emplace_back(body.substr(0, nul));
        if (nul == std::string_view::npos) break;
        body.remove_prefix(nul + 1);
    }
    return out;
}

// One field of a versioned layout: present when from <= version < until.
struct Row {
    std::string value;
    int from = 0;
    int until = 1 << 30;
};

inline std::vector<std::string> at_version(const std::vector<Row>& rows, int version) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (version >= r.from && version < r.until) out.push_back(r.value);
    }
    return out;
}

}  // namespace tws::testing
