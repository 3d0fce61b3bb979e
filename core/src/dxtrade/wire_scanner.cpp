/*
 * Out-of-line steps of WireScanner: white-space runs, slow fraction rounding, literals, booleans,
 * skipping a value and capturing a compact value. Each reports trouble only through fail(), so
 * callers check failed() afterwards.
 */
#include "wire_scanner.hpp"

#include <charconv>

namespace kestrel::dxtrade {

void WireScanner::skip_space_run() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    // Any white space means the text is not in compact form, which compact_value checks.
    loose_ = true;
}

double WireScanner::rounded(const char* first, const char* last) {
    double value = 0.0;
    auto [stop, error] = std::from_chars(first, last, value);
    // A parse that stops short of `last` means the text was not one number.
    if (error != std::errc() || stop != last) fail();
    return value;
}

void WireScanner::literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word || !ends_value(pos_ + word.size())) {
        fail();
        return;
    }
    pos_ += word.size();
}

bool WireScanner::boolean() {
    skip_space();
    if (failed_ || pos_ >= text_.size()) {
        fail();
        return false;
    }
    // Anything but 't' is checked against "false", so a stray letter fails there.
    const bool value = text_[pos_] == 't';
    literal(value ? "true" : "false");
    return value;
}

void WireScanner::skip_value() {
    switch (peek_kind()) {
        case Kind::Null:
            null();
            break;
        case Kind::Bool:
            boolean();
            break;
        case Kind::String:
            string();
            break;
        case Kind::Number:
            number();
            break;
        case Kind::Object: {
            begin_object();
            std::string_view key;
            while (next_member(key)) skip_value();
            break;
        }
        case Kind::Array:
            begin_array();
            while (next_element()) skip_value();
            break;
    }
}

std::string_view WireScanner::compact_value(std::optional<std::string_view>& smallest_key) {
    skip_space();
    const bool was_loose = loose_;
    // loose_ is cleared so that only looseness inside this value counts, and the outer state is
    // merged back afterwards.
    loose_ = false;
    const std::size_t start = pos_;
    smallest_key.reset();
    if (peek_kind() == Kind::Object) {
        begin_object();
        std::string_view key;
        while (next_member(key)) {
            // Keys compare as the raw bytes of their text, which equals the unescaped name because
            // strings with escapes already fail.
            if (!smallest_key || key < *smallest_key) smallest_key = key;
            skip_value();
        }
    } else {
        skip_value();
    }
    if (loose_) fail();
    loose_ = loose_ || was_loose;
    return text_.substr(start, pos_ - start);
}

}  // namespace kestrel::dxtrade
