#pragma once
/// The icon-font glyphs of the menus that the shared widgets do not name,
/// by the font's own glyph names.

#include "orv-app/ui/widgets.h"

namespace orv::app::menu::glyph {

using namespace widgets::icon;

inline constexpr char32_t file_plus = 0xE236;
inline constexpr char32_t export_ = 0xEAF0;
inline constexpr char32_t keyboard = 0xE2D8;
inline constexpr char32_t info = 0xE2CE;
inline constexpr char32_t circle_half = 0xE18C;
inline constexpr char32_t sign_out = 0xE42A;
inline constexpr char32_t film_strip = 0xE792;
inline constexpr char32_t skip_forward = 0xE5A6;
inline constexpr char32_t skip_back = 0xE5A4;
inline constexpr char32_t subtitles = 0xE1A8;
inline constexpr char32_t chart_line = 0xE154;

} // namespace orv::app::menu::glyph
