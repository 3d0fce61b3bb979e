#include "wire_scanner.hpp"

#include <charconv>

namespace kestrel::dxtrade {

namespace {

// What may follow a number or a literal.
bool ends_value(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return true;
    const char c = text[pos];
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Powers of ten that a double holds exactly (as far as they are needed here).
constexpr double EXACT_POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

void WireScanner::skip_space_run() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    loose_ = true;
}

WireScanner::Number WireScanner::number() {
    Number n;
    skip_space();
    if (failed_) return n;
    // One pass over the characters, gathering the digits as they come; the gathered value is
    // used only where it cannot have overflowed.
    const char* const first = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    const char* p = first;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const digits_at = p;
    std::uint64_t mantissa = 0;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) mantissa = mantissa * 10 + (*p++ - '0');
    const std::size_t digits = static_cast<std::size_t>(p - digits_at);
    // No digits, or a leading zero: not JSON.
    if (digits == 0 || (digits > 1 && *digits_at == '0')) {
        fail();
        return n;
    }
    std::size_t decimals = 0;
    const bool fraction = p < end && *p == '.';
    if (fraction) {
        const char* const after_point = ++p;
        while (p < end && static_cast<unsigned>(*p - '0') < 10)
            mantissa = mantissa * 10 + (*p++ - '0');
        decimals = static_cast<std::size_t>(p - after_point);
        if (decimals == 0) {
            fail();
            return n;
        }
    }
    pos_ = static_cast<std::size_t>(p - text_.data());
    // Exponents are rare on the wire and left to the full parser.
    if (!ends_value(text_, pos_)) {
        fail();
        return n;
    }
    if (fraction) {
        // The full parser writes a fraction back in its own form, not necessarily this one.
        loose_ = true;
        // Up to 15 digits make an integer below 2^53; it and the power of ten are exact doubles,
        // and one division of exact doubles rounds correctly. The usual prices take this way.
        if (digits + decimals <= 15) {
            const double value = static_cast<double>(mantissa) / EXACT_POWERS_OF_TEN[decimals];
            n.value = negative ? -value : value;
            return n;
        }
        // Correctly rounded, as the full parser's reading is.
        auto [stop, error] = std::from_chars(first, p, n.value);
        if (error != std::errc() || stop != p) fail();
        return n;
    }
    // Up to 18 digits always fit; wider integers (and "-0") go to the full parser.
    if (digits > 18 || (negative && mantissa == 0)) {
        fail();
        return n;
    }
    n.integer = true;
    n.int_value =
        negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa);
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
