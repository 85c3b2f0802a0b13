#pragma once
/// The About window: the product, its version and release date, and the
/// libraries and fonts it uses with their licences. Shown as a modal dialog
/// 360 points wide while the App's About flag is set.
///
/// Main thread only.

#include <string_view>

namespace orv::ui {
class Ui;
}

namespace orv::app::widgets {

inline constexpr std::string_view kReleaseDate = "2026-12-08";
inline constexpr float kAboutWidth = 360;

/// Draws the content; its Close button clears `open`.
void about_window(ui::Ui& ui, bool& open);

} // namespace orv::app::widgets
