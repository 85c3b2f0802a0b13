// quilltool's command line: a job or a pair of file names whose paths hold
// spaces and letters outside ASCII (Cyrillic too, which no Western code page
// has) reaches the files they name. On Windows the program must take its
// arguments from the wide command line; the narrow one holds them in the
// ANSI code page, which cannot show them all.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSource = "1\n00:00:01,000 --> 00:00:02,500\nGr\xC3\xBC\xC3\x9F"
                                     "e aus K\xC3\xB6ln\n";

/// The source, in a folder whose name, like its own, needs more than ASCII.
fs::path source_in_unicode_folder()
{
    const fs::path dir = orv::test::temp_dir() / lum::platform::path_from_utf8("Pr\xC3\xBC"
                                                                               "fung \xC3\x9Cn\xC3\xAF"
                                                                               "code \xC3\x89");
    fs::create_directories(dir);
    const fs::path source = dir / lum::platform::path_from_utf8("zwei S\xC3\xA4tze.srt");
    EXPECT_TRUE(lum::platform::write_file_atomic(source, kSource));
    return source;
}

lum::platform::ProcessOutput quilltool(const std::vector<std::string>& args)
{
    return orv::test::run_tool(lum::platform::utf8_path(orv::test::bin_dir() / "quilltool"), args);
}

/// An SRT's text without carriage returns or the blank lines at its end.
std::string cue_text(const fs::path& srt)
{
    const auto text = lum::platform::read_text_file(srt);
    if (!text)
        return "(unreadable: " + text.error().text + ")";
    std::string kept;
    for (char c : *text)
        if (c != '\r')
            kept += c;
    return std::string(lum::trim(kept));
}

TEST(QuilltoolCommandLine, JobWithUnicodePathsWritesItsTarget)
{
    const fs::path source = source_in_unicode_folder();
    const fs::path target =
        source.parent_path() / lum::platform::path_from_utf8("Ausgabe \xC3\xA9t\xC3\xA9.srt");
    const nlohmann::json job = {{"job_type", "convert"},
                                {"source", lum::platform::utf8_path(source)},
                                {"target", lum::platform::utf8_path(target)},
                                {"target_profile", "subRip"}};
    const auto run = quilltool({"-C", job.dump()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(cue_text(target), cue_text(source));
}

TEST(QuilltoolCommandLine, SourceAndTargetNamesWithUnicode)
{
    const fs::path source = source_in_unicode_folder();
    const fs::path target =
        source.parent_path() /
        lum::platform::path_from_utf8("\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F \xC3\xB1.srt");
    const auto run =
        quilltool({"-S", lum::platform::utf8_path(source), "-T", lum::platform::utf8_path(target)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(cue_text(target), cue_text(source));
}

} // namespace
