#pragma once
/// The fonts of ImGui's own atlas, which only single-line text fields draw
/// with (ImGui's text editing renders through its atlas, not through the
/// text engine).
///
/// The atlas holds just what the fields need: each font (family and size)
/// that a field asked for, with the characters of ASCII and Latin-1, a few
/// punctuation marks, and every character any field has shown, taken from
/// the family's fonts in fallback order (the same files as the text
/// engine's). A field that shows a character not yet in the atlas asks for
/// it; the atlas is rebuilt before the next frame, so the character appears
/// one frame later. Glyphs are rasterised by FreeType at the physical pixel
/// size and drawn at 1 / pixels-per-point scale, so fields are as crisp as
/// the rest of the text.
///
/// ImGui's characters are 16 bits wide: characters beyond U+FFFF cannot be
/// edited in a field and show as "?".
///
/// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string_view>

#include "orv-ui/fonts.h"
#include "orv-ui/texture.h"
#include "orv-ui/theme.h"

struct ImFont;
struct ImFontAtlas;

namespace orv::ui {

class TextFieldFonts {
public:
    TextFieldFonts();
    ~TextFieldFonts();
    TextFieldFonts(const TextFieldFonts&) = delete;
    TextFieldFonts& operator=(const TextFieldFonts&) = delete;

    /// The atlas font to draw a field in `font` with (push it around the
    /// field), asking for it and for the characters of `text` if they are
    /// new. Null until the atlas has been built with it: draw the field with
    /// ImGui's default font then.
    ImFont* font(const FontId& font, std::string_view text);

    /// Call before `ImGui::NewFrame`. When fonts, characters, the pixel
    /// scale or the font definitions changed, rebuilds `atlas` from
    /// `fonts` and gives it a new texture made by `textures` (the atlas's
    /// texture id is set to it). True when it rebuilt.
    bool prepare(ImFontAtlas& atlas, const FontDefinitions& fonts, float pixels_per_point,
                 TextureAllocator& textures);

    /// Characters the atlas has been asked for (tests, diagnostics).
    size_t character_count() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace orv::ui
