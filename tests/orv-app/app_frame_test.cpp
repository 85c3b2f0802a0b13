// The per-frame steps that do not draw: peak meters, the live loudness
// feed, the picture's texture, the repaint rule, the window's resize zones
// and the on-screen controls' fade.

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/app/frame_logic.h"
#include "orv-ui/texture.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PeakMeter, HoldsAPeakForOneAndAHalfSecondsThenFollowsTheFallingLevel)
{
    const Instant t0 = Clock::now();
    PeakMeter meter;
    update_peak_meter(meter, 0.5f, 0.0, t0);
    EXPECT_EQ(meter.level, 0.5f);
    EXPECT_EQ(meter.hold, 0.5f);
    EXPECT_EQ(meter.hold_since, t0);

    // 0.1 s of fall is 2 dB.
    update_peak_meter(meter, 0.1f, 0.1, t0 + 1s);
    EXPECT_NEAR(meter.level, 0.5 * std::pow(10.0, -0.1), 1e-6);
    EXPECT_EQ(meter.hold, 0.5f);
    update_peak_meter(meter, 0.1f, 0.1, t0 + 1500ms);
    EXPECT_EQ(meter.hold, 0.5f); // exactly 1.5 s: still held
    update_peak_meter(meter, 0.1f, 0.1, t0 + 1501ms);
    EXPECT_NEAR(meter.hold, 0.5 * std::pow(10.0, -0.3), 1e-6);
    EXPECT_EQ(meter.hold_since, t0 + 1501ms);
    EXPECT_EQ(meter.highest, 0.5f);

    // A higher peak takes over the level and the hold at once; an equal one
    // restarts the hold.
    update_peak_meter(meter, 0.9f, 0.1, t0 + 1600ms);
    EXPECT_EQ(meter.level, 0.9f);
    EXPECT_EQ(meter.hold, 0.9f);
    EXPECT_EQ(meter.highest, 0.9f);
    update_peak_meter(meter, 0.9f, 0.0, t0 + 1700ms);
    EXPECT_EQ(meter.hold_since, t0 + 1700ms);
}

TEST(LiveFeed, PicksTheMonitoredChannelsFrameByFrame)
{
    const float samples[] = {0, 1, 2, 10, 11, 12, 20, 21}; // 3 channels, 2 whole frames
    const size_t indexes[] = {2, 0};
    EXPECT_EQ(pick_channels(samples, 3, indexes), (std::vector<float>{2, 0, 12, 10}));
    const size_t outside[] = {3};
    EXPECT_FALSE(pick_channels(samples, 3, outside));
    const size_t first[] = {0};
    EXPECT_EQ(pick_channels(samples, 0, first)->size(), 8u); // a count of 0 counts as 1
}

TEST(WindowEdges, SixPointZonesWithCornersFirst)
{
    const ui::Rect window{{0, 0}, {800, 600}};
    using D = ui::ResizeDirection;
    const std::pair<ui::Vec2, std::optional<D>> cases[] = {
        {{3, 300}, D::West},        {{797, 300}, D::East},       {{400, 2}, D::North},
        {{400, 597}, D::South},     {{2, 2}, D::NorthWest},      {{5, 596}, D::SouthWest},
        {{798, 1}, D::NorthEast},   {{799, 599}, D::SouthEast},  {{5, 100}, D::West},
        {{400, 300}, std::nullopt}, {{6.5f, 300}, std::nullopt}, {{400, 6.5f}, std::nullopt},
        {{900, 300}, std::nullopt},
    };
    for (const auto& [pointer, expected] : cases)
        EXPECT_EQ(resize_direction(window, pointer, kResizeZone), expected) << pointer.x << "," << pointer.y;
    EXPECT_EQ(resize_cursor(D::West), ui::CursorShape::ResizeHorizontal);
    EXPECT_EQ(resize_cursor(D::South), ui::CursorShape::ResizeVertical);
    EXPECT_EQ(resize_cursor(D::NorthWest), ui::CursorShape::ResizeNwSe);
    EXPECT_EQ(resize_cursor(D::SouthWest), ui::CursorShape::ResizeNeSw);
}

TEST(StatusTexts, SkipAndFileSize)
{
    EXPECT_EQ(skip_text(-10), "\u221210 s");
    EXPECT_EQ(skip_text(0), "+0 s");
    EXPECT_EQ(skip_text(INT32_MIN), "\u22122147483648 s");
    EXPECT_EQ(file_size_text(10000), "10 KB");
    EXPECT_EQ(file_size_text(9999), "9999 bytes");
    EXPECT_EQ(file_size_text(10001), "11 KB");
}

