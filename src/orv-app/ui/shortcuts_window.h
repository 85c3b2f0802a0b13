#pragma once
/// The Keyboard shortcuts window: `SHORTCUT_HELP` by section in two
/// columns, each key drawn as a chip. A modal dialog, as wide as the
/// application window less 48 points, at most 820.
///
/// Main thread only.

#include <string_view>
#include <vector>

namespace orv::ui {
class Context;
class Ui;
} // namespace orv::ui

namespace orv::app::shortcuts {

inline constexpr float kShortcutsMaxWidth = 820;
inline constexpr float kKeyCellMaxWidth = 170;

/// The content width for an application window `window_width` wide.
float window_width_for(float window_width);
/// The key cell's width in a column `column_width` wide.
float key_cell_width(float column_width);

/// Draws the content; the close button clears `open`.
void show_window(ui::Context& ctx, ui::Ui& ui, bool& open);
/// The sections in two equal columns, the first half (rounded up) left.
void help_grid(ui::Ui& ui);
/// The keys of a `SHORTCUT_HELP` keys text: its alternatives (split at
/// " / "), each the keys pressed together (split at "+").
std::vector<std::vector<std::string_view>> key_alternatives(std::string_view keys);
/// "Ctrl+Shift+← / →": chips for each key, "+" between the keys of one
/// alternative and "/" between alternatives.
void key_chips(ui::Ui& ui, std::string_view keys);
void key_chip(ui::Ui& ui, std::string_view key);

} // namespace orv::app::shortcuts
