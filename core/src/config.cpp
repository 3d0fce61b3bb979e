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

std::expected<void, std::string> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Replaces the file at `path` so that it holds either the old or the new text, never a cut
// one: the text goes to a temporary file beside it, reaches the disk, takes the old file's mode
// and is renamed over it. A symbolic link is followed so the link itself stays.
std::expected<void, std::string> replace_file(const std::string& path, std::string_view text) {
    std::filesystem::path target(path);
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        target = std::filesystem::weakly_canonical(target, ec);
        if (ec) return std::unexpected(ec.message());
    }
    // Formatted, not concatenated: g++ 12 at -O3 reports a false -Wrestrict overlap for a
    // literal + std::string temporary here.
    std::string temp =
        (target.parent_path() / fmt::format(".{}.XXXXXX", target.filename().string())).string();
    // mkstemp creates it 0600: nobody else can read it before it takes the old mode.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    };
    if (auto written = write_all(fd, text); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return written;
    }
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    }
    // The rename itself reaches the disk with the directory.
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
        (void)::fsync(dir_fd);
        ::close(dir_fd);
    }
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

const char* to_string(SecretStore store) {
    switch (store) {
        case SecretStore::Kernel:
            return "kernel";
        case SecretStore::SecretService:
            return "secret-service";
    }
    return "kernel";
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
        const int err = errno;
        // Only a file that is not there is "not found": a directory that cannot be searched,
        // a link loop or a name too long is a different problem with a different fix.
        if (err == ENOENT || err == ENOTDIR) {
            return std::unexpected(Error::config(fmt::format(
                "Config file not found: {}. Copy config.example.toml to {}", path, path)));
        }
        return std::unexpected(
            Error::config(fmt::format("Failed to read {}: {}", path, errno_text(err))));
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
    if (auto written = replace_file(target, *text); !written) {
        return std::unexpected(
            Error::config(fmt::format("Failed to write {}: {}", target, written.error())));
    }
    return {};
}

}  // namespace kestrel
