// The audio timeline's arithmetic and its waveform pieces: frames and
// points, the timeline's length, zoom limits and snapping, the scroll that
// follows the playhead, the ruler's steps (bounded for any length), the
// detail window rule, the overview level choice and the lane pieces.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "orv-app/ui/timeline/timeline.h"
#include "orv-audio/waveform/levels.h"

namespace orv::app::timeline {
namespace {

namespace waveform = audio::waveform;

media::VideoInfo video_at(int32_t num, int32_t den)
{
    media::VideoInfo video;
    video.frame_rate = {num, den};
    video.time_base = {1, 25};
    return video;
}

TEST(TimelineMapping, FrameUnderPointIsFlooredAndLimited)
{
    const TimelineGeometry g{100, 2, 500, 64, 400};
    EXPECT_FLOAT_EQ(frame_x(g, 100), 64);
    EXPECT_FLOAT_EQ(frame_x(g, 300), 164);
    EXPECT_EQ(frame_at(g, 164.9f), 301u);
    EXPECT_EQ(frame_at(g, 0), 0u);      // left of frame 0
    EXPECT_EQ(frame_at(g, 5000), 500u); // beyond the last frame
}

TEST(TimelineLength, AudioReachIsRoundedUpOnceAndLoweredOnce)
{
    // One second at 48 kHz and 25 fps: 25 frames, the last being 24.
    EXPECT_EQ(audio_last_frame(0.0, 48000, 48000, video_at(25, 1)), 24u);
    // A sample past the second starts frame 25.
    EXPECT_EQ(audio_last_frame(0.0, 48001, 48000, video_at(25, 1)), 25u);
    // The audio starts 0.2 s into the media clock.
    EXPECT_EQ(audio_last_frame(0.2, 48000, 48000, video_at(25, 1)), 29u);
    // An unknown rate and a zero sample rate divide nothing by zero.
    EXPECT_EQ(audio_last_frame(0.0, 48000, 48000, video_at(0, 0)), 0u);
    EXPECT_EQ(audio_last_frame(0.0, 10, 0, video_at(25, 1)), 249u); // 10 samples at "1 Hz"
    EXPECT_EQ(rate_fps({30000, 1001}), 30000.0 / 1001.0);
    EXPECT_EQ(rate_fps({25, 0}), 25.0);
}

TEST(TimelineZoom, ShortFileCannotZoomInAndNearFitSnapsBack)
{
    // 20 frames at 25 fps over 400 points: one second is longer than the file.
    const ZoomLimits short_file = zoom_limits(20, 400, 25);
    EXPECT_EQ(short_file.closest, short_file.fit);
    TimelineView view;
    set_zoom(view, short_file, 400, short_file.fit * 0.5, false);
    EXPECT_FALSE(view.zoomed);
    EXPECT_EQ(zoom_slider_position(short_file.fit, short_file), 0);
    EXPECT_EQ(zoom_of_slider(1, short_file), short_file.fit);

    const ZoomLimits long_file = zoom_limits(25 * 600, 400, 25);
    set_zoom(view, long_file, 400, long_file.fit * 0.9995, true);
    EXPECT_FALSE(view.zoomed);
    EXPECT_TRUE(view.follow); // follows exactly when playing
    set_zoom(view, long_file, 400, long_file.fit * 0.5, false);
    EXPECT_TRUE(view.zoomed);
    EXPECT_FALSE(view.follow);
    // Zoomed about the middle of the fitted view (frame 7500).
    EXPECT_DOUBLE_EQ(view.scroll + 200 * view.frames_per_point, 7500);
    // Equal slider steps are equal ratios.
    EXPECT_NEAR(zoom_of_slider(0.5f, long_file), std::sqrt(long_file.fit * long_file.closest), 1e-9);
    EXPECT_NEAR(zoom_slider_position(zoom_of_slider(0.25f, long_file), long_file), 0.25f, 1e-6);
}

TEST(TimelineFollow, PausedJumpsCentreAndPlaybackLeads)
{
    const ZoomLimits limits = zoom_limits(10000, 100, 25);
    auto zoomed_view = [] {
        TimelineView view;
        view.zoomed = true;
        view.frames_per_point = 1; // span 100 frames
        view.scroll = 1000;
        view.last_playhead = 1010;
        return view;
    };
    struct Case {
        const char* name;
        uint64_t playhead;
        bool playing;
        bool follow;
        bool scrubbing;
        double speed;
        double scroll;
    };
    const Case cases[] = {
        {"paused, inside the span", 1050, false, false, false, 1, 1000},
        {"paused, jumped out", 5000, false, false, false, 1, 4950},
        {"playing forward", 5000, true, true, false, 1, 4995},
        {"playing backward", 5000, true, true, false, -1, 4905},
        {"scrubbing out of view", 5000, false, false, true, 1, 1000},
        {"centred before the start", 10, false, false, false, 1, 0},
        {"limited at the end", 9990, false, false, false, 1, 9900},
    };
    for (const Case& c : cases) {
        TimelineView view = zoomed_view();
        view.follow = c.follow;
        view.was_playing = c.playing; // not a start of playback
        view.scrubbing = c.scrubbing;
        follow_playhead(view, limits, 100, 10000, c.playhead, c.playing, c.speed);
        EXPECT_DOUBLE_EQ(view.scroll, c.scroll) << c.name;
        EXPECT_EQ(view.last_playhead, c.playhead) << c.name;
    }
    TimelineView fitted;
    fitted.scroll = 30;
    follow_playhead(fitted, limits, 100, 10000, 0, true, 1);
    EXPECT_EQ(fitted.scroll, 0);
    EXPECT_EQ(fitted.frames_per_point, limits.fit);
    EXPECT_TRUE(fitted.follow); // playback started
}

TEST(TimelineWheel, ZoomKeepsTheAnchorFrameAndScrollStopsFollowing)
{
    const ZoomLimits limits = zoom_limits(10000, 100, 25);
    TimelineView view;
    view.zoomed = true;
    view.frames_per_point = 10;
    view.scroll = 2000;
    view.follow = true;
    const TimelineGeometry g{view.scroll, view.frames_per_point, 9999, 64, 100};
    const uint64_t anchored = frame_at(g, 114);
    wheel_view(view, limits, g, 2, 114, 0);
    EXPECT_EQ(view.frames_per_point, 5);
    EXPECT_FALSE(view.follow);
    const TimelineGeometry after{view.scroll, view.frames_per_point, 9999, 64, 100};
    EXPECT_EQ(frame_at(after, 114), anchored);

    wheel_view(view, limits, after, 1, 114, 4);
    EXPECT_DOUBLE_EQ(view.scroll, after.scroll - 20);
    wheel_view(view, limits, after, 0.01f, 114, 0); // out past the fit
    EXPECT_FALSE(view.zoomed);
}

TEST(TimelineRuler, StepsAreTheFirstWideEnoughAndStayBoundedForAnyLength)
{
    struct Case {
        double fpp;
        double fps;
        uint64_t major;
        uint64_t minor;
    };
    const Case cases[] = {
        {0.01, 25, 1, 1},                        // 1 frame is 100 points
        {0.05, 25, 5, 1},                        // 5 frames, minor 1
        {0.1, 25, 10, 2},      {0.2, 25, 25, 5}, // one second of 25 frames
        {0.2, 29.97, 30, 6},                     // rounded rate
        {1, 25, 125, 25},                        // 5 s: 1 s and 2 s are too close
        {100, 0, 14400, 2880},                   // unknown rate counts as 1; past 2 h
    };
    for (const Case& c : cases) {
        const RulerSteps steps = ruler_steps(c.fpp, c.fps);
        EXPECT_EQ(steps.major, c.major) << c.fpp << " at " << c.fps;
        EXPECT_EQ(steps.minor, c.minor) << c.fpp << " at " << c.fps;
    }
    // A declared length of centuries: two hours is not enough, and the step
    // keeps doubling until labels are 96 points apart.
    const double absurd = 1e12;
    const RulerSteps steps = ruler_steps(absurd, 25);
    EXPECT_GE(double(steps.major) / absurd, kMajorTickSpacing);
    EXPECT_LT(double(steps.major) / absurd, 2 * kMajorTickSpacing);
    EXPECT_EQ(steps.major % (7200u * 25u), 0u);
}

TEST(TimelineTexts, CountsLevelsAndShortLabels)
{
    EXPECT_EQ(dropout_count_text(1, true), "1 dropout");
    EXPECT_EQ(dropout_count_text(3, false), "3 dropouts");
    EXPECT_EQ(dropout_count_text(0, true), "No dropouts");
    EXPECT_EQ(dropout_count_text(0, false), "Looking for dropouts…");

    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(level_text({"x", true, -12.04f, {}, -3.06f}), "peak -3.1 · RMS -12.0 dBFS");
    EXPECT_EQ(level_text({"x", true, -inf, {}, -inf}), "peak −∞ · RMS −∞ dBFS");
    EXPECT_EQ(level_text({"x", false, 0, {}, -inf}), "peak −∞ dBFS");

    const std::pair<const char*, const char*> labels[] = {
        {"Track 1 ch 2", "1.2"}, {"Track 3", "3"}, {"Track Track 2 ch 1", "2.1"}, {"L", "L"}, {"", ""}};
    for (const auto& [in, out] : labels)
        EXPECT_EQ(short_channel_label(in), out) << in;
}

TEST(TimelineDetail, SingleSamplesOnlyForFineWindowsOneAnswerCanHold)
{
    const TimelineGeometry g{0, 0.01, 100, 64, 500}; // 500 columns of 0.01 frame
    const SampleWindow fine = sample_window(g, 25, 0, 0, 48000);
    EXPECT_EQ(fine.columns, 500u);
    EXPECT_DOUBLE_EQ(fine.per_column, 19.2);
    const auto request = detail_request(fine);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->start, 0u);
    EXPECT_EQ(request->end, 9600u);

