/*
 * Exercises the process-wide debug log: opening a file by path, with "~/" expanded from HOME or,
 * without HOME, from the working directory; appending formatted and raw lines; keeping the current
 * log when a new path cannot be opened; escaping control bytes; creating new logs owner-only; and
 * keeping diagnostics off the program's own terminal. The log is shared by the whole process, so
 * each test opens its own file with init_debug_log before writing, and the order of calls inside a
 * test matters.
 */
#include "debug_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "kestrel/debug.hpp"
#include "temp_files.hpp"

using kestrel::testing::EnvOverride;
using kestrel::testing::read_file;
using kestrel::testing::ScratchDir;
using kestrel::testing::write_file;
using namespace kestrel::tui;

// The debug log is process-wide, so its whole life is one test.
TEST(DebugLog, OpensAppendsAndIsReplacedOnlyBySuccess) {
    ScratchDir dir;
    // Logged before this test opens any file, so it is not expected in the first file's contents
    // below.
    debug_log("dropped while no log is open {}\n", 1);

    const std::string first = dir.file("first.log");
    // Content that is already there shows init_debug_log appends to an existing file instead of
    // truncating it.
    write_file(first, "kept\n");
    init_debug_log(first);
    debug_log("connect {} {}\n", "dxtrade", 2);
    debug_log_write("raw line\n");
    EXPECT_EQ(read_file(first), "kept\nconnect dxtrade 2\nraw line\n");

    // A path that cannot be opened leaves the current log in place.
    write_file(dir.file("blocker"), "x");
    // "blocker" is a regular file, so "blocker/sub" cannot be created as a directory and the open
    // fails.
    init_debug_log(dir.file("blocker/sub/k.log"));
    debug_log("still first\n");
    EXPECT_EQ(read_file(first), "kept\nconnect dxtrade 2\nraw line\nstill first\n");

    {
        // HOME changes only for the init call, but the log opened there stays in use after the
        // brace, and its missing parent directories are created.
        EnvOverride home("HOME", dir.path().string());
        init_debug_log("~/nested/dir/second.log");
    }
    debug_log("to second\n");
    EXPECT_EQ(read_file(dir.file("nested/dir/second.log")), "to second\n");
    EXPECT_EQ(read_file(first), "kept\nconnect dxtrade 2\nraw line\nstill first\n");

    // Without HOME the prefix is the working directory; "~user/" is never expanded.
    {
        // With HOME unset, "~/third.log" resolves against the current directory, which is moved to
        // the scratch directory and then restored so later tests run where they started.
        EnvOverride home("HOME", std::nullopt);
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        init_debug_log("~/third.log");
        // Only "~/" is expanded: "~nobody/" is kept as a literal relative directory name, which
        // the check below finds created under the scratch directory.
        init_debug_log("~nobody/fourth.log");
        std::filesystem::current_path(cwd);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("third.log")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("~nobody/fourth.log")));
}

TEST(DebugLog, LinesAreEscapedAndANewLogIsPrivate) {
    ScratchDir dir;
    const std::string path = dir.file("private.log");
    init_debug_log(path);
    debug_log("connection failed: {}\n", "\x1b]0;owned\x07");
    // Control bytes in formatted arguments are written as backslash-x hex escapes, so log text
    // cannot carry terminal control sequences.
    EXPECT_EQ(read_file(path), "connection failed: \\x1b]0;owned\\x07\n");
    namespace fs = std::filesystem;
    // Masking with perms::all ignores the special bits; a newly created log must be readable and
    // writable by its owner only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Standard error pointed at the program's terminal: diagnostics go to the debug log, never onto
// the screen. Standard error redirected elsewhere keeps them.
TEST(DebugLog, DiagnosticsStayOffTheProgramsTerminal) {
    ScratchDir dir;
    const std::string log = dir.file("diagnostics.log");
    const std::string redirected = dir.file("stderr.txt");
    init_debug_log(log);
    int master = -1;
    int slave = -1;
    // The slave end is passed as the program's terminal, and reading the master end at the end
    // shows whether anything reached it.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Kept so the runner's own standard error can be restored once both cases have run.
    const int saved_stderr = dup(STDERR_FILENO);
    const int file = ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);

    dup2(slave, STDERR_FILENO);
    // Standard error is now a duplicate of the slave, so this is expected true; after the redirect
    // to the file the same call is expected false.
    const bool on_terminal = stderr_is_terminal(slave);
    {
        // While the guard lives, warn_line output goes to the debug log and not to the terminal;
        // it ends at the closing brace.
        const DiagnosticsOffScreen off_screen(slave);
        kestrel::warn_line("[order] POST {}", "/api/orders/single");
    }
    dup2(file, STDERR_FILENO);
    const bool on_file = stderr_is_terminal(slave);
    {
        // Standard error is the file here, so the guard leaves diagnostics where they were and
        // they land in the redirected file, not in the log.
        const DiagnosticsOffScreen off_screen(slave);
        kestrel::warn_line("[auth] switch_account got 403");
    }
    dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
    ::close(file);

    EXPECT_TRUE(on_terminal);
    EXPECT_FALSE(on_file);
    EXPECT_EQ(read_file(log), "[order] POST /api/orders/single\n");
    EXPECT_EQ(read_file(redirected), "[auth] switch_account got 403\n");
    char buffer[256];
    // Non-blocking, so an empty master returns at once instead of hanging the test.
    fcntl(master, F_SETFL, O_NONBLOCK);
    EXPECT_LE(::read(master, buffer, sizeof buffer), 0) << "nothing reached the terminal";
    ::close(master);
    ::close(slave);
}
