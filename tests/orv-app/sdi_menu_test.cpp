// The SDI output menu as the operator reads it: from plain state for the
// layouts, and from the simulated cards' own device list for the filter.

#include <gtest/gtest.h>

#include "menu_support.h"
#include "orv-app/ui/menu/sdi_menu.h"
#include "orv-output/orv_sim.h"

namespace orv::app::test {
namespace {

using Lines = std::vector<std::string>;

// Marks the mode as v210 because playout lists keep only v210 modes. Other fields stay at their
// defaults, so two modes built from the same name and code are alike.
sdi::SdiMode mode(std::string name, uint32_t code)
{
    sdi::SdiMode m;
    m.name = std::move(name);
    m.code = code;
    m.v210 = true;
    return m;
}

// Sets both flags a device needs to pass the playout filter. Leaving out the modes gives a device
// that offers no fixed mode.
SdiPlayoutDevice device(std::string name, uint64_t id, sdi::DeviceKind kind,
                        std::vector<sdi::SdiMode> modes = {})
{
    sdi::SdiDevice d;
    d.name = std::move(name);
    d.id = id;
    d.kind = kind;
    d.supports_playback = true;
    d.has_sdi_output = true;
    return SdiPlayoutDevice{std::move(d), std::move(modes)};
}

// No devices, no running engine and no status. The two options set here are what tick the captions
// and timecode lines in kWireAndBurn.
menu::SdiMenuState plain_state()
{
    menu::SdiMenuState s;
    s.options.captions = 1;
    s.options.timecode = 1;
    return s;
}

// The block that follows the mode section in the full layouts below. In these texts "---" is a
// separator, "[x]" a ticked entry, ">" a submenu and "{" to "}" a scrolling list.
const Lines kWireAndBurn = {
    "---", "# On the wire", "[x] Captions (SMPTE 334 VANC)",    "[x] Timecode (RP188)",
    "---", "# Burn in",     "[ ] Captions (the channel shown)", "[ ] Safe areas and centre cut",
};

// Takes the head by value, so a braced list can be passed and extended in place. Calls nest when a
// status block has to follow the shared tail.
Lines joined(Lines head, const Lines& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

bool has_line(const Lines& lines, std::string_view line)
{
    return std::ranges::find(lines, line) != lines.end();
}

// Without the submenu this gives an empty list, so a comparison fails with readable output instead
// of dereferencing null.
Lines fixed_modes(const menu::Menu& menu)
{
    const auto* sub = find_entry<menu::Submenu>(menu, "Fixed mode");
    return sub ? describe(sub->content()) : Lines{};
}

TEST(SdiMenu, WithoutDriversOnlyTheAdviceReplacesTheDevices)
{
    menu::SdiMenuState s = plain_state();
    s.no_device = menu::no_sdi_device_text(false, false);
    EXPECT_EQ(describe(menu::sdi_menu(s)),
              joined({"# Output  (Ctrl+Shift+S)", "[x] Off",
                      "# No SDI output found (install Blackmagic Desktop Video or the AJA driver)", "---",
                      "# Mode", "[x] Auto (follows the file)"},
                     kWireAndBurn));
    EXPECT_EQ(menu::sdi_menu(s).min_width, 260);
}

// Either driver alone is enough for the "connected" wording; the advice to install one appears
// only when both flags are false.
TEST(SdiMenu, NoDeviceTextFollowsWhichDriverAnswers)
{
    const std::string connected = "No Blackmagic or AJA SDI output is connected";
    EXPECT_EQ(menu::no_sdi_device_text(true, false), connected);
    EXPECT_EQ(menu::no_sdi_device_text(false, true), connected);
    EXPECT_EQ(menu::no_sdi_device_text(false, false),
              "No SDI output found (install Blackmagic Desktop Video or the AJA driver)");
}

TEST(SdiMenu, RunningOnTheSecondDeckLinkDeviceInAutoMode)
{
    const uint32_t hi50 = sdi::fourcc("Hi50");
    const uint32_t hp25 = sdi::fourcc("Hp25");
    menu::SdiMenuState s = plain_state();
    s.devices = {
        device("Card A", 1, sdi::DeviceKind::DeckLink, {mode("1080i50", hi50)}),
        device("Card B", 2, sdi::DeviceKind::DeckLink, {mode("1080i50", hi50), mode("1080p25", hp25)}),
        device("Kona", 3, sdi::DeviceKind::Aja, {mode("1080i50", hi50)})};
    // This is a device id, not a position in the list: 2 matches Card B, whose two modes then fill
    // the submenu.
    s.running = 2;
    s.status = sdi::SdiStatus{};
    // With a mode in the status, the Auto entry names it, "Auto (1080i50)", instead of saying that
    // it follows the file.
    s.status->mode = mode("1080i50", hi50);
    s.status->mode_label = "1080i50 from 1080i50";
    const menu::Menu m = menu::sdi_menu(s);
    EXPECT_EQ(describe(m), joined(joined({"# Output  (Ctrl+Shift+S)", "[ ] Off", "# Blackmagic", "[ ] Card A",
                                          "[x] Card B", "# AJA", "[ ] Kona", "---", "# Mode",
                                          "[x] Auto (1080i50)", "> Fixed mode"},
                                         kWireAndBurn),
                                  {"---", "= 1080i50 from 1080i50", "# No late or dropped frames"}));
    // The running device's modes, in a list that scrolls past 360 points.
    const auto* sub = find_entry<menu::Submenu>(m, "Fixed mode");
    // Stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(sub, nullptr);
    const menu::Menu modes = sub->content();
    ASSERT_EQ(modes.entries.size(), 1u);
    const auto* list = std::get_if<menu::ScrollList>(&modes.entries[0]);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->max_height, 360);
    EXPECT_EQ(describe(modes), (Lines{"{", "  [ ] 1080i50", "  [ ] 1080p25", "}"}));
    // The action carries the mode kind, 1 for a fixed mode as in the FixedModes test, and then the
    // code of the chosen mode.
    EXPECT_EQ(action_of(modes, "1080p25"), Action(action::SetSdiMode{1, hp25}));
    EXPECT_EQ(action_of(m, "Card B"), Action(action::SelectSdiDevice{2}));
    // Off is the same action as choosing a device, with no id in it.
    EXPECT_EQ(action_of(m, "Off"), Action(action::SelectSdiDevice{std::nullopt}));
}

TEST(SdiMenu, FixedModes)
{
    const uint32_t hi50 = sdi::fourcc("Hi50");
    menu::SdiMenuState s = plain_state();
    // Nothing is running in this state, so the fixed modes come from the only device in the list.
    s.devices = {device("Card A", 1, sdi::DeviceKind::DeckLink, {mode("1080i50", hi50)})};
    s.options.mode_kind = 1;

    // A code the offered device lists is checked, and Auto is not.
    s.options.mode_code = hi50;
    EXPECT_EQ(fixed_modes(menu::sdi_menu(s)), (Lines{"{", "  [x] 1080i50", "}"}));
    EXPECT_TRUE(has_line(describe(menu::sdi_menu(s)), "[ ] Auto (follows the file)"));
    // One it does not list: nothing is checked.
    s.options.mode_code = sdi::fourcc("Hp60");
    EXPECT_EQ(fixed_modes(menu::sdi_menu(s)), (Lines{"{", "  [ ] 1080i50", "}"}));
    // A device without modes offers no fixed mode; the engine's device
    // gone from the list leaves Off and every device unchecked.
    s.devices = {device("Card A", 1, sdi::DeviceKind::DeckLink)};
    // No listed device has id 9. Off still stays unticked, because an engine is set as running.
    s.running = 9;
    const Lines lines = describe(menu::sdi_menu(s));
    EXPECT_FALSE(has_line(lines, "> Fixed mode"));
    EXPECT_TRUE(has_line(lines, "[ ] Off"));
    EXPECT_TRUE(has_line(lines, "[ ] Card A"));
}

TEST(SdiMenu, StatusBlockCountsAndError)
{
    // One non-zero count is enough to print both numbers, and the wording does not change for a
    // count of one.
    struct Case {
        uint64_t late, dropped;
        std::string text;
    };
    for (const Case& c : {Case{0, 0, "No late or dropped frames"}, Case{2, 0, "2 late, 0 dropped frames"},
                          Case{0, 1, "0 late, 1 dropped frames"}})
        EXPECT_EQ(menu::sdi_frames_text(c.late, c.dropped), c.text);

    menu::SdiMenuState s = plain_state();
    // An empty status is still a status, so the block appears; only the fields set below differ
    // from their defaults.
    s.status = sdi::SdiStatus{};
    s.status->late_frames = 3;
    s.status->error = "DeckLink: the card stopped";
    const Lines lines = describe(menu::sdi_menu(s));
    // An empty picture text has no line; the error comes last, in colour.
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"---", "# 3 late, 0 dropped frames", "! DeckLink: the card stopped"}));
}

