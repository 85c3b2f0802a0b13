// The audio of a session: dropouts of the waveform overview as media frames
// (exact on frame boundaries), stepping between them, the monitored audio
// choice and its meter, and the MediaInfo job with its second source.

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/process.h"
#include "orv-audio/waveform/overview_job.h"
#include "session_support.h"
#include "support/oracle.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;

/// A 440 Hz tone silent for 0.2 s from samples 55680 (1.16 s, exactly the
/// start of frame 29 at 25 fps), 120000 (2.5 s, inside frame 62) and 240000
/// (5 s, frame 125).
constexpr std::string_view kToneWithGaps =
    "aevalsrc=exprs='if(between(n\\,55680\\,65279)+between(n\\,120000\\,129599)+between(n\\,240000\\,249599)"
    "\\,0\\,0.5*sin(2*PI*440*t))':s=48000";

// Gives each test its own session on a freshly made clip. Members are destroyed in reverse order,
// so the session goes before the output it was opened with.
class ThreadedSessionAudio : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running.
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }

    Session& open(const test::ClipOptions& options)
    {
        media = test::make_counter_clip(orv::test::temp_dir(), options);
        auto opened = test::open_file(media, output);
        // An ASSERT cannot be used in a function that returns a reference; gtest reports the
        // exception as a failure of the test.
        if (!opened)
            throw std::runtime_error(opened.error());
        // A second call in one test would destroy the earlier session and leave references to it
        // dangling.
        session.emplace(std::move(*opened));
        return *session;
    }

    fs::path media;
    test::PulledOutput output;
    std::optional<Session> session;
};

TEST_F(ThreadedSessionAudio, DropoutsLieOnTheFramesOfTheirFirstQuietSample)
{
    Session& s = open({.frames = 200, .audio = true, .audio_source = std::string(kToneWithGaps)});
    EXPECT_TRUE(s.dropout_list().empty()) << "no overview, no dropouts";
    EXPECT_FALSE(s.find_dropout(0, 1));

    auto job = audio::waveform::start_overview(s.media_path, s.video().duration, 0.08);
    // Two levels to check: the outer result holds an error, the inner value is empty when the file
    // has no audio.
    ASSERT_TRUE(job && *job) << (job ? "no audio" : job.error());
    s.waveform.emplace(std::move(**job));
    // Any end of the job stops the wait, a failed one too; the count of marks below is what shows
    // that it succeeded.
    ASSERT_TRUE(test::wait_until([&] {
        return s.waveform->state()->read()->status.kind != audio::waveform::OverviewStatus::Kind::Running;
    }));

    const std::vector<DropoutMark> marks = s.dropout_list();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].frame, 29u) << "55680 / 48000 × 25 is 29 exactly";
    // 120000 / 48000 × 25 is 62.5, so a gap that starts inside a frame is marked on that frame,
    // not on the next one.
    EXPECT_EQ(marks[1].frame, 62u);
    EXPECT_EQ(marks[2].frame, 125u);
    // Each gap silences 9600 samples, but the tone itself is 0 on the sample
    // after the second and the third (2.7 s and 5.2 s are whole periods of
    // 440 Hz): those quiet runs are 9601 samples long, as silencedetect
    // finds them too.
    const uint64_t quiet_samples[] = {9600, 9601, 9601};
    for (size_t i = 0; i < marks.size(); ++i) {
        // The comparison is exact: a run one sample too long would differ by about 21 microseconds
        // and fail.
        EXPECT_EQ(marks[i].seconds, double(quiet_samples[i]) / 48000) << i;
        EXPECT_EQ(marks[i].label, s.waveform->state()->read()->channels[0].name);
    }

    struct Case {
        uint64_t from;
        int8_t direction;
        std::optional<uint64_t> number;
    };
    // The marks lie on frames 29, 62 and 125 and are numbered from 1. The search leaves out the
    // frame it starts from: from 62, forward gives 125 and backward gives 29. It does not wrap
    // round at either end, direction 0 acts like backward, and a start past the clip's 200 frames
    // still finds the last mark.
    const Case cases[] = {
        {62, 1, 3},   {62, -1, 1}, {62, 0, 1}, {29, -1, std::nullopt}, {0, 1, 1}, {125, 1, std::nullopt},
        {500, -1, 3},
    };
    for (const Case& c : cases) {
        const auto found = s.find_dropout(c.from, c.direction);
        // Fatal, because the lines below read both optionals once one of them holds a value.
        ASSERT_EQ(found.has_value(), c.number.has_value()) << c.from << " " << int(c.direction);
        if (!found)
            continue;
        EXPECT_EQ(found->number, *c.number);
        EXPECT_EQ(found->count, 3u);
        EXPECT_EQ(found->frame, marks[*c.number - 1].frame);
        EXPECT_EQ(found->label, marks[*c.number - 1].label);
    }
}

