// The conversion program's run for a caption file, against a stand-in
// program scripted by the test: what it is given, and how its failures are
// reported.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "export_converter.h"
#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-captions/sidecar/converter.h"
#include "support/paths.h"
#include "support/samples.h"

namespace orv::captions {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProject = R"({"events":[{"start":1,"end":2,"text":"<p>hi</p>"}]})";

namespace standin = exporting::test;

/// The argument list of the stand-in's last call.
std::vector<std::string> recorded(const fs::path& dir)
{
    const auto calls = standin::converter_calls(dir);
    return calls.empty() ? std::vector<std::string>{} : calls.back();
}

lum::Result<sidecar::SidecarCaptions, std::string> convert(const fs::path& program, const fs::path& file)
{
    return sidecar::convert_with(program, file, "SubRip", sidecar::FormatFamily::Subtitle);
}

TEST(ConverterRun, PassesFourArgumentsAndReadsAPrivateOutput)
{
    const fs::path dir = test::temp_dir();
    const fs::path caption = dir / "a file.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(caption, "x"));
    // A folder that others may enter, beside the output's, for comparison.
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    // The program exits with an error but writes its output: a success.
    const fs::path program = standin::write_converter(
        dir,
        {standin::write(standin::argument(4), kProject),
         standin::note_access({standin::argument(4), standin::beside("open/x")}, standin::beside("access")),
         standin::exit_with(3)});
    const auto result = convert(program, caption);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(std::get<sidecar::CueContent>(result->content).cues.size(), 1u);
    EXPECT_EQ(result->notes.back(), "converted by quilltool (brlib)");

    const std::vector<std::string> args = recorded(dir);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "-S");
    EXPECT_EQ(args[1], lum::platform::utf8_path(caption));
    EXPECT_EQ(args[2], "-T");
    const fs::path output = lum::platform::path_from_utf8(args[3]);
    EXPECT_EQ(output.extension(), ".brdproj");
    EXPECT_TRUE(
        output.filename().string().starts_with(fmt::format("orv-{}-", lum::platform::current_process_id())));
    // Written in a folder of its own that only this user may enter, gone afterwards.
    EXPECT_NE(output.parent_path(), orv::test::system_temp_folder());
    const auto access = nlohmann::json::parse(lum::platform::read_text_file(dir / "access").value());
    ASSERT_EQ(access.size(), 2u);
    EXPECT_EQ(access[0], "owner-only");
    EXPECT_NE(access[1], "owner-only");
    EXPECT_FALSE(fs::exists(output.parent_path()));

    // Each conversion gets a new name.
    ASSERT_TRUE(convert(program, caption));
    EXPECT_NE(recorded(dir)[3], lum::platform::utf8_path(output));
}

TEST(ConverterRun, AStaleOrPlantedOutputNeverCountsAsSuccess)
{
    // A program that writes nothing: whatever lies at the name it was given
    // in the shared temporary folder (a stale file, or a link planted there)
    // must not be read as its output.
    const fs::path dir = test::temp_dir();
    const fs::path caption = dir / "a.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(caption, "x"));
    const fs::path program = standin::write_converter(dir, {});
    const uint64_t pid = lum::platform::current_process_id();
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "planted.brdproj", kProject));
    for (int counter = 0; counter < 64; ++counter) {
        const fs::path shared = fs::temp_directory_path() / fmt::format("orv-{}-{}.brdproj", pid, counter);
        std::error_code ignored;
        fs::create_symlink(dir / "planted.brdproj", shared, ignored);
    }
    const auto result = convert(program, caption);
    for (int counter = 0; counter < 64; ++counter) {
        std::error_code ignored;
        fs::remove(fs::temp_directory_path() / fmt::format("orv-{}-{}.brdproj", pid, counter), ignored);
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "quilltool could not read the file");
    EXPECT_TRUE(fs::exists(dir / "planted.brdproj"));
}

TEST(ConverterRun, FailuresAreClear)
{
    const fs::path dir = test::temp_dir();
    const fs::path caption = dir / "a.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(caption, "x"));
    struct Case {
        const char* name;
        std::vector<standin::Step> steps;
        const char* message; ///< Nothing: a long line of y on standard error, or the reader's error.
    };
    const Case cases[] = {
        {"a reason on the error stream",
         {standin::print("out line\n"), standin::complain("\n  \n  the reason  \nmore\n")},
         "quilltool could not read the file: the reason"},
        {"only standard output",
         {standin::print("only stdout\n")},
         "quilltool could not read the file: only stdout"},
        {"silence", {}, "quilltool could not read the file"},
        // Megabytes on both streams must not stall the run.
        {"a flood on both streams",
         {standin::print("x", 4000000), standin::complain("y", 4000000), standin::exit_with(1)},
         nullptr},
        {"an output, then a crash",
         {standin::write(standin::argument(4), "{}"), standin::crash()},
         "quilltool was ended by a signal"},
        {"an output that is not a project", {standin::write(standin::argument(4), "not json")}, nullptr},
    };
    for (const Case& c : cases) {
        const auto result = convert(standin::write_converter(dir, c.steps), caption);
        ASSERT_FALSE(result) << c.name;
        if (c.message)
            EXPECT_EQ(result.error(), c.message) << c.name;
        else
            EXPECT_TRUE(result.error().starts_with("quilltool could not read the file: yyyy") ||
                        result.error().starts_with("brdproj: "))
                << c.name << ": " << result.error().substr(0, 80);
    }
}

TEST(ConverterLocate, EnvironmentFirstThenBesideTheProgramThenInstallFolders)
{
    const fs::path dir = test::temp_dir();
    EXPECT_EQ(converter::locate_in("/nowhere/quilltool", dir), fs::path("/nowhere/quilltool"));
    EXPECT_EQ(converter::locate_in(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(converter::locate_in(std::nullopt, dir / "a" / "b"), std::nullopt);

    const fs::path installed = dir / "tessel" / "bin" / "quilldir" / "windows" / "x64";
    fs::create_directories(installed);
    ASSERT_TRUE(lum::platform::write_file_atomic(installed / converter::program_file_name(), "x"));
    fs::create_directories(dir / "a" / "b");
    EXPECT_EQ(converter::locate_in(std::nullopt, dir / "a" / "b"),
              installed / converter::program_file_name());
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "a" / "b" / converter::program_file_name(), "x"));
    EXPECT_EQ(converter::locate_in(std::nullopt, dir / "a" / "b"),
              dir / "a" / "b" / converter::program_file_name());

    // A named program that is not there is not replaced by another.
    const auto missing =
        sidecar::convert_with("/nowhere/quilltool", dir / "a.srt", "SubRip", sidecar::FormatFamily::Subtitle);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("quilltool: ")) << missing.error();
#ifdef _WIN32
    // The system's own words for a missing file, after the program's name.
    EXPECT_TRUE(missing.error().starts_with("quilltool: /nowhere/quilltool: ")) << missing.error();
    EXPECT_GT(missing.error().size(), std::string_view("quilltool: /nowhere/quilltool: ").size());
#else
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
#endif
}

} // namespace
} // namespace orv::captions
