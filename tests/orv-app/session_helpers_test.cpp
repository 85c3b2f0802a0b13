// The session's pure conversions: the last frame of a stream, cue times as
// frame rows, frames between nominal rates, the variant time mapping, one
// field of a picture, caption keys and track letters, and the cue before
// or after a frame; and a MediaInfo report whose thread cannot start.

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>

#include <fstream>
#endif

#include "orv-app/session/session.h"

namespace orv::app {
namespace {

media::VideoInfo stream(std::optional<int64_t> count, std::optional<double> duration, int32_t num,
                        int32_t den)
{
    media::VideoInfo info;
    info.frame_count = count;
    info.duration = duration;
    info.frame_rate = {num, den};
    info.time_base = {1, 90000};
    return info;
}

TEST(SessionLastFrame, FromCountElseDurationElseUnknown)
{
    struct Case {
        std::optional<int64_t> count;
        std::optional<double> duration;
        int32_t num, den;
        std::optional<uint64_t> last;
    };
    const Case cases[] = {
        {300, 99.0, 25, 1, 299},                // the count wins over the duration
        {0, 10.0, 25, 1, 0},                    // an empty stream still has frame 0
        {std::nullopt, 10.0, 30000, 1001, 299}, // round(299.7) − 1
        {std::nullopt, 10.0, 30, 0, 299},       // a denominator of 0 counts as 1
        {std::nullopt, 0.01, 25, 1, 0},         // round(0.25) = 0 frames gives 0
        {std::nullopt, 0.0, 25, 1, std::nullopt},
        {std::nullopt, 10.0, 0, 1, std::nullopt}, // no rate: no length
        {std::nullopt, std::nullopt, 25, 1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session::last_frame_of(stream(c.count, c.duration, c.num, c.den)), c.last)
            << (c.duration ? *c.duration : -1) << " s at " << c.num << "/" << c.den;
}

captions::Cue cue(double start, double end, std::vector<std::vector<std::string>> lines)
{
    captions::Cue out;
    out.start = start;
    out.end = end;
    for (const auto& runs : lines) {
        captions::CueLine line;
        for (const auto& text : runs)
            line.push_back({.text = text});
        out.lines.push_back(line);
    }
    return out;
}

TEST(SessionCueRows, TimesRoundHalfAwayAndTextsJoinTrimmedLines)
{
    const std::vector<captions::Cue> cues = {
        cue(1.02, 2.5, {{" Hello", ", ", "world\u00a0"}, {"\u3000second line "}}),
        cue(-0.02, 0.1, {{"early"}, {}}),
    };
    const auto rows = session::cues_in_frames(cues, 25.0, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].start, 26); // 25.5 rounds up
    EXPECT_EQ(rows[0].end, 63);   // 62.5 rounds up
    EXPECT_EQ(rows[0].text, "Hello, world\nsecond line");
    EXPECT_EQ(rows[1].start, -1); // −0.5 rounds away from zero
    EXPECT_EQ(rows[1].text, "early\n");

    const auto moved = session::cues_in_frames(cues, 25.0, 100);
    EXPECT_EQ(moved[0].start, -74);
    EXPECT_EQ(moved[0].end, -37);
    const std::vector<captions::Cue> odd = {cue(std::nan(""), 1e300, {{"x"}})};
    const auto saturated = session::cues_in_frames(odd, 25.0, 0);
    EXPECT_EQ(saturated[0].start, 0);
    EXPECT_EQ(saturated[0].end, INT64_MAX);
    // A stream without a frame rate puts every cue at frame 0 rather than
    // dividing by it.
    const auto no_rate = session::cues_in_frames(cues, 0.0, 0);
    EXPECT_EQ(no_rate[0].start, 0);
    EXPECT_EQ(no_rate[0].end, 0);
}

TEST(SessionFrameCeil, RoundsUpBetweenNominalRates)
{
    EXPECT_EQ(session::frame_ceil(1, 30, 25, 0), 2);
    EXPECT_EQ(session::frame_ceil(25, 30, 25, 0), 30);
    EXPECT_EQ(session::frame_ceil(0, 30, 25, 0), 0);
    EXPECT_EQ(session::frame_ceil(120, 25, 30, 0), 100);
    EXPECT_EQ(session::frame_ceil(121, 25, 30, 90000), 101 - 90000);
    EXPECT_EQ(session::frame_ceil(INT64_MAX, 60, 24, 0), INT64_MAX); // saturates
    EXPECT_EQ(session::frame_ceil(100, 25, 0, 0), 0);                // no rate: no division by it
}

TEST(SessionVariantFrame, SameTimeInTheOtherStream)
{
    media::VideoInfo a;
    a.frame_rate = {30000, 1001};
    a.time_base = {1, 90000};
    a.start_pts = 126000; // 1.4 s
    media::VideoInfo b = a;
    b.start_pts = 135000; // 1.5 s: starts 0.1 s later
    // Frame 1000 of a is at 1.4 + 33.3667 s; b is 0.1 s behind: frame 997.
    EXPECT_EQ(session::variant_frame(a, 1000, b), 997u);
    EXPECT_EQ(session::variant_frame(a, 1000, a), 1000u);
    EXPECT_EQ(session::variant_frame(b, 0, a), 2u);
    EXPECT_EQ(session::variant_frame(a, 0, b), 0u); // before b's start
    media::VideoInfo unplaceable = a;
    unplaceable.frame_rate = {0, 1};
    EXPECT_EQ(session::variant_frame(unplaceable, 500, b), 0u);
}

TEST(SessionDropoutFrame, ExactOnFrameBoundariesAndGuardedRates)
{
    struct Case {
        uint64_t sample;
        uint32_t rate;
        double start_offset;
        media::Rational fps;
        uint64_t frame;
    };
    const Case cases[] = {
        {55680, 48000, 0.0, {25, 1}, 29},       // 1.16 s: floating point gives 28
        {55679, 48000, 0.0, {25, 1}, 28},       // one sample before it
        {48048, 48000, 0.0, {30000, 1001}, 30}, // 1.001 s at 29.97
        {48047, 48000, 0.0, {30000, 1001}, 29},
        {0, 48000, 1.16, {25, 1}, 29},             // the sound starts 1.16 s after the picture
        {48000, 48000, -1.5, {25, 1}, 0},          // before the picture's first time stamp
        {44100, 44100, -0.04, {25, 1}, 24},        // 0.96 s
        {1000, 48000, 0.0, {0, 1}, 0},             // no frame rate
        {48000, 48000, 0.0, {25, 0}, 25},          // a denominator of 0 counts as 1
        {5, 0, 0.0, {25, 1}, 125},                 // a sample rate of 0 counts as 1
        {UINT64_MAX, 1, 0.0, {60, 1}, UINT64_MAX}, // saturates
    };
    for (const Case& c : cases)
        EXPECT_EQ(session::dropout_frame(c.sample, c.rate, c.start_offset, c.fps), c.frame)
            << c.sample << " at " << c.rate << " Hz, offset " << c.start_offset << ", " << c.fps.num << "/"
            << c.fps.den;
}

TEST(SessionFieldImage, EveryOtherRowFromTheFieldsFirstRow)
{
    media::DecodedFrame picture;
    picture.width = 2;
    picture.height = 5;
    for (uint32_t row = 0; row < picture.height; ++row)
        for (int byte = 0; byte < 8; ++byte)
            picture.rgba.push_back(uint8_t(row * 10 + byte));
    const session::FieldImage top = session::field_image(picture, 0);
    const session::FieldImage bottom = session::field_image(picture, 1);
    EXPECT_EQ(top.width, 2u);
    ASSERT_EQ(top.height, 3u);    // rows 0, 2, 4
    ASSERT_EQ(bottom.height, 2u); // rows 1, 3
    EXPECT_EQ(top.rgba[0], 0);
    EXPECT_EQ(top.rgba[8], 20);
    EXPECT_EQ(top.rgba[16 + 7], 47);
    EXPECT_EQ(bottom.rgba[0], 10);
    EXPECT_EQ(bottom.rgba[8 + 3], 33);
    EXPECT_EQ(top.rgba.size(), 3u * 8);
    EXPECT_EQ(bottom.rgba.size(), 2u * 8);
}

TEST(SessionCaptionKeys, KeysAndTrackLetters)
{
    EXPECT_EQ(caption_key(CaptionChoice::Cea608, 0), "CC1");
    EXPECT_EQ(caption_key(CaptionChoice::Cea608, 3), "CC4");
    EXPECT_EQ(caption_key(CaptionChoice::Cea708, 6), "service6");
    EXPECT_EQ(caption_key(CaptionChoice::Text, 0), "text");
    EXPECT_EQ(caption_key(CaptionChoice::DvbTtml, 0), "ttml0");
    EXPECT_EQ(caption_key(99, 1), "CC2");

    const std::pair<uint64_t, std::string_view> letters[] = {
        {0, "A"},   {1, "B"},   {25, "Z"},   {26, "AA"},   {27, "AB"},
        {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"},
    };
    for (const auto& [track, text] : letters)
        EXPECT_EQ(track_letters(track), text) << track;
}

TEST(SessionAdjacentCue, NearestStartBeforeOrAfterTheFrame)
{
    using captions::DecodedCue;
    const std::vector<DecodedCue> cues = {
        {100, 150, "a"}, {40, 60, "b"},   {40, std::nullopt, "c"},
        {200, 250, "d"}, {200, 210, "e"}, {-30, 10, "f"},
    };
    struct Case {
        uint64_t frame;
        int8_t direction;
        std::optional<caption_ui::AdjacentCue> found;
    };
    const Case cases[] = {
        {100, 1, caption_ui::AdjacentCue{4, 200}}, // equal starts after: the first in the list
        {100, -1, caption_ui::AdjacentCue{3, 40}}, // equal starts before: the last in the list
        {100, 0, caption_ui::AdjacentCue{3, 40}},  // direction 0 looks back
        {40, -1, caption_ui::AdjacentCue{6, 0}},   // a start before 0 reads 0; 40 itself is not before
        {40, 1, caption_ui::AdjacentCue{1, 100}},  {200, 1, std::nullopt},
        {0, -1, caption_ui::AdjacentCue{6, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(caption_ui::adjacent_cue(cues, c.frame, c.direction), c.found)
            << c.frame << " direction " << int(c.direction);
    EXPECT_FALSE(caption_ui::adjacent_cue({}, 5, 1));
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/// Limits the address space of this process to what it maps now and a
/// little more, so that no thread stack can be mapped any longer.
void leave_no_room_for_a_thread_stack()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    constexpr uint64_t kHeadroom = 512 << 10; // enough for small allocations
    const rlim_t limit = rlim_t(pages * 4096 + kHeadroom);
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_AS, &lim);
}

TEST(SessionMediaInfoDeathTest, AThreadThatCannotStartFailsTheJobInsteadOfTheProgram)
{
    // A fresh process, so that no stack freed by an earlier thread is there
    // to be reused.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            leave_no_room_for_a_thread_stack();
            const session::MediaInfoJob job = session::spawn_mediainfo("clip.mov", std::nullopt, false);
            const auto state = job->snapshot();
            const auto* failed = std::get_if<session::MediaInfoFailed>(&state);
            std::exit(failed && failed->message.starts_with("spawn mediainfo: ") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
} // namespace orv::app
