// The built program's command line and start-up, before the terminal is touched. The program runs
// without a terminal here (standard input is /dev/null, no controlling terminal), so a start-up
// that gets as far as the main loop ends with "TUI error: ".
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.hpp"

using kestrel::testing::read_file;
using kestrel::testing::ScratchDir;
using kestrel::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// status is the exit code, or 128 plus the signal number if a signal ended the child; it stays -1
// when nothing ran or the run timed out.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

#ifdef KESTREL_TUI_BIN
// Set by the build; when it is absent every run_program call records a test failure and returns a
// default Outcome.
constexpr const char* kProgram = KESTREL_TUI_BIN;
#else
constexpr const char* kProgram = nullptr;
#endif

// Environment changes for the child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Builds the argv from kProgram and args, forks, and in the child detaches from any terminal,
// points stdin at /dev/null and stdout and stderr at two files in a local ScratchDir, applies env
// and execs. The parent polls for up to 30 s and then reads both files, which must happen here
// before dir removes them.
Outcome run_program(const std::vector<std::string>& args, const EnvChanges& env = {}) {
    if (kProgram == nullptr) {
        ADD_FAILURE() << "kestrel-tui is not part of this build";
        return {};
    }
    ScratchDir dir;
    const std::string out_path = dir.file("stdout");
    const std::string err_path = dir.file("stderr");
    // execv uses argv[0] both as the path to run and as the program's own argv[0].
    std::vector<std::string> argv_text = {kProgram};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // execv needs non-const char*, so the pointers point into argv_text, which must stay alive and
    // unchanged until execv.
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();  // no controlling terminal: the program must never reach a real one
        // Standard input from /dev/null leaves the program no terminal to read keys from.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // The changes apply only in the child, so the test process's own environment stays as it
        // was.
        for (const auto& [name, value] : env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ::execv(argv[0], argv.data());
        // Reached only if execv failed; _exit skips the forked copy of the test framework's exit
        // handlers, and the parent sees status 127.
        _exit(127);
    }

    Outcome outcome;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // WNOHANG polling every 10 ms lets a program that hangs be killed at the deadline instead of
    // blocking the test forever.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "kestrel-tui did not exit";
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // For example, the SIGKILL above (signal 9) would give 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

// Only a broker section: enough to pass config loading and reach the terminal stage.
constexpr const char* kValidConfig = "[broker]\nbase_url = \"http://127.0.0.1:9\"\n";

}  // namespace

// Both spellings of each flag must exit 0 and print on stdout.
TEST(Cli, VersionAndHelpExitZero) {
    for (const char* flag : {"-V", "--version"}) {
        const Outcome run = run_program({flag});
        EXPECT_EQ(run.status, 0) << flag;
        EXPECT_EQ(run.out, "kestrel-tui 0.9.114 (ec5463a5)\n") << flag;
    }
    for (const char* flag : {"-h", "--help"}) {
        const Outcome run = run_program({flag});
        EXPECT_EQ(run.status, 0) << flag;
        for (const char* text :
             {"Kestrel Trader TUI", "-c,--config CONFIG", "Path to config file",
              "--debug-log DEBUG_LOG",
              "Write debug logs to this file (overrides config tui.debug_log)", "-V,--version"}) {
            EXPECT_THAT(run.out, HasSubstr(text)) << flag;
        }
    }
}

