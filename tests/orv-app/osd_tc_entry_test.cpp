// The go-to-timecode field's reading of what the operator types: the
// grammar, the conversion to a frame with the media's start timecode and
// drop-frame counting, the messages, and media recorded across midnight.

#include <gtest/gtest.h>

#include "lum-core/timecode.h"
#include "orv-app/ui/tc_entry.h"

namespace orv::app::tc_entry {
namespace {

constexpr uint8_t k25 = 2;
constexpr uint8_t k2997 = 3;
constexpr uint8_t k5994 = 6;

/// 01:00:00:00 at 25 fps.
constexpr StartTimecode kHour25{90000, k25, false};

std::string resolved(std::string_view text, const std::optional<StartTimecode>& basis, uint64_t current = 0,
                     std::optional<uint64_t> last = 999)
{
    auto r = resolve(text, basis, Position{current, last});
    return r ? std::to_string(*r) : r.error();
}

TEST(TcEntryParse, ReadsFieldsSignsAndDigitRuns)
{
    struct Case {
        std::string_view text;
        Entry entry;
    };
    const Case cases[] = {
        {"01:00:10:00", {Mode::Absolute, 1, 0, 10, 0}},
        {"1001000", {Mode::Absolute, 1, 0, 10, 0}}, // seven digits: 1, 00, 10, 00
        {"10", {Mode::Absolute, 0, 0, 0, 10}},
        {"+10", {Mode::Forward, 0, 0, 0, 10}},
        {"-1:00", {Mode::Backward, 0, 0, 1, 0}},
        {"+2:90", {Mode::Forward, 0, 0, 2, 90}},
        {"1;2,3.4", {Mode::Absolute, 1, 2, 3, 4}},
        {" 0 1 : 0 2 ", {Mode::Absolute, 0, 0, 1, 2}},
        {"\u00a01:02\u3000", {Mode::Absolute, 0, 0, 1, 2}}, // Unicode white space
        {"12345678", {Mode::Absolute, 12, 34, 56, 78}},
    };
    for (const Case& c : cases) {
        auto entry = parse_entry(c.text);
        ASSERT_TRUE(entry) << c.text << ": " << entry.error();
        EXPECT_EQ(*entry, c.entry) << c.text;
    }
}

TEST(TcEntryParse, RefusesWithTheTextWithoutItsSign)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "Type a timecode"},
        {"  ", "Type a timecode"},
        {"+", "Type a timecode"},
        {"-", "Type a timecode"},
        {"123456789", "\u201c123456789\u201d is not a timecode"},
        {"+123456789", "\u201c123456789\u201d is not a timecode"},
        {"1:2:3:4:5", "\u201c1:2:3:4:5\u201d is not a timecode"},
        {"1:234", "\u201c1:234\u201d is not a timecode"},
        {"1::2", "\u201c1::2\u201d is not a timecode"}, // an empty field
        {"1:", "\u201c1:\u201d is not a timecode"},
        {"1+2", "\u201c1+2\u201d is not a timecode"}, // signs are no separators
        {"+-5", "\u201c-5\u201d is not a timecode"},
    };
    for (const auto& [text, message] : cases) {
        auto entry = parse_entry(text);
        ASSERT_FALSE(entry) << text;
        EXPECT_EQ(entry.error(), message) << text;
    }
}

TEST(TcEntryResolve, AbsoluteAndRelativeAt25FromOneHour)
{
    EXPECT_EQ(resolved("01:00:10:00", kHour25), "250");
    EXPECT_EQ(resolved("1001000", kHour25), "250");
    EXPECT_EQ(resolved("01:00:39:24", kHour25), "999");
    EXPECT_EQ(resolved("10", kHour25), "Before the start (01:00:00:00)");
    EXPECT_EQ(resolved("01:00:40:00", kHour25), "After the end (01:00:39:24)");
    EXPECT_EQ(resolved("01:00:00:25", kHour25), "\u201c01:00:00:25\u201d is not a valid timecode at 25 fps");
    EXPECT_EQ(resolved("24:00:00:00", kHour25), "\u201c24:00:00:00\u201d is not a valid timecode at 25 fps");
    EXPECT_EQ(resolved("01:60:00:00", kHour25), "\u201c01:60:00:00\u201d is not a valid timecode at 25 fps");
    EXPECT_EQ(resolved("+10", kHour25, 100), "110");
    EXPECT_EQ(resolved("-1:00", kHour25, 100), "75");
    EXPECT_EQ(resolved("+2:90", kHour25, 100), "240"); // 2 s and 90 frames
    EXPECT_EQ(resolved("-5", kHour25, 3), "Before the start (01:00:00:00)");
    EXPECT_EQ(resolved("+1:00:00:00", kHour25, 0, std::nullopt), "90000"); // no end check without a length
}

