#pragma once
/// The small widgets that every panel and menu shares: an icon glyph as text,
/// the framed icon button with an accent state, the accent colour, the
/// tooltip text that names a command's key, and the glyphs of the icon font
/// that the application uses.
///
/// Icons are code points of the icon font's private use area, registered as
/// the font families "icons" (regular) and "icons-fill" (filled, the
/// Play/Pause button only); the names below are the font's own glyph names.
/// Main thread only.

#include <string>
#include <string_view>

#include "orv-app/action.h"
#include "orv-ui/geometry.h"
#include "orv-ui/ui.h"

namespace orv::app::widgets {

/// Active icons, check marks, the played part of the seek bar, the current
/// cue and selections.
inline constexpr ui::Color kAccent = ui::Color::rgb(76, 161, 255);

/// The smallest framed icon button, points.
inline constexpr ui::Vec2 kIconToggleMinSize{30, 28};

namespace icon {
inline constexpr char32_t play = 0xE3D0;
inline constexpr char32_t pause = 0xE39E;
inline constexpr char32_t caret_left = 0xE138;
inline constexpr char32_t caret_right = 0xE13A;
inline constexpr char32_t closed_captioning = 0xE1A4;
inline constexpr char32_t check = 0xE182;
inline constexpr char32_t dots_three = 0xE1FE;
inline constexpr char32_t corners_in = 0xE1CE;
inline constexpr char32_t corners_out = 0xE1D0;
inline constexpr char32_t sidebar_simple = 0xEC24;
inline constexpr char32_t waveform = 0xE802;
inline constexpr char32_t sliders_horizontal = 0xE434;
inline constexpr char32_t monitor_play = 0xE58C;
inline constexpr char32_t speaker_x = 0xE45C;
inline constexpr char32_t speaker_low = 0xE44C;
inline constexpr char32_t speaker_high = 0xE44A;
inline constexpr char32_t file_video = 0xEA22;
inline constexpr char32_t folder_open = 0xE256;
inline constexpr char32_t list = 0xE2F0;
inline constexpr char32_t x = 0xE4F6;
inline constexpr char32_t square = 0xE45E;
inline constexpr char32_t copy = 0xE1CA;
inline constexpr char32_t minus = 0xE32A;
} // namespace icon

/// The glyph as text of the "icons" family at `size` points, with no colour
/// of its own: it takes the colour of the widget that shows it.
ui::RichText icon_text(char32_t glyph, float size);

/// A framed button labelled with `glyph` at `size` points, at least
/// 30 × 28 points: the glyph in the accent colour when `accented`, else in
/// the style's text colour (its override when set, else that of
/// non-interactive text). Shows `tooltip` while hovered. Appends nothing:
/// the caller acts on the response.
ui::Response icon_toggle(ui::Ui& ui, char32_t glyph, float size, bool accented, std::string_view tooltip);

/// The colour of an icon that is not accented in the style of `ui`.
ui::Color plain_icon_colour(const ui::Visuals& visuals);

/// A tooltip naming a command's key: `label`, two spaces and the key text in
/// parentheses ("Full screen  (F)"), or the label alone when the command has
/// no key.
std::string with_key(std::string_view label, const Action& action);

} // namespace orv::app::widgets