// The help says which file this run would read and which environment variables count.
TEST(Cli, HelpNamesTheConfigurationPathAndTheEnvironment) {
    // Each case gives the arguments, the environment changes and the configuration-path line the
    // help must print for them.
    const struct {
        std::vector<std::string> args;
        EnvChanges env;
        std::string path_line;
    } cases[] = {
        {{"--help"},
         {{"HOME", "/home/trader"}},
         "Configuration file: /home/trader/.config/kestrel/config.toml"},
        {{"-c", "/srv/k.toml", "--help"}, {}, "Configuration file: /srv/k.toml"},
        {{"--help"},
         {{"HOME", std::nullopt}},
         "Configuration file: none (Cannot determine home directory; use --config)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path_line);
        const Outcome run = run_program(c.args, c.env);
        EXPECT_EQ(run.status, 0);
        EXPECT_THAT(run.out, HasSubstr(c.path_line + "\n"));
        // These variable names must appear in every case, whatever the path line says.
        for (const char* name : {"HOME", "KESTREL_DEBUG", "HTTPS_PROXY", "SSL_CERT_FILE",
                                 "DBUS_SESSION_BUS_ADDRESS"}) {
            EXPECT_THAT(run.out, HasSubstr(name));
        }
    }
}

// Unknown options, options missing their value and stray positionals each exit 2 with a message on
// stderr and nothing on stdout.
TEST(Cli, MalformedCommandLineExitsTwo) {
    const std::vector<std::vector<std::string>> lines = {
        {"--bogus"}, {"-c"}, {"--debug-log"}, {"stray-positional"}, {"-x"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.front());
        const Outcome run = run_program(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(run.out, "");
    }
}

// Each configuration failure exits 1 with one "Config error: " line, before anything is written to
// stdout.
TEST(Cli, ConfigErrorsExitOneBeforeTheTerminal) {
    ScratchDir dir;
    const std::string missing = dir.file("missing.toml");
    Outcome run = run_program({"-c", missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Config error: Config file not found: " + missing +
                           ". Copy config.example.toml to " + missing + "\n");
    EXPECT_EQ(run.out, "");  // not even the alternate-screen switch

    // Without -c the default path is built from HOME; here HOME is the empty scratch directory, so
    // the file is missing.
    run = run_program({}, {{"HOME", dir.path().string()}});
    const std::string default_path = dir.file(".config/kestrel/config.toml");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Config error: Config file not found: " + default_path +
                           ". Copy config.example.toml to " + default_path + "\n");

    // Without HOME no default path can be formed, which gives a different message from a missing
    // file.
    run = run_program({}, {{"HOME", std::nullopt}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Config error: Cannot determine home directory\n");

    const std::string broken = dir.file("broken.toml");
    write_file(broken, "[broker]\nbase_url = \"u\"\nrefresh_ms = = 3\n");
    run = run_program({"--config", broken});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Config error: Failed to parse " + broken + ": "));
    EXPECT_THAT(run.err, HasSubstr("line 3"));
    EXPECT_EQ(run.out, "");
}

// The command-line log path wins: it is created, including its missing parent directories, and the
// file from the config is never made.
TEST(Cli, CommandLineDebugLogWinsOverTheFile) {
    ScratchDir dir;
    const std::string config = dir.file("config.toml");
    write_file(config, std::string(kValidConfig) + "[tui]\ndebug_log = \"" +
                           dir.file("from-config.log") + "\"\n");
    const std::string cli_log = dir.file("deep/er/from-cli.log");

    const Outcome run = run_program({"-c", config, "--debug-log", cli_log});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("TUI error: "));
    EXPECT_TRUE(std::filesystem::exists(cli_log));
    EXPECT_FALSE(std::filesystem::exists(dir.file("from-config.log")));
}

// A leading "~/" in the config's debug_log is expanded with HOME, and the missing logs directory
// is created.
TEST(Cli, DebugLogFromTheFileExpandsHomeAndAppends) {
    ScratchDir dir;
    const std::string config = dir.file("config.toml");
    write_file(config, std::string(kValidConfig) + "[tui]\ndebug_log = \"~/logs/k.log\"\n");
    const std::string log = dir.file("logs/k.log");

    Outcome run = run_program({"-c", config}, {{"HOME", dir.path().string()}});
    EXPECT_THAT(run.err, StartsWith("TUI error: "));
    ASSERT_TRUE(std::filesystem::exists(log));

    // A marker written between two runs must still start the file afterwards, so the log is
    // appended to, not truncated.
    write_file(log, "earlier line\n");
    run = run_program({"-c", config}, {{"HOME", dir.path().string()}});
    EXPECT_THAT(read_file(log), StartsWith("earlier line\n"));
}

// blocker is a regular file, so blocker/sub can never be created; start-up must carry on without a
// log to the TUI error.
TEST(Cli, UnwritableDebugLogIsIgnored) {
    ScratchDir dir;
    const std::string config = dir.file("config.toml");
    write_file(config, kValidConfig);
    write_file(dir.file("blocker"), "x");

    const Outcome run = run_program({"-c", config, "--debug-log", dir.file("blocker/sub/k.log")});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("TUI error: "));  // got past the log to the terminal
}
