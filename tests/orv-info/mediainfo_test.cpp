// The MediaInfo report against the mediainfo command's own text view.

#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-info/mediainfo.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace orv::info;
using Fields = std::vector<std::pair<std::string, std::string>>;

#ifdef _WIN32
/// A library that loads everywhere but is not MediaInfo.
constexpr const char* kOtherLibrary = "kernel32.dll";
constexpr const char* kLibraryName = "MediaInfo.dll";
/// The system-wide install folder comes between the program's folder and the bare name.
constexpr size_t kDefaultCandidates = 3;
#else
constexpr const char* kOtherLibrary = "libc.so.6";
constexpr const char* kLibraryName = "libmediainfo.so.0";
constexpr size_t kDefaultCandidates = 2;
#endif

TEST(ParseReport, SectionsAndFields)
{
    const struct {
        const char* what;
        std::string text;
        std::vector<ReportSection> expected;
    } cases[] = {
        {"headings, padding and blank lines",
         "General\nFormat                                   : MPEG-4\n\n\nAudio #1\nFormat  : AAC\n",
         {{"General", {{"Format", "MPEG-4"}}}, {"Audio #1", {{"Format", "AAC"}}}}},
        {"a value holding the separator", "General\nTitle : A : B\n", {{"General", {{"Title", "A : B"}}}}},
        {"a pair before any heading",
         "Format : MPEG-4\nDuration : 1 s\n",
         {{"Format : MPEG-4", {{"Duration", "1 s"}}}}},
        {"CR LF line ends",
         "General\r\nFormat : MPEG-4\r\n\r\nVideo\r\nWidth : 720 pixels\r\n",
         {{"General", {{"Format", "MPEG-4"}}}, {"Video", {{"Width", "720 pixels"}}}}},
        {"Unicode blanks", "\u00a0Video\u3000\nWidth\u2003 : 720\n\u2002\n", {{"Video", {{"Width", "720"}}}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_report(c.text), c.expected) << c.what;
}

TEST(LoadMediaInfo, ListsEveryCandidateTried)
{
    const auto missing = orv::test::temp_dir() / "missing.so";
    const auto loaded = load_mediainfo({kOtherLibrary, missing});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), fmt::format("libmediainfo not found (tried {} (not MediaInfo), {})",
                                          kOtherLibrary, lum::platform::utf8_path(missing)));
}

TEST(LoadMediaInfo, EnvironmentVariableComesFirst)
{
    const std::filesystem::path chosen = orv::test::temp_dir() / "x" / kLibraryName;
    ::setenv("ORV_MEDIAINFO", lum::platform::utf8_path(chosen).c_str(), 1);
    const auto candidates = mediainfo_candidates();
    ::unsetenv("ORV_MEDIAINFO");
    ASSERT_EQ(candidates.size(), kDefaultCandidates + 1);
    EXPECT_EQ(candidates[0], chosen);
    // Beside the running program, then (Windows) the install folder, then
    // the bare name for the system's own search.
    EXPECT_EQ(candidates[1].filename(), kLibraryName);
    EXPECT_TRUE(candidates[1].is_absolute());
#ifdef _WIN32
    EXPECT_EQ(candidates[2], "C:\\Program Files\\MediaInfo\\MediaInfo.dll");
#endif
    EXPECT_EQ(candidates.back(), kLibraryName);
    EXPECT_EQ(mediainfo_candidates().size(), kDefaultCandidates);
}

/// The loaded library, or a skip when MediaInfo is not installed.
#define REQUIRE_MEDIAINFO(var)                                                                               \
    auto var = load_mediainfo();                                                                             \
    if (!var)                                                                                                \
    GTEST_SKIP() << var.error()

