// ImGui's atlas for text fields: built from the engine's font files on
// demand, with only the characters and sizes the fields asked for.

#include <gtest/gtest.h>

#include "embedded/text_test_fonts.h"
#include "imgui.h"
#include "orv-ui/text.h"
#include "orv-ui/text_field_fonts.h"

namespace orv::ui {
namespace {

FontDefinitions field_fonts()
{
    FontDefinitions defs = FontDefinitions::defaults();
    defs.add_font("inter", FontData::embedded(orv::embedded::text_test_fonts::inter_regular()));
    defs.add_font("hebrew", FontData::embedded(orv::embedded::text_test_fonts::notosanshebrew_regular()));
    defs.family(kProportionalFamily) = {"inter", "hebrew"};
    return defs;
}

TEST(TextFieldFonts, GrowsTheAtlasWithTheCharactersFieldsShow)
{
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no imgui.ini in the working folder
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    MemoryTextures textures;
    const FontDefinitions fonts = field_fonts();
    TextFieldFonts fields;
    const FontId mono = FontId::monospace(17);
    const FontId body = FontId::proportional(13.5f);

    EXPECT_EQ(fields.font(mono, "01:00:00;00"), nullptr); // not built yet
    EXPECT_EQ(fields.font(body, "abc"), nullptr);
    ASSERT_TRUE(fields.prepare(atlas, fonts, 2.0f, textures));
    ImFont* timecode = fields.font(mono, "01:00:00;00");
    ASSERT_NE(timecode, nullptr);
    // Rasterised at the physical size (ImGui's size is the line, taller
    // than the em), drawn at the point size.
    EXPECT_GT(timecode->FontSize, 34.0f);
    EXPECT_FLOAT_EQ(timecode->Scale, 0.5f);
    EXPECT_NE(timecode->FindGlyphNoFallback(U';'), nullptr);
    EXPECT_EQ(fields.font(body, "abc")->FindGlyphNoFallback(0x05E9), nullptr);
    EXPECT_NE(textures.find(TextureId{atlas.TexID}), nullptr);

    // Nothing new: no rebuild.
    fields.font(body, "abc");
    EXPECT_FALSE(fields.prepare(atlas, fonts, 2.0f, textures));
    // A Hebrew word typed into a field: its letters come from the family's
    // fallback font after the next rebuild.
    const size_t before = fields.character_count();
    fields.font(body, "\u05E9\u05DC\u05D5\u05DD");
    EXPECT_EQ(fields.character_count(), before + 4);
    ASSERT_TRUE(fields.prepare(atlas, fonts, 2.0f, textures));
    const ImFontGlyph* shin = fields.font(body, "")->FindGlyphNoFallback(0x05E9);
    ASSERT_NE(shin, nullptr);
    EXPECT_GT(shin->X1 - shin->X0, 4.0f);
    // Each rebuild replaces the texture; the old one is freed.
    EXPECT_EQ(textures.live_count(), 1u);
    // A new pixel scale rebuilds too.
    EXPECT_TRUE(fields.prepare(atlas, fonts, 1.0f, textures));
    EXPECT_FLOAT_EQ(fields.font(mono, "")->Scale, 1.0f);
    ImGui::DestroyContext(context);
}

} // namespace
} // namespace orv::ui

namespace orv::ui {
namespace {

TEST(TextFieldFonts, FieldsDrawTheirTextAtTheSizeOfTheRestOfTheInterface)
{
    // A field's text is as wide and as tall as the same text laid out by the
    // text engine in the same font, at every pixel scale.
    const FontDefinitions fonts = FontDefinitions::defaults();
    TextEngine engine(fonts);
    const std::string text = "00:00:10:00 Search MMMM";
    for (const FontId& font :
         {FontId::monospace(12.5f), FontId::monospace(17), FontId::proportional(13.5f)}) {
        for (const float ppp : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << font.family << " " << font.size << " pt at " << ppp);
            ImGuiContext* context = ImGui::CreateContext();
            ImGui::GetIO().IniFilename = nullptr;
            MemoryTextures textures;
            TextFieldFonts fields;
            (void)fields.font(font, text);
            ASSERT_TRUE(fields.prepare(*ImGui::GetIO().Fonts, fonts, ppp, textures));
            ImFont* field = fields.font(font, text);
            ASSERT_NE(field, nullptr);
            const ImVec2 drawn = field->CalcTextSizeA(field->FontSize * field->Scale, 1e6f, 0, text.c_str());
            engine.set_pixels_per_point(ppp);
            const GalleyPtr laid = engine.layout(text, font);
            // ImGui's advances are whole pixels: up to half a pixel a character.
            const float rounding = 0.5f / ppp * float(text.size()) + 1;
            EXPECT_NEAR(drawn.x, laid->size().x, rounding);
            EXPECT_NEAR((field->Ascent - field->Descent) * field->Scale, laid->size().y,
                        laid->size().y * 0.1f);
            ImGui::DestroyContext(context);
        }
    }
}

} // namespace
} // namespace orv::ui
