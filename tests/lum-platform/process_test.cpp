#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lum-platform/files.h"
#include "lum-platform/library.h"
#include "lum-platform/process.h"

namespace lum::platform {
namespace {

/// The echoing child, built beside this test program.
std::string echo_program()
{
    const auto self = executable_path();
    if (!self)
        return {};
    return utf8_path(self->parent_path() / "lum-platform-echo-args");
}

std::vector<std::string> split_at_nul(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

TEST(RunProcess, EveryArgumentReachesTheChildExactly)
{
    // Each needs quoting or escaping on a system that hands a child one
    // command line, and must never meet a shell.
    const std::vector<std::string> args{
        "plain",
        "",
        "two words",
        "tab\there",
        "line\nbreak",
        "ends with space ",
        "quote\"inside",
        "\"",
        "\"\"",
        "\\",
        "trailing backslash\\",
        "trailing\\\\",
        "backslashes\\\\\\\"then a quote",
        "\\\\server\\share\\",
        "C:\\Program Files\\Orvane\\",
        "/select,C:\\Media Files\\Épisode 1.mxf",
        "Ünïcödé 日本語 \xF0\x9F\x8E\xAC",
        "%PATH% $HOME `id` $(id)",
        "& | < > ^ ; *",
    };
    const std::string program = echo_program();
    ASSERT_TRUE(find_program(program)) << program;
    const auto run = run_process(program, args);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_EQ(split_at_nul(run->out), args);
    EXPECT_EQ(run->exit_code, int(args.size()));
    EXPECT_EQ(run->err, "");
}

TEST(RunProcess, FeedsInputWhileDrainingBothOutputs)
{
    // Far more than a pipe holds, echoed on standard error while standard
    // output is written too: a parent that served one pipe at a time would
    // wait for ever. Every byte value goes through, CR LF and Ctrl-Z too.
    std::string input;
    for (size_t i = 0; input.size() < (size_t(3) << 20); ++i)
        input += char(uint8_t(i * 7 + i / 256));
    input += "\r\n\x1a end";
    // Within the 32767 characters of a Windows command line.
    const std::vector<std::string> args(200, std::string(100, 'a'));
    const auto run = run_process(echo_program(), args, RunOptions{.input = input});
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_EQ(split_at_nul(run->out).size(), args.size());
    EXPECT_EQ(run->exit_code, int(args.size()));
    EXPECT_EQ(run->err.size(), input.size());
    EXPECT_TRUE(run->err == input) << "the input came back changed";
}

TEST(RunProcess, AMissingProgramIsNotFound)
{
    const std::string missing =
        utf8_path(std::filesystem::path(echo_program()).parent_path() / "no such program");
    EXPECT_FALSE(find_program(missing));
    EXPECT_FALSE(find_program("orv-no-such-program-on-the-path"));
    const auto run = run_process(missing, {"x"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, IoErrorKind::NotFound) << run.error().text;
}

TEST(RunProcess, ACancelledRunKillsTheChildAndReturns)
{
    // A child that would run for half a minute, one that has closed its outputs
    // first (no end of output to wait for), and one whose own child keeps
    // the outputs open after it is killed.
    const auto shell = find_program("sh");
    std::vector<std::string> scripts{
        "exec sleep 30",
        "exec >&- 2>&-; exec sleep 30",
        "sleep 30; echo late",
    };
    if (!shell)
        scripts.clear(); // no POSIX shell to run them (Windows)
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel = true;
        });
        const auto started = std::chrono::steady_clock::now();
        const auto run = run_process(utf8_path(*shell), {"-c", script}, RunOptions{.cancel = &cancel});
        const auto took = std::chrono::steady_clock::now() - started;
        canceller.join();
        ASSERT_TRUE(run) << run.error().text;
        EXPECT_EQ(run->exit_code, -1) << "a killed child has no exit code";
        EXPECT_LT(took, std::chrono::seconds(20)) << "the run waited for the child instead of killing it";
    }

#ifdef _WIN32
    {
        // Without a shell: a child whose own child holds the outputs open.
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            cancel = true;
        });
        const auto started = std::chrono::steady_clock::now();
        const auto run = run_process(echo_program(), {"--hold-outputs"}, RunOptions{.cancel = &cancel});
        const auto took = std::chrono::steady_clock::now() - started;
        canceller.join();
        ASSERT_TRUE(run) << run.error().text;
        EXPECT_EQ(run->exit_code, -1);
        EXPECT_LT(took, std::chrono::seconds(20)) << "the run waited for the child's child";
    }
#endif

    // A flag that stays clear changes nothing.
    const std::atomic<bool> never{false};
    const auto run = run_process(echo_program(), {"a", "b"}, RunOptions{.cancel = &never});
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_EQ(run->exit_code, 2);
    EXPECT_EQ(split_at_nul(run->out), (std::vector<std::string>{"a", "b"}));
}

} // namespace
} // namespace lum::platform
