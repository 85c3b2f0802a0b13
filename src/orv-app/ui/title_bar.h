#pragma once
/// The title bar of the borderless main window, shown whenever the window
/// is not in full screen.
///
/// Dragging it moves the window, a double-click maximises or restores it,
/// and a secondary click (or its menu button) opens the main menu. It shows
/// "Orvane" without a file, else the file name and, where there is room, a
/// one-line summary of the media (codec, size, rate and scan, end
/// timecode). At its right end: the inspector toggle (with a file open) and
/// the window buttons Minimize, Maximize or Restore, and Close.
///
/// The bar appends actions; only the window move is asked of the window
/// shell at once. Main thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv-app/action.h"
#include "orv-ui/geometry.h"

namespace orv::ui {
class Ui;
struct Response;
} // namespace orv::ui

namespace orv::app {
class App;
class Session;
} // namespace orv::app

namespace orv::app::widgets {

/// The whole bar in `area`, the panel's full rectangle. `maximized`: the
/// window shell reports the window maximised; `at_resize_edge`: a press here
/// starts the window resize of the per-frame update, not a move.
void title_bar(ui::Ui& area, App& app, bool maximized, bool at_resize_edge, std::vector<Action>& actions);

/// The bar's items, left to right: menu button, title, media summary, then
/// the right-aligned window buttons.
void title_bar_contents(ui::Ui& ui, App& app, std::vector<Action>& actions, bool maximized);

/// The right-aligned group, drawn right to left: Close, Maximize or Restore,
/// Minimize, then, with a file open, the inspector toggle.
void window_buttons(ui::Ui& ui, std::vector<Action>& actions, bool maximized, const App& app);

/// One frameless window button of 46 × 38 points with `glyph` centred; a
/// hover fills it with `hover_fill` (white glyph on the Close red).
ui::Response window_button(ui::Ui& ui, char32_t glyph, ui::Color hover_fill, std::string_view tooltip);

/// The Close button's hover fill.
inline constexpr ui::Color kCloseRed = ui::Color::rgb(196, 43, 28);

/// The media facts of the summary.
struct MediaFacts {
    std::string codec;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<uint8_t> rate_code; ///< 0..7; none when the rate is not one of the eight.
    std::string field_order;          ///< "top field first", "bottom field first", or other.
    /// The timecode just after the last frame, when the length is known.
    std::optional<std::string> end_timecode;
};

/// The summary: codec, "1920×1080", rate label and scan letter ("29.97i",
/// "25p") when the rate is known, and the end timecode when known, joined by
/// "  ·  ".
std::string media_summary(const MediaFacts& facts);

/// The facts of the open session's video stream.
MediaFacts media_facts(const Session& session);

/// The last component of `path` as text, invalid bytes replaced; empty when
/// the path has no file name.
std::string file_name_text(const std::filesystem::path& path);

} // namespace orv::app::widgets
