/*
 * Checks the frame rate type from two sides: how an arbitrary ratio is matched to a supported
 * rate, and what constants and codes belong to the rates. Both tests are table-driven and keep no
 * state between them. The second ties its table to the type through the rate's own code, so the
 * two orders have to agree.
 */
#include <gtest/gtest.h>

#include "lum-core/frame_rate.h"

namespace lum {
namespace {

TEST(FrameRate, FromRatioTakesTheNearestRateWithinTolerance)
{
    // A ratio of 24.05, a full 0.05 above 24, is already refused. Of the two close cases, 23.990
    // is 0.010 from 24 but about 0.014 from 23.976, while 23.985 is about 0.009 from 23.976. A
    // zero numerator or denominator must give no rate.
    struct Case {
        uint64_t num, den;
        std::optional<FrameRate> expected;
    } cases[] = {
        {24000, 1001, FrameRate::Fps23_976},
        {24, 1, FrameRate::Fps24},
        {30000, 1001, FrameRate::Fps29_97},
        {30, 1, FrameRate::Fps30},
        {60000, 1001, FrameRate::Fps59_94},
        {60, 1, FrameRate::Fps60},
        {25, 1, FrameRate::Fps25},
        {50, 1, FrameRate::Fps50},
        {2997, 100, FrameRate::Fps29_97},
        {5994, 100, FrameRate::Fps59_94},
        // An MP4 time scale against a sample delta.
        {90000, 3003, FrameRate::Fps29_97},
        {12800, 512, FrameRate::Fps25},
        // Nearer to 24 than to 23.976, though within 0.05 of both.
        {23990, 1000, FrameRate::Fps24},
        {23985, 1000, FrameRate::Fps23_976},
        {48, 1, std::nullopt},
        {2405, 100, std::nullopt},
        {0, 1, std::nullopt},
        {24, 0, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameRate::from_ratio(c.num, c.den), c.expected) << c.num << "/" << c.den;
}

TEST(FrameRate, PerRateConstants)
{
    // Rows are indexed by code(), so their order is part of the test: moving one compares a rate
    // with another's constants. In every row cc_count times nominal is 600, for example 25 * 24
    // and 10 * 60.
    struct Row {
        std::string_view label;
        uint32_t nominal;
        uint8_t cc_count;
        uint64_t slot, frame;
        uint32_t drop;
    } rows[] = {
        {"23.976", 24, 25, 2002, 5005, 0}, {"24", 24, 25, 2000, 5000, 0}, {"25", 25, 24, 2400, 4800, 0},
        {"29.97", 30, 20, 2002, 4004, 2},  {"30", 30, 20, 2000, 4000, 0}, {"50", 50, 12, 2400, 2400, 0},
        {"59.94", 60, 10, 2002, 2002, 4},  {"60", 60, 10, 2000, 2000, 0},
    };
    for (FrameRate rate : FrameRate::all()) {
        const Row& row = rows[rate.code()];
        EXPECT_EQ(rate.label(), row.label);
        EXPECT_EQ(fmt::format("{}", rate), row.label);
        EXPECT_EQ(rate.nominal_fps(), row.nominal) << row.label;
        EXPECT_EQ(rate.cc_count(), row.cc_count) << row.label;
        // A frame need not hold a whole number of slots: at 24 fps it is 5000 / 2000, or 2.5.
        EXPECT_EQ(rate.slot_length(), row.slot) << row.label;
        EXPECT_EQ(rate.frame_ticks(), row.frame) << row.label;
        EXPECT_EQ(rate.drop_frame_labels(), row.drop) << row.label;
        // One frame is exactly its ticks: no rounding in the duration.
        EXPECT_EQ(rate.frame_ticks() * rate.num(), FrameRate::kTicksPerSecond * rate.den()) << row.label;
        // CDP codes start at 1, so 0 is no rate there although it is a valid code().
        EXPECT_EQ(rate.cdp_code(), rate.code() + 1);
        EXPECT_EQ(FrameRate::from_cdp_code(rate.cdp_code()), rate);
        EXPECT_EQ(FrameRate::from_code(rate.code()), rate);
    }
    EXPECT_EQ(FrameRate::from_cdp_code(0), std::nullopt);
    EXPECT_EQ(FrameRate::from_cdp_code(9), std::nullopt);
    EXPECT_EQ(FrameRate::from_code(8), std::nullopt);
    // 255 marks an absent rate and lies outside the codes 0 to 7 that index the table.
    EXPECT_EQ(rate_code_byte(std::nullopt), 255);
}

} // namespace
} // namespace lum
