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
#include "session_support.h"
#include "support/paths.h"
#include "support/samples.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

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

/// The file of a mapping of this process whose name contains `fragment`
/// (in any case), as the kernel lists it (an oracle independent of the
/// loader's own bookkeeping); none where there is no such list or mapping.
#ifdef _WIN32
/// On Windows the list is the system's snapshot of the process's modules.
std::optional<std::string> mapped_file(std::string_view fragment)
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, ::GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> found;
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    for (BOOL more = ::Module32FirstW(snapshot, &module); more && !found;
         more = ::Module32NextW(snapshot, &module)) {
        const std::string file = lum::platform::utf8_path(fs::path(module.szExePath));
        if (lum::to_lower_ascii(file).find(fragment) != std::string::npos)
            found = file;
    }
    ::CloseHandle(snapshot);
    return found;
}

bool has_mapping_list()
{
    return true;
}
#else
std::optional<std::string> mapped_file(std::string_view fragment)
{
    const auto maps = lum::platform::read_text_file("/proc/self/maps");
    if (!maps)
        return std::nullopt;
    for (const std::string_view line : lum::split_lines(*maps)) {
        const size_t slash = line.find('/');
        if (slash != std::string_view::npos && line.substr(slash).find(fragment) != std::string_view::npos)
            return std::string(line.substr(slash));
    }
    return std::nullopt;
}

bool has_mapping_list()
{
    return fs::exists("/proc/self/maps");
}
#endif

/// The self-check's line for a MediaInfo library loaded by this process:
/// the file the loader found, as the kernel mapped it.
std::string mediainfo_line(const orv::info::MediaInfoLibrary& library)
{
    const std::optional<std::string> mapped = mapped_file("mediainfo");
    EXPECT_TRUE(mapped || !has_mapping_list()) << "no mapping of the library";
    return "mediainfo: " + mapped.value_or(lum::platform::utf8_path(library.path));
}

#ifdef _WIN32
constexpr std::string_view kProgramSuffix = ".exe";
#else
constexpr std::string_view kProgramSuffix = "";
#endif

/// The file of the program `name` in `folder`.
fs::path program_in(const fs::path& folder, std::string_view name)
{
    return folder / (std::string(name) + std::string(kProgramSuffix));
}

fs::path built_program()
{
    return program_in(orv::test::bin_dir(), "orvane");
}

/// A folder holding a copy of the program and, when asked, of the
/// conversion program beside it.
fs::path install(bool with_converter)
{
    const fs::path dir = orv::test::temp_dir();
    fs::copy_file(built_program(), program_in(dir, "orvane"));
#ifdef _WIN32
    // The output libraries are found beside the program only, as in the
    // unpacked package.
    for (const char* library : {"orv_aja.dll", "orv_decklink.dll"})
        fs::copy_file(orv::test::bin_dir() / library, dir / library);
#endif
    if (with_converter)
        fs::copy_file(program_in(orv::test::bin_dir(), "quilltool"), program_in(dir, "quilltool"));
    return dir;
}

TEST(SelfCheck, ExitCodeFollowsTheConverter)
{
    const auto library = orv::info::load_mediainfo();
    if (!library)
        GTEST_SKIP() << "the MediaInfo library is not installed: " << library.error();
    const fs::path converter = program_in(orv::test::bin_dir(), "quilltool");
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
        EXPECT_EQ(report.lines[2], mediainfo_line(*library));
        EXPECT_EQ(report.lines[3], c.line);
        EXPECT_EQ(report.exit_code, c.exit_code) << c.line;
    }
}

