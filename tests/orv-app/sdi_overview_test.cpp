// The Overview's SDI output rows for the states the engine reports.

#include <initializer_list>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "orv-app/ui/inspector/tabs.h"

namespace orv::app::test {
namespace {

// Fills in SDI status values by hand, passes them to inspector::sdi_rows and compares the text of
// the rows with literals. Rows are looked up by key, so the comparisons ignore order, extra rows
// and repeated keys; the first test therefore also compares the whole sequence of keys. A key with
// no row is recorded as a failure and read as an empty string, which lets the remaining rows still
// be checked.
std::string value_of(const inspector::KvRows& rows, std::string_view key)
{
    for (const auto& [k, v] : rows)
        if (k == key)
            return v;
    // The fatal gtest assertions need a function that returns void, so this one records the
    // failure and goes on.
    ADD_FAILURE() << "no row " << key;
    return {};
}

/// Expects each of `expected`'s rows in `rows` with its value.
void expect_values(const inspector::KvRows& rows,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> expected)
{
    for (const auto& [key, value] : expected)
        EXPECT_EQ(value_of(rows, key), value) << "row " << key;
}

TEST(SdiOverview, RowsBeforeTheFirstStart)
{
    sdi::SdiStatus status;
    // The expected Device text lacks the maker's name at the front; the other test checks the same
    // for a second maker.
    status.device_label = "Blackmagic Simulated SDI output 1";
    status.timecode_on = true;
    const inspector::KvRows rows = inspector::sdi_rows(status);
    std::vector<std::string_view> keys;
    for (const auto& row : rows)
        keys.push_back(row.first);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"Device", "Mode", "Picture", "Audio", "Captions",
                                                   "Timecode", "State", "Frames"}));
    // Picture is left out here: before a start only its presence is checked, by the key list
    // above.
    expect_values(rows, {
                            {"Device", "Simulated SDI output 1"},
                            {"Mode", "\u2014"},
                            {"Audio", "0 channels embedded, 48 kHz"},
                            {"Captions", "Off"},
                            {"Timecode", "RP188 from the file's start TC"},
                            {"State", "Waiting"},
                            {"Frames", "0 late, 0 dropped"},
                        });
}

TEST(SdiOverview, RowsWhilePlayingAndHolding)
{
    sdi::SdiStatus status;
    status.device_label = "AJA Kona";
    status.mode = sdi::SdiMode{.name = "1080i50", .code = sdi::fourcc("Hi50")};
    status.mode_label = "1080i50 from 1080i50";
    status.audio_channels = 16;
    status.captions_carried = true;
    // Two different counts, so that swapping late and dropped would show.
    status.late_frames = 2;
    status.dropped_frames = 1;
    status.on_air = true;
    status.position_valid = true;
    inspector::KvRows rows = inspector::sdi_rows(status);
    expect_values(rows, {
                            {"Device", "Kona"},
                            {"Mode", "1080i50 (Hi50)"},
                            {"Picture", "1080i50 from 1080i50"},
                            {"Audio", "16 channels embedded, 48 kHz"},
                            {"Captions", "SMPTE 334 VANC (embedded track)"},
                            {"Timecode", "Off"},
                            {"State", "Playing (the card is the clock)"},
                            {"Frames", "2 late, 1 dropped"},
                        });

    // Only on_air is cleared and position_valid stays true, so the State text has to come from the
    // still's fields.
    status.on_air = false;
    status.still_valid = true;
    status.still_frame = 1234;
    EXPECT_EQ(value_of(inspector::sdi_rows(status), "State"), "Holding frame 1234");
}

} // namespace
} // namespace orv::app::test
