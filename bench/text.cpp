// The text engine on the video view's hot path: a full CEA-608 screen is
// 480 one-character Text shapes, each laid out and drawn every painted
// frame. Warm (every layout found in the engine's cache) it must cost about
// what ImGui's own fixed-atlas text costs for the same characters. And a
// cold cue line, shaped with font fallback and broken into rows, against
// HarfBuzz shaping the same text once with one font.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <hb.h>

#include "bench/bench.h"
#include "embedded/fonts.h"
#include "imgui.h"
#include "orv-app/overlay/app_fonts.h"
#include "orv-app/overlay/caption_rows.h"
#include "orv-ui/text.h"

namespace orv::bench {

namespace {

using Clock = std::chrono::steady_clock;
namespace raster = ::orv::overlay::raster;

constexpr int kRuns = 40;
constexpr int kRows = 15;
constexpr int kColumns = 32;

/// Textures that cost nothing: the benchmark measures layout and drawing.
class NullTextures final : public ui::TextureAllocator {
    lum::Result<ui::TextureId> allocate(uint32_t, uint32_t, ui::Sampling) override
    {
        return ui::TextureId{reinterpret_cast<void*>(uintptr_t(++count_))};
    }
    lum::Result<void> upload(ui::TextureId, ui::PixelRect, std::span<const uint8_t>, uint32_t) override
    {
        return {};
    }
    void free(ui::TextureId) override {}
    uintptr_t count_ = 0;
};

/// The 608 screen as the display list has it: one Text per cell.
std::vector<raster::Text> screen_cells()
{
    std::vector<raster::Text> cells;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            raster::Text text;
            raster::TextRun run;
            run.text = std::string(1, char('A' + (r * 7 + c) % 26));
            run.colour = {255, 255, 255, 255};
            run.italic = r % 2 == 1;
            text.runs.push_back(run);
            text.position = {0.1f + 0.025f * float(c), 0.1f + 0.053f * float(r)};
            text.size = 0.0427f;
            cells.push_back(std::move(text));
        }
    return cells;
}

double best_of(auto&& frame)
{
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        frame();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void bench_608_screen(Report& report, ui::TextEngine& engine)
{
    const std::vector<raster::Text> cells = screen_cells();
    const ui::Vec2 frame_size{1280, 720};
    ImDrawList list(ImGui::GetDrawListSharedData());
    list.Flags |= ImDrawListFlags_AllowVtxOffset;
    auto ours = [&] {
        list._ResetForNewFrame();
        list.PushClipRect(ImVec2(0, 0), ImVec2(frame_size.x, frame_size.y));
        for (const raster::Text& cell : cells) {
            const auto galley = app::overlay::layout_caption_rows(engine, cell, frame_size);
            const ui::Vec2 centre{cell.position.x * frame_size.x, cell.position.y * frame_size.y};
            engine.draw(list, centre - galley->size() * 0.5f, *galley);
        }
        engine.end_frame();
        keep(uint64_t(list.VtxBuffer.Size));
    };
    ours(); // warm: every cell's layout is now cached
    const double ours_s = best_of(ours);

    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    auto imgui = [&] {
        list._ResetForNewFrame();
        list.PushClipRect(ImVec2(0, 0), ImVec2(frame_size.x, frame_size.y));
        list.PushTextureID(ImGui::GetIO().Fonts->TexID);
        for (const raster::Text& cell : cells) {
            const char* text = cell.runs[0].text.c_str();
            const ImVec2 size = font->CalcTextSizeA(cell.size * frame_size.y, 1e9f, 0, text);
            list.AddText(font, cell.size * frame_size.y,
                         ImVec2(cell.position.x * frame_size.x - size.x / 2,
                                cell.position.y * frame_size.y - size.y / 2),
                         IM_COL32_WHITE, text);
        }
        keep(uint64_t(list.VtxBuffer.Size));
    };
    const double imgui_s = best_of(imgui);
    report.figure("608 screen, warm frame", ours_s * 1e6, "µs", "ImGui fixed-atlas text", imgui_s * 1e6, 3.0);
}

void bench_cold_line(Report& report, ui::TextEngine& engine)
{
    const std::string line =
        "Caption check \u266A the quick brown fox jumps over the lazy dog, 0123456789 times";
    const ui::FontId font = ui::FontId::proportional(40);
    int variant = 0;
    auto ours = [&] {
        // A new width every run, so that nothing comes from the cache.
        keep(uint64_t(engine.layout(line, font, 600.0f + float(++variant))->rows.size()));
    };
    const double ours_s = best_of(ours);

    std::span<const uint8_t> inter = embedded::fonts::inter_regular();
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(inter.data()), unsigned(inter.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* hb = hb_font_create(face);
    hb_buffer_t* buffer = hb_buffer_create();
    auto shape = [&] {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, line.data(), int(line.size()), 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(hb, buffer, nullptr, 0);
        keep(hb_buffer_get_length(buffer));
    };
    const double shape_s = best_of(shape);
    hb_buffer_destroy(buffer);
    hb_font_destroy(hb);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    report.figure("cue line, cold layout", ours_s * 1e6, "µs", "HarfBuzz shaping alone", shape_s * 1e6, 2.5);
}

} // namespace

void bench_text(Report& report)
{
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no imgui.ini in the working folder
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    {
        NullTextures textures;
        ui::TextEngine engine(app::overlay::app_fonts());
        engine.set_textures(&textures);
        bench_608_screen(report, engine);
        bench_cold_line(report, engine);
    }
    ImGui::DestroyContext(context);
}

} // namespace orv::bench
