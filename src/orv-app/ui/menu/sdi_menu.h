#pragma once
/// The SDI output menu: the card the open file plays out to, the output
/// mode, what travels on the wire besides picture and sound, what is burned
/// into the picture, and how the running output fares. The same items are
/// the main menu's "  SDI output" submenu and the popup of the control
/// bar's SDI button.
///
/// As every menu here, it is a pure description built each frame from
/// `SdiMenuState` (read from `App` and its `Session`), drawn by `show`;
/// every row appends one `Action` and closes the menu. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orv-app/app/state.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-sdi/devices.h"
#include "orv-sdi/engine.h"

namespace orv::app::menu {

/// The devices of `listed` (in its order) that support playback and have an
/// SDI output, each with its output modes that carry 10-bit 4:2:2 (v210),
/// in the driver's order. A device without modes is kept with none.
std::vector<SdiPlayoutDevice> sdi_playout_devices(std::vector<sdi::SdiDevice> listed);

/// Why the device list is empty: "No Blackmagic or AJA SDI output is
/// connected" when the DeckLink driver answers or an AJA card is found,
/// else the advice to install a driver.
std::string no_sdi_device_text(bool decklink_driver, bool aja_device);

struct SdiMenuState {
    std::vector<SdiPlayoutDevice> devices;
    /// The device id of the running engine; none while output is off.
    std::optional<uint64_t> running;
    SdiOptions options;
    bool burn_captions = false;
    bool burn_guides = false;
    /// The session's copy of the engine's status, only while a session is
    /// open and the engine runs.
    std::optional<sdi::SdiStatus> status;
    /// The explanation shown instead of the devices when there are none.
    std::string no_device;
};

/// The state of `app`; asks the drivers why only when the list is empty.
SdiMenuState sdi_state(const App& app);
/// "Frames" status of the menu: "No late or dropped frames", or
/// "{late} late, {dropped} dropped frames".
std::string sdi_frames_text(uint64_t late, uint64_t dropped);
Menu sdi_menu(const SdiMenuState& state);

/// Draws the menu into a popup or submenu body.
void sdi_output_items(ui::Ui& ui, const App& app, ActionQueue& actions);

} // namespace orv::app::menu