class AppFrame : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        const fs::path dir = orv::test::temp_dir();
        clip_ = test::make_counter_clip(dir, {.frames = 50, .audio = true});
    }

    void SetUp() override
    {
        if (clip_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
        app = test::make_app(shell, output, nullptr, clip_);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(test::settle(*app, 0));
    }

    Session& s() { return *app->session; }

    static inline fs::path clip_;
    test::FakeShell shell;
    test::PulledOutput output;
    ui::MemoryTextures textures; // outlives the App's texture
    std::unique_ptr<App> app;
};

TEST_F(AppFrame, TheLiveMeterIsFedOnlyAtNormalSpeed)
{
    ASSERT_TRUE(s().audio && s().live_meter);
    const auto meter_seconds = [&] { return s().live_meter->readings().measured_seconds; };
    // Plays 0.2 s of device buffers and feeds what was played.
    const auto play_and_feed = [&] {
        for (int i = 0; i < 10; ++i) {
            output.pull(960);
            std::this_thread::sleep_for(2ms);
        }
        app->feed_live_meter();
    };

    play_and_feed(); // paused
    EXPECT_EQ(meter_seconds(), 0.0);
    ASSERT_TRUE(s().set_speed(2.0, app->now()));
    play_and_feed();
    EXPECT_EQ(meter_seconds(), 0.0);

    ASSERT_TRUE(s().set_speed(1.0, app->now()));
    ASSERT_TRUE(test::wait_until([&] {
        play_and_feed();
        return meter_seconds() > 0.0;
    }));
}

TEST_F(AppFrame, ThePeakMetersFollowThePlayersChannels)
{
    ASSERT_TRUE(s().set_speed(1.0, app->now()));
    ASSERT_TRUE(test::wait_until([&] {
        output.pull(960);
        app->update_peak_meters();
        shell.advance(20ms);
        return !s().peak_meters.empty() && s().peak_meters[0].highest > 0.0f;
    }));
    EXPECT_EQ(s().peak_meters.size(), s().audio->channel_count());
    EXPECT_EQ(s().peaks_updated, shell.clock - 20ms);
}

TEST_F(AppFrame, TheTextureIsUploadedOnlyWhenThePictureChanges)
{
    ASSERT_TRUE(app->upload_video_texture(textures));
    ASSERT_TRUE(app->video_texture);
    const ui::MemoryTextures::Image* image = textures.find(app->video_texture->id());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 24u);
    EXPECT_EQ(image->sampling, ui::Sampling::Linear);
    EXPECT_EQ(image->rgba[2], 77); // the counter picture's blue
    const uint32_t uploads = image->uploads;
    ASSERT_TRUE(app->upload_video_texture(textures));
    EXPECT_EQ(textures.find(app->video_texture->id())->uploads, uploads);
    EXPECT_EQ(app->texture_key, (TextureKey{0, s().shown->generation, uint8_t(DisplayPart::Whole)}));

    // One field: half the rows, drawn with nearest sampling.
    app->handle_action(action::SetFieldView{3});
    ASSERT_TRUE(test::settle(*app, 0));
    ASSERT_TRUE(app->upload_video_texture(textures));
    image = textures.find(app->video_texture->id());
    EXPECT_EQ(image->height, 12u);
    EXPECT_EQ(image->sampling, ui::Sampling::Nearest);
    EXPECT_EQ(textures.live_count(), 1u);

    app->handle_action(action::SetFieldView{0});
    app->handle_action(action::Step{1});
    ASSERT_TRUE(test::settle(*app, 1));
    ASSERT_TRUE(app->upload_video_texture(textures));
    image = textures.find(app->video_texture->id());
    EXPECT_EQ(image->height, 24u);
    EXPECT_EQ(image->rgba[0], 1); // frame 1's picture
}

TEST_F(AppFrame, APausedFileOnItsTargetDoesNotAskForFrames)
{
    ASSERT_TRUE(test::wait_until([&] {
        return s().timeline.status().kind != captions::JobStatus::Kind::Running &&
               !std::holds_alternative<captions::dvb_ttml::TtmlLoading>(
                   captions::dvb_ttml::poll_loader(s().dvb_ttml));
    }));
    shell.repaints = 0;
    app->advance_playback();
    EXPECT_EQ(shell.repaints, 0);

    app->handle_action(action::Seek{20});
    app->advance_playback();
    EXPECT_GT(shell.repaints, 0); // the seek's picture is still to come
    ASSERT_TRUE(test::settle(*app, 20));
    shell.repaints = 0;
    app->advance_playback();
    EXPECT_EQ(shell.repaints, 0);

    app->handle_action(action::PlayPause{});
    app->advance_playback();
    EXPECT_GT(shell.repaints, 0);
}

