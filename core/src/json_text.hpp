#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// Appends `s` as a JSON string literal (quotes, backslashes and control characters escaped);
// TOML basic strings read the same escapes.
inline void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out.push_back(kHex[(c >> 4) & 0xF]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    // Bytes at 0x80 and above, as in UTF-8, are copied unchanged.
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace kestrel
