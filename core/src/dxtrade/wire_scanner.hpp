#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

    // Objects: `begin_object`, then while `next_member(key)`: read or skip the member's value.
    void begin_object() { open('{'); }
    bool next_member(std::string_view& key) {
        if (!more('}')) return false;
        key = string();
        if (!take(':')) fail();
        return !failed_;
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
        while (i < text_.size() && PLAIN[static_cast<unsigned char>(text_[i])]) ++i;
        // Escapes and non-ASCII text are left to the full parser, which unescapes and checks
        // UTF-8; control characters are not JSON at all.
        if (i >= text_.size() || text_[i] != '"') {
            fail();
            return {};
        }
        pos_ = i + 1;
        return text_.substr(start, i - start);
    }
    Number number();
    bool boolean();
    void null() {
        skip_space();
        literal("null");
    }
    // Checks and passes over one value of any kind.
    void skip_value();
    // Passes over one value and returns its text when that text is already the compact form
    // the full parser would write for it (no white space, no fractions); gives up otherwise.
    std::string_view compact_value();
    // Passes over an object and returns its byte-wise smallest member name (none when empty).
    std::optional<std::string_view> object_min_key();

  private:
    // Bytes a string may hold without the full parser's help: printable ASCII but '"' and '\'.
    static constexpr std::array<bool, 256> PLAIN = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
        return plain;
    }();
    static constexpr int MAX_DEPTH = 32;

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skip_space() {
        if (pos_ < text_.size() && is_space(text_[pos_])) skip_space_run();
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
    void open(char c) {
        if (failed_) return;
        if (!take(c) || depth_ >= MAX_DEPTH) {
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
    bool first_[MAX_DEPTH] = {};
};

}  // namespace kestrel::dxtrade
