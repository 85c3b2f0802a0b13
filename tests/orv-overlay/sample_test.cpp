// Burn-in of the captions of a real broadcast file: every character that its
// CEA-608 and CEA-708 captions put on screen must reach air as itself, never
// as a missing-glyph box, and the busiest screens are left as PNG files.

#include <atomic>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "orv-captions/decoder_state.h"
#include "orv-captions/loader.h"
#include "orv-overlay/burn_in.h"
#include "picture_file.h"
#include "support/samples.h"

namespace orv::overlay::raster {
namespace {

using captions::timeline::SharedSourceInfo;
using captions::timeline::SharedTrack;

// Scans a sample transport stream for captions, then steps through its decoded state, turning the
// first 608 channel and 708 service 1 into separate shape lists. Each list's text is looked up in
// the rasteriser's own fonts, and any character that maps to glyph 0 fails the test. The list with
// the most glyphs for each standard is kept and drawn to a PNG at the end. Decoder state carries
// over from one sampled frame to the next, so frames are visited in ascending order.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

ShapeList empty_frame()
{
    ShapeList list;
    list.width = kWidth;
    list.height = kHeight;
    return list;
}

/// The characters of the list's glyph shapes that the built-in faces draw
/// as glyph 0, and how many glyphs there are.
struct GlyphCount {
    // Counts text runs, not code points: a run of a base letter and a combining mark adds one
    // here, though both are looked up.
    size_t glyphs = 0;
    std::string missing;
};

GlyphCount count_glyphs(const FontSet& fonts, const ShapeList& list)
{
    GlyphCount count;
    for (const Shape& shape : list.shapes) {
        const auto* text = std::get_if<Text>(&shape);
        if (text == nullptr)
            continue;
        for (const TextRun& run : text->runs) {
            ++count.glyphs;
            // No increment here: next_code_point moves pos past the character it reads, so start
            // to pos spans its UTF-8 bytes.
            for (size_t pos = 0; pos < run.text.size();) {
                const size_t start = pos;
                if (fonts.glyph(lum::next_code_point(run.text, pos), run.bold).id == 0)
                    count.missing += run.text.substr(start, pos - start) + " ";
            }
        }
    }
    return count;
}

TEST(BurnInSample, EveryCharacterOfARealFilesCaptionsDrawsARealGlyph)
{
    ORV_REQUIRE_SAMPLE(ts, "ts/h264-608-708.ts");
    SharedTrack shared;
    SharedSourceInfo info;
    const std::atomic<bool> cancel{false};
    ASSERT_EQ(captions::timeline::scan_captions(ts, {}, shared, info, cancel), captions::JobStatus::done());
    const auto track = shared.read();
    // The loop below dereferences last_frame(), so a track without one has to end the test here.
    ASSERT_TRUE(track->last_frame());

    Rasteriser rasteriser;
    const FontSet& fonts = rasteriser.load_fonts();
    captions::DecoderState state;
    size_t screens_608 = 0, screens_708 = 0;
    size_t busiest_608 = 0, busiest_708 = 0;
    ShapeList best_608 = empty_frame(), best_708 = empty_frame();
    // Every fifth frame is sampled; with a last frame of 12, those are 0, 5 and 10.
    for (uint64_t frame = 0; frame <= *track->last_frame(); frame += 5) {
        state.decode_until(*track, frame);
        ShapeList list_608 = empty_frame();
        push_608_shapes(list_608, state.channel_608(0).displayed);
        const auto windows = state.service_708(1).visible_windows();
        // One grid serves all windows of the service, so a single window that needs the wide one
        // switches them all.
        bool wide = state.service_708(1).wide;
        for (const auto* window : windows)
            wide = wide || needs_wide_grid(*window);
        ShapeList list_708 = empty_frame();
        push_708_shapes(list_708, windows, wide);

        // std::tie holds references, so the changes to screens, busiest and best reach the
        // variables outside the loop.
        for (auto [list, screens, busiest, best] : {std::tie(list_608, screens_608, busiest_608, best_608),
                                                    std::tie(list_708, screens_708, busiest_708, best_708)}) {
            const GlyphCount count = count_glyphs(fonts, list);
            EXPECT_EQ(count.missing, "") << "frame " << frame;
            if (count.glyphs == 0)
                continue;
            ++screens;
            // Strictly greater, so on a tie the earliest screen is kept.
            if (count.glyphs > busiest) {
                busiest = count.glyphs;
                best = list;
            }
        }
    }
    // Counts sampled frames with text, not distinct captions: one caption held for 50 frames adds
    // 10.
    EXPECT_GT(screens_608, 10u);
    EXPECT_GT(screens_708, 10u);

    for (auto [list, name] :
         {std::pair{&best_608, "sample-608.png"}, std::pair{&best_708, "sample-708.png"}}) {
        const auto picture = rasteriser.rasterize(*list, kWidth, kHeight);
        EXPECT_GT(test::overlay::ink(picture, kWidth, 0, 0, kWidth, kHeight), 1000) << name;
        const auto path = test::overlay::picture_dir() / name;
        test::overlay::write_png(path, picture, kWidth, kHeight);
        std::printf("picture: %s\n", path.string().c_str());
    }
}

} // namespace
} // namespace orv::overlay::raster