void expect_sections_equal_the_command(const std::string& folder, const std::string& file)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("mediainfo");
    REQUIRE_MEDIAINFO(library);
    const auto dir = orv::test::temp_dir() / folder;
    std::filesystem::create_directories(dir);
    const auto media = dir / file;
    const auto made =
        orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                       "testsrc=s=320x240:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                                       "mpeg4", "-c:a", "aac", "-metadata", "title=Grüße", media.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "complete" : "normal");
        const auto report = media_report(*library, media, complete);
        ASSERT_TRUE(report) << report.error();
        EXPECT_FALSE(report->version.empty());
        std::vector<std::string> args = {media.string()};
        if (complete)
            args.insert(args.begin(), "--Full");
        const auto cli = orv::test::run_tool("mediainfo", args);
        ASSERT_EQ(cli.exit_code, 0) << cli.err;
        const auto expected = parse_report(cli.out);
        ASSERT_GE(expected.size(), 3u); // General, Video, Audio
        EXPECT_EQ(report->sections, expected);
        EXPECT_EQ(report->sections[0].title, "General");
        const Fields& general = report->sections[0].fields;
        EXPECT_NE(std::find(general.begin(), general.end(),
                            std::pair<std::string, std::string>{"Complete name", media.string()}),
                  general.end());
    }
    const auto normal = media_report(*library, media, false);
    const auto full = media_report(*library, media, true);
    ASSERT_TRUE(normal && full);
    EXPECT_GT(full->sections[0].fields.size(), normal->sections[0].fields.size());
}

TEST(MediaReport, SectionsEqualTheMediainfoCommand)
{
    expect_sections_equal_the_command("report", "news: take 2.mp4");
}

// A folder and file name outside ASCII: the path must reach MediaInfo intact.
TEST(MediaReport, NonAsciiPath)
{
    expect_sections_equal_the_command("Prüfung – 字幕", "Sendung ü.mp4");
}

/// The value of `key` in the first section titled `title`.
std::optional<std::string> field(const MediaReport& report, std::string_view title, std::string_view key)
{
    for (const ReportSection& section : report.sections) {
        if (section.title != title)
            continue;
        for (const auto& [name, value] : section.fields)
            if (name == key)
                return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// A real QuickTime file in a folder and under a name outside ASCII, with no
// tool needed to make it, so that it runs on Windows too: the path must reach
// MediaInfo whole. The values checked are the sample's own, as the mediainfo
// command reports them; where that command is installed its whole report is
// the reference.
TEST(MediaReport, SampleUnderNonAsciiNames)
{
    ORV_REQUIRE_SAMPLE(source, "mov/made-c608.mov");
    REQUIRE_MEDIAINFO(library);
    const auto dir = orv::test::temp_dir() / lum::platform::path_from_utf8("Dossier É – 字幕");
    std::filesystem::create_directories(dir);
    const auto media = dir / lum::platform::path_from_utf8("clip É.mov");
    std::filesystem::copy_file(source, media);

    const auto report = media_report(*library, media, false);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(field(*report, "General", "Complete name"), lum::platform::utf8_path(media));
    EXPECT_EQ(field(*report, "General", "Format profile"), "QuickTime");
    EXPECT_EQ(field(*report, "Video", "Format"), "AVC");
    EXPECT_EQ(field(*report, "Video", "Width"), "160 pixels");
    EXPECT_EQ(field(*report, "Video", "Frame rate"), "29.970 (30000/1001) FPS");
    EXPECT_EQ(field(*report, "Text", "Format"), "EIA-608");

    if (lum::platform::find_program("mediainfo")) {
        const auto cli = orv::test::run_tool("mediainfo", {lum::platform::utf8_path(media)});
        ASSERT_EQ(cli.exit_code, 0) << cli.err;
        EXPECT_EQ(report->sections, parse_report(cli.out));
    }
}

TEST(MediaReport, Failures)
{
    REQUIRE_MEDIAINFO(library);
    const auto missing = orv::test::temp_dir() / "no such file.mxf";
    const auto report = media_report(*library, missing, false);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "MediaInfo could not open " + missing.string());
    const auto nul = media_report(*library, std::filesystem::path(std::string("a\0b.mxf", 7)), false);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "path contains NUL");
}

// A library without MediaInfo's functions: the first one missing is named,
// followed by the loader's words.
TEST(MediaReport, LibraryWithoutTheInterface)
{
    const auto missing = orv::test::temp_dir() / "no such file.mxf";
    auto other = lum::platform::Library::load(kOtherLibrary);
    ASSERT_TRUE(other) << other.error();
    const auto unbound = media_report(MediaInfoLibrary{kOtherLibrary, std::move(*other)}, missing, false);
    ASSERT_FALSE(unbound);
    EXPECT_TRUE(unbound.error().starts_with("MediaInfoA_New: ")) << unbound.error();
    EXPECT_GT(unbound.error().size(), std::string_view("MediaInfoA_New: ").size());
}

} // namespace
