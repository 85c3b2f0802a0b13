// The Overview's SDI output rows for the states the engine reports.

#include <gtest/gtest.h>

#include "orv-app/ui/inspector/tabs.h"

namespace orv::app::test {
namespace {

std::string value_of(const inspector::KvRows& rows, std::string_view key)
{
    for (const auto& [k, v] : rows)
        if (k == key)
            return v;
    ADD_FAILURE() << "no row " << key;
    return {};
}

TEST(SdiOverview, RowsBeforeTheFirstStart)
{
    sdi::SdiStatus status;
    status.device_label = "Blackmagic Simulated SDI output 1";
    status.timecode_on = true;
    const inspector::KvRows rows = inspector::sdi_rows(status);
    std::vector<std::string_view> keys;
    for (const auto& row : rows)
        keys.push_back(row.first);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"Device", "Mode", "Picture", "Audio", "Captions",
                                                   "Timecode", "State", "Frames"}));
    EXPECT_EQ(value_of(rows, "Device"), "Simulated SDI output 1");
    EXPECT_EQ(value_of(rows, "Mode"), "\u2014");
    EXPECT_EQ(value_of(rows, "Audio"), "0 channels embedded, 48 kHz");
    EXPECT_EQ(value_of(rows, "Captions"), "Off");
    EXPECT_EQ(value_of(rows, "Timecode"), "RP188 from the file's start TC");
    EXPECT_EQ(value_of(rows, "State"), "Waiting");
    EXPECT_EQ(value_of(rows, "Frames"), "0 late, 0 dropped");
}

TEST(SdiOverview, RowsWhilePlayingAndHolding)
{
    sdi::SdiStatus status;
    status.device_label = "AJA Kona";
    status.mode = sdi::SdiMode{.name = "1080i50", .code = sdi::fourcc("Hi50")};
    status.mode_label = "1080i50 from 1080i50";
    status.audio_channels = 16;
    status.captions_carried = true;
    status.late_frames = 2;
    status.dropped_frames = 1;
    status.on_air = true;
    status.position_valid = true;
    inspector::KvRows rows = inspector::sdi_rows(status);
    EXPECT_EQ(value_of(rows, "Device"), "Kona");
    EXPECT_EQ(value_of(rows, "Mode"), "1080i50 (Hi50)");
    EXPECT_EQ(value_of(rows, "Picture"), "1080i50 from 1080i50");
    EXPECT_EQ(value_of(rows, "Audio"), "16 channels embedded, 48 kHz");
    EXPECT_EQ(value_of(rows, "Captions"), "SMPTE 334 VANC (embedded track)");
    EXPECT_EQ(value_of(rows, "Timecode"), "Off");
    EXPECT_EQ(value_of(rows, "State"), "Playing (the card is the clock)");
    EXPECT_EQ(value_of(rows, "Frames"), "2 late, 1 dropped");

    status.on_air = false;
    status.still_valid = true;
    status.still_frame = 1234;
    EXPECT_EQ(value_of(inspector::sdi_rows(status), "State"), "Holding frame 1234");
}

} // namespace
} // namespace orv::app::test
