// The conversion program's run for a caption file, against stand-in
// programs written by the test: what they are given, and how their failures
// are reported.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "orv-captions/sidecar/converter.h"
#include "support/samples.h"

namespace orv::captions {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProject = R"({"events":[{"start":1,"end":2,"text":"<p>hi</p>"}]})";

/// A shell script standing in for the program; `body` runs after the
/// script has written its arguments, one per line, to `record`.
fs::path script(const fs::path& dir, std::string_view body)
{
    const fs::path path = dir / "fake-quilltool";
    std::ofstream out(path);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / "args").string()
        << "'\n"
        << body << "\n";
    out.close();
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::vector<std::string> recorded(const fs::path& dir)
{
    const auto text = lum::platform::read_text_file(dir / "args");
    std::vector<std::string> args;
    if (text)
        for (const std::string_view line : lum::split_lines(*text))
            args.emplace_back(line);
    return args;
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
    // The program exits with an error but writes its output: a success.
    const fs::path program =
        script(dir, fmt::format("printf '%s' '{}' > \"$4\"\nstat -c %a \"$(dirname \"$4\")\" > '{}'\nexit 3",
                                kProject, (dir / "mode").string()));
    const auto result = convert(program, caption);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(std::get<sidecar::CueContent>(result->content).cues.size(), 1u);
    EXPECT_EQ(result->notes.back(), "converted by quilltool (brlib)");

    const std::vector<std::string> args = recorded(dir);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "-S");
    EXPECT_EQ(args[1], caption.string());
    EXPECT_EQ(args[2], "-T");
    const fs::path output = args[3];
    EXPECT_EQ(output.extension(), ".brdproj");
    EXPECT_TRUE(
        output.filename().string().starts_with(fmt::format("orv-{}-", lum::platform::current_process_id())));
    // Written in a folder of its own that only this user may enter, gone afterwards.
    EXPECT_NE(output.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(lum::trim(*lum::platform::read_text_file(dir / "mode")), "700");
    EXPECT_FALSE(fs::exists(output.parent_path()));

    // Each conversion gets a new name.
    ASSERT_TRUE(convert(program, caption));
    EXPECT_NE(recorded(dir)[3], output.string());
}

TEST(ConverterRun, AStaleOrPlantedOutputNeverCountsAsSuccess)
{
    // A program that writes nothing: whatever lies at the name it was given
    // in the shared temporary folder (a stale file, or a link planted there)
    // must not be read as its output.
    const fs::path dir = test::temp_dir();
    const fs::path caption = dir / "a.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(caption, "x"));
    const fs::path program = script(dir, "exit 0");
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
        const char* body;
        const char* message;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"echo out line; printf '\\n  \\n  the reason  \\nmore\\n' >&2",
              "quilltool could not read the file: the reason"},
             {"echo only stdout", "quilltool could not read the file: only stdout"},
             {"exit 0", "quilltool could not read the file"},
             // Megabytes on both streams must not stall the run.
             {"head -c 4000000 /dev/zero | tr '\\0' x; head -c 4000000 /dev/zero | tr '\\0' y >&2; exit 1",
              nullptr},
             {"printf '{}' > \"$4\"; kill -SEGV $$", "quilltool was ended by a signal"},
             {"printf 'not json' > \"$4\"", nullptr}}) {
        const auto result = convert(script(dir, c.body), caption);
        ASSERT_FALSE(result) << c.body;
        if (c.message)
            EXPECT_EQ(result.error(), c.message) << c.body;
        else
            EXPECT_TRUE(result.error().starts_with("quilltool could not read the file: yyyy") ||
                        result.error().starts_with("brdproj: "))
                << result.error().substr(0, 80);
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
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

} // namespace
} // namespace orv::captions
