// The playout loop's decisions, the completion counters, the audio slice
// lengths, and the bindings' refusals before any library call.

#include <gtest/gtest.h>

#include <limits>

#include "orv-output/orv_output.h"
#include "orv-sdi/feed.h"
#include "orv-sdi/output.h"
#include "orv-sdi/playout.h"

namespace orv::sdi {
namespace {

// With e at 100, position 95 has fallen behind, so the step resumes at 102 and reports 102 - 95 =
// 7 frames skipped. A lead of 5 goes on at once, while a lead of 6 keeps the index and asks for a
// sleep. No lead at all, as in the last row, already counts as behind.
TEST(PlayoutStep, KeepsSixFramesAheadAndSkipsWhenBehind)
{
    struct Case {
        uint64_t i, nxt, e;
        playout::Step expected;
    };
    const Case cases[] = {
        {95, 95, 100, {7, 102, false}},                            // behind: resume 2 ahead
        {106, 106, 100, {0, 106, true}},                           // lead of 6 reached
        {105, 105, 100, {0, 105, false}}, {6, 6, 0, {0, 6, true}}, // a failing stream time counts as 0
        {0, 0, 0, {2, 2, false}},
    };
    for (const Case& c : cases) {
        const playout::Step step = playout::next_step(c.i, c.nxt, c.e);
        EXPECT_EQ(step.skipped, c.expected.skipped) << c.i << " " << c.e;
        EXPECT_EQ(step.index, c.expected.index) << c.i << " " << c.e;
        EXPECT_EQ(step.sleep, c.expected.sleep) << c.i << " " << c.e;
    }
    EXPECT_EQ(playout::whole_frames(100.3), 100u);
    EXPECT_EQ(playout::whole_frames(-4.0), 0u);
    EXPECT_EQ(playout::whole_frames(std::nullopt), 0u);
    // Converting a double beyond the 64-bit range is undefined in C++, so the result has to be
    // clamped.
    EXPECT_EQ(playout::whole_frames(1e30), std::numeric_limits<uint64_t>::max());
}

TEST(PlayoutStep, AudioSlicesFollowTheFrameCadence)
{
    // A slice is the difference of two running positions, so a fraction cut from one frame returns
    // in a later one: at 1001/30000 a frame lasts 1601.6 samples, the positions are 0, 1601, 3203,
    // and the slices 1601 and 1602.
    const auto slice = [](uint64_t b, int64_t d, int64_t s) {
        return feed::first_sample(b + 1, d, s) - feed::first_sample(b, d, s);
    };
    EXPECT_EQ(slice(0, 1000, 25000), 1920u);
    EXPECT_EQ(slice(0, 1001, 30000), 1601u);
    EXPECT_EQ(slice(1, 1001, 30000), 1602u);
    EXPECT_EQ(feed::first_sample(5, 1001, 30000), 8008u);
    // No drift after a day of frames at 59.94.
    const uint64_t day = uint64_t(24) * 3600 * 60000 / 1001;
    EXPECT_EQ(feed::first_sample(day, 1001, 60000), day * 1001 * 48000 / 60000);
}

TEST(CompletionCounters, CountEachStatus)
{
    CompletionCounters counters;
    // A late frame was still shown, so it moves next_frame to 41 + 1.
    playout::on_frame_completed(&counters, 41, ORV_COMPLETION_DISPLAYED_LATE);
    EXPECT_EQ(counters.late.load(), 1u);
    EXPECT_EQ(counters.next_frame.load(), 42u);
    playout::on_frame_completed(&counters, 50, ORV_COMPLETION_DROPPED);
    playout::on_frame_completed(&counters, 51, ORV_COMPLETION_FLUSHED);
    // Status 7 lands in the flushed count, which therefore ends at 2 with frame 51.
    playout::on_frame_completed(&counters, 52, 7);
    EXPECT_EQ(counters.next_frame.load(), 42u);
    playout::on_frame_completed(&counters, 60, ORV_COMPLETION_COMPLETED);
    EXPECT_EQ(counters.next_frame.load(), 61u);
    EXPECT_EQ(counters.completed.load(), 1u);
    EXPECT_EQ(counters.dropped.load(), 1u);
    EXPECT_EQ(counters.flushed.load(), 2u);
}

TEST(AjaFormatCode, ReadsTheHexadecimalId)
{
    EXPECT_EQ(aja_format_of_code(fourcc("a00b")), 11u);
    EXPECT_EQ(aja_format_of_code(fourcc("aFfF")), 0xFFFu);
    EXPECT_FALSE(aja_format_of_code(fourcc("Hi59")));
    // The prefix fits, but one non-hexadecimal digit refuses the whole code.
    EXPECT_FALSE(aja_format_of_code(fourcc("a0g0")));
}

} // namespace
} // namespace orv::sdi