TEST_F(ThreadedSessionAudio, ChoosingTheSameChoiceKeepsTheMeterAndAnotherResetsIt)
{
    Session& s = open({.frames = 50, .audio = true, .audio_streams = 4}); // two stereo pairs
    ASSERT_TRUE(s.audio);
    ASSERT_GE(s.audio_choices.size(), 2u);
    ASSERT_TRUE(s.live_meter);
    const size_t width = s.live_meter->channels();
    // One second of interleaved samples at 48 kHz, as wide as the meter.
    std::vector<float> tone(48000 * width, 0.25f);
    s.live_meter->push(tone, 0);
    const double measured = s.live_meter->readings().measured_seconds;
    // The history must be well above zero here, or the later check for a reset to 0.0 would prove
    // nothing.
    ASSERT_GT(measured, 0.9);

    s.select_audio_choice(0);
    EXPECT_EQ(s.live_meter->readings().measured_seconds, measured) << "the same choice: the history stays";
    // The size is the first index past the end.
    s.select_audio_choice(s.audio_choices.size());
    EXPECT_EQ(s.audio_choice, 0u) << "out of range: ignored";
    EXPECT_EQ(s.live_meter->readings().measured_seconds, measured);
    s.select_audio_choice(1);
    EXPECT_EQ(s.audio_choice, 1u);
    EXPECT_EQ(s.live_meter->readings().measured_seconds, 0.0);
    // The meter must take the width of the new choice, which need not equal the old one.
    EXPECT_EQ(s.live_meter->channels(), s.audio_choices[1].channels.size());
}

/// Device frames with sound among those pulled over `span` of real time.
size_t frames_heard(const test::PulledOutput& output,
                    std::chrono::milliseconds span = std::chrono::seconds(1))
{
    // Counts a stereo frame once if either channel is not zero, so frames where the signal itself
    // is exactly zero are missed and the count can fall slightly short. Each pull takes 480
    // frames, 10 ms at 48 kHz, with a sleep of about 1 ms between pulls, so the output can be
    // drained faster than real time. The span limits how long the loop pulls, not how much sound
    // it covers.
    size_t heard = 0;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        const std::vector<float> buffer = output.pull_frames(480);
        for (size_t i = 0; i + 1 < buffer.size(); i += 2)
            heard += buffer[i] != 0.0f || buffer[i + 1] != 0.0f;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return heard;
}

TEST_F(ThreadedSessionAudio, AnsweredSeeksAndStepsPlayOneFrameOfSound)
{
    // 25 fps over a 48 kHz device: one frame is 1920 device frames.
    Session& s = open({.frames = 100, .audio = true});
    const Instant now = Clock::now();
    ASSERT_TRUE(test::settle_on(s, now, 0));
    EXPECT_EQ(frames_heard(output, std::chrono::milliseconds(200)), 0u) << "a paused session is silent";

    s.seek_coalesced(50, now);
    // Presents until the seek is no longer pending; counting earlier could miss its sound.
    ASSERT_TRUE(test::present_until(s, now, [&] { return !s.pending_seek; }));
    // The snippet starts as soon as it is armed: a slow decoder (under a
    // sanitizer) makes its start silent, so only the upper bounds are tight.
    const size_t seek_sound = frames_heard(output);
    EXPECT_LE(seek_sound, 1920u + 100) << "the answered seek plays one frame";
    // This lower bound equals the upper bound of the field step below, so a seek that played only
    // half a frame would fail.
    EXPECT_GT(seek_sound, 960u + 100) << "more than half a frame";

    s.set_field_view(FieldView::Fields);
    s.step(1);
    const size_t field_sound = frames_heard(output);
    EXPECT_LE(field_sound, 960u + 100) << "a field step plays half a frame";
    EXPECT_GT(field_sound, 0u);

    s.set_field_view(FieldView::Frame);
    s.seek(99, now);
    ASSERT_TRUE(test::settle_on(s, now, 99));
    // Drains the sound of the seek to frame 99, so that the next count holds only what the step
    // adds.
    frames_heard(output, std::chrono::milliseconds(300));
    s.step(1);
    EXPECT_EQ(frames_heard(output, std::chrono::milliseconds(300)), 0u) << "no step past the end, no sound";

    s.scrub_audio = false;
    // A step back from the last frame is possible, so the silence must come from the switch and
    // not from the end of the clip.
    s.step(-1);
    EXPECT_EQ(frames_heard(output, std::chrono::milliseconds(300)), 0u) << "scrub audio off";
}

