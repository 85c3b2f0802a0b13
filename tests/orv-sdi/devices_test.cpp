// Device and mode descriptions: the DeckLink display-mode codes, AJA format
// names and codes, source labels, texts from the libraries' fixed fields,
// and the device lists of the simulated cards.

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "orv-output/orv_sim.h"
#include "orv-sdi/devices.h"

namespace orv::sdi {
namespace {

// A code depends on size, rate and scan together. The rate is scale divided by duration in frames
// per second, so 30000/1001 is 29.97 frames, and the interlaced code Hi59 counts its 59.94 fields.
TEST(DeckLinkModeCode, FollowsTheDisplayModeTable)
{
    struct Case {
        uint32_t width, height;
        int64_t duration, scale;
        Scan scan;
        const char* code; // nullptr: none
    };
    // The nullptr rows differ from a listed mode in one property: 720x486 has a code only with the
    // lower field first, while 720x576 takes the upper field first, and PsF at 23.98 does not fall
    // back to 23ps. The space in "pal " belongs to the code, which is four characters long.
    const Case cases[] = {
        {1920, 1080, 1001, 30000, Scan::UpperFieldFirst, "Hi59"},
        {1920, 1080, 1000, 25000, Scan::UpperFieldFirst, "Hi50"},
        {1920, 1080, 1001, 24000, Scan::Progressive, "23ps"},
        {1920, 1080, 1000, 24000, Scan::Progressive, "24ps"},
        {1920, 1080, 1001, 60000, Scan::Progressive, "Hp59"},
        {1920, 1080, 1000, 30000, Scan::LowerFieldFirst, nullptr},
        {1920, 1080, 1001, 24000, Scan::Psf, nullptr},
        {1280, 720, 1000, 50000, Scan::Progressive, "hp50"},
        {720, 486, 1001, 30000, Scan::LowerFieldFirst, "ntsc"},
        {720, 486, 1001, 30000, Scan::UpperFieldFirst, nullptr},
        {720, 576, 1000, 25000, Scan::UpperFieldFirst, "pal "},
        {3840, 2160, 1001, 24000, Scan::Progressive, "4k23"},
        {4096, 2160, 1000, 48000, Scan::Progressive, "4d48"},
        {2048, 1080, 1000, 25000, Scan::Progressive, "2d25"},
        {1280, 720, 1000, 15000, Scan::Progressive, nullptr},
    };
    for (const Case& c : cases) {
        const auto code = decklink_mode_code(c.width, c.height, c.duration, c.scale, c.scan);
        // A missing code and a nullptr expectation both become "none", so a row without a code
        // also fails when the lookup returns one.
        EXPECT_EQ(code ? fourcc_text(*code) : "none", c.code ? c.code : "none") << c.width << "x" << c.height;
    }
}

TEST(AjaFormatMode, NamesAndCodesTheFormat)
{
    struct Case {
        // The record gives the rate as numerator then denominator, the reverse of the duration and
        // scale order in the DeckLink table.
        aja::FormatRecord format;
        const char* code;
        const char* name;
        Scan scan;
    };
    // A format with a DeckLink counterpart takes that code. The others get "a" and the format id
    // in three hexadecimal digits: id 6 gives a006, id 11 gives a00b, and 4095 is the last id that
    // fits. Names of interlaced formats use the field rate, so 25/1 reads 1080i50.
    const Case cases[] = {
        {{"", 1, 1920, 1080, 30000, 1001, false, false, false}, "Hi59", "1080i59.94", Scan::UpperFieldFirst},
        {{"", 2, 1920, 1080, 25, 1, false, false, false}, "Hi50", "1080i50", Scan::UpperFieldFirst},
        {{"", 3, 720, 486, 30000, 1001, false, false, false}, "ntsc", "525i59.94", Scan::LowerFieldFirst},
        {{"", 4, 720, 576, 25, 1, false, false, false}, "pal ", "625i50", Scan::UpperFieldFirst},
        {{"", 5, 1280, 720, 50, 1, true, true, false}, "hp50", "720p50", Scan::Progressive},
        {{"", 6, 1920, 1080, 24000, 1001, true, false, true}, "a006", "1080PsF23.98", Scan::Psf},
        {{"", 7, 2048, 1080, 24, 1, true, true, false}, "2d24", "2Kp24 DCI", Scan::Progressive},
        {{"", 11, 1280, 720, 15, 1, true, true, false}, "a00b", "720p15", Scan::Progressive},
    };
    for (const Case& c : cases) {
        const auto mode = aja::format_mode(c.format);
        // The checks below dereference the mode, so a missing one has to end the test here.
        ASSERT_TRUE(mode) << c.name;
        EXPECT_EQ(mode_code_text(*mode), c.code);
        EXPECT_EQ(mode->name, c.name);
        EXPECT_EQ(mode->scan, c.scan) << c.name;
        EXPECT_TRUE(mode->v210);
        EXPECT_FALSE(mode->yuv8);
    }
    // Integer rates are kept exact in thousandths.
    const auto p50 = aja::format_mode({"", 5, 1280, 720, 50, 1, true, true, false});
    // 50/1 becomes 50000/1000, the same form as the hp50 row of the DeckLink table.
    EXPECT_EQ(p50->frame_duration, 1000);
    EXPECT_EQ(p50->time_scale, 50000);
    // No counterpart and an id beyond three hexadecimal digits, or no rate: no mode.
    EXPECT_FALSE(aja::format_mode({"", 4096, 1280, 720, 15, 1, true, true, false}));
    // This is the hp50 record with a zero denominator, so a matching size and scan do not rescue a
    // format without a rate.
    EXPECT_FALSE(aja::format_mode({"", 5, 1280, 720, 50, 0, true, true, false}));
}

TEST(SdiTexts, LabelsCodesAndFixedFields)
{
    EXPECT_EQ(source_label(1080, 24000, 1001, false), "1080p23.98");
    EXPECT_EQ(source_label(720, 50, 1, false), "720p50");
    EXPECT_EQ(source_label(1080, 30000, 1001, true), "1080i59.94");
    // A zero denominator counts as 1 here: 25 frames interlaced give 50 fields.
    EXPECT_EQ(source_label(576, 25, 0, true), "576i50");
    EXPECT_EQ(fourcc_text(0x48693539), "Hi59");
    // The code is read from the high byte down, and the unprintable zero byte becomes a question
    // mark, which keeps the text at four characters.
    EXPECT_EQ(fourcc_text(0x48003539), "H?59");
    const char field[8] = {'a', 'b', '\xff', 'c', 0, 'x', 'y', 'z'};
    // The text ends at the first zero byte, and the invalid byte 0xFF becomes the UTF-8
    // replacement character. The literal is split because a "c" directly after \xBD would be read
    // as another hexadecimal digit.
    EXPECT_EQ(c_text(field), "ab\xEF\xBF\xBD"
                             "c");
    // A completely filled field has no terminator, so the array's length has to end the text.
    const char full[3] = {'a', 'b', 'c'};
    EXPECT_EQ(c_text(full), "abc");
    EXPECT_EQ(c_text({}), "");
}

TEST(SdiDeviceIds, DeckLinkFallbacksAndTheAjaBit)
{
    // The first argument that is not -1 becomes the id, tried from left to right.
    EXPECT_EQ(decklink::device_id(77, 5, 2), 77u);
    EXPECT_EQ(decklink::device_id(-1, 5, 2), 5u);
    EXPECT_EQ(decklink::device_id(-1, -1, 2), 2u);
    aja::DeviceRecord record;
    record.index = 0;
    record.display_name = "Display";
    // With index 0 and no serial number set, only the top bit that marks AJA ids remains.
    EXPECT_EQ(aja::to_device(record).id, 0x8000000000000000u);
    EXPECT_EQ(aja::to_device(record).name, "Display");
    EXPECT_FALSE(aja::to_device(record).supports_playback);
    record.serial_number = 0x1234;
    record.device_id_name = "Card";
    // One HDMI output is enough for playback, yet it does not count as an SDI output.
    record.hdmi_outputs = 1;
    const SdiDevice device = aja::to_device(record);
    // The serial number fills the low bits below the AJA bit, and the device id name now takes
    // precedence over the display name.
    EXPECT_EQ(device.id, 0x8000000000001234u);
    EXPECT_EQ(device.name, "Card");
    EXPECT_TRUE(device.supports_playback);
    EXPECT_FALSE(device.has_sdi_output);
}

class SimulatedDevices : public testing::Test {
protected:
    void SetUp() override
    {
        orv_aja_sim_reset();
        orv_dl_sim_reset();
    }
    // The simulators' state outlives a test, so a changed device count must not reach the next
    // one.
    void TearDown() override { SetUp(); }
};

TEST_F(SimulatedDevices, ListsDeckLinkFirstThenAja)
{
    const auto devices = list_devices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].kind, DeviceKind::DeckLink);
    EXPECT_EQ(devices[1].kind, DeviceKind::DeckLink);
    EXPECT_EQ(devices[2].kind, DeviceKind::Aja);
    EXPECT_EQ(devices[2].name, "Simulated SDI card 1");
    // The index counts within one kind of card, so the third entry starts again at 0.
    EXPECT_EQ(devices[2].index, 0u);
    EXPECT_NE(devices[2].id & kAjaIdBit, 0u);
    EXPECT_EQ(devices[3].max_audio_channels, 8u);
    for (const SdiDevice& device : devices) {
        // Looking up each id must lead back to the same name, which would fail if differently
        // named cards shared an id.
        EXPECT_EQ(find_device(device.id)->name, device.name);
        EXPECT_FALSE(list_modes(device, true).empty()) << device.name;
    }
    EXPECT_TRUE(list_modes(devices[2], false).empty()) << "AJA cards have no input modes";
    EXPECT_FALSE(find_device(6699));
}