TEST(TcEntryResolve, DropFrameCountsTheMediasLabels)
{
    // 00:59:59;28 at 29.97 drop frame is frame 107890 since midnight.
    const StartTimecode before_hour{107890, k2997, true};
    EXPECT_EQ(frame_text(before_hour, 0), "00:59:59;28");
    EXPECT_EQ(resolved("01:00:00;00", before_hour, 0, std::nullopt), "2");
    EXPECT_EQ(resolved("01:00:00:00", before_hour, 0, std::nullopt), "2"); // the separator does not matter

    const StartTimecode zero{0, k2997, true};
    EXPECT_EQ(resolved("00:01:00;00", zero, 0, std::nullopt), "1800"); // a dropped label moves on to ;02
    EXPECT_EQ(resolved("00:01:00;02", zero, 0, std::nullopt), "1800");
    EXPECT_EQ(resolved("00:10:00;00", zero, 0, std::nullopt), "17982"); // tenth minutes keep their labels
    EXPECT_EQ(frame_text(zero, 1800), "00:01:00;02");
    EXPECT_EQ(resolved("00:00:00;30", zero, 0, std::nullopt),
              "\u201c00:00:00;30\u201d is not a valid timecode at 29.97 fps");

    const StartTimecode zero_5994{0, k5994, true};
    EXPECT_EQ(resolved("00:01:00;00", zero_5994, 0, std::nullopt), "3600"); // ;00 to ;03 are dropped
    EXPECT_EQ(frame_text(zero_5994, 3600), "00:01:00;04");

    const StartTimecode non_drop{0, k2997, false};
    EXPECT_EQ(resolved("00:01:00:00", non_drop, 0, std::nullopt), "1800");
    EXPECT_EQ(frame_text(non_drop, 1800), "00:01:00:00");
}

TEST(TcEntryResolve, FrameTextAgreesWithTimecodeArithmetic)
{
    // Every frame of the first 20 minutes and across the 24-hour wrap, at both
    // drop-frame rates, against the caption core's own timecode counting.
    for (uint8_t code : {k2997, k5994}) {
        const auto rate = *lum::FrameRate::from_code(code);
        for (bool drop : {false, true}) {
            const StartTimecode start{0, code, drop};
            const lum::Timecode origin{drop, 0, 0, 0, 0};
            for (uint64_t n = 0; n < 20 * 60 * 60 * 2; n += 7)
                ASSERT_EQ(frame_text(start, n), lum::to_string(lum::Timecode::add_frames(origin, n, rate)))
                    << "rate " << int(code) << " drop " << drop << " frame " << n;
        }
    }
    const StartTimecode before_midnight{2589408 - 60, k2997, true}; // 23:59:58;00
    EXPECT_EQ(frame_text(before_midnight, 0), "23:59:58;00");
    EXPECT_EQ(frame_text(before_midnight, 60), "00:00:00;00");
}

TEST(TcEntryResolve, MediaAcrossMidnightTakesTheNextDay)
{
    // 23:59:00:00 at 25 fps, two minutes long: 00:00:30:00 is 90 s in.
    const StartTimecode late{(23 * 3600 + 59 * 60) * 25, k25, false};
    EXPECT_EQ(resolved("00:00:30:00", late, 0, 2 * 60 * 25), "2250");
    EXPECT_EQ(resolved("23:59:30:00", late, 0, 2 * 60 * 25), "750");
    // Past the file's end on the next day: still before the start.
    EXPECT_EQ(resolved("00:05:00:00", late, 0, 2 * 60 * 25), "Before the start (23:59:00:00)");
    // A file that ends before midnight never wraps.
    EXPECT_EQ(resolved("00:00:30:00", late, 0, 30 * 25), "Before the start (23:59:00:00)");
    // Unknown length: as far as the transport has got.
    EXPECT_EQ(resolved("00:00:30:00", late, 3000, std::nullopt), "2250");
    EXPECT_EQ(resolved("00:00:30:00", late, 1000, std::nullopt), "Before the start (23:59:00:00)");

    // Drop frame: 23:59:59;00 start, 00:00:01;00 is 60 frames in (a day
    // holds 2589408 frames).
    const StartTimecode late_df{2589408 - 30, k2997, true};
    EXPECT_EQ(frame_text(late_df, 0), "23:59:59;00");
    EXPECT_EQ(resolved("00:00:01;00", late_df, 0, 1000), "60");
    EXPECT_EQ(frame_text(late_df, 60), "00:00:01;00");
}

TEST(TcEntryResolve, UnknownFrameRateAnswersEveryEnter)
{
    EXPECT_EQ(resolved("01:00:00:00", std::nullopt), "This file has no frame rate");
    EXPECT_EQ(resolved("+10", std::nullopt), "This file has no frame rate");
    EXPECT_EQ(resolved("", std::nullopt), "This file has no frame rate");
    // A basis with a rate code outside the eight counts as none.
    const StartTimecode broken{0, 9, false};
    EXPECT_EQ(resolved("+10", broken), "This file has no frame rate");
    EXPECT_EQ(frame_text(broken, 12), "frame 12");
}

TEST(TcEntryFilter, KeepsDigitsSeparatorsAndSigns)
{
    EXPECT_EQ(filter_text("01:00 a;10.5,+-\u2212x"), "01:00;10.5,+-");
    EXPECT_EQ(filter_text("\u2212"
                          "5"),
              "5");
    EXPECT_EQ(filter_text(""), "");
}

} // namespace
} // namespace orv::app::tc_entry
