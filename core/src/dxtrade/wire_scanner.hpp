#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace kestrel::dxtrade {

// A strict reader for the plain JSON the platform pushes: ASCII strings without escapes, numbers
// without exponents and at most 18 integer digits, nesting up to a small depth. It reads the text
// in place, without building a document. Anything outside that subset, and anything that is not
// valid JSON, makes it give up (`failed()`), and the caller hands the text to the full parser, so
// what it does read means exactly what the full parser would make of it.
//
// The small steps are defined here so that the readers built on them inline them: they run for
// every member of every quote and order.
class WireScanner {
  public:
    enum class Kind { Null, Bool, String, Number, Object, Array };

    struct Number {
        bool integer = false;  // written without a fraction
        std::int64_t int_value = 0;
        double value = 0.0;
    };

    explicit WireScanner(std::string_view text) : text_(text) {}

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }
    std::size_t position() const { return pos_; }
    void seek(std::size_t position) { pos_ = position; }
    // After the last value: only white space may follow.
    bool at_end() {
        skip_space();
        return !failed_ && pos_ == text_.size();
    }

    // The kind of the next value, judged by its first character (white space skipped).
    Kind peek_kind() {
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
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return Kind::Number;
            default:
                fail();
                return Kind::Null;
        }
    }

    // A member name as the compact text writes it, quotes and colon included, held as the bytes
    // to compare at once. Names of up to 13 characters (16 bytes with the marks).
    class MemberName {
      public:
        consteval explicit MemberName(std::string_view name) : size_(name.size()) {
            const std::size_t marked = name.size() + 3;
            for (std::size_t i = 0; i < marked; ++i) {
                const char c = i == 0 || i == marked - 2 ? '"'
                               : i == marked - 1         ? ':'
                                                         : name[i - 1];
                // Past 16 bytes this indexes out of range, which does not compile.
                bytes_[i / 8] |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * (i % 8));
                masks_[i / 8] |= std::uint64_t{0xFF} << (8 * (i % 8));
            }
        }

      private:
        friend class WireScanner;
        std::size_t size_;
        std::uint64_t bytes_[2] = {};
        std::uint64_t masks_[2] = {};
    };

    // Objects: `begin_object`, then while `next_member(key)`: read or skip the member's value.
    void begin_object() { open('{'); }
    bool next_member(std::string_view& key) { return more('}') && member_name(key); }
    // The same where the platform's member order makes `usual` the likely next name: when the
    // text holds exactly that, it is taken in one comparison instead of being read as a string.
    bool next_member(std::string_view& key, const MemberName& usual) {
        if (!more('}')) return false;
        if (text_.size() - pos_ >= 16) {
            std::uint64_t words[2];
            std::memcpy(words, text_.data() + pos_, 16);
            if (((words[0] & usual.masks_[0]) ^ usual.bytes_[0]) == 0 &&
                ((words[1] & usual.masks_[1]) ^ usual.bytes_[1]) == 0) {
                key = text_.substr(pos_ + 1, usual.size_);
                pos_ += usual.size_ + 3;
                return true;
            }
        }
        return member_name(key);
    }
    // Arrays: `begin_array`, then while `next_element()`: read or skip one element.
    void begin_array() { open('['); }
    bool next_element() { return more(']'); }

    std::string_view string() {
        skip_space();
        if (failed_ || pos_ >= text_.size() || text_[pos_] != '"') {
            fail();
            return {};
        }
        const std::size_t start = pos_ + 1;
        std::size_t i = start;
        // Eight bytes at a time down to the first one that is not plain, then byte by byte.
        while (text_.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + i, 8);
            if (const std::uint64_t flagged = not_plain(word)) {
                i += static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
                break;
            }
            i += 8;
        }
        while (i < text_.size() && kPlain[static_cast<unsigned char>(text_[i])]) ++i;
        // Escapes and non-ASCII text are left to the full parser, which unescapes and checks
        // UTF-8; control characters are not JSON at all.
        if (i >= text_.size() || text_[i] != '"') {
            fail();
            return {};
        }
        pos_ = i + 1;
        return text_.substr(start, i - start);
    }
    Number number() {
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
        while (p < end && is_digit(*p))
            mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        const auto digits = static_cast<std::size_t>(p - digits_at);
        // No digits, or a leading zero: not JSON.
        if (digits == 0 || (digits > 1 && *digits_at == '0')) {
            fail();
            return n;
        }
        std::size_t decimals = 0;
        const bool fraction = p < end && *p == '.';
        if (fraction) {
            const char* const after_point = ++p;
            while (p < end && is_digit(*p))
                mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
            decimals = static_cast<std::size_t>(p - after_point);
            if (decimals == 0) {
                fail();
                return n;
            }
        }
        pos_ = static_cast<std::size_t>(p - text_.data());
        // Exponents are rare on the wire and left to the full parser.
        if (!ends_value(pos_)) {
            fail();
            return n;
        }
        if (fraction) {
            // The full parser writes a fraction back in its own form, not necessarily this one.
            loose_ = true;
            // Up to 15 digits make an integer below 2^53; it and the power of ten are exact
            // doubles, and one division of exact doubles rounds correctly. The usual prices take
            // this way.
            if (digits + decimals <= 15) {
                const double value = static_cast<double>(mantissa) / EXACT_POWERS_OF_TEN[decimals];
                n.value = negative ? -value : value;
            } else {
                n.value = rounded(first, p);
            }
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
    bool boolean();
    void null() {
        skip_space();
        literal("null");
    }
    // Checks and passes over one value of any kind.
    void skip_value();
    // Passes over one value and returns its text when that text is already the compact form
    // the full parser would write for it (no white space, no fractions); gives up otherwise.
    // For an object, `smallest_key` gets its byte-wise smallest member name (none when empty).
    std::string_view compact_value(std::optional<std::string_view>& smallest_key);

  private:
    // Bytes a string may hold without the full parser's help: printable ASCII but '"' and '\'.
    static constexpr std::array<bool, 256> kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
        return plain;
    }();
    static constexpr int kMaxDepth = 32;
    // What may follow a number or a literal.
    static constexpr std::array<bool, 256> kEndsValue = [] {
        std::array<bool, 256> ends{};
        for (unsigned char c : {',', '}', ']', ' ', '\t', '\n', '\r'}) ends[c] = true;
        return ends;
    }();
    // Powers of ten that a double holds exactly (as far as they are needed here).
    static constexpr double EXACT_POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

    static bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }
    bool ends_value(std::size_t pos) const {
        return pos >= text_.size() || kEndsValue[static_cast<unsigned char>(text_[pos])];
    }
    // A fraction too long for the quick reading, correctly rounded as the full parser reads it.
    double rounded(const char* first, const char* last);

    // The top bit of each byte of `word` (read little-endian) that is not plain. A borrow may
    // also flag bytes after a flagged one, never before it, so the lowest flag is exact.
    static std::uint64_t not_plain(std::uint64_t word) {
        static_assert(std::endian::native == std::endian::little);
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        auto zero_bytes = [](std::uint64_t w) { return (w - kOnes) & ~w; };
        const std::uint64_t flagged = word | (word - 0x20 * kOnes) |
                                      zero_bytes(word ^ ('"' * kOnes)) |
                                      zero_bytes(word ^ ('\\' * kOnes));
        return flagged & (0x80 * kOnes);
    }
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skip_space() {
        // Most values follow their separator directly: one comparison rules white space out.
        if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ' &&
            is_space(text_[pos_]))
            skip_space_run();
    }
    void skip_space_run();
    bool take(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void literal(std::string_view word);
    bool member_name(std::string_view& key) {
        key = string();
        if (!take(':')) fail();
        return !failed_;
    }
    void open(char c) {
        if (failed_) return;
        if (!take(c) || depth_ >= kMaxDepth) {
            fail();
            return;
        }
        first_[depth_++] = true;
    }
    // Whether the container being read has another member or element; `close` ends it.
    bool more(char close) {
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

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    // Set when something outside the compact form was passed over (white space, a fraction).
    bool loose_ = false;
    // Per open container: it still awaits its first member or element.
    bool first_[kMaxDepth] = {};
};

}  // namespace kestrel::dxtrade
