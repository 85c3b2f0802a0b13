// The output mode chosen for a file, its label, and the output's audio
// channel count.

#include <gtest/gtest.h>

#include "orv-sdi/engine.h"

namespace orv::sdi {
namespace {

// The code parameter accepts only a literal of four characters plus its terminator, so a code of
// the wrong length does not compile; this is why "pal " has a trailing space. The order of the
// parameters differs from that of the fields.
SdiMode mode(const char* name, uint32_t w, uint32_t h, int64_t duration, int64_t scale, Scan scan,
             const char (&code)[5], bool v210 = true)
{
    return SdiMode{name, duration, scale, fourcc(code), w, h, v210, false, scan};
}

// The gaps and the order matter to the tests: PsF stands before the progressive mode of the same
// size and rate, so taking the first match would be wrong. Progressive 1080 at 25 exists only
// without v210, and no mode runs at 23.976. Changing an entry can change several expected choices.
const std::vector<SdiMode> kModes = {
    mode("525i59.94", 720, 486, 1001, 30000, Scan::LowerFieldFirst, "ntsc"),
    mode("625i50", 720, 576, 1000, 25000, Scan::UpperFieldFirst, "pal "),
    mode("1080PsF29.97", 1920, 1080, 1001, 30000, Scan::Psf, "a010"),
    mode("1080p29.97", 1920, 1080, 1001, 30000, Scan::Progressive, "Hp29"),
    mode("1080i59.94", 1920, 1080, 1001, 30000, Scan::UpperFieldFirst, "Hi59"),
    mode("1080i50", 1920, 1080, 1000, 25000, Scan::UpperFieldFirst, "Hi50"),
    mode("1080p24", 1920, 1080, 1000, 24000, Scan::Progressive, "24ps"),
    mode("1080p25 8-bit only", 1920, 1080, 1000, 25000, Scan::Progressive, "Hp25", false),
    mode("1080p30", 1920, 1080, 1000, 30000, Scan::Progressive, "Hp30"),
    mode("720p59.94", 1280, 720, 1001, 60000, Scan::Progressive, "hp59"),
};

SourceFormat source(int32_t w, int32_t h, int32_t num, int32_t den, bool interlaced)
{
    return SourceFormat{w, h, num, den, interlaced};
}

TEST(ModeChoice, AutomaticChoiceFollowsSizeScanAndRate)
{
    struct Case {
        SourceFormat source;
        const char* mode;
        const char* label;
    };
    // The label joins source and mode and adds a note for a different size or frame rate, but not
    // for a different scan: 1080p25 on 1080i50 has no note, as both have 25 frames per second. 480
    // lines on a 486-line mode count as scaled.
    const Case cases[] = {
        // Interlaced before progressive for an interlaced source; PsF last.
        {source(1920, 1080, 30000, 1001, true), "1080i59.94", "1080i59.94 \u2192 1080i59.94"},
        {source(1920, 1080, 30000, 1001, false), "1080p29.97", "1080p29.97 \u2192 1080p29.97"},
        // Progressive 25 on a card whose only v210 1080 mode at 25 is interlaced.
        {source(1920, 1080, 25, 1, false), "1080i50", "1080p25 \u2192 1080i50"},
        {source(720, 576, 25, 1, true), "625i50", "576i50 \u2192 625i50"},
        {source(720, 480, 30000, 1001, true), "525i59.94", "480i59.94 \u2192 525i59.94 (scaled)"},
        {source(1280, 720, 60000, 1001, false), "720p59.94", "720p59.94 \u2192 720p59.94"},
        // No 23.976 anywhere: the closest progressive HD rate.
        {source(1920, 1080, 24000, 1001, false), "1080p24",
         "1080p23.98 \u2192 1080p24 (frame rate converted)"},
        // A large progressive source without a 2K mode: progressive HD at its rate.
        {source(3840, 2160, 30000, 1001, false), "1080p29.97", "2160p29.97 \u2192 1080p29.97 (scaled)"},
    };
    for (const Case& c : cases) {
        // The two zeros ask for the automatic choice; the fixed choice further down passes 1 and a
        // mode's code.
        const auto chosen = engine::choose_mode(c.source, kModes, 0, 0);
        ASSERT_TRUE(chosen) << c.label;
        EXPECT_EQ(chosen->mode.name, c.mode) << c.label;
        EXPECT_EQ(chosen->label, c.label);
    }
}

TEST(ModeChoice, TiesGoToTheHigherRate)
{
    // Both rates are 1 away from 25. The lower one is listed first, so the expected result cannot
    // come from list order.
    const std::vector<SdiMode> modes = {
        mode("1080p24", 1920, 1080, 1000, 24000, Scan::Progressive, "24ps"),
        mode("1080p26", 1920, 1080, 1000, 26000, Scan::Progressive, "a001"),
    };
    EXPECT_EQ(engine::choose_mode(source(1920, 1080, 25, 1, false), modes, 0, 0)->mode.name, "1080p26");
}

TEST(ModeChoice, FixedModeAndItsFallback)
{
    const auto src = source(1920, 1080, 30000, 1001, true);
    // A fixed mode is taken even when it fits the source badly: here 1080 lines go to 720 and
    // 29.97 frames per second to 59.94, and both notes appear in the label.
    const auto fixed = engine::choose_mode(src, kModes, 1, fourcc("hp59"));
    EXPECT_EQ(fixed->mode.name, "720p59.94");
    EXPECT_EQ(fixed->label, "1080i59.94 \u2192 720p59.94 (scaled, frame rate converted)");
    EXPECT_TRUE(fixed->scaled);
    EXPECT_TRUE(fixed->rate_converted);
    // A code the device does not list, or one only offered without v210: automatic.
    EXPECT_EQ(engine::choose_mode(src, kModes, 1, fourcc("zzzz"))->mode.name, "1080i59.94");
    EXPECT_EQ(engine::choose_mode(source(1920, 1080, 25, 1, false), kModes, 1, fourcc("Hp25"))->mode.name,
              "1080i50");
    // A PsF mode is chosen only when asked for.
    EXPECT_EQ(engine::choose_mode(src, kModes, 1, fourcc("a010"))->mode.scan, Scan::Psf);
    // With no modes to choose from, the result is empty, so callers have to test it before use.
    EXPECT_FALSE(engine::choose_mode(src, {}, 0, 0));
}

TEST(ModeChoice, OutputAudioChannels)
{
    struct Case {
        uint64_t file;
        uint32_t device;
        uint32_t expected;
    };
    // The file's channel count is raised to the next of 2, 8 or 16, then lowered to the largest of
    // these the device can take, but not below 2. So 9 channels become 16, 16 on a device with 12
    // become 8, and a file or device with 0 still gives 2.
    const Case cases[] = {{6, 16, 8}, {6, 2, 2}, {12, 8, 8},  {12, 64, 16}, {0, 16, 2},
                          {2, 16, 2}, {3, 0, 2}, {16, 12, 8}, {9, 16, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(engine::output_channels(c.file, c.device), c.expected) << c.file << " on " << c.device;
}

TEST(ModeChoice, SourceDescription)
{
    media::VideoInfo info;
    info.width = 1920;
    info.height = 1080;
    info.frame_rate = {30000, 1001};
    for (const char* order : {"top field first", "bottom field first"}) {
        info.field_order = order;
        EXPECT_TRUE(engine::source_format(info).interlaced);
    }
    // The text has to match exactly, including case: with a capital T it counts as progressive,
    // just like an unknown order.
    for (const char* order : {"progressive", "unknown", "Top field first"}) {
        info.field_order = order;
        EXPECT_FALSE(engine::source_format(info).interlaced);
    }
    // A zero denominator is treated as 1, so the rate is 25 and not infinite.
    EXPECT_DOUBLE_EQ((SourceFormat{0, 0, 25, 0, false}.fps()), 25.0);
}

TEST(EngineValues, AnchorStampsAndCaptionSourceComparison)
{
    const auto reference = stamp_reference();
    // The stamp is the number of nanoseconds since the reference times a 64-bit constant, combined
    // with the second argument by exclusive or. The product wraps modulo 2^64, as it does for 3
    // nanoseconds below. With 0 nanoseconds only the second argument is left.
    EXPECT_EQ(anchor_stamp(reference + std::chrono::nanoseconds(1), 5), 0x9E3779B97F4A7C15u ^ 5u);
    EXPECT_EQ(anchor_stamp(reference + std::chrono::nanoseconds(3), 0), 0x9E3779B97F4A7C15u * 3u);
    EXPECT_EQ(anchor_stamp(reference - std::chrono::seconds(1), 7), 7u) << "before the reference counts as 0";

    using C = CaptionSourceChoice;
    // Which fields count depends on the kind: none of them for None, only the last for 608, while
    // for 708 a different layout flag alone makes two choices differ. Different kinds are unequal
    // even when the other fields agree.
    EXPECT_TRUE(same_caption_source({C::None, 1, 3}, {C::None, 0, 0}));
    EXPECT_FALSE(same_caption_source({C::Cea608, 0, 1}, {C::Cea608, 0, 2}));
    EXPECT_TRUE(same_caption_source({C::Cea608, 1, 1}, {C::Cea608, 0, 1})) << "608 ignores the layout flag";
    EXPECT_FALSE(same_caption_source({C::Cea708, 1, 1}, {C::Cea708, 0, 1}));
    EXPECT_FALSE(same_caption_source({C::Cea708, 0, 1}, {C::Cea608, 0, 1}));
    EXPECT_FALSE(same_caption_source({C::None, 0, 0}, {C::Cea608, 0, 0}));
}

} // namespace
} // namespace orv::sdi
