#pragma once
/// Which of the main window's optional panels the window draws: the
/// inspector beside the picture and the audio timeline under it. The menus
/// and the control bar offer only what does something on screen, so every
/// row and button whose one effect is to show, hide or switch a panel that
/// the window does not draw is left out while that panel is missing (the
/// keys stay mapped: they change the remembered state that the preferences
/// keep). Set a flag here in the change that draws its panel.

namespace orv::app::menu {

struct Panels {
    bool inspector = true;
    bool timeline = true;
    friend bool operator==(const Panels&, const Panels&) = default;
};

/// The panels of the window as it is built.
inline constexpr Panels kWindowPanels{.inspector = true, .timeline = true};

} // namespace orv::app::menu
