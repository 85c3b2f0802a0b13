// The program as a whole: every file of the samples folder opens without a
// crash or a hang and shows a picture or a message; opening and closing
// files over and over during playback leaves the threads, descriptors and
// memory where they were; and the program quits at once, with exit code 0
// and no temporary file left behind, while each kind of job runs. With
// ORV_WINDOW_SHOTS set to a folder, a screenshot of every sample is kept
// there for a look.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/oracle.h"
#include "support/srt_text.h"
#include "window/fixture.h"
#include "window/picture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Caption files are opened over a clip; everything else is opened as media.
bool is_caption_file(const fs::path& path)
{
    const std::string ext = lum::to_lower_ascii(path.extension().string());
    return ext == ".scc" || ext == ".mcc" || ext == ".stl" || ext == ".xml" || ext == ".ttml";
}

/// Every file of the samples folder but its licence texts and its index.
std::vector<fs::path> sample_files(const fs::path& root)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const fs::path relative = fs::relative(entry.path(), root);
        if (*relative.begin() == "licences" || relative == "SOURCES.md")
            continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

/// The window's close button: the rightmost button of the title bar.
void click_close_button(const Player& player)
{
    player.click(player.geometry().w - 23, Layout::kTitleBar / 2);
}

void keep_shot(const Screenshot& shot, const std::string& name)
{
    if (const char* keep = std::getenv("ORV_WINDOW_SHOTS"))
        shot.save_png(fs::path(keep) / name);
}

/// The video area of the window at its default size, whatever it shows.
Box whole_video_area(const Player& player)
{
    return {0, Layout::kTitleBar, player.geometry().w, player.geometry().h - Layout::kTitleBar};
}

/// What the process holds, read from /proc.
struct Holdings {
    size_t threads = 0;
    size_t descriptors = 0;
    uint64_t rss_kb = 0;
};

size_t entries(const fs::path& dir)
{
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

std::optional<Holdings> holdings(int pid)
{
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    const auto status = lum::platform::read_text_file(proc / "status");
    if (!status)
        return std::nullopt;
    Holdings h;
    h.threads = entries(proc / "task");
    h.descriptors = entries(proc / "fd");
    for (const std::string_view line : lum::split_lines(*status))
        if (line.starts_with("VmRSS:"))
            h.rss_kb = std::strtoull(std::string(line.substr(6)).c_str(), nullptr, 10);
    return h;
}

/// Under AddressSanitizer the program keeps what it frees in a quarantine of
/// up to 256 MB, to catch a use after free, so its resident size grows with
/// all it has freed: a bound on it says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryIsHeld = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFreedMemoryIsHeld = true;
#else
constexpr bool kFreedMemoryIsHeld = false;
#endif
#else
constexpr bool kFreedMemoryIsHeld = false;
#endif

/// The least of what the process held over three seconds of readings: the
/// pictures and sound it reads ahead, and the workers still winding down,
/// come and go, and on a busy machine they may be at their height at any one
/// reading.
std::optional<Holdings> least_holdings(int pid)
{
    std::optional<Holdings> least = holdings(pid);
    for (int i = 0; least && i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto now = holdings(pid);
        if (!now)
            break;
        least->threads = std::min(least->threads, now->threads);
        least->descriptors = std::min(least->descriptors, now->descriptors);
        least->rss_kb = std::min(least->rss_kb, now->rss_kb);
    }
    return least;
}

std::string describe(const Holdings& h)
{
    return fmt::format("{} threads, {} descriptors, {} kB resident", h.threads, h.descriptors, h.rss_kb);
}

/// Rows of the main menu: Open…, Load captions…, Export captions…
constexpr size_t kExportRow = 2;

/// The Export window, opened from the main menu: the point of its Export
/// button.
std::optional<std::pair<int, int>> open_export_window(const Player& player)
{
    const auto menu = open_main_menu(player);
    if (!menu)
        return std::nullopt;
    return open_export_window(player, menu->row_x(), menu->lines[kExportRow]);
}

/// The Loudness tab's "Scan loudness" button: the first button below the
/// live short-term graph, at the content's left. The inspector is 360
/// pixels wide with a 12-pixel margin.
std::optional<std::pair<int, int>> scan_loudness_button(const Screenshot& shot)
{
    constexpr int kInspectorWidth = 360;
    constexpr Rgb kGraphFill{25, 25, 25};
    constexpr Rgb kButtonFill{40, 40, 46};
    const int panel = shot.width() - kInspectorWidth;
    const int content = panel + 12;
    int graph_end = -1;
    int graph_rows = 0;
    for (int y = Layout::kTitleBar; y < shot.height(); ++y) {
        if (shot.at(panel + kInspectorWidth / 2, y) == kGraphFill) {
            ++graph_rows;
            graph_end = y;
        }
    }
    if (graph_rows < 60)
        return std::nullopt;
    int run = 0;
    for (int y = graph_end + 1; y < std::min(graph_end + 120, shot.height()); ++y) {
        run = shot.at(content + 6, y) == kButtonFill ? run + 1 : 0;
        if (run == 18)
            return std::pair{content + 30, y - 9};
    }
    return std::nullopt;
}

/// The names in `dir` that start with `prefix` (all of them for "").
std::vector<std::string> names_in(const fs::path& dir, std::string_view prefix = {})
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = lum::platform::utf8_path(it->path().filename());
        if (name.starts_with(prefix))
            names.push_back(std::move(name));
    }
    return names;
}

