/*
 * Text helpers for building platform URLs: percent-encoding of query values, trimming trailing
 * slashes, rewriting http schemes to ws ones and extracting the host.
 */
#include "url_text.hpp"

namespace kestrel::dxtrade {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    // Searching resumes after the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

}  // namespace

std::string query_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // Example: a space (0x20) becomes "%20"; each byte of a multi-byte UTF-8 character is
            // encoded on its own.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string trim_base_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url);
}

std::string push_base(std::string_view base_url) {
    return replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://",
                       "ws://");
}

std::string host_of(std::string_view base_url) {
    std::string_view rest = base_url;
    if (auto scheme_end = base_url.find("://"); scheme_end != std::string_view::npos) {
        rest = base_url.substr(scheme_end + 3);
    }
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace kestrel::dxtrade
