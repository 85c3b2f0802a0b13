#pragma once
/// The control bar: the row of icon buttons at the right end of the
/// transport row. From the right: "More" (the main menu), full screen, the
/// inspector and the audio timeline (direct toggles), the Picture and
/// Quality menus, the Captions menu, and the audio group of mute button,
/// volume slider and volume readout, whose right-click popup is the Audio
/// menu. Each button shows its state (an accented icon, a changing glyph)
/// and a tooltip that names its command and key.
///
/// The transport row decides from its width which optional buttons have
/// room and hands the bar its grants; a button without its grant takes no
/// space, and so does the toggle of a panel that the window does not draw
/// (menu/panels.h). The bar never applies a command: a click appends one
/// `Action` to the frame's queue or opens a popup of menu.h. It keeps
/// nothing between frames; which popup is open is the toolkit's memory,
/// keyed by its button.
///
/// `bar_items` describes the bar as data (which buttons, with which glyph,
/// accent and tooltip) from plain state; `show` draws it. Main thread only.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orv-app/action.h"
#include "orv-app/ui/menu/panels.h"
#include "orv-app/ui/osd/grants.h"
#include "orv-ui/geometry.h"

namespace orv::ui {
class Ui;
}

namespace orv::app {

class App;
class Session;

namespace control_bar {

/// Gap between neighbouring items, points.
inline constexpr float kGap = 2;
/// Space before the audio group, points.
inline constexpr float kAudioGroupSpace = 6;
/// The volume slider of the bar.
inline constexpr float kVolumeSliderWidth = 84;
inline constexpr ui::Color kVolumeTrack = ui::Color::from_premultiplied(90, 90, 96, 150);
/// The readout of the volume, in a box of this size.
inline constexpr ui::Vec2 kReadoutSize{38, 20};
inline constexpr ui::Color kReadoutColour = ui::Color::rgb(170, 170, 180);
/// Below this volume the mute button shows the low speaker.
inline constexpr float kLowVolume = 0.5f;

/// What the bar reads of `App` and the session in one frame.
struct BarState {
    bool fullscreen = false;
    bool inspector_shown = false;
    bool timeline_shown = false;
    /// A field view, a safe area, the centre cut or the programme outline is
    /// on (the deinterlace mode does not count).
    bool picture_changed = false;
    bool captions_on = false;
    std::string caption_label; ///< `Session::caption_label` of the choice.
    /// The quality button's text ("720p", "Auto") and its tooltip's variant
    /// label; none without an HLS variant list.
    std::optional<std::string> quality_label;
    std::string variant_label;
    float quality_width = 0;
    /// Present while SDI output runs.
    struct Sdi {
        std::string device_label; ///< From the session's copy of the engine's status.
        std::string mode_name;    ///< Empty when the status holds no mode.
        /// Late or dropped frames, or an error text, in that status.
        bool in_trouble = false;
    };
    std::optional<Sdi> sdi;
    /// Present when the session has an audio player.
    struct Audio {
        float volume = 1;
        bool muted = false;
    };
    std::optional<Audio> audio;
    /// The panels the window draws; the toggle of a missing one is left
    /// out, whatever its grant.
    menu::Panels panels;
};

/// Which popup a button opens.
enum class Popup : uint8_t { MainMenu, Picture, Quality, Sdi, Captions };

/// An icon button: a click appends `action`, or toggles `popup`.
struct Button {
    char32_t glyph = 0;
    float size = 19;
    bool accented = false;
    std::string tooltip;
    std::optional<Action> action;
    std::optional<Popup> popup;
    /// A status dot painted over the button after it is drawn.
    std::optional<ui::Color> dot;
};

/// The text button of the HLS variant being played.
struct QualityButton {
    std::string label;
    float width = 0;
    std::string tooltip;
};

/// The audio group, drawn right to left: the space, then (with the volume
/// grant) the readout and the slider, then the mute button, whose
/// right-click opens the Audio menu at the pointer.
struct AudioGroup {
    float volume = 1;
    bool with_volume = false;
    std::string readout; ///< "muted" or "49%".
    Button mute;
};

struct Item : std::variant<Button, QualityButton, AudioGroup> {
    using variant::variant;
};

/// The bar's items in drawing order, from the right edge leftwards.
std::vector<Item> bar_items(const BarState& state, const osd::ControlBarGrants& grants);
BarState bar_state(const App& app, const Session& session, const std::optional<std::string>& quality_label,
                   float quality_width);

/// The mute button's glyph for a volume and mute state.
char32_t speaker_glyph(float volume, bool muted);
/// "muted" while muted, else the volume (limited to 0 to 1) in whole per cent.
std::string volume_readout(float volume, bool muted);

/// The SDI button's tooltip: "SDI output: off" while no output runs, else
/// the device label and the mode name; both end in the key, Ctrl+Shift+S.
std::string sdi_tooltip(const std::optional<BarState::Sdi>& sdi);

/// Draws `items` into `area`, a right-to-left region, and returns the
/// rectangle of each widget drawn, in drawing order (an audio group gives
/// its readout and slider when shown, then its mute button).
std::vector<ui::Rect> draw_items(ui::Ui& area, const App& app, std::vector<Action>& actions,
                                 const std::vector<Item>& items);

/// Draws the bar into `area`, a right-to-left region of the transport row.
void show(ui::Ui& area, const App& app, std::vector<Action>& actions, const Session& session,
          const osd::ControlBarGrants& grants, const std::optional<std::string>& quality_label,
          float quality_width);

} // namespace control_bar
} // namespace orv::app
