#include "kestrel/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "utf8.hpp"

namespace kestrel {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The whole file, or the operating system's reason for failing.
std::expected<std::string, std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    std::string content;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(errno_text(err));
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

std::expected<void, std::string> write_file(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno_text(errno));
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(errno_text(err));
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace

const char* to_string(BrokerType type) {
    switch (type) {
        case BrokerType::DxTrade:
            return "dxtrade";
        case BrokerType::Ibkr:
            return "ibkr";
    }
    return "dxtrade";
}

std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

Result<std::string> default_config_path() {
    const char* home = std::getenv("HOME");
    // An empty HOME would silently put the file under the working directory.
    if (home == nullptr || *home == '\0' || !is_valid_utf8(home)) {
        return std::unexpected(Error::config("Cannot determine home directory"));
    }
    return (std::filesystem::path(home) / ".config" / "kestrel" / "config.toml").string();
}

Result<Config> Config::load(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(Error::config(
            fmt::format("Config file not found: {}. Copy config.example.toml to {}", path, path)));
    }
    auto text = read_file(path);
    if (text && !is_valid_utf8(*text)) text = std::unexpected("stream did not contain valid UTF-8");
    if (!text) {
        return std::unexpected(
            Error::config(fmt::format("Failed to read {}: {}", path, text.error())));
    }
    return parse(*text, path);
}

Result<void> Config::save(const std::optional<std::string>& path) const {
    std::string target;
    if (path && !path->empty()) {
        target = *path;
    } else {
        auto fallback = default_config_path();
        if (!fallback) return std::unexpected(fallback.error());
        target = *fallback;
    }

    const auto parent = std::filesystem::path(target).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return std::unexpected(Error::config(fmt::format(
                "Failed to create config directory {}: {}", parent.string(), ec.message())));
        }
    }

    auto text = to_toml();
    if (!text) return std::unexpected(text.error());
    if (auto written = write_file(target, *text); !written) {
        return std::unexpected(
            Error::config(fmt::format("Failed to write {}: {}", target, written.error())));
    }
    return {};
}

}  // namespace kestrel
