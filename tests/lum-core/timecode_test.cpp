/*
 * Checks Timecode's text form, parsing, frame arithmetic and rate conversion, and that
 * caption_frame_at builds on the same arithmetic. Most tests are tables of inputs and expected
 * labels. The drop-frame rules are also run through a whole day against libavutil, with each label
 * formatted, parsed back and advanced by one frame.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

#include "lum-core/caption_frame.h"
#include "lum-core/timecode.h"

namespace lum {
namespace {

// Puts the drop flag last and optional, although the struct has it as its first field.
Timecode tc(uint8_t h, uint8_t m, uint8_t s, uint8_t f, bool drop = false)
{
    return {drop, h, m, s, f};
}

std::string text(const Timecode& t)
{
    return to_string(t);
}

TEST(Timecode, DisplayText)
{
    EXPECT_EQ(text(tc(1, 2, 3, 4)), "01:02:03:04");
    EXPECT_EQ(text(tc(1, 2, 3, 4, true)), "01:02:03;04");
    EXPECT_EQ(fmt::format("{}", tc(23, 59, 59, 29, true)), "23:59:59;29");
}

// Any of ';', '.' and ',' before the frame number means drop frame, and all three parse to the
// same value.
TEST(Timecode, ParseAcceptsTheElevenByteForms)
{
    EXPECT_EQ(Timecode::parse("23:59:59:59").value(), tc(23, 59, 59, 59));
    EXPECT_EQ(Timecode::parse("01:02:03;04").value(), tc(1, 2, 3, 4, true));
    EXPECT_EQ(Timecode::parse("01:02:03.04").value(), tc(1, 2, 3, 4, true));
    EXPECT_EQ(Timecode::parse("01:02:03,04").value(), tc(1, 2, 3, 4, true));
    // The frame number is not checked against any rate.
    EXPECT_EQ(Timecode::parse("00:00:00:45").value(), tc(0, 0, 0, 45));
}

TEST(Timecode, ParseRejectsAndKeepsTheWholeInput)
{
    // Covers fields past 23, 59, 59 and 59, wrong lengths, signs, blanks and letters in place of
    // digits, and separators. Only the last separator may be something other than a colon.
    for (const char* bad :
         {"24:00:00:00", "1:02:03:04", "01:02:03-04", "01:60:00:00", "01:00:60:00", "01:02:03:60", "",
          "01:02:03:045", "0a:00:00:00", "01;02:03:04", "01:02;03:04", "+1:02:03:04", "01:02:03: 4"}) {
        const auto result = Timecode::parse(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().input, bad);
    }
    EXPECT_EQ(to_string(Timecode::parse("1:02:03:04").error()),
              "invalid timecode \"1:02:03:04\": expected HH:MM:SS:FF, or HH:MM:SS;FF for drop frame");
    EXPECT_EQ(to_string(Timecode::parse("").error()),
              "invalid timecode \"\": expected HH:MM:SS:FF, or HH:MM:SS;FF for drop frame");
    // The debug form escapes the quote inside the input, so the string's end stays recognisable.
    EXPECT_EQ(debug_text(Timecode::parse("00:00:00\"00").error()), "TimecodeParseError(\"00:00:00\\\"00\")");
}

TEST(Timecode, AddFramesAtMinuteAndDayBoundaries)
{
    // Drop frame skips labels, not frames, at the start of each minute not divisible by ten: two
    // at 29.97, four at 59.94. So 00:00:59;29 is followed by 00:01:00;02, but 00:09:59;29 by
    // 00:10:00;00. Results wrap at 24 hours, and frame 45 at 25 fps carries over as one second and
    // 20 frames.
    struct Case {
        Timecode start;
        uint64_t offset;
        FrameRate rate;
        Timecode expected;
    } cases[] = {
        {tc(0, 0, 59, 29, true), 1, FrameRate::Fps29_97, tc(0, 1, 0, 2, true)},
        {tc(0, 9, 59, 29, true), 1, FrameRate::Fps29_97, tc(0, 10, 0, 0, true)},
        {tc(0, 0, 59, 59, true), 1, FrameRate::Fps59_94, tc(0, 1, 0, 4, true)},
        {tc(23, 59, 59, 24), 1, FrameRate::Fps25, tc(0, 0, 0, 0)},
        {tc(23, 59, 59, 29, true), 1, FrameRate::Fps29_97, tc(0, 0, 0, 0, true)},
        // A drop flag at a rate without drop-frame counting is discarded.
        {tc(0, 0, 0, 0, true), 0, FrameRate::Fps25, tc(0, 0, 0, 0)},
        {tc(0, 0, 0, 0, true), 1800, FrameRate::Fps30, tc(0, 1, 0, 0)},
        // Without the flag 29.97 counts non-drop.
        {tc(0, 0, 59, 29), 1, FrameRate::Fps29_97, tc(0, 1, 0, 0)},
        {tc(1, 0, 0, 0), 24 * 3600 * 24, FrameRate::Fps24, tc(1, 0, 0, 0)},
        // Out-of-range fields are counted as they stand.
        {tc(0, 0, 0, 45), 0, FrameRate::Fps25, tc(0, 0, 1, 20)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Timecode::add_frames(c.start, c.offset, c.rate), c.expected)
            << text(c.start) << " + " << c.offset << " at " << c.rate.label();
}

/// libavutil's drop-frame labels for frame number n of a day starting at 0.
std::string av_label(AVTimecode& avtc, int n)
{
    // av_timecode_make_string writes into this buffer and returns it; the text is copied into the
    // std::string before the buffer goes away.
    char buf[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_string(&avtc, buf, n);
}

// Every frame of a day at both drop-frame rates, against libavutil; each label
// parsed back and advanced by one must give the next frame's label.
TEST(Timecode, DropFrameLabelsOfAWholeDayAgreeWithLibavutil)
{
    for (FrameRate rate : {FrameRate::Fps29_97, FrameRate::Fps59_94}) {
        AVTimecode avtc;
        const AVRational av_rate{int(rate.num()), int(rate.den())};
        // An ASSERT, because the loop below would otherwise read labels from an AVTimecode that
        // was not set up.
        ASSERT_EQ(av_timecode_init(&avtc, av_rate, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);
        // Labels are dropped in 1440 - 144 = 1296 minutes of a day. At 29.97 that leaves 30 *
        // 86400 - 2 * 1296 = 2589408 frames.
        const int frames_per_day =
            int(rate.nominal_fps()) * 86400 - int(rate.drop_frame_labels()) * (24 * 60 - 24 * 6);
        const Timecode zero = tc(0, 0, 0, 0, true);
        int mismatches = 0;
        // Stops after five mismatches, since one wrong rule would otherwise fail for millions of
        // frames.
        for (int n = 0; n < frames_per_day && mismatches < 5; ++n) {
            const Timecode ours = Timecode::add_frames(zero, uint64_t(n), rate);
            const std::string expected = av_label(avtc, n);
            if (text(ours) != expected) {
                ADD_FAILURE() << rate.label() << " frame " << n << ": " << text(ours) << " vs " << expected;
                ++mismatches;
                // The round trip is skipped when the labels already differ, so that one error is
                // not reported twice.
                continue;
            }
            const auto parsed = Timecode::parse(expected);
            // Advancing the parsed label must give the same result as counting from midnight. On
            // the day's last frame both sides wrap to 00:00:00;00.
            if (!parsed || *parsed != ours ||
                Timecode::add_frames(*parsed, 1, rate) != Timecode::add_frames(zero, uint64_t(n) + 1, rate)) {
                ADD_FAILURE() << rate.label() << " round trip fails at " << expected;
                ++mismatches;
            }
        }
        // The day wraps: one frame past its last label is midnight again.
        EXPECT_EQ(Timecode::add_frames(zero, uint64_t(frames_per_day), rate), zero) << rate.label();
    }
}

TEST(Timecode, ConvertRateScalesFramesAndRespectsDropFrameLabels)
{
    // Hours, minutes and seconds are kept and only the frame number is scaled. 12 * 30 / 25 = 14.4
    // gives 14. 59 * 25 / 60 = 24.6 would round to 25, which does not exist at 25 fps, so 24 is
    // expected. With drop frame, a result on a skipped label moves to the first one that exists:
    // 00:01:00:00 becomes 00:01:00;02, while 00:10:00 and 00:01:01 keep frame 0.
    struct Case {
        Timecode in;
        FrameRate from, to;
        bool drop;
        Timecode expected;
    } cases[] = {
        {tc(0, 0, 0, 12), FrameRate::Fps25, FrameRate::Fps29_97, false, tc(0, 0, 0, 14)},
        {tc(0, 0, 0, 59), FrameRate::Fps60, FrameRate::Fps25, false, tc(0, 0, 0, 24)},
        {tc(0, 1, 0, 0), FrameRate::Fps25, FrameRate::Fps29_97, true, tc(0, 1, 0, 2, true)},
        {tc(0, 10, 0, 0), FrameRate::Fps25, FrameRate::Fps29_97, true, tc(0, 10, 0, 0, true)},
        {tc(0, 1, 0, 1), FrameRate::Fps29_97, FrameRate::Fps59_94, true, tc(0, 1, 0, 4, true)},
        {tc(0, 1, 1, 0), FrameRate::Fps25, FrameRate::Fps29_97, true, tc(0, 1, 1, 0, true)},
        // The input's own flag is ignored; drop is only set where it exists.
        {tc(2, 3, 4, 5, true), FrameRate::Fps29_97, FrameRate::Fps29_97, false, tc(2, 3, 4, 5)},
        {tc(2, 3, 4, 5), FrameRate::Fps29_97, FrameRate::Fps25, true, tc(2, 3, 4, 4)},
        // Halves round up: 1 × 25 / 50 = 0.5.
        {tc(0, 0, 0, 1), FrameRate::Fps50, FrameRate::Fps25, false, tc(0, 0, 0, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Timecode::convert_rate(c.in, c.from, c.to, c.drop), c.expected)
            << text(c.in) << " " << c.from.label() << " -> " << c.to.label();
}

TEST(CaptionFrame, CarriesTheFramesTimecode)
{
    // The timecode argument is that of frame 0, and the index is added to it. Minute 0 of the hour
    // has all its 1800 labels, so frame 1800 is the first of minute 1, where ;00 and ;01 are
    // skipped.
    const CaptionFrame frame =
        caption_frame_at({0x96, 0x69}, 1800, tc(1, 0, 0, 0, true), FrameRate::Fps29_97);
    EXPECT_EQ(frame.cdp, (Bytes{0x96, 0x69}));
    EXPECT_EQ(frame.frame_index, 1800u);
    EXPECT_EQ(frame.timecode, tc(1, 1, 0, 2, true));
}

} // namespace
} // namespace lum