class WindowProduct : public WindowTest {
protected:
    /// A clip without captions of its own, over which caption files are
    /// shown; long enough that jobs over it are still running when the
    /// program is told to quit.
    const fs::path& plain_clip()
    {
        if (!plain_) {
            ClipSpec spec;
            spec.frames = 1500;
            plain_ = make_clip(spec, dir_, "plain");
        }
        if (!plain_)
            throw std::runtime_error("the plain clip could not be made");
        return *plain_;
    }

    /// Ends the player the way `how` names and expects a quick exit with 0.
    void expect_quick_quit(Player& player, const std::string& how, std::chrono::milliseconds limit)
    {
        // The clock starts at the click that quits, not while the menu opens.
        std::optional<OpenMenu> menu;
        if (how == "menu") {
            menu = open_main_menu(player, player.geometry().w / 2, Layout::kTitleBar / 2);
            ASSERT_TRUE(menu);
        }
        const auto started = Clock::now();
        if (menu)
            player.click(menu->row_x(), menu->lines[MainMenu::quit(*menu)]);
        else
            click_close_button(player);
        const auto code = player.wait_exit(limit + 10s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        ASSERT_TRUE(code) << "the program did not end after " << how << "; log: " << player.log();
        EXPECT_EQ(*code, 0) << "log: " << player.log();
        EXPECT_LT(took, limit) << "the quit by " << how << " waited on something";
    }

    /// Ten minutes of the captioned clip: whole-file jobs over it run for
    /// seconds.
    const fs::path& long_clip()
    {
        if (!long_) {
            ClipSpec spec = captioned_clip();
            spec.frames = 15000;
            long_ = make_clip(spec, dir_, "long");
        }
        if (!long_)
            throw std::runtime_error("the long clip could not be made");
        return *long_;
    }

private:
    std::optional<fs::path> plain_;
    std::optional<fs::path> long_;
};

/// Something of the file shows: the failed open's red message, or the
/// transport row with its timecode, which shows only once a file is open
/// (the picture itself may well be black).
bool picture_or_message(const Player& player, const Screenshot& s)
{
    return error_text_pixels(s, whole_video_area(player)) > 30 ||
           bright_pixels(s, transport_row(player)) > 40;
}

/// The samples are walked a folder at a time, so that each part stays
/// within a test's time; "other" takes every folder not named here.
const char* const kSampleFolders[] = {"hls", "mcc", "mov", "mp4",  "mxf",  "ps",
                                      "scc", "stl", "ts",  "ttml", "other"};

class WindowSamples : public WindowProduct, public ::testing::WithParamInterface<const char*> {};

bool in_folder(const fs::path& relative, const std::string& folder)
{
    const std::string first = lum::platform::utf8_path(*relative.begin());
    if (folder != "other")
        return first == folder;
    return std::none_of(std::begin(kSampleFolders), std::end(kSampleFolders),
                        [&](const char* known) { return first == known; });
}

TEST_P(WindowSamples, EachOpensAndShowsAPictureOrAMessage)
{
    const auto root = samples_dir();
    if (!root)
        GTEST_SKIP() << "the samples folder is not available";
    std::vector<fs::path> files;
    for (const fs::path& file : sample_files(*root))
        if (in_folder(fs::relative(file, *root), GetParam()))
            files.push_back(file);
    if (files.empty())
        GTEST_SKIP() << "no samples in " << GetParam();
    for (const fs::path& file : files) {
        const std::string name = lum::platform::utf8_path(fs::relative(file, *root));
        SCOPED_TRACE(name);
        const bool captions = is_caption_file(file);
        std::vector<std::string> args;
        if (captions)
            args = {plain_clip().string(), file.string()};
        else
            args = {file.string()};
        // One file's failure is reported and the walk goes on to the next.
        auto player = launch(args);
        if (!player)
            continue;
        const auto shown = player->wait_for("a picture or a message", [&](const Screenshot& s) {
            return captions ? find_picture(s).has_value() : picture_or_message(*player, s);
        });
        EXPECT_TRUE(shown);
        // Playing for a while must neither end the program nor stop it
        // answering.
        player->key("space");
        std::this_thread::sleep_for(1500ms);
        player->key("space");
        if (const auto ended = player->process().exit_code()) {
            ADD_FAILURE() << "the program ended with " << *ended << "; log: " << player->log();
            continue;
        }
        player->key("alt+2");
        std::this_thread::sleep_for(700ms);
        std::string shot_name = name;
        std::replace(shot_name.begin(), shot_name.end(), '/', '-');
        keep_shot(player->shot(), "sample-" + shot_name + ".png");
        expect_quick_quit(*player, "the close button", 5s);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, WindowSamples, ::testing::ValuesIn(kSampleFolders),
                         [](const auto& folder) { return std::string(folder.param); });

TEST_F(WindowProduct, OpeningAndClosingFilesDuringPlaybackKeepsTheProcessFlat)
{
    ClipSpec spec_a;
    spec_a.frames = 500;
    spec_a.code_offset = 0;
    ClipSpec spec_b = spec_a;
    spec_b.code_offset = 5000;
    const auto a = make_clip(spec_a, dir_, "a");
    const auto b = make_clip(spec_b, dir_, "b");
    ASSERT_TRUE(a && b);

    auto player = launch({a->string()});
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->wait_frame(0));
    std::optional<Holdings> at_10;
    constexpr int kOpens = 100;
    for (int i = 1; i <= kOpens; ++i) {
        const bool to_b = i % 2 == 1;
        // Playing when the next file is opened over it.
        player->key("space");
        ASSERT_TRUE(
            player->wait_picture("playback", [&](uint32_t f) { return to_b ? f > 2 && f < 5000 : f > 5002; }))
            << "open " << i;
        home_->answer_dialog(to_b ? *b : *a);
        player->key("ctrl+o");
        ASSERT_TRUE(player->wait_picture("the opened file",
                                         [&](uint32_t f) { return to_b ? f >= 5000 && f < 5010 : f < 10; }))
            << "open " << i;
        if (i == 10 || i == kOpens) {
            // Let the workers of the closed session wind down first.
            std::this_thread::sleep_for(1500ms);
            const auto now = least_holdings(player->process().pid());
            ASSERT_TRUE(now);
            if (i == 10)
                at_10 = now;
            else {
                const std::string figures =
                    "after 10 opens: " + describe(*at_10) + "; after 100: " + describe(*now);
                RecordProperty("holdings", figures);
                std::printf("%s\n", figures.c_str());
                SCOPED_TRACE(figures);
                EXPECT_LE(now->threads, at_10->threads + 2);
                EXPECT_LE(now->descriptors, at_10->descriptors + 4);
                if (!kFreedMemoryIsHeld) {
                    EXPECT_LE(now->rss_kb, at_10->rss_kb + 24 * 1024);
                }
            }
        }
    }
    expect_quick_quit(*player, "menu", 5s);
}

/// One kind of job, started on a freshly opened program.
struct RunningJob {
    const char* name;
    /// The player's arguments; "@plain" is the plain clip, "@long" the long
    /// captioned one, "@clip" the short captioned one, "@sample:" a sample.
    std::vector<std::string> args;
    /// Keys that start the job once the first picture shows.
    std::vector<std::string> keys;
    bool needs_picture = true;
    /// The waveform redraws the window while it runs, which hides the menu
    /// from the menu finder: that job is ended by the close button only.
    bool menu_found = true;
    /// What starts the job after the keys, when keys are not enough; false
    /// when it could not.
    std::function<bool(Player&)> start = {};
    /// Extra environment of the player.
    std::vector<std::pair<std::string, std::string>> env = {};
    /// The job may end before the quit comes (its output then stands).
    bool may_finish = false;
};

TEST_F(WindowProduct, QuitsAtOnceWhileJobsRun)
{
    const auto root = samples_dir();
    // Exports go here, and the program's temporary files there.
    const fs::path exports = dir_ / "exports";
    const fs::path temp = dir_ / "tmp";
    const fs::path target = exports / "out.srt";
    // A conversion program as slow as the real one on a long programme: it
    // answers the options question at once; asked to convert, it starts
    // its output and then takes a minute over the rest.
    const fs::path slow_converter = dir_ / "slow-quilltool";
    ASSERT_TRUE(lum::platform::write_file_atomic(slow_converter, R"sh(#!/bin/sh
if [ "$1" = --list ]; then echo '{"encode":[]}'; exit 0; fi
target=$(printf '%s' "$2" | sed -n 's/.*"target":"\([^"]*\)".*/\1/p')
printf '1\n00:00:02,000 --> ' > "$target"
exec sleep 60
)sh"));
    fs::permissions(slow_converter, fs::perms::owner_all);

    // The export is started from its window, which is then closed with
    // Escape (the job goes on) so that the quit is asked for as for the
    // other jobs; `under_way` tells that it has got as far as meant.
    auto start_export = [&](std::function<bool()> under_way) {
        return [&, under_way](Player& player) {
            home_->answer_dialog(target);
            const auto button = open_export_window(player);
            if (!button)
                return false;
            player.click(button->first, button->second);
            const bool running =
                bool(player.wait_for("the export under way", [&](const Screenshot&) { return under_way(); }));
            player.key("Escape");
            return running;
        };
    };
    auto converter_writing = [&] {
        for (const std::string& folder : names_in(exports, ".orv-export-"))
            if (!names_in(exports / folder, ".out.orv-").empty())
                return true;
        return false;
    };
    // The intermediate lives only while the conversion runs, which on an idle
    // machine can be shorter than a look at the window: a finished export
    // counts too.
    auto intermediate_written = [&] { return !names_in(temp, "orv-export-").empty() || fs::exists(target); };

    auto start_loudness_scan = [](Player& player) {
        std::optional<std::pair<int, int>> button;
        if (!player.wait_for("the Scan loudness button", [&](const Screenshot& s) {
                button = scan_loudness_button(s);
                return bool(button);
            }))
            return false;
        player.click(button->first, button->second);
        // The progress row takes the button's place while the scan runs.
        return bool(player.wait_for("the scan under way",
                                    [&](const Screenshot& s) { return scan_loudness_button(s) != button; }));
    };

    // The preferences carry over from one run to the next (the waveform
    // leaves the timeline open, whose drawing hides the menu from the menu
    // finder): the jobs that need the menu come before it.
    const std::vector<RunningJob> jobs = {
        {"caption file load", {"@plain", "@sample:mcc/v2-30df-608-708.mcc"}, {}},
        {"HLS scan", {"@sample:hls/made/index.m3u8"}, {}, false},
        {"loudness scan", {"@long"}, {"alt+4"}, true, true, start_loudness_scan},
        {"export, in the conversion program",
         {"@clip"},
         {},
         true,
         true,
         start_export(converter_writing),
         {{"ORV_QUILLTOOL", lum::platform::utf8_path(slow_converter)}}},
        // The real conversion program: on an idle machine the export may
        // end before the quit comes, and then stands whole.
        {"export, writing its MCC intermediate",
         {"@long"},
         {},
         true,
         true,
         start_export(intermediate_written),
         {},
         true},
        {"waveform", {"@plain"}, {"w"}, true, false},
        {"MediaInfo", {"@plain"}, {"alt+5"}},
        {"caption track scan and SDI playout", {"@plain"}, {"ctrl+shift+s", "space"}},
    };
    for (const RunningJob& job : jobs) {
        for (const std::string how : {"menu", "the close button"}) {
            if (how == "menu" && !job.menu_found)
                continue;
            SCOPED_TRACE(fmt::format("{} / {}", job.name, how));
            std::vector<std::string> args;
            bool missing = false;
            for (const std::string& arg : job.args) {
                if (arg == "@plain")
                    args.push_back(plain_clip().string());
                else if (arg == "@long")
                    args.push_back(long_clip().string());
                else if (arg == "@clip")
                    args.push_back(clip().string());
                else if (arg.starts_with("@sample:")) {
                    const auto found = sample(arg.substr(8));
                    missing = missing || !found;
                    if (found)
                        args.push_back(found->string());
                } else
                    args.push_back(arg);
            }
            if (missing || !root)
                continue;
            fs::remove_all(exports);
            fs::create_directories(exports);
            fs::remove_all(temp);
            fs::create_directories(temp);
            const fs::path record = dir_ / "recording";
            fs::create_directories(record);
            PlayerOptions options;
            options.env = {
                {"LD_LIBRARY_PATH", lum::platform::utf8_path(bin_dir().parent_path() / "lib" / "sim")},
                {"ORV_SIM_RECORD_DIR", lum::platform::utf8_path(record)},
                {"ORV_DL_WARMUP_FRAMES", "0"},
                {"ORV_AJA_WARMUP_FRAMES", "0"},
                {"TMPDIR", lum::platform::utf8_path(temp)}};
            options.env.insert(options.env.end(), job.env.begin(), job.env.end());
            auto player = launch(args, options);
            ASSERT_TRUE(player);
            if (job.needs_picture)
                ASSERT_TRUE(player->wait_frame(0));
            else
                ASSERT_TRUE(player->wait_for(
                    "a picture", [&](const Screenshot& s) { return picture_or_message(*player, s); }));
            for (const std::string& key : job.keys)
                player->key(key);
            if (job.start) {
                ASSERT_TRUE(job.start(*player)) << "log: " << player->log();
            }
            std::this_thread::sleep_for(200ms);
            expect_quick_quit(*player, how, 3s);
            // Nothing half-written: no temporary file, and no export unless
            // it was finished, when it holds the clip's first caption as
            // FFmpeg reads it.
            EXPECT_EQ(names_in(temp, "orv-"), std::vector<std::string>{});
            const std::vector<std::string> left = names_in(exports);
            if (job.may_finish && left == std::vector<std::string>{"out.srt"}) {
                const auto read =
                    orv::test::run_tool("ffmpeg", {"-v", "error", "-i", target.string(), "-f", "srt", "-"});
                EXPECT_EQ(read.exit_code, 0) << read.err;
                EXPECT_EQ(orv::test::first_srt_text(read.out), "FIRST CAPTION");
            } else {
                EXPECT_EQ(left, std::vector<std::string>{});
            }
        }
    }
}

} // namespace
} // namespace orv::test::window
