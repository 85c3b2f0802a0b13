// Opening media and the preferences around it: what a failed open shows,
// the stored settings applied to each new file, the settings folded back
// before saving, and what start-up reads from the store.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-audio/lib/output_device.h"
#include "orv-ui/headless.h"
#include "orv-ui/store.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace orv::app {
namespace {

namespace fs = std::filesystem;

class AppOpen : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        dir_ = orv::test::temp_dir();
        clip_ = test::make_counter_clip(dir_, {.frames = 30, .audio = true});
    }

    void SetUp() override
    {
        if (clip_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
    }

    /// An App that starts from the stored `prefs`.
    std::unique_ptr<App> app_with(const Prefs& prefs, std::optional<fs::path> media = std::nullopt)
    {
        store.set(kPrefsKey, Prefs::serialize(prefs));
        return test::make_app(shell, output, &store, std::move(media));
    }

    static inline fs::path dir_;
    static inline fs::path clip_;
    test::FakeShell shell;
    test::PulledOutput output;
    ui::Store store;
};

TEST_F(AppOpen, AFileThatCannotBeOpenedShowsItsPathAndErrorAndDropsThePreviousFile)
{
    const fs::path empty = dir_ / "empty.mov";
    const fs::path damaged = dir_ / "damaged.mov";
    ASSERT_TRUE(lum::platform::write_file_atomic(empty, std::string_view()));
    ASSERT_TRUE(lum::platform::write_file_atomic(damaged, std::string_view("\0\0\0\x18"
                                                                           "ftypqt  garbage that is no movie",
                                                                           36)));
    const fs::path sound = dir_ / "sound.wav";
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", sound.string()}));

    auto app = test::make_app(shell, output, nullptr, clip_);
    for (const fs::path& path : {dir_ / "missing.mov", empty, damaged, sound}) {
        app->open_media(clip_);
        ASSERT_TRUE(app->session);
        EXPECT_FALSE(app->media_error);
        app->status.reset();

        app->open_media(path);
        EXPECT_FALSE(app->session) << path;
        ASSERT_TRUE(app->media_error);
        const std::string prefix = path.string() + ": ";
        EXPECT_TRUE(app->media_error->starts_with(prefix)) << *app->media_error;
        EXPECT_GT(app->media_error->size(), prefix.size()) << "no error text for " << path;
        EXPECT_FALSE(app->status); // shown in the video view, not the status line
    }
    EXPECT_EQ(*app->media_error, sound.string() + ": no video stream");
}

TEST_F(AppOpen, WithoutAnAudioDeviceThePictureStillPlaysAndTheStatusSaysWhy)
{
    test::NoDeviceOutput none;
    auto app = std::make_unique<App>(shell, nullptr, clip_, std::vector<fs::path>{}, &none);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    EXPECT_FALSE(app->session->audio);
    EXPECT_EQ(test::status_text(*app), "No sound: no audio output device");
    app->handle_action(action::PlayPause{});
    EXPECT_TRUE(app->session->playing());
    app->handle_action(action::ToggleMute{});
    EXPECT_EQ(test::status_text(*app), "No sound: no audio output device");
}

/// SDL's dummy driver, which like some systems' drivers gives one output
/// device at a time: a second open fails while the first is open.
class DummyDriver {
public:
    audio::OutputBackend& output() { return *output_; }

private:
    /// SDL's dummy audio driver chosen for the life of the driver; the hint
    /// is read when SDL's audio starts, so it comes first. A hint, not the
    /// SDL_AUDIODRIVER variable: setting the environment while other threads
    /// of the process read it (decoders, reports of earlier tests) corrupts
    /// the heap.
    struct DriverHint {
        DriverHint() { SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE); }
        ~DriverHint() { SDL_ResetHint(SDL_HINT_AUDIODRIVER); }
        DriverHint(const DriverHint&) = delete;
        DriverHint& operator=(const DriverHint&) = delete;
    };
    DriverHint hint_;
    std::unique_ptr<audio::OutputBackend> output_ = audio::sdl_output();
};

