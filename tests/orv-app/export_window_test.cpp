// The Export window's decisions: the proposed file name and the extension
// ensured after the save dialog (asking again before an existing file is
// replaced), the timing choice and its texts, the offset handed to the
// conversion program, the option values, and a whole export through the
// App whose SRT FFmpeg reads back.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/ui/export/export_window.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-ui/headless.h"
#include "support/oracle.h"
#include "support/samples.h"
#include "support/srt_text.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
namespace exporting = captions::exporting;
using caption_export::prepare_export;

/// A media file with a start timecode and an open session over it.
class ExportRequestTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        dir_ = orv::test::temp_dir() / "export-request";
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "media");
        fs::create_directories(dir_ / "out");
        const fs::path clip = test::make_counter_clip(
            dir_ / "media", {.frames = 10, .rate = "25", .timecode = "01:00:00:00", .name = "show.mov"});
        ASSERT_FALSE(clip.empty());
        auto opened = test::open_file(clip, output_);
        ASSERT_TRUE(opened) << opened.error();
        session_.emplace(std::move(*opened));
        ASSERT_EQ(session_->start_timecode(), (StartTimecode{90000, lum::FrameRate::Fps25, false}));
        window_.ext = "srt";
        window_.profile = "subRip";
        window_.channel = CaptionChoice{CaptionChoice::Cea608, 0, 0};
    }

    /// `prepare_export` answering the save dialogs with `answers` in turn.
    std::optional<exporting::ExportRequest> prepare(std::vector<std::optional<fs::path>> answers)
    {
        size_t next = 0;
        auto save = [&](const ui::SaveFileDialog& dialog) -> std::optional<fs::path> {
            dialogs_.push_back(dialog);
            return next < answers.size() ? answers[next++] : std::nullopt;
        };
        return prepare_export(window_, *session_, prefs_, save);
    }

    fs::path dir_;
    test::PulledOutput output_;
    std::optional<Session> session_;
    ExportWindowState window_;
    Prefs prefs_;
    std::vector<ui::SaveFileDialog> dialogs_;
};

// A failure's message wraps inside the window: the window keeps its width
// and its buttons stay in it.
TEST_F(ExportRequestTest, ALongFailureWrapsInsideTheWindow)
{
    ui::HeadlessContext headless{{1280, 800}};
    // The width of what the window laid out: its buttons end at the right.
    auto width_shown = [&] {
        float width = 0;
        for (int i = 0; i < 3; ++i)
            headless.run_frame([&](ui::Context& ctx) {
                caption_export::ExportRequests requests;
                ui::Modal modal;
                modal.id = "export-window";
                modal.width = 520;
                auto save = [](const ui::SaveFileDialog&) -> std::optional<fs::path> { return std::nullopt; };
                ctx.modal(modal, [&](ui::Ui& ui) {
                    caption_export::export_window(ui, 1280, requests, window_, *session_, prefs_, save);
                    width = ui.min_rect().width();
                });
            });
        return width;
    };
    const float plain = width_shown();
    ASSERT_GT(plain, 0);
    window_.last_error = "quilltool failed (exit code 3): the profile's options name a font that this "
                         "machine does not have installed, and the converter gave up before writing";
    EXPECT_EQ(width_shown(), plain) << "the export's failure";
    // The profile's options that could not be read say so in the same room.
    window_.last_error.reset();
    ASSERT_TRUE(test::wait_until([&] { // the reader started above has answered
        const auto state = window_.options->find(window_.profile);
        return !state || !std::holds_alternative<exporting::OptionsState::Reading>(state->value);
    }));
    window_.options->store(window_.profile,
                           exporting::OptionsState{exporting::OptionsState::Failed{
                               "no options in quilltool's answer: error: the profile's option list could "
                               "not be written because its template names a writer this build leaves out"}});
    EXPECT_EQ(width_shown(), plain) << "the options' failure";
}

