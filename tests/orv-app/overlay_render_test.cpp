// Text on a real raster: the application's fonts laid out by the text engine
// and caption rows, drawn through ImGui's draw lists and its SDL_Renderer
// backend into an SDL software surface, at one and two pixels per point.
// Each line must leave ink inside its own rectangle and nowhere else, and
// large text must be sharp (fully covered pixels along its stems).
//
// Set ORV_TEXT_SNAPSHOT to a folder to keep the pictures as PNG files.

#include <gtest/gtest.h>

#include <SDL.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_impl_sdlrenderer.h"
#include "orv-app/overlay/app_fonts.h"
#include "orv-app/overlay/caption_rows.h"
#include "orv-ui/text.h"

namespace orv::app::overlay {
namespace {

namespace raster = ::orv::overlay::raster;

/// Textures of an SDL renderer, as the window makes them.
class SdlTextures final : public ui::TextureAllocator {
public:
    // Borrows the renderer and doesn't own it. SDL textures belong to the renderer that made them,
    // so it has to outlive this allocator and each texture it hands out.
    explicit SdlTextures(SDL_Renderer* renderer) : renderer_(renderer) {}

private:
    lum::Result<ui::TextureId> allocate(uint32_t width, uint32_t height, ui::Sampling sampling) override
    {
        // RGBA32 means the bytes lie in memory as R, G, B, A on either byte order. Static access
        // suits textures that are filled through SDL_UpdateTexture, as upload() does.
        SDL_Texture* texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                                 int(width), int(height));
        if (!texture)
            return lum::fail(lum::Error(SDL_GetError()));
        // Without blending, transparent texels would overwrite the background or the caption box
        // below them instead of letting it show through.
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, sampling == ui::Sampling::Nearest ? SDL_ScaleModeNearest
                                                                           : SDL_ScaleModeLinear);
        // The id carries the SDL_Texture pointer itself, which is why upload() and free() can cast
        // raw straight back with no lookup table.
        return ui::TextureId{texture};
    }
    lum::Result<void> upload(ui::TextureId id, ui::PixelRect region, std::span<const uint8_t> pixels,
                             uint32_t stride) override
    {
        const SDL_Rect r{int(region.x), int(region.y), int(region.width), int(region.height)};
        if (SDL_UpdateTexture(static_cast<SDL_Texture*>(id.raw), &r, pixels.data(), int(stride)) != 0)
            return lum::fail(lum::Error(SDL_GetError()));
        return {};
    }
    void free(ui::TextureId id) override { SDL_DestroyTexture(static_cast<SDL_Texture*>(id.raw)); }

    SDL_Renderer* renderer_;
};