TEST(SelfCheck, NamesTheFileTheLibraryWasLoadedFrom)
{
    const auto library = orv::info::load_mediainfo();
    if (!library)
        GTEST_SKIP() << "the MediaInfo library is not installed: " << library.error();
    const std::string expected = mediainfo_line(*library);
    const fs::path real(expected.substr(std::string_view("mediainfo: ").size()));
    ASSERT_TRUE(fs::is_regular_file(real)) << real;

    // Named by the variable through a link in another folder: the line
    // names the file behind it.
    const fs::path link = orv::test::temp_dir() / "libmediainfo-link.so";
    if (orv::test::make_symlink(real, link)) {
        const ScopedEnv env("ORV_MEDIAINFO", lum::platform::utf8_path(link));
        const auto output = run(built_program(), {"--self-check"});
        const auto lines = lum::split_lines(output.out);
        ASSERT_GE(lines.size(), 3u) << output.out;
        EXPECT_EQ(lines[2], "mediainfo: " + lum::platform::utf8_path(real));
    }

    // A variable naming a file that is no library: the next candidate
    // loads, and the line names that one, not the one named.
    const fs::path bogus = orv::test::temp_dir() / "not-a-library.so";
    ASSERT_TRUE(lum::platform::write_file_atomic(bogus, std::string_view("text")));
    const ScopedEnv only("ORV_MEDIAINFO", lum::platform::utf8_path(bogus));
    EXPECT_EQ(run_self_check().lines[2], expected);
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
    const fs::path nowhere = program_in(orv::test::temp_dir(), "quilltool");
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
    const auto output = run(program_in(alone, "orvane"), {"--self-check"});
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
    const auto output = run(program_in(dir, "orvane"), {"--self-check"});
    const auto lines = lum::split_lines(output.out);
    ASSERT_GE(lines.size(), 4u) << output.out;
    EXPECT_EQ(lines[0], "Orvane 1.2.0 (2026-12-08)");
    EXPECT_EQ(lines[1], "ffmpeg: ok");
    // The copy finds the same system library as this process does, and
    // names the file it found, not the name it looked for.
    EXPECT_EQ(lines[2], mediainfo_line(*library));
    EXPECT_TRUE(fs::path(lines[2].substr(11)).is_absolute()) << lines[2];
    EXPECT_EQ(lines[3], "quilltool: " + lum::platform::utf8_path(program_in(dir, "quilltool")));
    EXPECT_EQ(output.exit_code, 0) << output.out;
    EXPECT_EQ(output.err, "");

    // The variable wins over the program beside.
    const std::string built_converter =
        lum::platform::utf8_path(program_in(orv::test::bin_dir(), "quilltool"));
    const ScopedEnv named("ORV_QUILLTOOL", built_converter);
    const auto again = run(program_in(dir, "orvane"), {"--self-check"});
    EXPECT_NE(again.out.find("\nquilltool: " + built_converter + "\n"), std::string::npos) << again.out;
    EXPECT_EQ(again.exit_code, 0);
}

TEST(ProgramStart, WithoutADisplayTheStartFailsWithItsReason)
{
    ASSERT_TRUE(fs::exists(built_program())) << built_program();
    // A file whose decoder starts opening before the window fails, and one
    // that cannot be opened at all: either way the program ends at once,
    // with the toolkit's reason.
    std::vector<fs::path> media{orv::test::temp_dir() / "missing.mov"};
    if (lum::platform::find_program("ffmpeg"))
        media.push_back(test::make_counter_clip(orv::test::temp_dir(), {.frames = 10}));
    const fs::path home = orv::test::temp_dir();
    for (const fs::path& file : media) {
        ASSERT_FALSE(file.empty());
#ifdef _WIN32
        // Windows always has a desktop: a video driver that does not exist
        // fails the toolkit's start the same way.
        const ScopedEnv driver("SDL_VIDEODRIVER", "none");
        const ScopedEnv data("APPDATA", lum::platform::utf8_path(home / "data"));
        const auto output = run(built_program(), {lum::platform::utf8_path(file)});
#else
        const auto output =
            run("timeout", {"60", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER",
                            "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                            "XDG_CONFIG_HOME=" + (home / "config").string(), built_program().string(),
                            lum::platform::utf8_path(file)});
#endif
        EXPECT_EQ(output.exit_code, 1) << file << "\n" << output.err;
        // (The system's libraries may write lines of their own before it.)
        const auto lines = lum::split_lines(output.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("Error: ")) << output.err;
        EXPECT_EQ(output.out, "");
    }
}

} // namespace
} // namespace orv::app
