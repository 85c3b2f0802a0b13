// The program's two informational switches, run as an operator's shell
// would run them but with no display at all: they answer on standard
// output, open no window and leave the preferences alone.

#include <regex>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/process.h"
#include "support/samples.h"
#include "window/player.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersionLine = "Orvane 1.2.0 (2026-12-08)";

class WindowProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_ = player_program();
        if (!program_)
            GTEST_SKIP() << "orvane was not built";
        home_ = temp_dir();
    }

    /// Runs the program with `args`, `env` (NAME=value texts) added to its
    /// environment.
    lum::platform::ProcessOutput run(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env = {}) const
    {
        std::vector<std::string> all{"-u",
                                     "DISPLAY",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "HOME=" + home_.string(),
                                     "XDG_DATA_HOME=" + (home_ / "data").string(),
                                     "XDG_CONFIG_HOME=" + (home_ / "config").string()};
        all.insert(all.end(), env.begin(), env.end());
        all.push_back(program_->string());
        all.insert(all.end(), args.begin(), args.end());
        auto out = lum::platform::run_process("env", all);
        EXPECT_TRUE(out) << out.error().text;
        return out ? *out : lum::platform::ProcessOutput{};
    }

    /// Nothing was written under the home folder.
    void expect_home_untouched() const
    {
        EXPECT_TRUE(fs::is_empty(home_)) << "the switches wrote into " << home_;
    }

    std::optional<fs::path> program_;
    fs::path home_;
};

TEST_F(WindowProgram, VersionPrintsTheVersionLineOnly)
{
    // Only the first argument is a switch: a second one is not looked at.
    for (const auto& args : {std::vector<std::string>{"--version"}, {"--version", "--self-check"}}) {
        const auto out = run(args);
        EXPECT_EQ(out.exit_code, 0) << args.size();
        EXPECT_EQ(out.out, std::string(kVersionLine) + "\n");
    }
    expect_home_untouched();
}

/// The self-check's lines, each matched against what it may say, and its
/// exit code against the two components that decide it.
void expect_self_check(const lum::platform::ProcessOutput& out)
{
    ASSERT_FALSE(out.out.empty()) << out.err;
    ASSERT_EQ(out.out.back(), '\n');
    const auto lines = lum::split_lines(out.out);
    // The SDI, AJA and controller lines come with those components; the
    // first four are there from the start.
    ASSERT_TRUE(lines.size() == 4 || lines.size() == 7) << out.out;

    struct Line {
        const char* what;
        std::regex pattern;
    };
    const Line expected[] = {
        {"version", std::regex("Orvane 1\\.2\\.0 \\(2026-12-08\\)")},
        {"ffmpeg", std::regex("ffmpeg: ok")},
        {"mediainfo", std::regex("mediainfo: (FAILED .+|[^ ].*)")},
        {"quilltool", std::regex("quilltool: (FAILED not found|[^ ].*)")},
        {"sdi", std::regex("sdi: (Desktop Video not installed|DeckLink API [^,]+, [0-9]+ device\\(s\\))")},
        {"aja", std::regex("aja: NTV2 SDK [^,]*, (0 device\\(s\\)|driver [^,]*, [0-9]+ device\\(s\\))")},
        {"shuttle",
         std::regex(
             "shuttle: (none connected|(ShuttlePRO|ShuttlePRO V2|ShuttleXpress) \\(0b33:00(10|30|20)\\))")},
    };
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(std::string(lines[i]), expected[i].pattern))
            << expected[i].what << " line: " << lines[i];

    // Only MediaInfo and the conversion program decide the exit code.
    const bool mediainfo = !lines[2].starts_with("mediainfo: FAILED");
    const bool quilltool = !lines[3].starts_with("quilltool: FAILED");
    EXPECT_EQ(out.exit_code, mediainfo && quilltool ? 0 : 1) << out.out;
}

TEST_F(WindowProgram, SelfCheckReportsEachComponentAndItsVerdict)
{
    expect_self_check(run({"--self-check"}));

    // Without the conversion program the check says so and fails, and the
    // checks after it still run.
    const auto out = run({"--self-check"}, {"ORV_QUILLTOOL=" + (home_ / "no-such-program").string()});
    EXPECT_NE(out.out.find("\nquilltool: FAILED not found\n"), std::string::npos) << out.out;
    EXPECT_EQ(out.exit_code, 1);
    expect_self_check(out);
    expect_home_untouched();
}

} // namespace
} // namespace orv::test::window
