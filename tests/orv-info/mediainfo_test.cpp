// The MediaInfo report against the mediainfo command's own text view.

#include <cstdlib>

#include <gtest/gtest.h>

#include "lum-platform/process.h"
#include "orv-info/mediainfo.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace orv::info;
using Fields = std::vector<std::pair<std::string, std::string>>;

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
        {"a pair before any heading", "Format : MPEG-4\nDuration : 1 s\n",
         {{"Format : MPEG-4", {{"Duration", "1 s"}}}}},
        {"CR LF line ends", "General\r\nFormat : MPEG-4\r\n\r\nVideo\r\nWidth : 720 pixels\r\n",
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
    // The C library loads everywhere but is not MediaInfo.
    const auto loaded = load_mediainfo({"libc.so.6", missing});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "libmediainfo not found (tried libc.so.6 (not MediaInfo), " + missing.string() + ")");
}

TEST(LoadMediaInfo, EnvironmentVariableComesFirst)
{
    ::setenv("ORV_MEDIAINFO", "/opt/x/libmediainfo.so", 1);
    const auto candidates = mediainfo_candidates();
    ::unsetenv("ORV_MEDIAINFO");
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], "/opt/x/libmediainfo.so");
    EXPECT_EQ(candidates[1].filename(), "libmediainfo.so.0");
    EXPECT_TRUE(candidates[1].is_absolute());
    EXPECT_EQ(candidates[2], "libmediainfo.so.0");
    EXPECT_EQ(mediainfo_candidates().size(), 2u);
}

/// The loaded library, or a skip when MediaInfo is not installed.
#define REQUIRE_MEDIAINFO(var)                                           \
    auto var = load_mediainfo();                                         \
    if (!var)                                                            \
        GTEST_SKIP() << var.error()

void expect_sections_equal_the_command(const std::string& folder, const std::string& file)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("mediainfo");
    REQUIRE_MEDIAINFO(library);
    const auto dir = orv::test::temp_dir() / folder;
    std::filesystem::create_directories(dir);
    const auto media = dir / file;
    const auto made = orv::test::run_tool(
        "ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=1", "-f", "lavfi",
                   "-i", "sine=d=1", "-c:v", "mpeg4", "-c:a", "aac", "-metadata", "title=Grüße", media.string()});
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
        ASSERT_GE(expected.size(), 3u);  // General, Video, Audio
        EXPECT_EQ(report->sections, expected);
        EXPECT_EQ(report->sections[0].title, "General");
        const Fields& general = report->sections[0].fields;
        EXPECT_NE(std::find(general.begin(), general.end(), std::pair<std::string, std::string>{
                                                                "Complete name", media.string()}),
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
    auto other = lum::platform::Library::load("libc.so.6");
    ASSERT_TRUE(other) << other.error();
    const auto unbound = media_report(MediaInfoLibrary{"libc.so.6", std::move(*other)}, missing, false);
    ASSERT_FALSE(unbound);
    EXPECT_TRUE(unbound.error().starts_with("MediaInfoA_New: ")) << unbound.error();
    EXPECT_GT(unbound.error().size(), std::string_view("MediaInfoA_New: ").size());
}

}  // namespace
