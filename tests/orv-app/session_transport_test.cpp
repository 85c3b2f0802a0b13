// The transport with an injected clock over a real decoder: play, pause,
// steps, seeks, skips, the jog ring, slow motion, field view and
// deinterlacing. Pictures are checked by the frame number they carry.

#include <gtest/gtest.h>

#include "session_support.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A session over a 100-frame counter clip at 25 fps, at rest on frame 0.
class ThreadedSessionTransport : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip or failed assertion here keeps the test body from running, so the tests may
        // dereference `session` and `shown` unchecked.
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        // The clip has no sound, so playback is timed by the instants the tests pass in. Its last
        // frame is 99.
        const fs::path media = test::make_counter_clip(orv::test::temp_dir(), {.frames = 100});
        ASSERT_FALSE(media.empty());
        auto opened = test::open_file(media, output);
        ASSERT_TRUE(opened) << opened.error();
        session.emplace(std::move(*opened));
        ASSERT_TRUE(test::settle_on(*session, t0, 0));
    }

    /// Settles on `frame` and checks that its picture is that frame's.
    void expect_showing(uint64_t frame, Instant now)
    {
        // A fatal failure leaves only this helper, before `shown` is dereferenced; the calling
        // test carries on.
        ASSERT_TRUE(test::settle_on(*session, now, frame)) << "never showed " << frame;
        EXPECT_EQ(test::frame_number(*session->shown->picture), frame);
    }

    // Declared before `session` and so destroyed after it, because the session was opened with a
    // pointer to this output.
    test::PulledOutput output;
    std::optional<Session> session;
    // Taken once per test and never advanced; tests move time by adding to it.
    const Instant t0 = Clock::now();
};

TEST_F(ThreadedSessionTransport, PlayFollowsTheWallClockAndPauseKeepsThePicture)
{
    Session& s = *session;
    s.toggle_play(t0);
    ASSERT_TRUE(s.playing());
    EXPECT_EQ(s.play_anchor->frame, 0u);
    // 400 ms at 25 fps is 10 frames. The target moves at once, while the picture may come later.
    s.present(t0 + 400ms);
    EXPECT_EQ(s.target, 10u);
    expect_showing(10, t0 + 400ms);
    // Pictures decoded ahead wait in the queue until the clock reaches them.
    ASSERT_TRUE(test::wait_until([&] { return !s.player.queue().lock()->entries.empty(); }));
    EXPECT_EQ(s.player.queue().lock()->entries.front().index, 11u);
    // The clock alone would be at frame 12 by now, but pausing keeps the target of the last
    // `present`, frame 10.
    s.toggle_play(t0 + 500ms);
    EXPECT_FALSE(s.playing());
    EXPECT_EQ(s.speed, 1.0);
    EXPECT_EQ(s.target, 10u);
    s.present(t0 + 10s);
    EXPECT_EQ(s.target, 10u) << "a paused session does not follow the clock";
}

TEST_F(ThreadedSessionTransport, StepsSeeksAndSkips)
{
    Session& s = *session;
    // The generation goes up with each seek sent to the decoder, so comparing it tells a seek from
    // plain decoding onward.
    const uint64_t generation = s.player.generation();
    s.step(1);
    EXPECT_EQ(s.target, 1u);
    EXPECT_EQ(s.player.generation(), generation) << "a forward step decodes on, without a seek";
    expect_showing(1, t0);
    // The decoder only runs forward, so a step back costs one seek.
    s.step(-1);
    EXPECT_EQ(s.target, 0u);
    EXPECT_EQ(s.player.generation(), generation + 1);
    expect_showing(0, t0);
    s.step(-1); // at frame 0: re-seeks frame 0
    EXPECT_EQ(s.target, 0u);
    EXPECT_EQ(s.player.generation(), generation + 2);

    s.seek(1000, t0);
    EXPECT_EQ(s.target, 99u) << "seeks are clamped to the last frame";
    expect_showing(99, t0);
    s.step(1);
    EXPECT_EQ(s.target, 99u) << "no step past the last frame";

    s.seek(75, t0);
    expect_showing(75, t0);
    // Ten seconds are 250 frames, more than the 75 available, so the skip stops at frame 0.
    s.skip_seconds(-10, t0);
    EXPECT_EQ(s.target, 0u);
    // Counts from the target, not the picture: the seek to 0 need not be answered before 2 s × 25
    // = 50 is added.
    s.skip_seconds(2, t0);
    EXPECT_EQ(s.target, 50u);
    expect_showing(50, t0);

    const uint64_t before = s.player.generation();
    // Unlike a step back at frame 0, which seeks again, this sends nothing when the wanted frame
    // is on screen.
    s.go_to_frame(50, t0);
    EXPECT_EQ(s.player.generation(), before) << "the frame is already shown";
    s.go_to_frame(60, t0);
    EXPECT_EQ(s.player.generation(), before + 1);
    expect_showing(60, t0);
}