TEST_F(AppOpen, TheNextFileHasSoundWhereOneOutputDeviceIsOpenAtATime)
{
    DummyDriver driver;
    const fs::path second = dir_ / "second-with-sound.mov";
    fs::copy_file(clip_, second, fs::copy_options::overwrite_existing);
    auto app = std::make_unique<App>(shell, nullptr, clip_, std::vector<fs::path>{}, &driver.output());
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    ASSERT_TRUE(app->session->audio) << app->session->audio_error.value_or("");

    app->open_media(second);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    EXPECT_TRUE(app->session->audio) << app->session->audio_error.value_or("");
    EXPECT_TRUE(app->session->live_meter);
    EXPECT_FALSE(app->session->audio_error);
    EXPECT_NE(test::status_text(*app).substr(0, 9), "No sound:");
}

/// Runs frames of `app` in `window` for `span` of its clock, 100 ms a
/// frame; after each, frames without time going by until no try at the
/// output device is running, so that what a try found is seen in the next.
/// The window outlives the application: the picture's texture goes back to
/// it when the application ends.
void play_frames(App& app, ui::HeadlessContext& window, test::FakeShell& shell, std::chrono::milliseconds span)
{
    const auto frame = [&] { window.run_frame([&](ui::Context& ctx) { app.update(ctx); }); };
    for (auto played = std::chrono::milliseconds(0); played < span; played += std::chrono::milliseconds(100)) {
        shell.advance(std::chrono::milliseconds(100));
        frame();
        ASSERT_TRUE(test::wait_until([&] {
            frame();
            return !app.session || !app.session->device_retry() || !app.session->device_retry()->running();
        }));
    }
}

TEST_F(AppOpen, ASoundThatFailedToOpenIsTriedAgainWhilePlaying)
{
    DummyDriver driver;
    // Another program holds the one device while the file opens.
    auto held = audio::AudioPlayer::open(clip_, std::nullopt, driver.output());
    ASSERT_TRUE(held && *held) << (held ? "no sound in the clip" : held.error());
    std::optional<audio::AudioPlayer> other = std::move(*held);
    ui::HeadlessContext window;
    auto app = std::make_unique<App>(shell, nullptr, clip_, std::vector<fs::path>{}, &driver.output());
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    ASSERT_FALSE(app->session->audio);
    ASSERT_TRUE(app->session->audio_error);
    EXPECT_EQ(test::status_text(*app), "No sound: " + *app->session->audio_error);

    app->handle_action(action::PlayPause{});
    play_frames(*app, window, shell, std::chrono::milliseconds(100));
    EXPECT_FALSE(app->session->audio) << "the device is still held";
    other.reset();
    play_frames(*app, window, shell, std::chrono::milliseconds(1100));
    ASSERT_TRUE(app->session->audio) << app->session->audio_error.value_or("");
    EXPECT_FALSE(app->session->audio_error);
    EXPECT_TRUE(app->session->live_meter);
    EXPECT_TRUE(app->session->playing());
}

/// A machine without sound that counts how often the device is asked for,
/// and how often the user-interface thread asked.
class CountingNoDevice final : public audio::OutputBackend {
public:
    explicit CountingNoDevice(std::thread::id ui) : ui_(ui) {}
    lum::Result<audio::OutputConfig, std::string> default_config() override
    {
        ++asked;
        if (std::this_thread::get_id() == ui_)
            ++asked_on_ui;
        return lum::fail(std::string("no audio output device"));
    }
    lum::Result<std::unique_ptr<audio::OutputStream>, std::string>
    open_stream(const audio::OutputConfig&, audio::DataCallback, audio::ErrorCallback) override
    {
        return lum::fail(std::string("no audio output device"));
    }
    std::atomic<int> asked = 0;
    std::atomic<int> asked_on_ui = 0;

private:
    std::thread::id ui_;
};

#ifdef __linux__
/// Counts the opens of one file by anyone, as the kernel reports them. The
/// closes are watched too: the kernel folds an event into an identical one
/// not yet read, and an open is followed by its close.
class OpenCounter {
public:
    explicit OpenCounter(const fs::path& path)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ >= 0 ? inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE) : -1)
    {
    }
    ~OpenCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool watching() const { return watch_ >= 0; }
    /// The opens since the last call.
    int take()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
    int watch_;
};
#endif

