#pragma once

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
    bool at_end();

    // The kind of the next value, judged by its first character (white space skipped).
    Kind peek_kind();

    // Objects: `begin_object`, then while `next_member(key)`: read or skip the member's value.
    void begin_object();
    bool next_member(std::string_view& key);
    // Arrays: `begin_array`, then while `next_element()`: read or skip one element.
    void begin_array();
    bool next_element();

    std::string_view string();
    Number number();
    bool boolean();
    void null();
    // Checks and passes over one value of any kind.
    void skip_value();
    // Passes over one value and returns its text when that text is already the compact form
    // the full parser would write for it (no white space, no fractions); gives up otherwise.
    std::string_view compact_value();
    // Passes over an object and returns its byte-wise smallest member name (none when empty).
    std::optional<std::string_view> object_min_key();

  private:
    void skip_space();
    bool take(char c);
    void literal(std::string_view word);

    void open(char c);
    // Whether the container being read has another member or element; `close` ends it.
    bool more(char close);

    static constexpr int MAX_DEPTH = 32;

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
