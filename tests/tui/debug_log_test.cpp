#include "debug_log.hpp"

#include <gtest/gtest.h>

#include "temp_files.hpp"

using kestrel::testing::EnvOverride;
using kestrel::testing::read_file;
using kestrel::testing::ScratchDir;
using kestrel::testing::write_file;
using namespace kestrel::tui;

// The debug log is process-wide, so its whole life is one test.
TEST(DebugLog, OpensAppendsAndIsReplacedOnlyBySuccess) {
    ScratchDir dir;
    debug_log("dropped while no log is open {}\n", 1);

    const std::string first = dir.file("first.log");
    write_file(first, "kept\n");
    init_debug_log(first);
    debug_log("connect {} {}\n", "dxtrade", 2);
    debug_log_write("raw line\n");
    EXPECT_EQ(read_file(first), "kept\nconnect dxtrade 2\nraw line\n");

    // A path that cannot be opened leaves the current log in place.
    write_file(dir.file("blocker"), "x");
    init_debug_log(dir.file("blocker/sub/k.log"));
    debug_log("still first\n");
    EXPECT_EQ(read_file(first), "kept\nconnect dxtrade 2\nraw line\nstill first\n");

    {
        EnvOverride home("HOME", dir.path().string());
        init_debug_log("~/nested/dir/second.log");
    }
    debug_log("to second\n");
    EXPECT_EQ(read_file(dir.file("nested/dir/second.log")), "to second\n");
    EXPECT_EQ(read_file(first), "kept\nconnect dxtrade 2\nraw line\nstill first\n");

    // Without HOME the prefix is the working directory; "~user/" is never expanded.
    {
        EnvOverride home("HOME", std::nullopt);
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        init_debug_log("~/third.log");
        init_debug_log("~nobody/fourth.log");
        std::filesystem::current_path(cwd);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("third.log")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("~nobody/fourth.log")));
}