TEST_F(SimulatedDevices, ListsAtMost32DeckLinkDevices)
{
    // 40 DeckLink devices: the first 32 in enumeration order, then the AJA
    // cards, and nothing read past the 32 records.
    orv_dl_sim_set_device_count(40);
    const auto devices = list_devices();
    // The 32 DeckLink devices that are kept and the two simulated AJA cards make 34.
    ASSERT_EQ(devices.size(), 34u);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(devices[i].kind, DeviceKind::DeckLink);
        EXPECT_EQ(devices[i].index, i);
        EXPECT_EQ(devices[i].name, fmt::format("Simulated SDI output {}", i + 1));
    }
    EXPECT_EQ(devices[32].kind, DeviceKind::Aja);
    EXPECT_EQ(devices[32].name, "Simulated SDI card 1");
    // The 33rd device has no id of its own to be found by.
    EXPECT_FALSE(find_device(32));
    // Index 31 is the last device kept, so the cut falls exactly after 32 records.
    EXPECT_TRUE(find_device(31));
}

TEST_F(SimulatedDevices, AjaModesCarryTheDeckLinkCodeOfTheirFormat)
{
    const auto devices = list_devices();
    const auto aja_modes = list_modes(devices[2], true);
    const auto dl_modes = list_modes(devices[0], true);
    // These four codes cover interlaced and progressive HD and both SD field orders.
    for (const char* code : {"Hi59", "hp59", "ntsc", "pal "}) {
        const auto has = [&](const std::vector<SdiMode>& modes) {
            return std::ranges::any_of(modes, [&](const SdiMode& m) { return mode_code_text(m) == code; });
        };
        EXPECT_TRUE(has(aja_modes)) << code;
        EXPECT_TRUE(has(dl_modes)) << code;
    }
}

} // namespace
} // namespace orv::sdi
