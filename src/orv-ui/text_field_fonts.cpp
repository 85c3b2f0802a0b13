#include "orv-ui/text_field_fonts.h"

#include <algorithm>
#include <bit>
#include <set>
#include <span>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "imgui.h"
#include "imgui_freetype.h"
#include "lum-base/text.h"

namespace orv::ui {

namespace {

/// What every field can show from the start: ASCII, Latin-1, dashes,
/// quotes, the ellipsis and the replacement character.
constexpr std::pair<char32_t, char32_t> kBaseRanges[] = {
    {0x0020, 0x007E}, {0x00A0, 0x00FF}, {0x2013, 0x2014},
    {0x2018, 0x201D}, {0x2026, 0x2026}, {0xFFFD, 0xFFFD},
};

/// ImGui's characters are 16 bits wide.
constexpr char32_t kLastImGuiChar = 0xFFFF;

struct FontKey {
    uint32_t size_bits = 0;
    std::string family;

    friend auto operator<=>(const FontKey&, const FontKey&) = default;
};

FontKey key_of(const FontId& font)
{
    return {std::bit_cast<uint32_t>(font.size), font.family};
}

struct FtLibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FtLibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>;
using FtFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;

/// ImGui's FreeType builder sizes a font by its full height, ascender to
/// descender (FreeType's "real dimension"), not by its em as the text engine
/// does: a font whose height is 1.36 em would come out at 1 / 1.36 of its
/// size. This is the height of the face in ems, to scale the request by
/// (1 when the face cannot be read).
float height_per_em(FT_Library library, const FontData& data)
{
    FT_Face raw = nullptr;
    if (library == nullptr || FT_New_Memory_Face(library, data.bytes.data(), FT_Long(data.bytes.size()),
                                                 FT_Long(data.face_index), &raw) != 0)
        return 1;
    const FtFacePtr face(raw);
    if (face->units_per_EM == 0 || face->ascender - face->descender <= 0)
        return 1;
    return float(face->ascender - face->descender) / float(face->units_per_EM);
}

} // namespace

struct TextFieldFonts::Impl {
    std::set<char32_t> chars;
    std::vector<FontKey> wanted; ///< In the order first asked for.
    std::vector<std::pair<FontKey, ImFont*>> built;
    std::vector<ImWchar> ranges; ///< Lives as long as the atlas uses it.
    Texture texture;
    const FontDefinitions* definitions = nullptr;
    float pixels_per_point = 0;
    bool dirty = false;

    void rebuild(ImFontAtlas& atlas, const FontDefinitions& fonts, float ppp, TextureAllocator& textures);
};

TextFieldFonts::TextFieldFonts() : impl_(std::make_unique<Impl>())
{
    for (const auto& [first, last] : kBaseRanges)
        for (char32_t c = first; c <= last; ++c)
            impl_->chars.insert(c);
}

TextFieldFonts::~TextFieldFonts() = default;

ImFont* TextFieldFonts::font(const FontId& font, std::string_view text)
{
    Impl& impl = *impl_;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = lum::next_code_point(text, pos);
        if (c >= 0x20 && c <= kLastImGuiChar && impl.chars.insert(c).second)
            impl.dirty = true;
    }
    const FontKey key = key_of(font);
    for (const auto& [k, f] : impl.built)
        if (k == key)
            return f;
    if (std::find(impl.wanted.begin(), impl.wanted.end(), key) == impl.wanted.end()) {
        impl.wanted.push_back(key);
        impl.dirty = true;
    }
    return nullptr;
}

size_t TextFieldFonts::character_count() const
{
    return impl_->chars.size();
}

bool TextFieldFonts::prepare(ImFontAtlas& atlas, const FontDefinitions& fonts, float pixels_per_point,
                             TextureAllocator& textures)
{
    Impl& impl = *impl_;
    if (impl.wanted.empty())
        return false;
    if (!impl.dirty && impl.definitions == &fonts && impl.pixels_per_point == pixels_per_point)
        return false;
    impl.rebuild(atlas, fonts, pixels_per_point, textures);
    return true;
}

void TextFieldFonts::Impl::rebuild(ImFontAtlas& atlas, const FontDefinitions& fonts, float ppp,
                                   TextureAllocator& textures)
{
    dirty = false;
    definitions = &fonts;
    pixels_per_point = ppp > 0 ? ppp : 1;
    built.clear();

    ranges.clear();
    for (auto it = chars.begin(); it != chars.end();) {
        const char32_t first = *it;
        char32_t last = first;
        for (++it; it != chars.end() && *it == last + 1; ++it)
            last = *it;
        ranges.push_back(ImWchar(first));
        ranges.push_back(ImWchar(last));
    }
    ranges.push_back(0);

    FT_Library raw_library = nullptr;
    const FtLibraryPtr library(FT_Init_FreeType(&raw_library) == 0 ? raw_library : nullptr);

    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    for (const FontKey& key : wanted) {
        auto family = fonts.families.find(key.family);
        if (family == fonts.families.end())
            family = fonts.families.find(kProportionalFamily);
        if (family == fonts.families.end())
            continue;
        const float points = std::bit_cast<float>(key.size_bits);
        ImFont* font = nullptr;
        // The em of the family's first font is the point size; the fonts
        // merged after it keep that request.
        float request = 0;
        for (const std::string& name : family->second) {
            auto data = fonts.fonts.find(name);
            if (data == fonts.fonts.end() || data->second.bytes.empty())
                continue;
            ImFontConfig config;
            // The bytes are the program's (or the definitions' own): the
            // atlas only reads them.
            config.FontDataOwnedByAtlas = false;
            config.FontNo = int(data->second.face_index);
            config.MergeMode = font != nullptr;
            config.PixelSnapH = true;
            config.OversampleH = config.OversampleV = 1;
            if (font == nullptr)
                request = points * pixels_per_point * height_per_em(library.get(), data->second);
            ImFont* added =
                atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(data->second.bytes.data()),
                                           int(data->second.bytes.size()), request, &config, ranges.data());
            if (font == nullptr)
                font = added;
        }
        if (font != nullptr)
            built.emplace_back(key, font);
    }
    if (built.empty() || !atlas.Build()) {
        atlas.Clear();
        built.clear();
        return;
    }
    for (auto& [key, font] : built)
        font->Scale = 1.0f / pixels_per_point;

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    texture = Texture();
    auto made = textures.create_with(uint32_t(width), uint32_t(height), Sampling::Linear,
                                     std::span<const uint8_t>(pixels, size_t(width) * size_t(height) * 4),
                                     uint32_t(width) * 4);
    if (made)
        texture = std::move(*made);
    atlas.SetTexID(texture.id().raw);
}

} // namespace orv::ui