void write_png(const std::filesystem::path& path, const SDL_Surface& surface)
{
    FILE* file = std::fopen(path.string().c_str(), "wb");
    // A fatal assertion returns from this function alone, and GoogleTest allows it only where the
    // return type is void. The test that called it carries on with its pixel checks.
    ASSERT_NE(file, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(surface.w), png_uint_32(surface.h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are found by pitch, the surface's row length in bytes, because SDL may pad a row beyond
    // width × 4.
    for (int y = 0; y < surface.h; ++y)
        png_write_row(png, static_cast<png_const_bytep>(surface.pixels) + ptrdiff_t(y) * surface.pitch);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

constexpr ui::Color kBackground = ui::Color::rgb(30, 30, 34);
constexpr raster::Rgba kWhite{255, 255, 255, 255};
constexpr raster::Rgba kYellow{255, 255, 0, 255};

// Ties a name for failure messages to the place where the line was drawn. The test multiplies the
// rectangle by the pixels per point to find its pixels.
struct Drawn {
    std::string what;
    ui::Rect rect; ///< Points.
};

/// One picture of every kind of text the application shows.
class TextPicture {
public:
    TextPicture(ui::TextEngine& engine, ImDrawList& list) : engine_(engine), list_(list) {}

    void label(std::string what, std::string_view text, const ui::FontId& font,
               ui::Color colour = ui::Color::rgb(232, 232, 236))
    {
        ui::LayoutJob job = ui::LayoutJob::single(text, ui::TextFormat{font, colour});
        place(std::move(what), engine_.layout(job));
    }

    /// A caption line as the video view draws it, on its black box.
    void caption(std::string what, raster::Text text)
    {
        // Caption sizes are fractions of the frame height, so this height must match the 720 that
        // caption_text() divides by.
        const ui::Vec2 frame{1280, 720};
        auto galley = layout_caption_rows(engine_, text, frame);
        const ui::Vec2 pos{kLeft, y_};
        // For the 48 pt caption this is 0.3 × 48 = 14.4 points on each side, which stays within
        // the 20 points the test allows beside a line.
        const float pad = 0.3f * text.size * frame.y;
        // The box goes into the list before place() adds the text, since a draw list paints in
        // order and a later box would cover the letters. It is darker than the background, so it
        // never counts as ink itself.
        list_.AddRectFilled(ImVec2(pos.x - pad, pos.y),
                            ImVec2(pos.x + galley->size().x + pad, pos.y + galley->size().y),
                            IM_COL32(0, 0, 0, 230));
        place(std::move(what), galley);
    }

    const std::vector<Drawn>& drawn() const { return drawn_; }

private:
    // Draws the galley at the current height, records its rectangle and only then moves down. The
    // 10 point gap keeps neighbours apart even after the test widens each rectangle by 2 points
    // above and below.
    void place(std::string what, const ui::GalleyPtr& galley)
    {
        const ui::Vec2 pos{kLeft, y_};
        engine_.draw(list_, pos, *galley);
        drawn_.push_back(Drawn{std::move(what), ui::Rect::from_min_size(pos, galley->size())});
        y_ += galley->size().y + 10;
    }

    static constexpr float kLeft = 24;
    ui::TextEngine& engine_;
    ImDrawList& list_;
    float y_ = 16;
    std::vector<Drawn> drawn_;
};

raster::TextRun run(std::string text, raster::Rgba colour = kWhite, bool italic = false,
                    bool underline = false)
{
    raster::TextRun r;
    r.text = std::move(text);
    r.colour = colour;
    r.italic = italic;
    r.underline = underline;
    return r;
}

raster::Text caption_text(std::vector<raster::TextRun> runs, float points, bool right_to_left = false)
{
    raster::Text text;
    text.runs = std::move(runs);
    // Turns points into a fraction of a 720 point frame: 48 becomes 0.0667, which caption()
    // multiplies by 720 again to size its box.
    text.size = points / 720.0f;
    text.top_left = true;
    text.proportional = true;
    text.right_to_left = right_to_left;
    return text;
}

// Lines stack downwards in call order and must all fit the height given to render(). One that
// starts below the bottom edge has no pixels to examine and fails as not drawn.
void draw_everything(TextPicture& picture)
{
    const std::string sample = "Caption check: the quick brown fox jumps over the lazy dog 0123456789";
    picture.label("small", "11.5 pt  " + sample, ui::FontId::proportional(11.5f));
    picture.label("body", "13.5 pt  " + sample, ui::FontId::proportional(13.5f));
    picture.label("heading", "16 pt semibold  Sign-off for air: frame-exact captions",
                  ui::FontId::named(16, std::string(kSemiboldFamily)));
    picture.label("timecode", "01:00:00;00  10:59:59:29", ui::FontId::monospace(17));
    picture.caption("caption 48 pt", caption_text({run("Caption at 48 pt "), run("italic", kYellow, true),
                                                   run(" and "), run("underlined", kWhite, false, true)},
                                                  48));
    picture.caption(
        "Hebrew",
        caption_text(
            {run("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD (\u05D1\u05D3\u05D9\u05E7\u05D4)")}, 30));
    picture.caption(
        "Arabic",
        caption_text({run("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
                          "\u0633\u064E\u0644\u0627\u0645")},
                     30));
    picture.caption(
        "mixed",
        caption_text({run("Shalom is "), run("\u05E9\u05DC\u05D5\u05DD", kYellow), run(" in Hebrew")}, 30));
    picture.caption(
        "Japanese",
        caption_text({run("\u65E5\u672C\u8A9E\u306E\u5B57\u5E55\u3067\u3059 \u266A \u266A")}, 30));
    picture.label("608 cells", "\u266A ABC \u2588", ui::FontId::monospace(24));
    // play, pause, closed-captioning, check, folder-open, x, gear-ish list
    picture.label("icons", "\uE3D0 \uE39E \uE1A4 \uE182 \uE256 \uE4F6 \uE2F0 \uE802",
                  ui::FontId::named(28, std::string(kIconsFamily)));
    picture.label("icons-fill", "\uE3D0 \uE39E", ui::FontId::named(28, std::string(kIconsFillFamily)),
                  ui::Color::rgb(76, 161, 255));
}

struct Frame {
    // The deleter is a plain function pointer, so it has to be supplied here; a
    // default-constructed pointer of this type wouldn't compile.
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> surface{nullptr, SDL_FreeSurface};
    std::vector<Drawn> drawn;
};

Frame render(float pixels_per_point, ui::Vec2 size_points)
{
    Frame frame;
    const int w = int(size_points.x * pixels_per_point);
    const int h = int(size_points.y * pixels_per_point);
    // The software renderer draws straight into this surface's pixels. The frame keeps ownership,
    // so the picture outlives the renderer destroyed below.
    frame.surface.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(frame.surface.get());
    EXPECT_NE(renderer, nullptr) << SDL_GetError();
    if (!renderer)
        return frame;
    // SDL now scales from points to pixels, so draw lists stay in points: x = 24 lands on pixel 48
    // at two pixels per point.
    SDL_RenderSetScale(renderer, pixels_per_point, pixels_per_point);

    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no imgui.ini in the working folder
    ImGuiIO& io = ImGui::GetIO();
    // No platform backend runs here to report a window size, and ImGui's default of -1 is rejected
    // by NewFrame().
    io.DisplaySize = ImVec2(size_points.x, size_points.y);
    io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
    ImGui_ImplSDLRenderer_Init(renderer);
    {
        // The engine is declared after the allocator it points to, so it is destroyed first. Both
        // live until the draw data is rendered, because draw lists hold only texture ids, and both
        // are gone before the renderer is.
        SdlTextures textures(renderer);
        ui::TextEngine engine(app_fonts());
        engine.set_pixels_per_point(pixels_per_point);
        engine.set_textures(&textures);

        // Comes before ImGui::NewFrame(), which needs the font atlas that the backend builds here.
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui::NewFrame();
        // This list belongs to no window, so no padding or window clipping shifts the text from
        // the recorded positions.
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        TextPicture picture(engine, list);
        draw_everything(picture);
        frame.drawn = picture.drawn();
        engine.end_frame();
        ImGui::Render();

        // Must be the same colour that ink_at() subtracts, or the empty background would itself
        // count as ink.
        SDL_SetRenderDrawColor(renderer, kBackground.r, kBackground.g, kBackground.b, 255);
        SDL_RenderClear(renderer);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        // Flushes the queued drawing commands, so the surface holds the finished picture before it
        // is read.
        SDL_RenderPresent(renderer);
        // The backend keeps its state in the ImGui context and its font texture in the renderer,
        // so it shuts down before either is destroyed.
        ImGui_ImplSDLRenderer_Shutdown();
    }
    ImGui::DestroyContext(context);
    SDL_DestroyRenderer(renderer);
    return frame;
}

/// Brightness above the background: ink.
int ink_at(const SDL_Surface& s, int x, int y)
{
    const uint8_t* p = static_cast<const uint8_t*>(s.pixels) + ptrdiff_t(y) * s.pitch + ptrdiff_t(x) * 4;
    // The strongest channel decides, so coloured text counts too: the blue icons (76, 161, 255)
    // give 46, 131 and 221, hence 221. Pixels darker than the background come out negative.
    return std::max({int(p[0]) - kBackground.r, int(p[1]) - kBackground.g, int(p[2]) - kBackground.b});
}

TEST(OverlayRender, EveryLineInksItsOwnRectangleOnly)
{
    for (float ppp : {1.0f, 2.0f}) {
        Frame frame = render(ppp, {1100, 760});
        ASSERT_TRUE(frame.surface);
        const SDL_Surface& s = *frame.surface;
        if (const char* dir = std::getenv("ORV_TEXT_SNAPSHOT"))
            write_png(std::filesystem::path(dir) / ("text-" + std::to_string(int(ppp)) + "x.png"), s);

        // One flag per pixel, gathered over all lines first. Ink outside one rectangle may belong
        // to another line, so strays can only be judged afterwards.
        std::vector<uint8_t> inside(size_t(s.w) * size_t(s.h), 0);
        for (const Drawn& d : frame.drawn) {
            // Caption boxes reach a little beyond their text; a stem may lean
            // out of an italic's box by a few pixels.
            const int x0 = std::max(0, int((d.rect.min.x - 20) * ppp));
            const int x1 = std::min(s.w, int((d.rect.max.x + 20) * ppp));
            const int y0 = std::max(0, int((d.rect.min.y - 2) * ppp));
            // Clamping to the surface keeps the indices into the flags and the pixels in range.
            const int y1 = std::min(s.h, int((d.rect.max.y + 2) * ppp));
            int inked = 0;
            int full = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    inside[size_t(y) * size_t(s.w) + size_t(x)] = 1;
                    const int ink = ink_at(s, x, y);
                    inked += ink > 60;
                    // A fully covered pixel of the default label colour gives 232 - 30 = 202, just
                    // over this limit, so a dimmer text colour would need a lower one.
                    full += ink > 190;
                }
            // The minimum grows with area: 20 pixels at one pixel per point, 80 at two.
            EXPECT_GT(inked, int(20 * ppp * ppp)) << d.what << " at " << ppp << "×: nothing drawn";
            // Sharp glyphs: large text has stems of fully covered pixels, not
            // the soft edges of a small raster scaled up.
            if (d.rect.height() * ppp >= 24) {
                EXPECT_GT(full, inked / 8) << d.what << " at " << ppp << "×: blurred";
            }
        }
        int stray = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                if (!inside[size_t(y) * size_t(s.w) + size_t(x)] && ink_at(s, x, y) > 40) {
                    // Reports the first five positions only, while the count goes on for the final
                    // check.
                    if (stray < 5)
                        ADD_FAILURE() << "stray ink at (" << x << ", " << y << ") px";
                    ++stray;
                }
        EXPECT_EQ(stray, 0) << "ink outside every line's rectangle at " << ppp << "×";
    }
}

} // namespace
} // namespace orv::app::overlay
