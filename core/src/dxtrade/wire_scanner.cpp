#include "wire_scanner.hpp"

#include <charconv>

namespace kestrel::dxtrade {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What may follow a number or a literal.
bool ends_value(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return true;
    const char c = text[pos];
    return c == ',' || c == '}' || c == ']' || is_space(c);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void WireScanner::skip_space() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ != start) loose_ = true;
}

bool WireScanner::take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

bool WireScanner::at_end() {
    skip_space();
    return !failed_ && pos_ == text_.size();
}

WireScanner::Kind WireScanner::peek_kind() {
    skip_space();
    if (failed_ || pos_ >= text_.size()) {
        fail();
        return Kind::Null;
    }
    switch (text_[pos_]) {
        case 'n':
            return Kind::Null;
        case 't':
        case 'f':
            return Kind::Bool;
        case '"':
            return Kind::String;
        case '{':
            return Kind::Object;
        case '[':
            return Kind::Array;
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
            fail();
            return Kind::Null;
    }
}

void WireScanner::open(char c) {
    if (failed_) return;
    if (!take(c) || depth_ >= MAX_DEPTH) {
        fail();
        return;
    }
    first_[depth_++] = true;
}

bool WireScanner::more(char close) {
    if (failed_ || depth_ == 0) return false;
    skip_space();
    if (pos_ >= text_.size()) {
        fail();
        return false;
    }
    bool& first = first_[depth_ - 1];
    if (text_[pos_] == close) {
        ++pos_;
        --depth_;
        return false;
    }
    if (first) {
        first = false;
        return true;
    }
    if (text_[pos_] != ',') {
        fail();
        return false;
    }
    ++pos_;
    return true;
}

void WireScanner::begin_object() { open('{'); }

bool WireScanner::next_member(std::string_view& key) {
    if (!more('}')) return false;
    key = string();
    if (!take(':')) fail();
    return !failed_;
}

void WireScanner::begin_array() { open('['); }

bool WireScanner::next_element() { return more(']'); }

std::string_view WireScanner::string() {
    skip_space();
    if (failed_ || pos_ >= text_.size() || text_[pos_] != '"') {
        fail();
        return {};
    }
    const std::size_t start = pos_ + 1;
    for (std::size_t i = start; i < text_.size(); ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c == '"') {
            pos_ = i + 1;
            return text_.substr(start, i - start);
        }
        // Escapes and non-ASCII text are left to the full parser, which unescapes and checks
        // UTF-8; control characters are not JSON at all.
        if (c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    fail();
    return {};
}

WireScanner::Number WireScanner::number() {
    Number n;
    skip_space();
    if (failed_) return n;
    const std::size_t start = pos_;
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    const std::size_t digits_at = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    const std::size_t digits = pos_ - digits_at;
    // No digits, or a leading zero: not JSON.
    if (digits == 0 || (digits > 1 && text_[digits_at] == '0')) {
        fail();
        return n;
    }
    bool fraction = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        fraction = true;
        const std::size_t after_point = ++pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        if (pos_ == after_point) {
            fail();
            return n;
        }
    }
    // Exponents are rare on the wire and left to the full parser.
    if (!ends_value(text_, pos_)) {
        fail();
        return n;
    }
    if (fraction) {
        // Correctly rounded, as the full parser's reading is.
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        auto [end, error] = std::from_chars(first, last, n.value);
        if (error != std::errc() || end != last) fail();
        // The full parser writes a fraction back in its own form, not necessarily this one.
        loose_ = true;
        return n;
    }
    // Up to 18 digits always fit; wider integers (and "-0") go to the full parser.
    if (digits > 18 || (negative && text_[digits_at] == '0')) {
        fail();
        return n;
    }
    std::int64_t value = 0;
    for (std::size_t i = digits_at; i < pos_; ++i) value = value * 10 + (text_[i] - '0');
    n.integer = true;
    n.int_value = negative ? -value : value;
    n.value = static_cast<double>(n.int_value);
    return n;
}

void WireScanner::literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word || !ends_value(text_, pos_ + word.size())) {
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
    const bool value = text_[pos_] == 't';
    literal(value ? "true" : "false");
    return value;
}

void WireScanner::null() {
    skip_space();
    literal("null");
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

std::string_view WireScanner::compact_value() {
    skip_space();
    const bool was_loose = loose_;
    loose_ = false;
    const std::size_t start = pos_;
    skip_value();
    if (loose_) fail();
    loose_ = loose_ || was_loose;
    return text_.substr(start, pos_ - start);
}

std::optional<std::string_view> WireScanner::object_min_key() {
    std::optional<std::string_view> smallest;
    begin_object();
    std::string_view key;
    while (next_member(key)) {
        if (!smallest || key < *smallest) smallest = key;
        skip_value();
    }
    return smallest;
}

}  // namespace kestrel::dxtrade
