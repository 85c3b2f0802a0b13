// Paths and environment variables as UTF-8 text on every system, checked
// against what the file system itself lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lum-platform/environment.h"
#include "lum-platform/files.h"
#include "support/paths.h"
#include "support/samples.h"

namespace lum::platform {
namespace {

constexpr std::string_view kNames[] = {"Épisode 1 — à vérifier.mxf", "日本語 字幕.scc", "plain.srt",
                                       "Ελληνικά ✓.vtt"};

TEST(Utf8Paths, NamesRoundTripThroughTheFileSystem)
{
    const std::filesystem::path dir = orv::test::temp_dir();
    for (const std::string_view name : kNames) {
        const std::filesystem::path path = path_from_utf8(name);
        EXPECT_EQ(utf8_path(path), name);
        EXPECT_EQ(utf8_text_of_path(path), std::string(name));
        ASSERT_TRUE(write_file_atomic(dir / path, std::string_view("x"))) << name;
    }
    // The names the system lists are the ones written, letter for letter.
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        listed.push_back(utf8_path(entry.path().filename()));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected(std::begin(kNames), std::end(kNames));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

TEST(Utf8Paths, NamesThatAreNotText)
{
    const std::filesystem::path odd = orv::test::path_with_invalid_text("caf", ".srt");
    EXPECT_FALSE(utf8_text_of_path(odd));
#ifdef _WIN32
    EXPECT_EQ(utf8_path(odd), "caf\uFFFD.srt");
#else
    // POSIX names are bytes: kept as they are, so the file can be opened.
    EXPECT_EQ(utf8_path(odd), "caf\xFF.srt");
    EXPECT_EQ(path_from_utf8(utf8_path(odd)), odd);
#endif
    EXPECT_EQ(utf8_text_of_path(std::filesystem::path()), std::string());
}

TEST(Environment, ValuesAreUtf8)
{
    constexpr const char* kName = "ORV_TEST_UTF8_VARIABLE";
    const std::string value = "C:/Médias/日本語";
    ASSERT_EQ(setenv(kName, path_from_utf8(value).c_str(), 1), 0);
    EXPECT_EQ(environment_variable(kName), value);
    EXPECT_EQ(environment_path(kName), path_from_utf8(value));

    ASSERT_EQ(unsetenv(kName), 0);
    EXPECT_FALSE(environment_variable(kName));
    EXPECT_FALSE(environment_path(kName));
#ifndef _WIN32
    // Windows has no empty variables: setting one to "" removes it.
    ASSERT_EQ(setenv(kName, "", 1), 0);
    EXPECT_EQ(environment_variable(kName), "");
    EXPECT_FALSE(environment_path(kName));
    unsetenv(kName);
#endif
}

} // namespace
} // namespace lum::platform