/// The state of a MediaInfo job once it has ended.
session::MediaInfoState finished(const session::MediaInfoJob& job)
{
    // The result of the wait is ignored: after a timeout the returned state is still Running, and
    // the callers' checks for Done or Failed then fail.
    session::MediaInfoState state = job->snapshot();
    test::wait_until([&] {
        state = job->snapshot();
        return !std::holds_alternative<session::MediaInfoRunning>(state);
    });
    return state;
}

std::optional<std::string> field(const info::MediaReport& report, std::string_view section,
                                 std::string_view key)
{
    // Returns the first match; a missing section and a missing key both give an empty optional.
    for (const auto& s : report.sections)
        if (s.title == section)
            for (const auto& [k, v] : s.fields)
                if (k == key)
                    return v;
    return std::nullopt;
}

TEST_F(ThreadedSessionAudio, MediaInfoFallsBackToTheSecondSource)
{
    if (!info::load_mediainfo())
        GTEST_SKIP() << "the MediaInfo library is not installed";
    // Called for the clip it leaves in the fixture's media; the session itself is not used here.
    open({.frames = 10});
    const fs::path missing = media.parent_path() / "missing.mov";

    const auto alone = finished(session::spawn_mediainfo(missing, std::nullopt, false));
    ASSERT_TRUE(std::holds_alternative<session::MediaInfoFailed>(alone));
    EXPECT_TRUE(std::get<session::MediaInfoFailed>(alone).message.starts_with("MediaInfo could not open"))
        << std::get<session::MediaInfoFailed>(alone).message;

    // The first path is still the missing one, so a finished report can only come from the second.
    const auto backed = finished(session::spawn_mediainfo(missing, media, false));
    ASSERT_TRUE(std::holds_alternative<session::MediaInfoDone>(backed));
    const info::MediaReport& report = std::get<session::MediaInfoDone>(backed).report;
    ORV_REQUIRE_PROGRAM("mediainfo");
    // The command line tool serves as an independent reference for the field; its output is
    // trimmed because it ends in a line break.
    const auto cli = orv::test::run_tool("mediainfo", {"--Inform=Video;%Format%", media.string()});
    EXPECT_EQ(field(report, "Video", "Format"), std::string(lum::trim(cli.out)));
}

TEST_F(ThreadedSessionAudio, TheCompleteReportIsAskedForOnlyWhenTheSwitchChanges)
{
    if (!info::load_mediainfo())
        GTEST_SKIP() << "the MediaInfo library is not installed";
    Session& s = open({.frames = 10});
    // A copy of the job's handle: comparing it with the session's later tells whether a new job
    // was started.
    const session::MediaInfoJob first = s.mediainfo;
    s.restart_mediainfo(false);
    EXPECT_EQ(s.mediainfo, first);
    const auto basic = finished(first);
    s.restart_mediainfo(true);
    EXPECT_NE(s.mediainfo, first);
    EXPECT_TRUE(s.mediainfo_complete);
    const auto complete = finished(s.mediainfo);
    // Both must be Done before the lambda below runs, since std::get throws on any other state.
    ASSERT_TRUE(std::holds_alternative<session::MediaInfoDone>(basic));
    ASSERT_TRUE(std::holds_alternative<session::MediaInfoDone>(complete));
    auto fields = [](const session::MediaInfoState& state) {
        size_t n = 0;
        for (const auto& section : std::get<session::MediaInfoDone>(state).report.sections)
            n += section.fields.size();
        return n;
    };
    // Compares totals over all the sections, so the test does not depend on which fields the
    // complete report adds.
    EXPECT_GT(fields(complete), fields(basic));
}

} // namespace
} // namespace orv::app
