// The SDI output menu, top to bottom as it appears: the output devices,
// the mode, what goes on the wire, what is burned in, and the status of a
// running output.

#include <fmt/format.h>

#include "orv-app/actions.h"
#include "orv-app/app.h"
#include "orv-app/ui/menu/sdi_menu.h"

namespace orv::app::menu {

namespace {

constexpr float kSdiMenuWidth = 260;
constexpr float kModeListHeight = 360;
constexpr ui::Color kErrorColor = ui::Color::rgb(235, 80, 70);

// Mode kind sent with a device's mode code when the user picks one mode; the automatic row sends
// 0, 0 instead. The stored option is compared with this same value, so both uses have to change
// together.
constexpr uint32_t kFixedMode = 1;

std::string_view group_name(sdi::DeviceKind kind)
{
    return kind == sdi::DeviceKind::Aja ? "AJA" : "Blackmagic";
}

/// The "Off" row, then the devices under a heading per kind.
void device_rows(const SdiMenuState& s, std::vector<Entry>& e)
{
    // An action without a shortcut gives an empty string here, so the heading still appears, with
    // nothing between the brackets.
    e.push_back(
        Heading{"Output  (" + std::string(actions::shortcut_text(action::ToggleSdi{}).value_or("")) + ")"});
    e.push_back(CheckRow{!s.running, "Off", action::SelectSdiDevice{std::nullopt}});
    // Empty before the first device, so that device gets a heading. Later a heading comes only
    // where the kind differs from the row before, so the list must keep each kind together: Aja,
    // Blackmagic, Aja would give three headings.
    std::optional<sdi::DeviceKind> previous;
    for (const SdiPlayoutDevice& listed : s.devices) {
        if (previous != listed.device.kind)
            e.push_back(Heading{std::string(group_name(listed.device.kind))});
        previous = listed.device.kind;
        // With output off the optional is empty and equals no id, so only the "Off" row is
        // checked. If the running device is not listed, neither it nor "Off" is checked.
        const bool checked = s.running == listed.device.id;
        e.push_back(CheckRow{checked, listed.device.name, action::SelectSdiDevice{listed.device.id}});
    }
    if (s.devices.empty())
        e.push_back(Heading{s.no_device});
}

/// The device whose modes are offered: the running one when listed, else
/// the first.
const SdiPlayoutDevice* offered_device(const SdiMenuState& s)
{
    // The pointer returned points into the state's own device list, so it must not outlive that
    // state or a change to the list.
    for (const SdiPlayoutDevice& listed : s.devices)
        if (s.running == listed.device.id)
            return &listed;
    return s.devices.empty() ? nullptr : &s.devices.front();
}

void mode_rows(const SdiMenuState& s, std::vector<Entry>& e)
{
    e.push_back(Separator{});
    e.push_back(Heading{"Mode"});
    // Any other stored kind counts as automatic, so exactly one of "Auto" and the fixed choice is
    // in force.
    const bool fixed = s.options.mode_kind == int32_t(kFixedMode);
    std::string auto_label = "Auto (follows the file)";
    // The running mode is named beside "Auto" only while the choice is automatic; under a fixed
    // mode the name would be that of the fixed one.
    if (s.status && s.status->mode && !fixed)
        auto_label = "Auto (" + s.status->mode->name + ")";
    e.push_back(CheckRow{!fixed, std::move(auto_label), action::SetSdiMode{0, 0}});

    const SdiPlayoutDevice* device = offered_device(s);
    if (!device || device->modes.empty())
        return;
    std::vector<Entry> rows;
    // The code is compared only under a fixed choice, so a code left in the options marks no row
    // while "Auto" is on.
    for (const sdi::SdiMode& mode : device->modes)
        rows.push_back(CheckRow{fixed && s.options.mode_code == mode.code, mode.name,
                                action::SetSdiMode{kFixedMode, mode.code}});
    ScrollList list{"sdi-fixed-modes", kModeListHeight, std::move(rows)};
    // The closure owns the list because it is called after this function has returned. Each call
    // copies the list into a new menu, so the submenu can be built repeatedly.
    e.push_back(Submenu{0, "Fixed mode", true, [list = std::move(list)] { return Menu{0, {list}}; }});
}

void wire_and_burn_rows(const SdiMenuState& s, std::vector<Entry>& e)
{
    e.push_back(Separator{});
    e.push_back(Heading{"On the wire"});
    e.push_back(CheckRow{s.options.captions != 0, "Captions (SMPTE 334 VANC)", action::ToggleSdiCaptions{}});
    e.push_back(CheckRow{s.options.timecode != 0, "Timecode (RP188)", action::ToggleSdiTimecode{}});
    e.push_back(Separator{});
    e.push_back(Heading{"Burn in"});
    e.push_back(CheckRow{s.burn_captions, "Captions (the channel shown)", action::ToggleSdiBurnCaptions{}});
    e.push_back(CheckRow{s.burn_guides, "Safe areas and centre cut", action::ToggleSdiBurnGuides{}});
}

void status_rows(const sdi::SdiStatus& status, std::vector<Entry>& e)
{
    e.push_back(Separator{});
    // An empty mode label would leave a blank row, so it is skipped; the frame counts are shown in
    // either case.
    if (!status.mode_label.empty())
        e.push_back(Label{status.mode_label, std::nullopt});
    e.push_back(Heading{sdi_frames_text(status.late_frames, status.dropped_frames)});
    if (status.error)
        e.push_back(Label{*status.error, kErrorColor});
}

} // namespace

std::vector<SdiPlayoutDevice> sdi_playout_devices(std::vector<sdi::SdiDevice> listed)
{
    std::vector<SdiPlayoutDevice> out;
    for (sdi::SdiDevice& device : listed) {
        // Filtering comes first, so modes are listed only for devices that can be offered.
        if (!device.supports_playback || !device.has_sdi_output)
            continue;
        std::vector<sdi::SdiMode> modes;
        for (sdi::SdiMode& mode : sdi::list_modes(device, true))
            if (mode.v210)
                modes.push_back(std::move(mode));
        // The device is moved from last, since listing its modes above still reads it. The moves
        // are possible because the vector was taken by value.
        out.push_back(SdiPlayoutDevice{std::move(device), std::move(modes)});
    }
    return out;
}

std::string no_sdi_device_text(bool decklink_driver, bool aja_device)
{
    if (decklink_driver || aja_device)
        return "No Blackmagic or AJA SDI output is connected";
    return "No SDI output found (install Blackmagic Desktop Video or the AJA driver)";
}

std::string sdi_frames_text(uint64_t late, uint64_t dropped)
{
    // One count above zero is enough to show both: 3 late and 0 dropped gives "3 late, 0 dropped
    // frames".
    if (late + dropped == 0)
        return "No late or dropped frames";
    return fmt::format("{} late, {} dropped frames", late, dropped);
}

SdiMenuState sdi_state(const App& app)
{
    SdiMenuState s;
    s.devices = app.sdi_devices();
    if (app.sdi_engine)
        s.running = app.sdi_engine->device_id();
    s.options = app.sdi_options;
    s.burn_captions = app.prefs.sdi_burn_captions;
    s.burn_guides = app.prefs.sdi_burn_guides;
    // Both are required, so a status held by the session adds no status rows once the engine is
    // gone.
    if (app.session && app.sdi_engine)
        s.status = app.session->sdi_status;
    if (s.devices.empty()) {
        // The AJA cards are asked only when the DeckLink driver is silent.
        const bool decklink = sdi::decklink_api_version().has_value();
        // Either answer leads to the same text, so once DeckLink has answered, the AJA result
        // could not change it.
        s.no_device = no_sdi_device_text(decklink, !decklink && !sdi::aja::list_devices().empty());
    }
    return s;
}

Menu sdi_menu(const SdiMenuState& s)
{
    // Entries are appended in the order they appear on screen, so the order of these calls is the
    // layout of the menu.
    Menu menu{kSdiMenuWidth, {}};
    device_rows(s, menu.entries);
    mode_rows(s, menu.entries);
    wire_and_burn_rows(s, menu.entries);
    if (s.status)
        status_rows(*s.status, menu.entries);
    return menu;
}

void sdi_output_items(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    show(ui, actions, sdi_menu(sdi_state(app)));
}

} // namespace orv::app::menu
