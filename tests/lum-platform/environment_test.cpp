// The environment as the Windows process holds it, and text written to the
// standard streams.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lum-platform/console.h"
#include "lum-platform/environment.h"
#include "lum-platform/files.h"
#include "support/samples.h"

#ifdef _WIN32
#include "lum-platform/windows/win32.h"
#endif

namespace lum::platform {
namespace {

#ifdef _WIN32
// Set by the system's own call, as a parent process or the system hands
// variables over: the C run-time's copies of the environment never see it.
TEST(WindowsEnvironment, ReadsWhatTheProcessEnvironmentHolds)
{
    constexpr const char* kName = "ORV_TEST_PROCESS_VARIABLE";
    constexpr const wchar_t* kWideName = L"ORV_TEST_PROCESS_VARIABLE";
    const struct {
        std::wstring value;
        std::string utf8;
    } cases[] = {
        {L"C:\\M\u00e9dias\\\u65e5\u672c\u8a9e \u2713", "C:\\M\u00e9dias\\\u65e5\u672c\u8a9e \u2713"},
        // Longer than a first guess at the size.
        {std::wstring(300, L'\u00e9'),
         [] {
             std::string text;
             for (int i = 0; i < 300; ++i)
                 text += "\u00e9";
             return text;
         }()},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(::SetEnvironmentVariableW(kWideName, c.value.c_str()));
        EXPECT_EQ(environment_variable(kName), c.utf8);
        EXPECT_EQ(environment_path(kName), std::filesystem::path(c.value));
    }

    // The system, unlike the C run-time, keeps a variable set to nothing.
    ASSERT_TRUE(::SetEnvironmentVariableW(kWideName, L""));
    EXPECT_EQ(environment_variable(kName), "");
    EXPECT_FALSE(environment_path(kName));

    ASSERT_TRUE(::SetEnvironmentVariableW(kWideName, nullptr));
    EXPECT_FALSE(environment_variable(kName));
    EXPECT_FALSE(environment_path(kName));
}
#endif

TEST(StandardStreams, TextToAFileKeepsItsBytes)
{
    // Opened in text mode, as the standard streams are: on Windows that
    // mode would write CR LF for each line feed.
    const std::filesystem::path path = orv::test::temp_dir() / "out.txt";
#ifdef _WIN32
    std::FILE* file = ::_wfopen(path.c_str(), L"w");
#else
    std::FILE* file = std::fopen(path.c_str(), "w");
#endif
    ASSERT_NE(file, nullptr);
    const std::string text = "Orvane\nmediainfo: C:\\Users\\Jos\u00e9\\\u5b57\u5e55\\MediaInfo.dll\n";
    write_text(file, "first ");
    write_text(file, text);
    std::fclose(file);
    EXPECT_EQ(read_text_file(path).value_or("(unreadable)"), "first " + text);
}

} // namespace
} // namespace lum::platform