// Without a sound device, the sound opened from the file is kept while only
// the device is asked for again, less and less often and never on the
// user-interface thread: ten seconds of playback open the media file no
// more (on a network share each open would stall the picture).
TEST_F(AppOpen, WithoutASoundDevicePlaybackTriesTheDeviceAloneAndLeavesTheFileAlone)
{
#ifndef __linux__
    GTEST_SKIP() << "counts the file's opens through inotify";
#else
    // Long enough for ten seconds of play.
    const fs::path media = test::make_counter_clip(orv::test::temp_dir(), {.frames = 300, .audio = true});
    ASSERT_FALSE(media.empty());
    CountingNoDevice none(std::this_thread::get_id());
    ui::HeadlessContext window;
    auto app = std::make_unique<App>(shell, nullptr, media, std::vector<fs::path>{}, &none);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    ASSERT_FALSE(app->session->audio);
    EXPECT_EQ(test::status_text(*app), "No sound: no audio output device");
    // The loaders that read the file once at open are left to finish.
    Session& s = *app->session;
    ASSERT_TRUE(test::wait_until([&] {
        return s.timeline.status().finished() &&
               !std::holds_alternative<captions::dvb_ttml::TtmlLoading>(
                   captions::dvb_ttml::poll_loader(s.dvb_ttml)) &&
               !std::holds_alternative<session::MediaInfoRunning>(s.mediainfo->snapshot());
    }));

    OpenCounter opens(media);
    ASSERT_TRUE(opens.watching());
    const int asked_at_open = none.asked;
    app->handle_action(action::PlayPause{});
    play_frames(*app, window, shell, std::chrono::seconds(10));
    ASSERT_TRUE(app->session);
    EXPECT_TRUE(app->session->playing());
    EXPECT_EQ(opens.take(), 0) << "the media file was opened again during playback";
    // Tries at 0, 1, 3 and 7 seconds of play; the next 16 s after the last.
    EXPECT_EQ(none.asked - asked_at_open, 4);
    ASSERT_TRUE(app->session->device_retry());
    EXPECT_EQ(app->session->device_retry()->interval(), std::chrono::seconds(16));
    EXPECT_EQ(none.asked_on_ui, 0) << "a try at the device held up a frame";
    EXPECT_FALSE(app->session->audio);
    EXPECT_EQ(app->session->audio_error, "no audio output device");
#endif
}