    // The audio starts 1 s after the video: the window lies before it.
    const SampleWindow before = sample_window(g, 25, 0, 1, 48000);
    EXPECT_LT(before.right, 0);
    EXPECT_EQ(detail_request(before)->end, 1u);

    const TimelineGeometry coarse{0, 1, 100, 64, 500}; // 1920 samples a column
    EXPECT_FALSE(detail_request(sample_window(coarse, 25, 0, 0, 48000)));

    // 255 samples a column over 1000 columns exceeds one answer: never asked.
    const TimelineGeometry wide{0, 255.0 / 1920.0, 100, 64, 1000};
    EXPECT_FALSE(detail_request(sample_window(wide, 25, 0, 0, 48000)));
}

TEST(TimelineLanes, OverviewLevelIsTheCoarsestNoWiderThanAColumn)
{
    waveform::ChannelOverview channel = waveform::new_channel("Track 1 ch 1", 1);
    channel.levels = {std::vector<waveform::LevelBin>(64),
                      std::vector<waveform::LevelBin>(32),
                      std::vector<waveform::LevelBin>(16),
                      {}};
    EXPECT_EQ(overview_level(channel, 100), 0u);
    EXPECT_EQ(overview_level(channel, 512), 1u);
    EXPECT_EQ(overview_level(channel, 1023), 1u);
    EXPECT_EQ(overview_level(channel, 5000), 2u); // level 3 holds nothing yet
}

TEST(TimelineLanes, OverviewPiecesFollowTheScaleAndMarkFullScale)
{
    const WaveColours colours{ui::Color::rgb(1, 1, 1), ui::Color::rgb(2, 2, 2), kDropoutRed};
    const uint8_t minus60 = waveform::amplitude_to_byte(0.001f);
    const std::vector<waveform::OverviewColumn> columns{
        std::nullopt,                         // nothing before sample 0
        waveform::LevelBin{0, 0},             // silence
        waveform::LevelBin{255, 255},         // full scale
        waveform::LevelBin{minus60, minus60}, // −60 dBFS
    };
    std::vector<WaveRect> db;
    overview_wave(columns, 100, 50, 20, true, colours, db);
    ASSERT_EQ(db.size(), 3u);
    // Full scale: a red peak filling the half height, then the RMS body.
    EXPECT_EQ(db[0].color, kDropoutRed);
    EXPECT_FLOAT_EQ(db[0].rect.min.x, 102);
    EXPECT_FLOAT_EQ(db[0].rect.height(), 40);
    EXPECT_EQ(db[1].color, colours.wave);
    // −60 dBFS on the dB scale: the smallest peak, no RMS.
    EXPECT_EQ(db[2].color, colours.peak);
    EXPECT_NEAR(db[2].rect.height(), 1, 0.01);

    std::vector<WaveRect> linear;
    overview_wave(columns, 100, 50, 20, false, colours, linear);
    ASSERT_EQ(linear.size(), 3u);
    EXPECT_NEAR(linear[2].rect.height(), 1, 0.01); // 0.001 × 20 is under half a point: the minimum
    EXPECT_FLOAT_EQ(level_extent(1, false), 1);
    EXPECT_FLOAT_EQ(level_extent(0.5f, false), 0.5f);
    EXPECT_NEAR(level_extent(0.5f, true), (20 * std::log10(0.5f) + 60) / 60, 1e-6);
}

TEST(TimelineLanes, DetailPiecesAreSegmentsAtLeastOnePointTall)
{
    const WaveColours colours{ui::Color::rgb(1, 1, 1), ui::Color::rgb(2, 2, 2), kDropoutRed};
    const std::vector<waveform::DetailColumn> columns{
        waveform::SampleRange{0, 0},         // silence: a point on the centre line
        waveform::SampleRange{-0.5f, 0.25f}, // across the centre
        waveform::SampleRange{0.1f, 0.98f},  // clipping, above the centre
        std::nullopt,
        // Nothing but NaN samples: no range, not a full-scale red mark.
        waveform::SampleRange{std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()},
    };
    std::vector<WaveRect> out;
    detail_wave(columns, 10, 50, 20, false, colours, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[0].rect.min.y, 49.5f);
    EXPECT_FLOAT_EQ(out[0].rect.max.y, 50.5f);
    EXPECT_FLOAT_EQ(out[1].rect.min.y, 45);
    EXPECT_FLOAT_EQ(out[1].rect.max.y, 60);
    EXPECT_EQ(out[1].color, colours.wave);
    EXPECT_EQ(out[2].color, kDropoutRed);
    EXPECT_FLOAT_EQ(out[2].rect.min.x, 12);
}

} // namespace
} // namespace orv::app::timeline