TEST_F(ThreadedSessionTransport, PauseAndStepDuringAnUnansweredSeekUseItsTarget)
{
    Session& s = *session;
    s.seek(40, t0);
    // Holds however fast the decoder is, because a decoded picture only reaches `shown` when the
    // session is presented or popped, and neither has happened since the seek.
    ASSERT_EQ(s.shown->index, 0u) << "the old picture is still on screen";
    s.pause();
    EXPECT_EQ(s.target, 40u);
    EXPECT_EQ(s.current_frame(), 40u);
    EXPECT_EQ(s.displayed_frame(), 0u);
    s.seek(70, t0);
    // Steps from the target 70, not from the picture still on screen, hence 71.
    s.step(1);
    EXPECT_EQ(s.target, 71u);
    expect_showing(71, t0);

    // While playing, a seek re-anchors the clock at its own frame.
    s.set_speed(1.0, t0);
    // Had the anchor stayed at frame 71, one second of play would put the clock at 96, and the
    // pause could not end on 20.
    s.seek(20, t0 + 1s);
    s.pause();
    EXPECT_EQ(s.target, 20u);
}

TEST_F(ThreadedSessionTransport, CoalescedSeeksKeepOnlyTheNewestWhilePending)
{
    Session& s = *session;
    const uint64_t generation = s.player.generation();
    // The first request goes out at once; the later three share one slot, each replacing the one
    // before, so 31 and 32 are never decoded for.
    s.seek_coalesced(30, t0);
    s.seek_coalesced(31, t0);
    s.seek_coalesced(32, t0);
    s.seek_coalesced(33, t0);
    EXPECT_EQ(s.player.generation(), generation + 1) << "one seek in flight";
    EXPECT_EQ(s.pending_seek->frame, 30u);
    EXPECT_EQ(s.requested_seek, 33u);
    ASSERT_TRUE(test::wait_until([&] {
        // Pops without calling `present`, so the answer to 30 can be seen before the waiting
        // request is sent by `service_seeks` below.
        s.pop_frames();
        return s.shown && s.shown->index == 30 && s.shown->generation == s.player.generation();
    }));
    // The answer sends the newest request, and that one is answered in turn.
    s.service_seeks(t0);
    EXPECT_EQ(s.player.generation(), generation + 2);
    EXPECT_EQ(s.pending_seek->frame, 33u);
    expect_showing(33, t0);
    // The wait ends as soon as 33 is shown; one more turn lets the session clear both seek fields.
    s.present(t0);
    EXPECT_FALSE(s.pending_seek);
    EXPECT_FALSE(s.requested_seek);
}

