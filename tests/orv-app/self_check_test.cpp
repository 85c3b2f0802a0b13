// The command line and the built program's two switches, run as an operator
// runs them: the version line, the self-check's lines and its exit code with
// and without the conversion program.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-app/self_check.h"
#include "orv-info/mediainfo.h"
#include "support/samples.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;

TEST(CommandLine, OnlyTheFirstArgumentIsASwitch)
{
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        Command command;
    } cases[] = {
        {{}, StartWindow{}},
        {{"--version"}, PrintVersion{}},
        {{"--version", "--self-check"}, PrintVersion{}},
        {{"--self-check"}, RunSelfCheck{}},
        {{"--self-check", "movie.mxf"}, RunSelfCheck{}},
        {{"--VERSION"}, StartWindow{"--VERSION", {}}},
        {{"--version "}, StartWindow{"--version ", {}}},
        {{"-version"}, StartWindow{"-version", {}}},
        {{"--self-check=1"}, StartWindow{"--self-check=1", {}}},
        {{"movie.mxf", "--version"}, StartWindow{"movie.mxf", {"--version"}}},
        {{"movie.mxf", "a.scc", "b.srt", "--self-check"},
         StartWindow{"movie.mxf", {"a.scc", "b.srt", "--self-check"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_command_line(c.args), c.command) << (c.args.empty() ? "" : c.args[0]);

    // Arguments are UTF-8, whatever the platform's narrow encoding.
    const auto start = std::get<StartWindow>(parse_command_line(Args{"\u65e5\u672c.mxf"}));
    EXPECT_EQ(lum::platform::utf8_path(*start.media), "\u65e5\u672c.mxf");
}

/// Sets an environment variable for one scope (the child inherits it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

lum::platform::ProcessOutput run(const fs::path& program, const std::vector<std::string>& args)
{
    auto output = lum::platform::run_process(lum::platform::utf8_path(program), args);
    EXPECT_TRUE(output) << program;
    return output.value_or(lum::platform::ProcessOutput{});
}

fs::path built_program()
{
    return orv::test::bin_dir() / "orvane";
}

/// A folder holding a copy of the program and, when asked, of the
/// conversion program beside it.
fs::path install(bool with_converter)
{
    const fs::path dir = orv::test::temp_dir();
    fs::copy_file(built_program(), dir / "orvane");
    if (with_converter)
        fs::copy_file(orv::test::bin_dir() / "quilltool", dir / "quilltool");
    return dir;
}

TEST(SelfCheck, ExitCodeFollowsTheConverter)
{
    const auto library = orv::info::load_mediainfo();
    if (!library)
        GTEST_SKIP() << "the MediaInfo library is not installed: " << library.error();
    const fs::path converter = orv::test::bin_dir() / "quilltool";
    const struct {
        fs::path named;
        std::string line;
        int exit_code;
    } cases[] = {
        // The variable is taken as it is, but a path that names no program
        // must not pass the check.
        {orv::test::temp_dir() / "gone" / "quilltool", "quilltool: FAILED not found", 1},
        {orv::test::temp_dir(), "quilltool: FAILED not found", 1},
        {converter, "quilltool: " + lum::platform::utf8_path(converter), 0},
    };
    ASSERT_TRUE(fs::exists(converter)) << converter; // built beside the program
    for (const auto& c : cases) {
        const ScopedEnv env("ORV_QUILLTOOL", lum::platform::utf8_path(c.named));
        const SelfCheckReport report = run_self_check();
        ASSERT_GE(report.lines.size(), 4u);
        EXPECT_EQ(report.lines[0], kVersionLine);
        EXPECT_EQ(report.lines[1], "ffmpeg: ok");
        EXPECT_EQ(report.lines[2], "mediainfo: " + lum::platform::utf8_path(library->path));
        EXPECT_EQ(report.lines[3], c.line);
        EXPECT_EQ(report.exit_code, c.exit_code) << c.line;
    }
}

TEST(ProgramSwitches, VersionLine)
{
    ASSERT_TRUE(fs::exists(built_program())) << built_program();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "--self-check"},
          std::vector<std::string>{"--version", "movie.mxf"}}) {
        const auto output = run(built_program(), args);
        EXPECT_EQ(output.exit_code, 0);
        EXPECT_EQ(output.out, "Orvane 1.2.0 (2026-12-08)\n");
        EXPECT_EQ(output.err, "");
    }
}

TEST(ProgramSwitches, SelfCheckFailsWithoutTheConverter)
{
    // Named by the variable but not there.
    const fs::path nowhere = orv::test::temp_dir() / "quilltool";
    {
        const ScopedEnv env("ORV_QUILLTOOL", lum::platform::utf8_path(nowhere));
        const auto output = run(built_program(), {"--self-check"});
        const auto lines = lum::split_lines(output.out);
        ASSERT_GE(lines.size(), 4u) << output.out;
        EXPECT_EQ(lines[0], "Orvane 1.2.0 (2026-12-08)");
        EXPECT_EQ(lines[1], "ffmpeg: ok");
        EXPECT_TRUE(lines[2].starts_with("mediainfo: ")) << lines[2];
        EXPECT_EQ(lines[3], "quilltool: FAILED not found");
        EXPECT_EQ(output.exit_code, 1);
    }
    // Not named, and nothing beside the program.
    const ScopedEnv env("ORV_QUILLTOOL", std::nullopt);
    const fs::path alone = install(false);
    const auto output = run(alone / "orvane", {"--self-check"});
    EXPECT_NE(output.out.find("\nquilltool: FAILED not found\n"), std::string::npos) << output.out;
    EXPECT_EQ(output.exit_code, 1);
}

TEST(ProgramSwitches, SelfCheckPassesWithBoth)
{
    const ScopedEnv env("ORV_QUILLTOOL", std::nullopt);
    const auto library = orv::info::load_mediainfo();
    if (!library)
        GTEST_SKIP() << "the MediaInfo library is not installed: " << library.error();

    const fs::path dir = install(true);
    const auto output = run(dir / "orvane", {"--self-check"});
    const auto lines = lum::split_lines(output.out);
    ASSERT_GE(lines.size(), 4u) << output.out;
    EXPECT_EQ(lines[0], "Orvane 1.2.0 (2026-12-08)");
    EXPECT_EQ(lines[1], "ffmpeg: ok");
    // The copy finds the same system library as this process does.
    EXPECT_EQ(lines[2], "mediainfo: " + lum::platform::utf8_path(library->path));
    EXPECT_EQ(lines[3], "quilltool: " + lum::platform::utf8_path(dir / "quilltool"));
    EXPECT_EQ(output.exit_code, 0) << output.out;
    EXPECT_EQ(output.err, "");

    // The variable wins over the program beside.
    const ScopedEnv named("ORV_QUILLTOOL", lum::platform::utf8_path(orv::test::bin_dir() / "quilltool"));
    const auto again = run(dir / "orvane", {"--self-check"});
    EXPECT_NE(
        again.out.find("\nquilltool: " + lum::platform::utf8_path(orv::test::bin_dir() / "quilltool") + "\n"),
        std::string::npos)
        << again.out;
    EXPECT_EQ(again.exit_code, 0);
}

} // namespace
} // namespace orv::app
