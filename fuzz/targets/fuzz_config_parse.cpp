// The configuration loader and writer alone, without the settings form and the screen: what loads
// must save, and what is saved must load again unchanged. fuzz_config runs the same files through
// the form and onto the screen.

#include <cstddef>
#include <cstdint>
#include <string>

#include "inputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto config = Config::parse(text, "fuzz.toml")) {
        fuzz::expect_config_round_trip(*config);
    } else {
        (void)config.error().display();
    }
    return 0;
}