TEST_F(ThreadedSessionTransport, SpeedsRingAndSlowMotion)
{
    Session& s = *session;
    EXPECT_FALSE(s.set_speed(0.0, t0));
    EXPECT_FALSE(s.set_speed(-1.0, t0)) << "nothing to play backward from frame 0";
    EXPECT_FALSE(s.playing());

    // From rest, slow motion starts at half speed; further presses alternate between a quarter and
    // a half.
    const SpeedChange first = s.slow_motion(1, t0);
    EXPECT_TRUE(first.applied);
    EXPECT_EQ(first.speed, 0.5);
    EXPECT_EQ(s.slow_motion(1, t0).speed, 0.25);
    EXPECT_EQ(s.slow_motion(1, t0).speed, 0.5);

    s.set_speed(1.0, t0 + 1s);
    // Ring position 3 stands for 1×. Starting again would move the anchor to t0 + 2s and lose the
    // second already played.
    const SpeedChange same = s.shuttle(3, t0 + 2s);
    EXPECT_TRUE(same.applied);
    EXPECT_EQ(same.speed, 1.0);
    EXPECT_EQ(s.play_anchor->at, t0 + 1s) << "the ring at the speed already playing changes nothing";
    // Only the reported speed is checked here, not whether it could be applied. Both ends of the
    // ring give 16×, with the sign as direction.
    EXPECT_EQ(s.shuttle(-128, t0).speed, -16.0);
    EXPECT_EQ(s.shuttle(7, t0).speed, 16.0);
    // Position 0 stops playback and reports the speed that was running; repeated at rest, it
    // reports 0.
    const SpeedChange stopped = s.shuttle(0, t0);
    EXPECT_FALSE(stopped.applied);
    EXPECT_EQ(stopped.speed, 16.0);
    EXPECT_FALSE(s.playing());
    EXPECT_EQ(s.shuttle(0, t0).speed, 0.0);

    s.seek(99, t0);
    expect_showing(99, t0);
    const SpeedChange at_end = s.shuttle(3, t0);
    EXPECT_FALSE(at_end.applied) << "no rewind from the ring";
    EXPECT_EQ(at_end.speed, 1.0);
    // Starting over belongs to `set_speed`, while the ring at the same frame refuses and stays
    // there.
    EXPECT_TRUE(s.set_speed(1.0, t0)) << "play at the last frame starts over";
    EXPECT_EQ(s.target, 0u);
    EXPECT_EQ(s.play_anchor->frame, 0u);
    expect_showing(0, t0);
}

TEST_F(ThreadedSessionTransport, FieldViewKeepsTheDeinterlaceModeAside)
{
    Session& s = *session;
    using media::DeinterlaceMode;
    ASSERT_EQ(s.player.deinterlace_mode(), DeinterlaceMode::Auto);
    // Field views need the woven picture, so deinterlacing goes off and the mode in use is saved.
    s.set_field_view(FieldView::Fields);
    EXPECT_EQ(s.player.deinterlace_mode(), DeinterlaceMode::Off);
    EXPECT_EQ(s.saved_deinterlace, DeinterlaceMode::Auto);
    // During a field view a new mode only replaces the saved one; it reaches the player on return
    // to the whole frame.
    s.set_deinterlace(DeinterlaceMode::On);
    EXPECT_EQ(s.player.deinterlace_mode(), DeinterlaceMode::Off);
    const uint64_t generation = s.player.generation();
    s.set_field_view(FieldView::Top);
    EXPECT_EQ(s.player.generation(), generation) << "between field views nothing is decoded again";
    EXPECT_EQ(s.saved_deinterlace, DeinterlaceMode::On);
    // Restores On, the mode chosen meanwhile, not the Auto that was in force on entry.
    s.set_field_view(FieldView::Frame);
    EXPECT_EQ(s.player.deinterlace_mode(), DeinterlaceMode::On);
    EXPECT_FALSE(s.saved_deinterlace);
    s.set_deinterlace(DeinterlaceMode::Off);
    EXPECT_EQ(s.player.deinterlace_mode(), DeinterlaceMode::Off);
}

TEST_F(ThreadedSessionTransport, FieldStepsInFieldView)
{
    Session& s = *session;
    s.set_field_view(FieldView::Fields);
    s.seek(10, t0);
    expect_showing(10, t0);
    // Count positions as 2 × frame + field: the second field of frame 10 is 21, and one step on is
    // 22, the first field of frame 11.
    s.second_field = true;
    uint64_t generation = s.player.generation();
    s.step(1);
    EXPECT_EQ(s.target, 11u);
    EXPECT_FALSE(s.second_field);
    EXPECT_EQ(s.player.generation(), generation);

    s.seek(10, t0);
    expect_showing(10, t0);
    s.second_field = true;
    // Read again because the seek back to 10 raised it.
    generation = s.player.generation();
    s.step(-1);
    EXPECT_EQ(s.target, 10u);
    EXPECT_FALSE(s.second_field);
    EXPECT_EQ(s.player.generation(), generation) << "the first field of the same frame";

    // From position 20 two fields back is 18, the first field of frame 9. The frame changes
    // backward, so this takes a seek.
    s.step(-2);
    EXPECT_EQ(s.target, 9u);
    EXPECT_FALSE(s.second_field);
    EXPECT_EQ(s.player.generation(), generation + 1);
    // Position 19 is the second field of the same frame, reached from the target without waiting
    // for its picture.
    s.step(1);
    EXPECT_EQ(s.target, 9u);
    EXPECT_TRUE(s.second_field);
}

} // namespace
} // namespace orv::app