TEST_F(AppOpen, AFileOfTheCommandLineThatFailsIsToldOnStandardErrorAndItsCaptionFilesAreDropped)
{
    testing::internal::CaptureStderr();
    auto app = test::make_app(shell, output, nullptr, dir_ / "missing.mov", {dir_ / "missing.srt"});
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app->session);
    ASSERT_TRUE(app->media_error);
    EXPECT_FALSE(app->status);
    EXPECT_EQ(told, "orvane: " + *app->media_error + "\n");

    // A file that opens, and one opened later from the window, say nothing there.
    testing::internal::CaptureStderr();
    auto opened = test::make_app(shell, output, nullptr, clip_, {dir_ / "a.srt", dir_ / "b.vtt"});
    ASSERT_TRUE(opened->session);
    EXPECT_EQ(opened->session->tracks.size(), 2u);
    opened->open_media(dir_ / "missing.mov");
    EXPECT_TRUE(opened->media_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(AppOpen, TheStoredSettingsApplyToEachNewFile)
{
    Prefs stored;
    stored.volume = 1.7f;
    stored.deinterlace = "on";
    stored.field_view = "top";
    stored.scrub_audio = false;
    stored.caption = "CC3";
    auto app = app_with(stored, clip_);
    ASSERT_TRUE(app->session && app->session->audio);
    const Session& s = *app->session;
    EXPECT_EQ(s.audio->volume(), 1.0f);
    EXPECT_EQ(s.field_view, FieldView::Top);
    // Field view keeps deinterlacing off and remembers the stored mode.
    EXPECT_EQ(s.saved_deinterlace, media::DeinterlaceMode::On);
    EXPECT_EQ(s.player.deinterlace_mode(), media::DeinterlaceMode::Off);
    EXPECT_FALSE(s.scrub_audio);
    EXPECT_EQ(s.preferred_choice,
              std::optional<std::optional<CaptionChoice>>(CaptionChoice{CaptionChoice::Cea608, 2, 0}));

    struct Case {
        std::string caption;
        std::optional<std::optional<CaptionChoice>> preferred;
        float volume;
        float played;
    };
    const Case cases[] = {
        {"Off", std::nullopt, -0.5f, 0.0f},
        {"off", std::optional<CaptionChoice>(), std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {"service6", CaptionChoice{CaptionChoice::Cea708, 6, 0}, 0.25f, 0.25f},
        {"", std::nullopt, std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const Case& c : cases) {
        app->prefs.caption = c.caption;
        app->prefs.volume = c.volume;
        app->session.reset();
        app->open_media(clip_);
        ASSERT_TRUE(app->session && app->session->audio);
        EXPECT_EQ(app->session->preferred_choice, c.preferred) << '"' << c.caption << '"';
        EXPECT_EQ(app->session->audio->volume(), c.played) << c.volume;
    }
}

TEST_F(AppOpen, AMasterPlaylistPlaysItsFirstReadableVariant)
{
    const fs::path hls = dir_ / "hls";
    fs::create_directories(hls);
    ASSERT_TRUE(
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2", "-c:v", "mpeg2video", "-f", "hls",
                          "-hls_time", "1", "-hls_list_size", "0", (hls / "local.m3u8").string()}));
    const auto write_master = [&](std::string_view name, std::string_view second_uri) {
        const std::string text = fmt::format("#EXTM3U\n"
                                             "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=640x360\n"
                                             "https://media.example/remote.m3u8\n"
                                             "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180\n"
                                             "{}\n",
                                             second_uri);
        EXPECT_TRUE(lum::platform::write_file_atomic(hls / name, std::string_view(text)));
        return hls / name;
    };
    const fs::path master = write_master("master.m3u8", "local.m3u8");
    const fs::path broken = write_master("broken.m3u8", "missing.m3u8");

    auto app = test::make_app(shell, output, nullptr, broken);
    EXPECT_FALSE(app->session);
    ASSERT_TRUE(app->media_error);
    const std::string expected_start =
        broken.string() + ": no variant of this playlist can be read (640\u00d7360: ";
    EXPECT_TRUE(app->media_error->starts_with(expected_start)) << *app->media_error;
    EXPECT_NE(app->media_error->find("; 320\u00d7180: "), std::string::npos) << *app->media_error;

    app->open_media(master);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    const Session& s = *app->session;
    ASSERT_TRUE(s.hls);
    EXPECT_EQ(s.hls->played, 1u);
    EXPECT_FALSE(s.hls->reported);
    EXPECT_EQ(s.display_path, master);
    EXPECT_EQ(s.media_path, hls / "local.m3u8");

    app->handle_action(action::SelectVariant{0});
    EXPECT_TRUE(test::status_text(*app).starts_with("640\u00d7360: ")) << test::status_text(*app);
    EXPECT_EQ(app->session->hls->played, 1u);
    app->handle_action(action::SelectVariant{1});
    EXPECT_EQ(test::status_text(*app), "Quality: 320\u00d7180 \u00b7 500 kb/s");
}

TEST_F(AppOpen, OpeningAFileResetsTheTimelineViewButNotItsScale)
{
    auto app = test::make_app(shell, output, nullptr);
    app->timeline_view.zoomed = true;
    app->timeline_view.scroll = 50;
    app->timeline_view.follow = true;
    app->timeline_view.scale_db = true;
    app->open_media(clip_);
    EXPECT_FALSE(app->timeline_view.zoomed);
    EXPECT_EQ(app->timeline_view.scroll, 0);
    EXPECT_FALSE(app->timeline_view.follow);
    EXPECT_TRUE(app->timeline_view.scale_db);
}

TEST_F(AppOpen, SyncFoldsTheWorkingSettingsBackAndKeepsUnknownTextsOut)
{
    Prefs stored;
    stored.theme = "blue";
    stored.inspector_tab = "nonsense";
    stored.safe_area = "legacy";
    stored.timeline_scale = "db";
    stored.deinterlace = "on";
    stored.field_view = "fields";
    stored.caption = "CC4";
    auto app = app_with(stored);
    EXPECT_EQ(app->theme, 2);
    EXPECT_EQ(shell.theme, ui::ThemePreference::System);
    EXPECT_EQ(app->safe_area, 2);
    EXPECT_TRUE(app->timeline_view.scale_db);

    // Without a file the file's settings keep their stored values.
    app->save(store);
    Prefs saved = *Prefs::deserialize(*store.get(kPrefsKey));
    EXPECT_EQ(saved.theme, "system");
    EXPECT_EQ(saved.inspector_tab, "overview");
    EXPECT_EQ(saved.safe_area, "legacy");
    EXPECT_EQ(saved.timeline_scale, "db");
    EXPECT_EQ(saved.deinterlace, "on");
    EXPECT_EQ(saved.field_view, "fields");
    EXPECT_EQ(saved.caption, "CC4");

    // With one, the field view's remembered deinterlace mode is stored, and
    // the caption only once the operator picked one of the media's own.
    app->open_media(clip_);
    ASSERT_TRUE(app->session);
    app->inspector_tab = 4;
    app->handle_action(action::SetVolume{0.25f});
    app->sync_prefs();
    EXPECT_EQ(app->prefs.inspector_tab, "mediainfo");
    EXPECT_EQ(app->prefs.deinterlace, "on");
    EXPECT_EQ(app->prefs.field_view, "fields");
    EXPECT_EQ(app->prefs.volume, 0.25f);
    EXPECT_EQ(app->prefs.caption, "CC4");

    app->handle_action(action::SelectCaption{CaptionChoice{CaptionChoice::Cea708, 2, 0}});
    app->sync_prefs();
    EXPECT_EQ(app->prefs.caption, "service2");
    app->handle_action(action::SelectCaption{CaptionChoice{CaptionChoice::Cea608, 0, 1}});
    app->sync_prefs();
    EXPECT_EQ(app->prefs.caption, "service2");
    app->handle_action(action::SelectCaption{std::nullopt});
    app->handle_action(action::SetFieldView{0});
    app->sync_prefs();
    EXPECT_EQ(app->prefs.caption, "off");
    EXPECT_EQ(app->prefs.field_view, "frame");
    EXPECT_EQ(app->prefs.deinterlace, "on");

    // Closing the file folds its settings in before it goes.
    app->handle_action(action::SetDeinterlace{0});
    app->handle_action(action::CloseMedia{});
    app->save(store);
    saved = *Prefs::deserialize(*store.get(kPrefsKey));
    EXPECT_EQ(saved.deinterlace, "off");
    EXPECT_EQ(saved, app->prefs);
}

TEST_F(AppOpen, StartUpTakesDefaultsForADamagedRecordAndSwitchesAMissingSdiDeviceOff)
{
    store.set(kPrefsKey, "(theme:\"dark\",volume:");
    auto damaged = test::make_app(shell, output, &store);
    EXPECT_EQ(damaged->prefs, Prefs::defaults());
    EXPECT_FALSE(damaged->status);

    Prefs stored;
    stored.theme = "dark";
    stored.sdi_on = true;
    stored.sdi_device = -7;
    stored.sdi_mode = "Hp25x"; // five bytes: automatic
    stored.inspector_open = false;
    stored.center_cut = true;
    auto app = app_with(stored);
    EXPECT_EQ(test::status_text(*app), "SDI output is off: its device isn't connected");
    EXPECT_FALSE(app->prefs.sdi_on);
    EXPECT_EQ(app->sdi_options.mode_kind, 0);
    EXPECT_EQ(app->theme, 0);
    EXPECT_EQ(shell.theme, ui::ThemePreference::Dark);
    EXPECT_FALSE(app->inspector_open);
    EXPECT_TRUE(app->center_cut);
}

} // namespace
} // namespace orv::app