TEST_F(ExportRequestTest, ProposesANameBesideTheMediaAndEnsuresTheExtension)
{
    const auto request = prepare({dir_ / "out" / "notes.txt"});
    ASSERT_TRUE(request);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].file_name, "show-CC1.srt");
    EXPECT_EQ(dialogs_[0].directory, dir_ / "media");
    ASSERT_EQ(dialogs_[0].filters.size(), 1u);
    EXPECT_EQ(dialogs_[0].filters[0].extensions, std::vector<std::string>{"srt"});
    EXPECT_EQ(request->output_path, dir_ / "out" / "notes.txt.srt");
    EXPECT_EQ(request->profile, "subRip");
    const auto* media = std::get_if<exporting::MediaCaptions>(&request->source);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->channel, "ch01");

    // The choices are saved, and the next export starts in that folder.
    EXPECT_EQ(prefs_.export_dir, (dir_ / "out").string());
    EXPECT_EQ(prefs_.export_timing.at("subRip"), "zero");
    dialogs_.clear();
    const auto again = prepare({dir_ / "out" / "NOTES.SRT"});
    ASSERT_TRUE(again);
    EXPECT_EQ(dialogs_[0].directory, dir_ / "out");
    EXPECT_EQ(again->output_path, dir_ / "out" / "NOTES.SRT");
}

TEST_F(ExportRequestTest, AnAmendedNameThatExistsIsConfirmedInTheDialogFirst)
{
    const fs::path existing = dir_ / "out" / "notes.txt.srt";
    std::ofstream(existing) << "keep me";

    // The dialog confirmed "notes.txt" only; it is shown again for the name
    // that would really be written.
    const auto confirmed = prepare({dir_ / "out" / "notes.txt", existing});
    ASSERT_TRUE(confirmed);
    ASSERT_EQ(dialogs_.size(), 2u);
    EXPECT_EQ(dialogs_[1].file_name, "notes.txt.srt");
    EXPECT_EQ(dialogs_[1].directory, dir_ / "out");
    EXPECT_EQ(confirmed->output_path, existing);

    // Cancelling that second question starts nothing and saves nothing.
    prefs_ = Prefs{};
    dialogs_.clear();
    EXPECT_FALSE(prepare({dir_ / "out" / "notes.txt", std::nullopt}));
    EXPECT_EQ(dialogs_.size(), 2u);
    EXPECT_EQ(prefs_.export_dir, "");
    EXPECT_TRUE(prefs_.export_timing.empty());
    EXPECT_TRUE(prefs_.export_options.empty());
    EXPECT_EQ(prefs_.export_ext, Prefs{}.export_ext);
}

TEST_F(ExportRequestTest, OffsetCountsFromTheMediaTimecodeOrFromZero)
{
    // A caption file aligned to the media's 01:00:00:00.
    session_->add_caption_file(dir_ / "media" / "ep1.scc");
    session_->tracks[0].offset = 90000;
    window_.track = 1;
    window_.channel = CaptionChoice{CaptionChoice::Cea608, 1, 1};

    window_.timing = std::pair{std::string("subRip"), false};
    auto media_timing = prepare({dir_ / "out" / "a.srt"});
    ASSERT_TRUE(media_timing);
    EXPECT_EQ(media_timing->offset_frames, 0);
    const auto* file = std::get_if<exporting::CaptionFile>(&media_timing->source);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->channel, "ch02");
    EXPECT_EQ(prefs_.export_timing.at("subRip"), "media");

    window_.timing = std::pair{std::string("subRip"), true};
    auto zero_timing = prepare({dir_ / "out" / "a.srt"});
    ASSERT_TRUE(zero_timing);
    EXPECT_EQ(zero_timing->offset_frames, -90000);
    EXPECT_EQ(zero_timing->rate, lum::FrameRate::Fps25);

    // The media's own captions without a loader timecode: 0 with media
    // timing, the start's negative counting from zero.
    window_.track = 0;
    window_.channel = CaptionChoice{CaptionChoice::Cea608, 0, 0};
    window_.timing = std::pair{std::string("subRip"), false};
    EXPECT_EQ(prepare({dir_ / "out" / "b.srt"})->offset_frames, 0);
}

