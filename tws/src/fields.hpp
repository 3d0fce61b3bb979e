#pragma once

// Reading the NUL-terminated fields of one message payload, in place: every field is a
// string_view into the payload, numbers are parsed without allocating.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "tws/records.hpp"
#include "tws/result.hpp"

namespace tws::detail {

// Thrown inside the decoder only and turned into an Error by decode(); a missing or malformed
// field aborts the message at once, so each field read stays one branch on the fast path.
struct FieldError {
    const char* what;  // "missing field", "not an integer", ...
    std::string_view field;
};

class FieldReader {
  public:
    explicit FieldReader(std::span<const char> payload)
        : at_(payload.data()), end_(payload.data() + payload.size()) {}

    bool at_end() const { return at_ == end_; }
    size_t remaining_fields() const {
        size_t n = 0;
        for (const char* p = at_; p != end_; ++p) n += *p == '\0';
        return n;
    }

    std::string_view text() {
        if (at_ == end_) throw FieldError{"missing field", {}};
        const void* nul = std::memchr(at_, '\0', static_cast<size_t>(end_ - at_));
        if (!nul)
            throw FieldError{"field without its terminating NUL",
                             {at_, static_cast<size_t>(end_ - at_)}};
        const char* stop = static_cast<const char*>(nul);
        std::string_view field(at_, static_cast<size_t>(stop - at_));
        at_ = stop + 1;
        return field;
    }

    void skip(int count = 1) {
        for (int i = 0; i < count; ++i) text();
    }

    std::string string() { return std::string(text()); }
    void string(std::string& into) { into.assign(text()); }

    // An empty field reads as 0, as TWS's own clients read it.
    int integer() { return parse_integer<int>(text()); }
    std::int64_t long_integer() { return parse_integer<std::int64_t>(text()); }
    bool boolean() {
        std::string_view f = text();
        if (f.size() == 1 && (f[0] == '0' || f[0] == '1')) return f[0] == '1';
        if (f.empty() || f == "false") return false;
        if (f == "true") return true;
        return parse_integer<int>(f) != 0;
    }
    double number() { return parse_double(text()); }
    // Sizes and quantities: decimal text that may be fractional; empty reads as 0.
    double decimal() { return parse_double(text()); }

    // A number that may be TWS's "unset" sentinel (or empty): absent then.
    std::optional<double> optional_number() {
        std::string_view f = text();
        if (f.empty()) return std::nullopt;
        double v = parse_double(f);
        if (v == kUnsetDouble) return std::nullopt;
        return v;
    }
    std::optional<int> optional_integer() {
        std::string_view f = text();
        if (f.empty()) return std::nullopt;
        int v = parse_integer<int>(f);
        if (v == kUnsetInteger) return std::nullopt;
        return v;
    }

    template <class T>
    static T parse_integer(std::string_view f) {
        if (f.empty()) return 0;
        const char* first = f.data();
        if (*first == '+') ++first;
        T value{};
        auto [ptr, ec] = std::from_chars(first, f.data() + f.size(), value);
        if (ec != std::errc() || ptr != f.data() + f.size()) throw FieldError{"not an integer", f};
        return value;
    }

    static double parse_double(std::string_view f) {
        if (f.empty()) return 0.0;
        const char* first = f.data();
        if (*first == '+') ++first;
        double value = 0.0;
        auto [ptr, ec] = std::from_chars(first, f.data() + f.size(), value);
        // Out of range is reported for denormal underflow too; the value is still usable.
        if ((ec != std::errc() && ec != std::errc::result_out_of_range) ||
            ptr != f.data() + f.size()) {
            throw FieldError{"not a number", f};
        }
        return value;
    }

  private:
    const char* at_;
    const char* end_;
};

}  // namespace tws::detail
