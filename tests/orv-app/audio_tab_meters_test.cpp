// The Audio tab's meter arithmetic and texts: the bar's colour zones, the
// hold marker, the highest-peak figure, the dimmed colours of a channel
// not heard, the meter width, and the hearing and muted lines.

#include <cmath>

#include <gtest/gtest.h>

#include "orv-app/ui/audio_tab/audio_tab.h"

namespace orv::app::audio_tab {
namespace {

// Turns decibels into the linear level the meter functions take: 0 dB gives 1, -20 dB gives 0.1,
// and -6 dB about 0.501.
float amplitude(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// The expected positions follow a scale linear in decibels, (db + 60) / 60 held to 0..1: -30 gives
// 0.5, -18 gives 0.7 and -6 gives 0.9. So -90 yields no piece at all, and +6 yields the same full
// bar as 0.
TEST(AudioTabMeter, LevelFillsTheZonesUpToItsValue)
{
    struct Case {
        float db;
        std::vector<std::pair<float, float>> pieces;
    };
    const Case cases[] = {
        {-90, {}},
        {-30, {{0, 0.5f}}},
        {-18, {{0, 0.7f}}},              // exactly the green zone, no amber
        {-6, {{0, 0.7f}, {0.7f, 0.9f}}}, // green and amber, no red
        {0, {{0, 0.7f}, {0.7f, 0.9f}, {0.9f, 1}}},
        {6, {{0, 0.7f}, {0.7f, 0.9f}, {0.9f, 1}}},
    };
    for (const Case& c : cases) {
        const std::vector<BarPiece> pieces = level_pieces(amplitude(c.db), true);
        // The sizes must match before the loop below indexes both lists by the same i.
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.db;
        for (size_t i = 0; i < pieces.size(); ++i) {
            // The level goes through a power and back to a position, so the ends are compared with
            // a tolerance.
            EXPECT_NEAR(pieces[i].from, c.pieces[i].first, 1e-5) << c.db;
            EXPECT_NEAR(pieces[i].to, c.pieces[i].second, 1e-5) << c.db;
        }
    }
    const std::vector<BarPiece> loud = level_pieces(1, true);
    EXPECT_EQ(loud[0].colour, kGreen);
    EXPECT_EQ(loud[1].colour, kAmber);
    EXPECT_EQ(loud[2].colour, kRed);
}

TEST(AudioTabMeter, ChannelNotHeardUsesTheDimmedColours)
{
    const std::vector<BarPiece> dim = level_pieces(1, false);
    ASSERT_EQ(dim.size(), 3u);
    // Premultiplied (14, 70, 28, 89), (82, 70, 14, 89), (82, 21, 18, 89).
    EXPECT_EQ(dim[0].colour, ui::Color::from_premultiplied(14, 70, 28, 89));
    EXPECT_EQ(dim[1].colour, ui::Color::from_premultiplied(82, 70, 14, 89));
    EXPECT_EQ(dim[2].colour, ui::Color::from_premultiplied(82, 21, 18, 89));
    // The hold marker keeps its full colours.
    EXPECT_EQ(hold_marker(amplitude(-3))->colour, kRed);
}

TEST(AudioTabMeter, HoldMarkerAndHighestPeak)
{
    // -60 dB is position 0 on the bar, so there is no marker to place; silence, which has no
    // finite decibel value, gives none either.
    EXPECT_FALSE(hold_marker(amplitude(-60)));
    EXPECT_FALSE(hold_marker(0));
    EXPECT_EQ(hold_marker(amplitude(-30))->colour, kGreen);
    EXPECT_EQ(hold_marker(amplitude(-12))->colour, kAmber);
    // The marker ends at the level it holds: (-30 + 60) / 60 = 0.5.
    EXPECT_NEAR(hold_marker(amplitude(-30))->to, 0.5f, 1e-5);

    const ui::Color weak = ui::Color::rgb(1, 2, 3);
    struct Case {
        float db;
        ui::Color colour;
    };
    // The figure's limits are not the bar's zones. Red starts between -0.06 and -0.05 dB rather
    // than at -6, amber covers what lies below that down to just above -6, and from -6 down the
    // caller's weak colour is returned.
    const Case cases[] = {{0, kRed},       {-0.05f, kRed}, {-0.06f, kAmber},
                          {-5.9f, kAmber}, {-6, weak},     {-40, weak}};
    for (const Case& c : cases)
        EXPECT_EQ(highest_colour(amplitude(c.db), weak), c.colour) << c.db;
    EXPECT_EQ(highest_colour(0, weak), weak);
    EXPECT_EQ(highest_text(0), "−∞");
    EXPECT_EQ(highest_text(0.00003f), "−∞"); // about −90.5 dBFS counts as silence
    // One decimal is kept, so -3.04 reads -3.0. The sign here is an ASCII hyphen, while the
    // silence text uses the typographic minus; the comparison is exact.
    EXPECT_EQ(highest_text(amplitude(-3.04f)), "-3.0");
    EXPECT_EQ(highest_text(1), "0.0");
}

TEST(AudioTabMeter, WidthIsSharedAndClamped)
{
    EXPECT_EQ(meter_width(2000, 2), kMaxMeterWidth);
    // 100 points over 8 channels is 12.5 each even before any spacing, so the lower limit applies.
    EXPECT_EQ(meter_width(100, 8), kMinMeterWidth);
    // Between the limits the width is shared: six meters of 46 take 276 of the 338 points, and the
    // other 62 go to no meter.
    EXPECT_FLOAT_EQ(meter_width(338, 6), 46);
    EXPECT_EQ(meter_width(300, 0), kMaxMeterWidth); // no channel counts as one
}

// Builds a channel from a raw role number so the tables can also use 255, which the "not routed"
// case needs. The fourth field is true throughout these tests.
audio::ChannelInfo channel(std::string label, bool muted, bool soloed, uint8_t role)
{
    return {std::move(label), muted, soloed, true, audio::ChannelRole(role)};
}

TEST(AudioTabHearing, SoloMuteAndProgrammeLines)
{
    using Channels = std::vector<audio::ChannelInfo>;
    struct Case {
        const char* name;
        Channels channels;
        bool all_muted;
        std::string text;
        bool amber;
    };
    // The cases fix the precedence: all muted wins over a solo, and a soloed channel counts only
    // while it is not muted. An ear is named only for a single solo: role 0 is left, 5 right, and
    // 2 and 255 both. Only the programme line is not amber.
    const Case cases[] = {
        {"programme", {channel("Track 1 ch 1", false, false, 0)}, false, "Hearing: programme Stereo", false},
        {"left alone",
         {channel("Track 1 ch 1", false, true, 0), channel("Track 1 ch 2", false, false, 1)},
         false,
         "Hearing: solo Track 1 ch 1 (left ear)",
         true},
        {"right surround",
         {channel("Track 1 ch 6", false, true, 5)},
         false,
         "Hearing: solo Track 1 ch 6 (right ear)",
         true},
        {"centre",
         {channel("Track 1 ch 3", false, true, 2)},
         false,
         "Hearing: solo Track 1 ch 3 (both ears)",
         true},
        {"not routed",
         {channel("Track 2 ch 1", false, true, 255)},
         false,
         "Hearing: solo Track 2 ch 1 (both ears)",
         true},
        {"two soloed",
         {channel("Track 1 ch 1", false, true, 0), channel("Track 1 ch 2", false, true, 1)},
         false,
         "Hearing: solo Track 1 ch 1, Track 1 ch 2",
         true},
        {"soloed and muted does not count",
         {channel("Track 1 ch 1", true, true, 0), channel("Track 1 ch 2", false, false, 1)},
         false,
         "Hearing: programme Stereo",
         false},
        {"all muted while soloed",
         {channel("Track 1 ch 1", false, true, 0)},
         true,
         "Hearing: nothing (all muted)",
         true},
    };
    for (const Case& c : cases) {
        const Hearing hearing = hearing_line(c.channels, c.all_muted, "Stereo");
        EXPECT_EQ(hearing.text, c.text) << c.name;
        EXPECT_EQ(hearing.amber, c.amber) << c.name;
    }
    // The first and third channels are muted, and the third stays listed although it is also
    // soloed. "Track 2 ch 1" is shortened to 2.1.
    const Channels muted{channel("Track 1 ch 1", true, false, 0), channel("Track 1 ch 2", false, false, 1),
                         channel("Track 2 ch 1", true, true, 255)};
    EXPECT_EQ(muted_line(muted), "Muted: 1.1, 2.1");
    // With no channel muted there is no line at all, and a solo alone does not count as muting.
    EXPECT_FALSE(muted_line(Channels{channel("L", false, true, 0)}));
}

} // namespace
} // namespace orv::app::audio_tab
