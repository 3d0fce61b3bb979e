/*
 * Test helpers for temporary state that undoes itself. ScratchDir creates a uniquely named
 * directory and deletes its whole tree on destruction. EnvOverride saves a variable's previous
 * value and restores it, or unsets it, on destruction. write_file and read_file move whole files
 * as raw bytes. Both guard classes are non-copyable, so exactly one object does the cleanup.
 */
#pragma once

// Scratch directories, whole-file helpers and environment overrides for tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kestrel::testing {

// A fresh directory under the system temporary directory, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place with a unique suffix.
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& content) {
    // Binary mode keeps bytes unchanged; an existing file is truncated.
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Sets (or, with nullopt, unsets) one environment variable for the guard's lifetime.
class EnvOverride {
  public:
    EnvOverride(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        // The value getenv points at is copied into saved_ before setenv or unsetenv can
        // invalidate it.
        if (const char* old = ::getenv(name_.c_str())) saved_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~EnvOverride() {
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace kestrel::testing
