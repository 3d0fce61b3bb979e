#pragma once

#include <cstdint>
#include <string_view>

namespace kestrel::term {

// The UTF-8 text of one cell: a single code point (at most four bytes) or nothing, kept inline so
// that blanking, copying and comparing cells never touches the heap. Unused bytes stay zero, so
// equal texts are equal byte for byte.
class Symbol {
  public:
    static constexpr std::size_t kCapacity = 4;

    constexpr Symbol() = default;
    constexpr explicit Symbol(std::string_view text) { assign(text); }
    // One ASCII character.
    constexpr explicit Symbol(char c) : bytes_{c, 0, 0, 0}, size_(1) {}

    // Text longer than one code point can take is not a single character: it shows as U+FFFD.
    constexpr void assign(std::string_view text) {
        if (text.size() > kCapacity) text = "\xEF\xBF\xBD";
        for (std::size_t i = 0; i < kCapacity; ++i) bytes_[i] = i < text.size() ? text[i] : '\0';
        size_ = static_cast<std::uint8_t>(text.size());
    }
    // One ASCII character.
    constexpr void assign(char c) {
        bytes_[0] = c;
        bytes_[1] = bytes_[2] = bytes_[3] = 0;
        size_ = 1;
    }
    constexpr void clear() { assign(std::string_view{}); }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const char* data() const { return bytes_; }
    std::string_view view() const { return {bytes_, size_}; }
    operator std::string_view() const { return view(); }

    bool operator==(const Symbol&) const = default;
    friend bool operator==(const Symbol& s, std::string_view text) { return s.view() == text; }

  private:
    char bytes_[kCapacity] = {0, 0, 0, 0};
    std::uint8_t size_ = 0;
};

}  // namespace kestrel::term
