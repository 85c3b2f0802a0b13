// The text engine: layout, shaping against HarfBuzz's own command-line tool,
// fallback, italics, rasterisation on the pixel grid, underline, drawing
// into ImGui draw lists and the caches.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "embedded/text_test_fonts.h"
#include "imgui.h"
#include "lum-platform/process.h"
#include "orv-ui/text.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::ui {
namespace {

namespace files = orv::embedded::text_test_fonts;

FontDefinitions test_fonts()
{
    FontDefinitions defs = FontDefinitions::defaults();
    auto inter = FontData::embedded(files::inter_regular());
    inter.italic = "inter-italic";
    defs.add_font("inter", inter);
    defs.add_font("inter-italic", FontData::embedded(files::inter_italic()));
    defs.add_font("hebrew", FontData::embedded(files::notosanshebrew_regular()));
    defs.add_font("arabic", FontData::embedded(files::notosansarabic_regular()));
    defs.family(kProportionalFamily) = {
        "inter", "hebrew", "arabic", "noto-sans", "noto-sans-symbols2", "noto-sans-mono"};
    // A family whose font has no italic companion: italic is slanted.
    defs.family("plain") = {"noto-sans"};
    return defs;
}

/// An ImGui context for the draw lists' shared data, for one test.
class ImGuiScope {
public:
    ImGuiScope() : context_(ImGui::CreateContext())
    {
        ImGui::GetIO().IniFilename = nullptr; // no imgui.ini in the working folder
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~ImGuiScope() { ImGui::DestroyContext(context_); }
    ImGuiScope(const ImGuiScope&) = delete;
    ImGuiScope& operator=(const ImGuiScope&) = delete;

private:
    ImGuiContext* context_;
};

/// A fresh draw list that may use vertex offsets, as the window's renderer
/// allows.
struct TestDrawList {
    ImDrawList list{ImGui::GetDrawListSharedData()};
    TestDrawList()
    {
        list._ResetForNewFrame();
        list.Flags |= ImDrawListFlags_AllowVtxOffset;
        list.PushClipRect(ImVec2(-1e5f, -1e5f), ImVec2(1e5f, 1e5f));
        list.PushTextureID(nullptr);
    }
};

std::string row_text(const Galley& galley, size_t row)
{
    // The characters of a single-section galley's row, in the order laid out
    // (left to right), from the clusters of its glyphs.
    const std::string& text = galley.job.sections[0].text;
    std::string out;
    int64_t last = -1;
    for (uint32_t g = galley.rows[row].glyph_begin; g < galley.rows[row].glyph_end; ++g) {
        const auto cluster = int64_t(galley.glyphs[g].cluster);
        if (cluster == last)
            continue;
        last = cluster;
        size_t end = size_t(cluster) + 1;
        while (end < text.size() && (uint8_t(text[end]) & 0xC0) == 0x80)
            ++end;
        out += text.substr(size_t(cluster), end - size_t(cluster));
    }
    return out;
}

TEST(TextLayout, WrapsAtSpacesAndInsideOverlongWords)
{
    TextEngine engine(test_fonts());
    const std::string text = "The quick brown fox jumps over the lazy dog";
    auto galley = engine.layout(text, FontId::proportional(20), 150);
    ASSERT_GT(galley->rows.size(), 2u);
    std::string joined;
    for (size_t r = 0; r < galley->rows.size(); ++r) {
        EXPECT_LE(galley->rows[r].rect.width(), 150.0f) << r;
        const std::string part = row_text(*galley, r);
        EXPECT_NE(part.front(), ' ') << "row " << r << " starts with a space";
        joined += part;
    }
    EXPECT_EQ(joined, text);
    EXPECT_LE(galley->size().x, 150.0f);
    // Unlimited: one row, as wide as text_width says.
    auto one = engine.layout(text, FontId::proportional(20));
    ASSERT_EQ(one->rows.size(), 1u);
    EXPECT_FLOAT_EQ(one->size().x, engine.text_width(text, FontId::proportional(20)));
    EXPECT_GT(one->size().x, 300.0f);

    // A word wider than the limit breaks between its letters.
    auto word = engine.layout("Supercalifragilistic", FontId::proportional(20), 60);
    ASSERT_GT(word->rows.size(), 2u);
    std::string letters;
    for (size_t r = 0; r < word->rows.size(); ++r) {
        EXPECT_LE(word->rows[r].rect.width(), 60.0f);
        letters += row_text(*word, r);
    }
    EXPECT_EQ(letters, "Supercalifragilistic");
}

TEST(TextLayout, LineFeedsAndEmptyText)
{
    TextEngine engine(test_fonts());
    const FontId font = FontId::proportional(16);
    const float line = engine.metrics(font).line_height;
    ASSERT_GT(line, 16.0f);
    ASSERT_LT(line, 24.0f);

    auto galley = engine.layout("ab\n\ncd", font);
    ASSERT_EQ(galley->rows.size(), 3u);
    EXPECT_TRUE(galley->rows[0].ends_with_newline);
    EXPECT_EQ(galley->rows[1].glyph_begin, galley->rows[1].glyph_end);
    EXPECT_FLOAT_EQ(galley->rows[1].rect.height(), line);
    EXPECT_NEAR(galley->size().y, 3 * line, 1e-3);
    EXPECT_EQ(row_text(*galley, 2), "cd");

    auto empty = engine.layout("", font);
    EXPECT_EQ(empty->size().x, 0.0f);
    EXPECT_NEAR(empty->size().y, line, 1e-3);
    auto nothing = engine.layout(LayoutJob{});
    EXPECT_EQ(nothing->size().x, 0.0f);
    EXPECT_EQ(nothing->size().y, 0.0f);
}

TEST(TextLayout, SectionsOfMixedSizesShareTheRowBottom)
{
    TextEngine engine(test_fonts());
    LayoutJob job;
    job.append("x", TextFormat{FontId::proportional(10)});
    job.append("X", TextFormat{FontId::proportional(40)});
    auto galley = engine.layout(job);
    ASSERT_EQ(galley->rows.size(), 1u);
    const FontMetrics small = engine.metrics(FontId::proportional(10));
    const FontMetrics big = engine.metrics(FontId::proportional(40));
    EXPECT_NEAR(galley->size().y, big.line_height, 1e-3);
    // Both glyphs stand on baselines whose descent reaches the bottom: the
    // small x's bottom is within a pixel of the big font's baseline minus
    // the difference of descents.
    const float bottom = galley->rows[0].rect.max.y;
    EXPECT_NEAR(galley->glyphs[0].rect.max.y, bottom - small.descent, 1.0f);
    EXPECT_NEAR(galley->glyphs[1].rect.max.y, bottom - big.descent, 1.0f);
}

/// One glyph as hb-shape prints it: id and advance, font units.
struct HbGlyph {
    uint32_t id = 0;
    int advance = 0;
};

/// hb-shape's glyphs for a font file and a text, in visual order.
std::vector<HbGlyph> hb_shape(const std::filesystem::path& font, const std::string& text)
{
    auto out = test::run_tool("hb-shape", {"--no-glyph-names", font.string(), text});
    // "[gid=cluster@dx,dy+advance|...]", the offset only when not zero.
    static const std::regex glyph(R"((\d+)=\d+(?:@(-?\d+),-?\d+)?\+(-?\d+))");
    std::vector<HbGlyph> glyphs;
    for (auto it = std::sregex_iterator(out.out.begin(), out.out.end(), glyph); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        glyphs.push_back(HbGlyph{uint32_t(std::stoul(m[1])), std::stoi(m[3])});
    }
    return glyphs;
}

std::filesystem::path write_font(std::span<const uint8_t> bytes, const std::string& name)
{
    const auto path = test::temp_dir() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

TEST(TextShaping, AgreesWithHbShape)
{
    ORV_REQUIRE_PROGRAM("hb-shape");
    struct Case {
        const char* font_name;
        std::span<const uint8_t> bytes;
        float units_per_em;
        std::string text;
    };
    const Case cases[] = {
        {"inter", files::inter_regular(), 2816, "AVATAR Wolf, Ty. ffi"},    // kerning and ligatures
        {"arabic", files::notosansarabic_regular(), 1000, "مرحبا بالعالم"}, // joining forms
        {"hebrew", files::notosanshebrew_regular(), 1000, "שָׁלוֹם עולם"},     // marks, right to left
    };
    for (const auto& c : cases) {
        FontDefinitions defs;
        defs.add_font(c.font_name, FontData::embedded(c.bytes));
        defs.family(kProportionalFamily) = {c.font_name};
        TextEngine engine(defs);
        const float size = 20;
        auto galley = engine.layout(c.text, FontId::proportional(size));
        const auto expected = hb_shape(write_font(c.bytes, std::string(c.font_name) + ".font"), c.text);
        ASSERT_FALSE(expected.empty()) << c.font_name;
        ASSERT_EQ(galley->glyphs.size(), expected.size()) << c.font_name;
        for (size_t i = 0; i < expected.size(); ++i) {
            const PlacedGlyph& g = galley->glyphs[i];
            EXPECT_EQ(g.glyph_id, expected[i].id) << c.font_name << " glyph " << i;
            EXPECT_NEAR(g.advance, float(expected[i].advance) * size / c.units_per_em, 1e-3)
                << c.font_name << " glyph " << i;
        }
    }
}

TEST(TextShaping, ArabicLettersJoinWithinASection)
{
    TextEngine engine(test_fonts());
    // Beh, yeh, teh: initial, medial and final forms when joined.
    const std::string word = "بيت";
    auto joined = engine.layout(word, FontId::proportional(20));
    ASSERT_EQ(joined->glyphs.size(), 3u);
    // Right to left: the first letter is drawn rightmost.
    EXPECT_EQ(joined->glyphs.back().cluster, 0u);
    EXPECT_EQ(engine.font_name(joined->glyphs[0].font), "arabic");
    // Each letter alone, as its own section, takes its isolated form.
    LayoutJob apart;
    for (const char* letter : {"ب", "ي", "ت"})
        apart.append(letter, TextFormat{FontId::proportional(20)});
    auto isolated = engine.layout(apart);
    ASSERT_EQ(isolated->glyphs.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(joined->glyphs[2 - i].glyph_id, isolated->glyphs[i].glyph_id) << "letter " << i;
}

TEST(TextShaping, FallsBackPerClusterInFamilyOrder)
{
    TextEngine engine(test_fonts());
    // Latin with a combining accent, Hebrew with points, an arrow that only
    // the symbols font has, and a character that no font has.
    const std::string text = "e\u0301 \u05E9\u05B8 \u2630 \U0010FFFD";
    auto galley = engine.layout(text, FontId::proportional(18));
    auto font_of = [&](size_t byte) {
        for (const auto& g : galley->glyphs)
            if (g.cluster == byte)
                return engine.font_name(g.font);
        return std::string("(none)");
    };
    EXPECT_EQ(font_of(0), "inter");
    EXPECT_EQ(font_of(text.find("\u05E9")), "hebrew");
    EXPECT_EQ(font_of(text.find("\u2630")), "noto-sans-symbols2");
    const size_t missing = text.find("\U0010FFFD");
    EXPECT_EQ(font_of(missing), "inter");
    for (const auto& g : galley->glyphs) {
        if (g.cluster == missing) {
            EXPECT_EQ(g.glyph_id, 0u);
        }
    }
    // The accent is one cluster with its e, in one font.
    size_t accent_glyphs = 0;
    for (const auto& g : galley->glyphs)
        accent_glyphs += g.cluster == 0 && engine.font_name(g.font) == "inter";
    EXPECT_GE(accent_glyphs, 1u);
    EXPECT_TRUE(engine.has_glyph(kProportionalFamily, U'\u2630'));
    EXPECT_FALSE(engine.has_glyph(kProportionalFamily, U'\U0010FFFD'));
}

TEST(TextShaping, ItalicFromTheCompanionFaceElseSlanted)
{
    TextEngine engine(test_fonts());
    TextFormat italic{FontId::proportional(30)};
    italic.italic = true;
    auto real = engine.layout(LayoutJob::single("l", italic));
    EXPECT_EQ(engine.font_name(real->glyphs[0].font), "inter-italic");

    TextFormat upright{FontId::named(48, "plain")};
    TextFormat slanted = upright;
    slanted.italic = true;
    auto straight = engine.layout(LayoutJob::single("l", upright));
    auto oblique = engine.layout(LayoutJob::single("l", slanted));
    EXPECT_EQ(engine.font_name(oblique->glyphs[0].font), "noto-sans");
    EXPECT_EQ(oblique->glyphs[0].glyph_id, straight->glyphs[0].glyph_id);
    // The slanted stem leans: its raster is wider by about tan(12°) of its height.
    const float lean = oblique->glyphs[0].rect.width() - straight->glyphs[0].rect.width();
    EXPECT_NEAR(lean, 0.2126f * straight->glyphs[0].rect.height(), 3.0f);
}

TEST(TextRaster, GlyphsAreRasterisedAtThePhysicalSizeOnThePixelGrid)
{
    for (float ppp : {1.0f, 1.5f, 2.0f}) {
        TextEngine engine(test_fonts());
        engine.set_pixels_per_point(ppp);
        auto galley = engine.layout("H", FontId::proportional(48));
        ASSERT_EQ(galley->glyphs.size(), 1u);
        const PlacedGlyph& h = galley->glyphs[0];
        // Inter's cap height is 0.727 em.
        EXPECT_NEAR(h.rect.height() * ppp, 0.727f * 48 * ppp, 2.0f) << ppp;
        for (float edge : {h.rect.min.x, h.rect.min.y, h.rect.max.x, h.rect.max.y})
            EXPECT_NEAR(edge * ppp, std::round(edge * ppp), 1e-3) << ppp;
        // One texel per physical pixel: no scaling of a smaller raster.
        const float texels = (h.uv_max.y - h.uv_min.y) * float(engine.atlas_page_size());
        EXPECT_NEAR(texels, h.rect.height() * ppp, 1e-2) << ppp;
    }
}

TEST(TextRaster, UnderlineIsOnePointUnderItsSection)
{
    TextEngine engine(test_fonts());
    LayoutJob job;
    job.append("plain ", TextFormat{FontId::proportional(20)});
    TextFormat underlined{FontId::proportional(20)};
    underlined.underline = true;
    underlined.colour = Color::rgb(255, 255, 0);
    job.append("underlined", underlined);
    auto galley = engine.layout(job);
    ASSERT_EQ(galley->underlines.size(), 1u);
    const Underline& line = galley->underlines[0];
    EXPECT_EQ(line.section, 1u);
    EXPECT_FLOAT_EQ(line.rect.height(), 1.0f);
    float first = 1e9f, last = 0;
    for (const auto& g : galley->glyphs)
        if (g.section == 1) {
            first = std::min(first, g.pen_x);
            last = std::max(last, g.pen_x + g.advance);
        }
    EXPECT_FLOAT_EQ(line.rect.min.x, first);
    EXPECT_FLOAT_EQ(line.rect.max.x, last);
    EXPECT_GT(line.rect.min.y, galley->rows[0].baseline);
    EXPECT_LT(line.rect.max.y, galley->rows[0].rect.max.y);
}

TEST(TextDraw, QuadsCarryTheSectionColoursAndAlpha)
{
    ImGuiScope imgui;
    MemoryTextures textures;
    TextEngine engine(test_fonts());
    engine.set_textures(&textures);
    LayoutJob job;
    job.append("Ab", TextFormat{FontId::proportional(20), Color::rgba(255, 0, 0, 200)});
    TextFormat underlined{FontId::proportional(20)};
    underlined.underline = true;
    job.append(" c", underlined);
    auto galley = engine.layout(job);

    TestDrawList draw;
    engine.draw(draw.list, {10.3f, 20.0f}, *galley, 0.5f, Color::rgb(0, 255, 0));
    const int inked = 3;                                  // A, b, c; the space has no ink
    ASSERT_EQ(draw.list.VtxBuffer.Size, (inked + 1) * 4); // + the underline
    const auto red = Color::rgba(255, 0, 0, 100).packed();
    const auto green = Color::rgba(0, 255, 0, 128).packed();
    EXPECT_EQ(draw.list.VtxBuffer[0].col, red);
    EXPECT_EQ(draw.list.VtxBuffer[4].col, red);
    EXPECT_EQ(draw.list.VtxBuffer[8].col, green);
    EXPECT_EQ(draw.list.VtxBuffer[12].col, green);
    // Snapped to the pixel grid: x 10.3 draws at 10.
    EXPECT_NEAR(draw.list.VtxBuffer[0].pos.x, 10.0f + galley->glyphs[0].rect.min.x, 1e-4);
    // The glyphs are drawn with the atlas page's texture, which now holds
    // their coverage.
    engine.end_frame();
    const ImDrawCmd& cmd = draw.list.CmdBuffer[draw.list.CmdBuffer.Size - 2];
    const auto* image = textures.find(TextureId{cmd.TextureId});
    ASSERT_NE(image, nullptr);
    const PlacedGlyph& a = galley->glyphs[0];
    int covered = 0;
    for (float v = a.uv_min.y; v < a.uv_max.y; v += 1.0f / float(image->height))
        for (float u = a.uv_min.x; u < a.uv_max.x; u += 1.0f / float(image->width))
            covered += image->rgba[(size_t(v * float(image->height)) * image->width +
                                    size_t(u * float(image->width))) *
                                       4 +
                                   3] > 128;
    EXPECT_GT(covered, 20);

    // A galley of an older generation draws nothing.
    engine.set_pixels_per_point(2);
    TestDrawList again;
    engine.draw(again.list, {0, 0}, *galley);
    EXPECT_EQ(again.list.VtxBuffer.Size, 0);
}

TEST(TextDraw, LongTextSplitsIntoVertexOffsetsBelowTheSixteenBitLimit)
{
    ImGuiScope imgui;
    MemoryTextures textures;
    TextEngine engine(test_fonts());
    engine.set_textures(&textures);
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += "abcdefgh";
    auto galley = engine.layout(text, FontId::proportional(8));
    ASSERT_EQ(galley->glyphs.size(), 20000u); // 80,000 vertices
    TestDrawList draw;
    engine.draw(draw.list, {0, 0}, *galley);
    ASSERT_EQ(draw.list.VtxBuffer.Size, 80000);
    bool offset_used = false;
    size_t indices = 0;
    for (const ImDrawCmd& cmd : draw.list.CmdBuffer) {
        offset_used = offset_used || cmd.VtxOffset > 0;
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            const unsigned vertex = cmd.VtxOffset + draw.list.IdxBuffer[int(cmd.IdxOffset + i)];
            ASSERT_LT(vertex, unsigned(draw.list.VtxBuffer.Size));
        }
        indices += cmd.ElemCount;
    }
    EXPECT_TRUE(offset_used);
    EXPECT_EQ(indices, 20000u * 6);
    // The last glyph's quad is where the galley put it.
    const ImDrawCmd& last = draw.list.CmdBuffer.back().ElemCount
                                ? draw.list.CmdBuffer.back()
                                : draw.list.CmdBuffer[draw.list.CmdBuffer.Size - 2];
    const unsigned v = last.VtxOffset + draw.list.IdxBuffer[int(last.IdxOffset + last.ElemCount - 1)];
    EXPECT_NEAR(draw.list.VtxBuffer[int(v)].pos.x, galley->glyphs.back().rect.min.x, 1e-2);
}

TEST(TextCache, LayoutsLiveWhileUsedAndAtlasUploadsOnlyChanges)
{
    MemoryTextures textures;
    TextEngine engine(test_fonts());
    engine.set_textures(&textures);
    const FontId font = FontId::proportional(14);
    auto first = engine.layout("Cached label", font);
    EXPECT_EQ(engine.layout("Cached label", font), first);
    EXPECT_EQ(engine.layout(LayoutJob::single("Cached label", TextFormat{font})), first);
    EXPECT_NE(engine.layout("Cached label", FontId::proportional(15)), first);
    engine.end_frame();
    EXPECT_EQ(engine.layout("Cached label", font), first); // used in the next frame: kept
    engine.end_frame();
    engine.end_frame(); // a frame without it: forgotten
    EXPECT_NE(engine.layout("Cached label", font), first);

    ASSERT_EQ(engine.atlas_page_count(), 1u);
    ASSERT_EQ(textures.live_count(), 1u);
    // The page's texture, as a draw names it.
    ImGuiScope imgui;
    TestDrawList draw;
    engine.draw(draw.list, {0, 0}, *engine.layout("Cached label", font));
    const ImDrawCmd* cmd = nullptr;
    for (const ImDrawCmd& c : draw.list.CmdBuffer)
        if (c.TextureId != nullptr && c.ElemCount > 0)
            cmd = &c;
    ASSERT_NE(cmd, nullptr);
    const auto* page = textures.find(TextureId{cmd->TextureId});
    ASSERT_NE(page, nullptr);
    engine.end_frame();
    const uint32_t uploads = page->uploads;
    ASSERT_GE(uploads, 1u);
    // Nothing new was rasterised: the next frame uploads nothing.
    engine.layout("Cached label", font);
    engine.end_frame();
    EXPECT_EQ(page->uploads, uploads);
    engine.layout("New glyphs: QZ", font);
    engine.end_frame();
    EXPECT_EQ(page->uploads, uploads + 1);
}

TEST(TextCache, AtlasStartsAgainWhenTextKeepsChangingSize)
{
    MemoryTextures textures;
    TextEngine engine(test_fonts());
    engine.set_textures(&textures);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const uint64_t first = engine.generation();
    // A window being resized: captions at a new size every frame.
    size_t most_pages = 0;
    for (float size = 20; size < 120 && engine.generation() == first; size += 1.5f) {
        engine.layout(alphabet, FontId::proportional(size));
        most_pages = std::max(most_pages, engine.atlas_page_count());
        engine.end_frame();
    }
    EXPECT_GT(engine.generation(), first);
    EXPECT_LE(most_pages, 5u);
    EXPECT_LE(textures.live_count(), 2u);
    // The frame after the restart lays out into a fresh atlas.
    auto galley = engine.layout("After", FontId::proportional(30));
    EXPECT_EQ(galley->generation, engine.generation());
}

} // namespace
} // namespace orv::ui