TEST_F(ExportRequestTest, RefusalsSayWhyOnlyWhereTheWindowCannot)
{
    window_.channel = CaptionChoice{CaptionChoice::Text, 0, 0};
    EXPECT_FALSE(prepare({dir_ / "out" / "x.srt"}));
    EXPECT_EQ(window_.last_error, "Pick a caption channel");

    window_.channel = CaptionChoice{CaptionChoice::Cea608, 0, 3};
    EXPECT_FALSE(prepare({dir_ / "out" / "x.srt"}));
    EXPECT_EQ(window_.last_error, "No such track");

    window_.channel = CaptionChoice{CaptionChoice::DvbTtml, 0, 0};
    EXPECT_FALSE(prepare({dir_ / "out" / "x.srt"}));
    EXPECT_EQ(window_.last_error, "No such subtitle stream");

    // No dialog was shown for any of them.
    EXPECT_TRUE(dialogs_.empty());

    // A cancelled dialog leaves the error as it was.
    window_.channel = CaptionChoice{CaptionChoice::Cea608, 0, 0};
    EXPECT_FALSE(prepare({std::nullopt}));
    EXPECT_EQ(window_.last_error, "No such subtitle stream");
}

TEST_F(ExportRequestTest, FileNamesForEachSource)
{
    session_->add_caption_file(dir_ / "media" / "news.srt");
    window_.track = 1;
    window_.channel = CaptionChoice{CaptionChoice::Text, 0, 1};
    const exporting::ExportSource file = exporting::CaptionFile{dir_ / "media" / "news.srt", std::nullopt};
    EXPECT_EQ(caption_export::proposed_name(*session_, window_, file), "news-export.srt");
    window_.ext = "vtt";
    EXPECT_EQ(caption_export::proposed_name(*session_, window_, file), "news.vtt");

    window_.ext = "srt";
    window_.track = 0;
    window_.channel = CaptionChoice{CaptionChoice::Cea708, 2, 0};
    EXPECT_EQ(caption_export::proposed_name(*session_, window_, exporting::MediaCaptions{}),
              "show-service2.srt");
    EXPECT_EQ(caption_export::proposed_name(*session_, window_, exporting::Cues{{}, "deu"}), "show-deu.srt");
}

TEST(ExportChoices, TimingDefaultsSavedChoicesAndTheKeptAnswer)
{
    struct Case {
        std::string ext, profile;
        bool zero;
    };
    const Case defaults[] = {{"srt", "subRip", true},
                             {"ttml", "ttml", true},
                             {"scc", "scenerist", false},
                             {"mcc", "macCaption", false},
                             {"xyz", "nothing", true}};
    for (const Case& c : defaults) {
        ExportWindowState window;
        window.ext = c.ext;
        window.profile = c.profile;
        EXPECT_EQ(caption_export::starts_at_zero(window, {}), c.zero) << c.ext;
        ASSERT_TRUE(window.timing);
        EXPECT_EQ(window.timing->first, c.profile);
    }
    ExportWindowState window;
    EXPECT_FALSE(caption_export::starts_at_zero(window, {{"subRip", "media"}}));
    // The answer kept for the profile wins over what is saved.
    window.timing = std::pair{std::string("subRip"), true};
    EXPECT_TRUE(caption_export::starts_at_zero(window, {{"subRip", "media"}}));
    // Another profile looks again.
    window.profile = "webVtt";
    window.ext = "vtt";
    EXPECT_FALSE(caption_export::starts_at_zero(window, {{"webVtt", "media"}}));
}

TEST(ExportChoices, StartTextsSizesChannelNamesAndProfileSwitch)
{
    using caption_export::start_texts;
    const auto df = start_texts(StartTimecode{107892, lum::FrameRate::Fps29_97, true});
    EXPECT_EQ(df.media, "01:00:00;00");
    EXPECT_EQ(df.zero, "00:00:00;00");
    const auto pal = start_texts(StartTimecode{90000, lum::FrameRate::Fps25, false});
    EXPECT_EQ(pal.media, "01:00:00:00");
    EXPECT_EQ(pal.zero, "00:00:00:00");
    const auto unknown = start_texts(std::nullopt);
    EXPECT_EQ(unknown.media, "\u2014");
    EXPECT_EQ(unknown.zero, "00:00:00:00");

    EXPECT_EQ(caption_export::size_text(9999), "9999 bytes");
    EXPECT_EQ(caption_export::size_text(10000), "10 KB");
    EXPECT_EQ(caption_export::size_text(10001), "11 KB");

    using caption_export::channel_name;
    EXPECT_EQ(channel_name(CaptionChoice{CaptionChoice::Cea608, 0, 0}), "ch01");
    EXPECT_EQ(channel_name(CaptionChoice{CaptionChoice::Cea608, 3, 0}), "ch04");
    EXPECT_EQ(channel_name(CaptionChoice{CaptionChoice::Cea708, 1, 0}), "programA");
    EXPECT_EQ(channel_name(CaptionChoice{CaptionChoice::Cea708, 6, 0}), "programF");
    EXPECT_EQ(channel_name(CaptionChoice{CaptionChoice::Text, 0, 1}), std::nullopt);
    EXPECT_EQ(channel_name(std::nullopt), std::nullopt);

    using caption_export::profile_for_extension;
    EXPECT_EQ(profile_for_extension("xml", "ttml"), "ttml");
    EXPECT_EQ(profile_for_extension("srt", "ttml"), "subRip");
    EXPECT_EQ(profile_for_extension("vtt", "webVtt"), "webVtt");
    EXPECT_EQ(profile_for_extension("webvtt", "webVtt"), "webVtt");
}

