#pragma once
/// The application's font set: the files built into the program, registered
/// under their names, and the families that the panels and the caption
/// overlay draw with.
///
///   proportional  inter, noto-hebrew, noto-devanagari, noto-jp, noto-arabic,
///                 then the toolkit's default proportional fonts
///   "semibold"    inter-semibold, the same fallbacks, the same defaults
///   "icons"       phosphor (Phosphor 2.1 Regular) alone
///   "icons-fill"  phosphor-fill (Phosphor 2.1 Fill) alone
///   monospace     the toolkit's default, then noto-hebrew, noto-devanagari,
///                 noto-arabic, noto-jp-mono
///
/// Inter's italic is Inter Italic ("inter-italic"); the other faces are
/// slanted when italic. Icons come only from the icon families: Inter has
/// private-use glyphs of its own, which would stand in for Phosphor's code
/// points in a text family. Inter lacks "♪", which captions use all the
/// time: Noto Sans CJK (the JP face, shared with the burn-in) supplies it.
/// The toolkit's monospace faces have every character of the CEA-608 and
/// CEA-708 sets but the 708 "cc" sign (U+33C4), and none of the Hebrew,
/// Arabic or Devanagari letters that a 708 service sends through its 16-bit
/// extension: the script faces and the monospaced JP face of the CJK
/// collection ("noto-jp-mono") follow them.

#include "orv-ui/fonts.h"

namespace orv::app::overlay {

/// The names the fonts are registered under.
inline constexpr std::string_view kInter = "inter";
inline constexpr std::string_view kInterItalic = "inter-italic";
inline constexpr std::string_view kInterSemiBold = "inter-semibold";
inline constexpr std::string_view kPhosphor = "phosphor";
inline constexpr std::string_view kPhosphorFill = "phosphor-fill";
inline constexpr std::string_view kNotoHebrew = "noto-hebrew";
inline constexpr std::string_view kNotoDevanagari = "noto-devanagari";
inline constexpr std::string_view kNotoJapanese = "noto-jp";
inline constexpr std::string_view kNotoArabic = "noto-arabic";
inline constexpr std::string_view kNotoJapaneseMono = "noto-jp-mono";

/// The named families.
inline constexpr std::string_view kSemiboldFamily = "semibold";
inline constexpr std::string_view kIconsFamily = "icons";
inline constexpr std::string_view kIconsFillFamily = "icons-fill";

/// The application's font set, built on `defaults` (the toolkit's).
ui::FontDefinitions app_fonts(ui::FontDefinitions defaults = ui::FontDefinitions::defaults());

} // namespace orv::app::overlay
