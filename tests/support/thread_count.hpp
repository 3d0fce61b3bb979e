#pragma once

// The threads of this process, as the kernel lists them: what a session leaves behind shows here.

#include <cstddef>
#include <filesystem>

namespace kestrel::testing {

inline size_t thread_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

}  // namespace kestrel::testing
