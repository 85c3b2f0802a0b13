#pragma once
/// The fonts of the toolkit: font files registered under names, and font
/// families that list those names in fallback order.
///
/// A font is the bytes of a TrueType or OpenType file (a collection too,
/// with the index of the face to use). The application embeds its fonts in
/// the program and registers them here; the toolkit itself embeds only its
/// defaults: Noto Sans for the proportional family and Noto Sans Mono for
/// the monospace family, each followed by Noto Sans Symbols 2 and Noto Sans
/// Symbols, so that text, arrows, shapes and signs such as "☰" and "♪" draw
/// without any application font.
///
/// A family is an ordered list of font names. Text is shaped with the first
/// font of the family that has every character of a cluster (a letter with
/// its combining marks, say); a cluster that no font of the family has is
/// drawn with the first font's glyph 0, its missing-glyph box. There is no
/// other fallback: a font that is not in a family is never used for it, so
/// a text font's private-use glyphs cannot stand in for icons.
///
/// `FontDefinitions` is a plain value: build it, change it, and hand it to
/// `TextEngine::set_fonts` (text.h). Nothing here touches FreeType; the
/// bytes are parsed when the engine installs the definitions.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::ui {

/// The bytes of one font file and the face to use from it.
struct FontData {
    /// The file's bytes. Not owned unless `keep_alive` holds them: embedded
    /// program data lives as long as the program.
    std::span<const uint8_t> bytes;
    /// The face of a collection (.ttc/.otc); 0 for a single-face file.
    uint32_t face_index = 0;
    /// The name of a registered font that is this font's italic: italic text
    /// in this font is drawn with that face. Empty: italic text is slanted
    /// (a synthetic oblique of 12 degrees).
    std::string italic;
    /// Owner of `bytes` when they were read at run time (tests, a user's
    /// font); empty for embedded data.
    std::shared_ptr<const std::vector<uint8_t>> keep_alive;

    /// Font data over bytes that live as long as the program.
    static FontData embedded(std::span<const uint8_t> bytes, uint32_t face_index = 0)
    {
        return FontData{bytes, face_index, {}, {}};
    }
    /// Font data that owns its bytes.
    static FontData owned(std::vector<uint8_t> bytes, uint32_t face_index = 0)
    {
        auto kept = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        return FontData{std::span<const uint8_t>(*kept), face_index, {}, kept};
    }
};

/// The key of a family in `FontDefinitions::families`, the same text as
/// `FontId::family` (theme.h): "" is the proportional family, "monospace"
/// the monospace family, any other text a family registered by that name.
inline constexpr std::string_view kProportionalFamily = "";
inline constexpr std::string_view kMonospaceFamily = "monospace";

/// The names under which the toolkit registers its own fonts.
inline constexpr std::string_view kDefaultMonospaceFont = "noto-sans-mono";
inline constexpr std::string_view kDefaultProportionalFont = "noto-sans";
inline constexpr std::string_view kDefaultSymbolsFont = "noto-sans-symbols";
inline constexpr std::string_view kDefaultSymbols2Font = "noto-sans-symbols2";

/// Every registered font and every family.
struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> fonts;
    /// Family name (see `kProportionalFamily`) to font names, first choice
    /// first.
    std::map<std::string, std::vector<std::string>, std::less<>> families;

    /// The toolkit's defaults: proportional = noto-sans, noto-sans-symbols2,
    /// noto-sans-symbols, noto-sans-mono; monospace = noto-sans-mono,
    /// noto-sans-symbols2, noto-sans-symbols.
    static FontDefinitions defaults();

    /// Registers (or replaces) a font under `name`.
    void add_font(std::string name, FontData data)
    {
        fonts.insert_or_assign(std::move(name), std::move(data));
    }
    /// The font names of a family, created empty when it is new.
    std::vector<std::string>& family(std::string_view name)
    {
        auto found = families.find(name);
        if (found == families.end())
            found = families.emplace(std::string(name), std::vector<std::string>{}).first;
        return found->second;
    }
};

} // namespace orv::ui