TEST_F(AppFrame, WithTheTimelineOpenAPausedFileWaitsOnlyWhileItsSoundIsRead)
{
    // The timeline fitted to the whole file draws the overview and asks
    // the detail job for nothing: once the overview is read, a paused file
    // asks for no frame at all.
    app->timeline_open = true;
    ASSERT_TRUE(test::wait_until([&] {
        app->advance_playback();
        if (!s().waveform)
            return false;
        const auto overview = s().waveform->state()->read();
        return overview->status.kind != audio::waveform::OverviewStatus::Kind::Running &&
               s().timeline.status().kind != captions::JobStatus::Kind::Running;
    }));
    ASSERT_TRUE(s().wave_detail) << "the detail job was not started";
    shell.repaints = 0;
    shell.delayed_repaints.clear();
    for (int i = 0; i < 3; ++i)
        app->advance_playback();
    EXPECT_EQ(shell.repaints, 0);
    EXPECT_TRUE(shell.delayed_repaints.empty()) << shell.delayed_repaints.size() << " timed repaints";
}

// Paused, the peak meters go on falling to silence: frames are asked for
// until every bar and hold marker is under the meters' floor, then the
// window rests.
TEST_F(AppFrame, PausedPeakMetersFallToSilenceBeforeTheWindowRests)
{
    ASSERT_TRUE(test::wait_until([&] {
        return s().timeline.status().kind != captions::JobStatus::Kind::Running &&
               !std::holds_alternative<captions::dvb_ttml::TtmlLoading>(
                   captions::dvb_ttml::poll_loader(s().dvb_ttml));
    }));
    ASSERT_TRUE(s().set_speed(1.0, app->now()));
    ASSERT_TRUE(test::wait_until([&] {
        output.pull(960);
        app->update_peak_meters();
        shell.advance(20ms);
        return !s().peak_meters.empty() && s().peak_meters[0].level > 0.1f;
    }));
    app->handle_action(action::PlayPause{});
    ASSERT_TRUE(test::settle(*app, s().target));
    app->update_peak_meters(); // the last peaks of the play

    const auto frame_asked = [&] {
        shell.repaints = 0;
        shell.advance(100ms);
        app->update_peak_meters();
        app->advance_playback();
        return shell.repaints > 0;
    };
    EXPECT_TRUE(frame_asked()) << "the meters stop where the play left them";
    int frames = 1;
    while (frame_asked() && frames < 100)
        ++frames;
    // 20 dB a second from the tone's -18 dBFS down to -60 dBFS.
    EXPECT_GE(frames, 15);
    EXPECT_LT(frames, 50);
    for (const PeakMeter& meter : s().peak_meters) {
        EXPECT_LE(meter.level, kPeakMeterFloor);
        EXPECT_LE(meter.hold, kPeakMeterFloor);
    }
}

TEST_F(AppFrame, TheControlsFadeOutWhilePlayingTwoSecondsAfterTheLastActivity)
{
    app->last_activity = shell.clock;
    EXPECT_EQ(app->step_controls_opacity(false, false, 0.1f), 1.0f);
    app->handle_action(action::PlayPause{});
    shell.delayed_repaints.clear();
    shell.advance(500ms);
    EXPECT_EQ(app->step_controls_opacity(false, false, 0.1f), 1.0f);
    ASSERT_FALSE(shell.delayed_repaints.empty());
    // The action above stamped the activity: the fade point is 2 s after it.
    EXPECT_EQ(shell.delayed_repaints.back(), 1520ms);

    shell.advance(1600ms);
    EXPECT_NEAR(app->step_controls_opacity(false, false, 0.1f), 0.6f, 1e-6);
    EXPECT_NEAR(app->step_controls_opacity(false, false, 0.1f), 0.2f, 1e-6);
    // A popup, the timecode field or the pointer on the controls bring them back.
    EXPECT_NEAR(app->step_controls_opacity(false, true, 0.1f), 0.6f, 1e-6);
    EXPECT_EQ(shell.delayed_repaints.back(), 20ms);
    EXPECT_NEAR(app->step_controls_opacity(false, false, 0.2f), 0.0f, 1e-6);
    EXPECT_NEAR(app->step_controls_opacity(true, false, 0.05f), 0.2f, 1e-6);
    app->controls_pinned = true;
    EXPECT_NEAR(app->step_controls_opacity(false, false, 1.0f), 1.0f, 1e-6);

    // Paused, they show whatever the activity.
    app->controls_pinned = false;
    app->handle_action(action::PlayPause{});
    shell.advance(10s);
    app->controls_opacity = 0;
    EXPECT_NEAR(app->step_controls_opacity(false, false, 0.125f), 0.5f, 1e-6);
}

} // namespace
} // namespace orv::app