TEST(SdiPlayoutDevices, KeepsPlayoutDevicesWithTheirTenBitModes)
{
    // Puts both simulators back to their starting state, so the four names expected below do not
    // depend on settings made earlier, such as a changed device count.
    orv_dl_sim_reset();
    orv_aja_sim_reset();
    const std::vector<SdiPlayoutDevice> listed = menu::sdi_playout_devices(sdi::list_devices());
    std::vector<std::string> names;
    for (const SdiPlayoutDevice& d : listed) {
        names.push_back(d.device.name);
        EXPECT_FALSE(d.modes.empty()) << d.device.name;
        // The list is the driver's v210 modes, in its order.
        std::vector<sdi::SdiMode> expected;
        for (const sdi::SdiMode& m : sdi::list_modes(d.device, true))
            if (m.v210)
                expected.push_back(m);
        // Vector equality also compares order, so a reordered list fails as well as a missing or
        // extra mode.
        EXPECT_EQ(d.modes, expected) << d.device.name;
    }
    EXPECT_EQ(names, (Lines{"Simulated SDI output 1", "Simulated SDI output 2", "Simulated SDI card 1",
                            "Simulated SDI card 2"}));

    // A device that cannot play out, or has no SDI output, is left out.
    std::vector<sdi::SdiDevice> devices = sdi::list_devices();
    // Two devices are altered by index and a third must remain for the name check at the end.
    ASSERT_GE(devices.size(), 3u);
    // Each of the two devices loses a different flag, so each condition of the filter is tested by
    // itself.
    devices[0].supports_playback = false;
    devices[1].has_sdi_output = false;
    const auto kept = menu::sdi_playout_devices(devices);
    // With the four simulated devices this leaves two, and the first one kept is the third of the
    // original list.
    ASSERT_EQ(kept.size(), devices.size() - 2);
    EXPECT_EQ(kept[0].device.name, "Simulated SDI card 1");
}

} // namespace
} // namespace orv::app::test