TEST(ExportOptions, ChannelFollowsTheChoiceSavedTextsSeedTheRestEditsGoOnRebuild)
{
    exporting::ExportOption channel{
        "Channel", exporting::ExportOptionKind::List, {"ch01", "ch02", "ch03", "ch04"}, "ch01"};
    exporting::ExportOption fps{"Frames", exporting::ExportOptionKind::NumberInput, {}, 25};
    exporting::ExportOption title{"Title", exporting::ExportOptionKind::TextInput, {}, "none"};
    const std::vector<exporting::ExportOption> options{channel, fps, title};

    Prefs prefs;
    prefs.export_options["scenerist"] = {{"Channel", "ch04"}, {"Frames", "30"}, {"Title", "News"}};
    ExportWindowState window;
    window.profile = "scenerist";
    window.channel = CaptionChoice{CaptionChoice::Cea608, 2, 0};
    caption_export::build_option_values(window, options, prefs);
    EXPECT_EQ(window.values.values.at("Channel"), "ch03"); // never the saved text
    EXPECT_EQ(window.values.values.at("Frames"), 30);
    EXPECT_EQ(window.values.values.at("Title"), "News");

    // An edit stays while the key is the same, and goes when the channel changes.
    window.values.values["Title"] = "Edited";
    caption_export::build_option_values(window, options, prefs);
    EXPECT_EQ(window.values.values.at("Title"), "Edited");
    window.channel = CaptionChoice{CaptionChoice::Cea708, 1, 0};
    caption_export::build_option_values(window, options, prefs);
    EXPECT_EQ(window.values.values.at("Channel"), "ch01"); // a service: the program's default
    EXPECT_EQ(window.values.values.at("Title"), "News");

    // A saved text that no longer parses falls back to the default.
    prefs.export_options["scenerist"]["Frames"] = "many";
    window.values.stale = true;
    caption_export::build_option_values(window, options, prefs);
    EXPECT_EQ(window.values.values.at("Frames"), 25);
}

/// The window in whole App frames: an export of the media's CC1 that the
/// App starts, polls and reports, read back by FFmpeg.
TEST(ExportThroughTheApp, TheWindowsRequestBecomesAnSrtThatFfmpegReads)
{
    ORV_REQUIRE_SAMPLE(media, "ts/h264-608-708.ts");
    ORV_REQUIRE_PROGRAM("ffmpeg");
    test::FakeShell shell;
    test::PulledOutput output;
    // Before the App, which keeps a texture of this window until it goes.
    ui::HeadlessContext window;
    auto app = test::make_app(shell, output, nullptr, media);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    ASSERT_TRUE(test::wait_until([&] { return app->session->timeline.status().finished(); }));
    auto frame = [&] { window.run_frame([&](ui::Context& ctx) { app->update(ctx); }); };

    app->handle_action(action::OpenExport{});
    ASSERT_TRUE(app->export_window.open);
    ASSERT_EQ(app->export_window.channel, (CaptionChoice{CaptionChoice::Cea608, 0, 0}));
    frame();

    const fs::path out = orv::test::temp_dir() / "export-app" / "cc1.srt";
    fs::create_directories(out.parent_path());
    fs::remove(out);
    shell.save_answers.push_back(out);
    auto save = [&](const ui::SaveFileDialog& dialog) { return shell.save_file(dialog); };
    auto request = prepare_export(app->export_window, *app->session, app->prefs, save);
    ASSERT_TRUE(request);
    app->export_window.job = exporting::spawn_export(std::move(*request));
    ASSERT_TRUE(test::wait_until([&] {
        frame();
        return !app->export_window.job;
    }));
    ASSERT_FALSE(app->export_window.last_error) << *app->export_window.last_error;
    EXPECT_FALSE(app->export_window.open);
    const std::string expected = "Exported cc1.srt (" + caption_export::size_text(fs::file_size(out)) + ")";
    EXPECT_EQ(test::status_text(*app), expected);

    // FFmpeg reads the file as SubRip, and its first text is the first
    // caption FFmpeg itself decodes from the media.
    const auto ours = orv::test::run_tool("ffmpeg", {"-v", "error", "-i", out.string(), "-f", "srt", "-"});
    const auto theirs = orv::test::run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                       "movie=" + media.string() + "[out0+subcc]", "-map",
                                                       "0:s", "-f", "srt", "-"});
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
    EXPECT_FALSE(orv::test::first_srt_text(ours.out).empty());
    EXPECT_EQ(orv::test::first_srt_text(ours.out), orv::test::first_srt_text(theirs.out));
}

#ifndef _WIN32
// Escape closes the Export window with one press also while one of its
// option fields has the keyboard (which keeps its keys from the shortcuts).
// The conversion program here offers one text option for every profile.
TEST(ExportThroughTheApp, OneEscapeClosesTheWindowWhileAnOptionFieldHasTheKeyboard)
{
    ORV_REQUIRE_SAMPLE(media, "ts/h264-608-708.ts");
    const fs::path dir = orv::test::temp_dir() / "export-escape";
    fs::create_directories(dir);
    const fs::path converter = dir / "quilltool";
    std::ofstream(converter)
        << "#!/bin/sh\n"
           "echo '{\"encode\":[{\"name\":\"Title\",\"type\":\"text-input\",\"selected\":\"x\"}]}'\n";
    fs::permissions(converter, fs::perms::owner_all);
    const char* before = std::getenv("ORV_QUILLTOOL");
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("ORV_QUILLTOOL", converter.c_str(), 1);

    test::FakeShell shell;
    test::PulledOutput output;
    ui::HeadlessContext window;
    auto app = test::make_app(shell, output, nullptr, media);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    auto& noted = window.ctx().memory().insert(inspector::kRectsId, inspector::DrawnRects{});
    ui::PointerState pointer;
    auto frame = [&](ui::InputState input = {}) {
        noted.rects.clear();
        test::follow_pointer(pointer, input);
        window.run_frame(std::move(input), [&](ui::Context& ctx) { app->update(ctx); });
    };
    auto events = [](std::vector<ui::InputEvent> list) {
        ui::InputState input;
        input.events = std::move(list);
        return input;
    };

    app->handle_action(action::OpenExport{});
    ASSERT_TRUE(app->export_window.open);
    const bool listed = test::wait_until([&] {
        frame();
        return noted.rects.contains("option:Title");
    });
    if (kept)
        setenv("ORV_QUILLTOOL", kept->c_str(), 1);
    else
        unsetenv("ORV_QUILLTOOL");
    ASSERT_TRUE(listed) << "the option field was not drawn";
    // The window grows to its options and stays centred: wait until it
    // has settled where it is.
    ui::Rect field;
    ASSERT_TRUE(test::wait_until([&] {
        const ui::Rect last = noted.rects.find("option:Title")->second;
        frame();
        field = noted.rects.find("option:Title")->second;
        return field.min.x == last.min.x && field.min.y == last.min.y;
    }));
    const ui::Vec2 at = field.center();
    frame(events({ui::PointerMovedEvent{at}}));
    frame(events({ui::PointerButtonEvent{at, ui::PointerButton::Primary, true, 1, {}},
                  ui::PointerButtonEvent{at, ui::PointerButton::Primary, false, 1, {}}}));
    frame();
    ASSERT_TRUE(window.ctx().wants_keyboard_input()) << "the option field did not take the keyboard";

    frame(events({ui::KeyEvent{ui::Key::Escape, true}}));
    frame(events({ui::KeyEvent{ui::Key::Escape, false}}));
    EXPECT_FALSE(app->export_window.open) << "the first Escape only let go of the field";
}
#endif

} // namespace
} // namespace orv::app
