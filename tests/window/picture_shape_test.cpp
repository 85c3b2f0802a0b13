// The picture's shape on screen. Pictures of non-square pixels, as FFmpeg's
// encoders write them into an MPEG transport stream, an MP4 and a MOV file, are
// drawn at the display aspect ratio that ffprobe reads from the same file,
// with the safe areas and the 4:3 centre cut on; and the programme outline
// lies on the picture's own edge pixels, also where the picture meets the
// edge of the view. Each clip is one flat colour, so that the drawn picture
// is the box of that colour once the on-screen controls have faded. A
// picture too small for the deinterlacer shows the decoder's error. With
// ORV_WINDOW_SHOTS set to a folder, the screenshots are left there.

#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "support/oracle.h"
#include "window/fixture.h"
#include "window/picture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

/// The clips' one colour, darker than the controls' white and unlike every
/// guide's colour.
constexpr Rgb kFlat{48, 160, 96};
constexpr int kFlatTolerance = 24;
/// The programme outline, (150, 150, 160) at alpha 200, over that colour.
constexpr Rgb kOutlineOverFlat{128, 152, 146};
/// The 4:3 centre cut's two lines.
constexpr Rgb kCentreCut{255, 80, 80};

/// One clip: its raster, its sample aspect and the encoder that writes it.
struct ShapeCase {
    const char* name;
    int width;
    int height;
    const char* sample_aspect; ///< As FFmpeg's setsar filter takes it.
    /// "mpeg2video" into .ts, "libx264" into .mp4, "prores_ks" into .mov
    /// (whose shape only the MOV's pixel aspect box carries).
    const char* codec;
};

constexpr ShapeCase kShapes[] = {
    {"625-16x9", 720, 576, "64/45", "mpeg2video"}, {"625-4x3", 720, 576, "16/15", "mpeg2video"},
    {"525-16x9", 720, 480, "40/33", "libx264"},    {"hdv-1440", 1440, 1080, "4/3", "mpeg2video"},
    {"dvcpro-1280", 1280, 1080, "3/2", "libx264"}, {"small-4x3", 320, 180, "3/4", "mpeg2video"},
    {"625-16x9-prores", 720, 576, "64/45", "prores_ks"},
};

/// A 30 s clip of the flat colour, long enough to play while the controls
/// fade; none (with a failure) when FFmpeg fails.
std::optional<fs::path> make_flat_clip(const fs::path& dir, const ShapeCase& shape)
{
    const std::string_view codec = shape.codec;
    const char* extension = codec == "libx264" ? "mp4" : codec == "prores_ks" ? "mov" : "ts";
    const fs::path out = dir / fmt::format("{}.{}", shape.name, extension);
    const auto run = run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                         fmt::format("color=c=0x{:02X}{:02X}{:02X}:s={}x{}:r=25:d=30",
                                                     kFlat.r, kFlat.g, kFlat.b, shape.width, shape.height),
                                         "-vf", fmt::format("setsar={},format=yuv420p", shape.sample_aspect),
                                         "-c:v", shape.codec, out.string()});
    if (run.exit_code != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << run.err;
        return std::nullopt;
    }
    return out;
}

/// The display aspect ratio that ffprobe gives the clip's video stream.
std::optional<double> probed_display_aspect(const fs::path& clip)
{
    const auto run = run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=display_aspect_ratio", "-of", "csv=p=0", clip.string()});
    const std::string text(lum::trim(run.out));
    const size_t colon = text.find(':');
    if (run.exit_code != 0 || colon == std::string::npos)
        return std::nullopt;
    const double num = std::stod(text.substr(0, colon));
    const double den = std::stod(text.substr(colon + 1));
    return den > 0 ? std::optional(num / den) : std::nullopt;
}

/// `box` widened by `by` pixels on every side, within the screenshot.
Box grown(const Screenshot& shot, const Box& box, int by)
{
    return shot.clip({box.x - by, box.y - by, box.w + 2 * by, box.h + 2 * by});
}

bool whitish(Rgb p)
{
    return std::min({p.r, p.g, p.b}) > 200;
}

/// The screen once the clip plays (started here when `start_playing`)
/// with the controls faded: two screenshots
/// a second apart are the same (no status message fading, nothing moving)
/// and the bottom band over the picture holds none of the seek bar's white.
std::optional<Screenshot> settled_picture(const Player& player, bool start_playing = true)
{
    const bool shown = player
                           .wait_for("the first picture",
                                     [](const Screenshot& s) {
                                         return !bounds_of(s, {0, Layout::kTitleBar, s.width(), s.height()},
                                                           kFlat, kFlatTolerance)
                                                     .empty();
                                     })
                           .has_value();
    if (!shown)
        return std::nullopt;
    player.move_to(player.geometry().w + 40, player.geometry().h + 40);
    if (start_playing)
        player.key("space"); // the controls fade only while playing
    Screenshot previous;
    auto last_time = std::chrono::steady_clock::now() - 1h;
    return player.wait_for(
        "the picture with the controls faded",
        [&](const Screenshot& s) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_time < 1s)
                return false;
            last_time = now;
            const bool still = s == previous;
            previous = s;
            const Box flat =
                bounds_of(s, {0, Layout::kTitleBar, s.width(), s.height()}, kFlat, kFlatTolerance);
            if (!still || flat.empty())
                return false;
            const Box band{flat.x, s.height() - Layout::kBottomBand, flat.w, Layout::kBottomBand};
            return count_pixels(s, s.clip(band), whitish) == 0;
        },
        60s);
}

void keep_shot(const Screenshot& shot, const std::string& name)
{
    if (const char* keep = std::getenv("ORV_WINDOW_SHOTS"))
        shot.save_png(fs::path(keep) / name);
}

class WindowPictureShape : public WindowTest {
protected:
    /// A clip for each case, in order; fewer when FFmpeg fails.
    std::vector<fs::path> make_flat_clips(std::span<const ShapeCase> shapes)
    {
        std::vector<fs::path> clips;
        for (const ShapeCase& shape : shapes) {
            auto clip = make_flat_clip(dir_, shape);
            if (!clip)
                break;
            clips.push_back(*clip);
        }
        return clips;
    }

    /// Stores the overlay preferences: safe areas (SMPTE ST 2046-1) and the
    /// centre cut on, the programme outline as given, through a first run.
    void store_overlays(bool outline)
    {
        {
            auto player = launch_on_clip();
            ASSERT_TRUE(player);
            ASSERT_TRUE(quit_from_menu(*player));
            ASSERT_EQ(player->wait_exit(), 0);
        }
        ASSERT_NO_FATAL_FAILURE(edit_store(home_->store(), "safe_area:\"off\"", "safe_area:\"st2046\""));
        ASSERT_NO_FATAL_FAILURE(edit_store(home_->store(), "center_cut:false", "center_cut:true"));
        if (outline) {
            ASSERT_NO_FATAL_FAILURE(
                edit_store(home_->store(), "program_outline:false", "program_outline:true"));
        }
    }
};

TEST_F(WindowPictureShape, NonSquarePixelsAreDrawnAtTheDisplayAspect)
{
    const std::vector<fs::path> clips = make_flat_clips(kShapes);
    ASSERT_EQ(clips.size(), std::size(kShapes));
    ASSERT_NO_FATAL_FAILURE(store_overlays(false));

    for (size_t i = 0; i < clips.size(); ++i) {
        const ShapeCase& shape = kShapes[i];
        SCOPED_TRACE(shape.name);
        const auto aspect = probed_display_aspect(clips[i]);
        ASSERT_TRUE(aspect) << "ffprobe gave no display aspect for " << clips[i];
        auto player = launch({clips[i].string()});
        ASSERT_TRUE(player);
        const auto shot = settled_picture(*player);
        ASSERT_TRUE(shot);
        const Box drawn =
            bounds_of(*shot, {0, Layout::kTitleBar, shot->width(), shot->height()}, kFlat, kFlatTolerance);
        keep_shot(*shot, fmt::format("shape-{}.png", shape.name));
        // Within a pixel: the width that the drawn height gives at the
        // display aspect.
        EXPECT_NEAR(drawn.w, *aspect * drawn.h, 1.0)
            << drawn.w << "x" << drawn.h << " drawn, display aspect " << *aspect;
        // A wide picture's 4:3 cut: a line 4/3 of the drawn height apart,
        // centred on the drawn picture (on a 16:9 one, an eighth of its width
        // in from each side). Read a quarter of the way down, clear of the
        // safe areas' top edges and the centre cross.
        if (*aspect > 1.4) {
            const Box row{drawn.x, drawn.y + drawn.h / 4, drawn.w, 1};
            const Box cut = bounds_of(*shot, row, kCentreCut, kFlatTolerance);
            ASSERT_FALSE(cut.empty()) << "no 4:3 cut drawn";
            const double left = drawn.x + drawn.w / 2.0 - 2.0 * drawn.h / 3.0;
            const double right = drawn.x + drawn.w / 2.0 + 2.0 * drawn.h / 3.0;
            EXPECT_NEAR(cut.x + 0.5, left, 1.0) << "left cut line";
            EXPECT_NEAR(cut.right() - 0.5, right, 1.0) << "right cut line";
        }
    }
}

TEST_F(WindowPictureShape, ProgrammeOutlineLiesOnThePicturesEdgePixels)
{
    // Where a picture meets the edge of the view, the outline must still
    // show on it: every edge of a 4:3 and a 16:9 picture.
    const ShapeCase shapes[] = {kShapes[1], kShapes[0]};
    const std::vector<fs::path> clips = make_flat_clips(shapes);
    ASSERT_EQ(clips.size(), std::size(shapes));
    ASSERT_NO_FATAL_FAILURE(store_overlays(true));

    for (size_t i = 0; i < clips.size(); ++i) {
        auto player = launch({clips[i].string()});
        ASSERT_TRUE(player);
        // Tab shows or hides the inspector between the two looks (the
        // second clip starts as the first one ended). With it the view is
        // narrower than 4:3, so both pictures meet the view's sides; without
        // it the view is wider than 4:3, so the 4:3 picture meets its top
        // and bottom.
        for (const bool first : {true, false}) {
            const std::string name = fmt::format("{}-{}", shapes[i].name, first ? "first" : "after-tab");
            SCOPED_TRACE(name);
            if (!first)
                player->key("Tab");
            const auto shot = settled_picture(*player, first);
            ASSERT_TRUE(shot);
            keep_shot(*shot, fmt::format("outline-{}.png", name));
            const Box flat = bounds_of(*shot, {0, Layout::kTitleBar, shot->width(), shot->height()}, kFlat,
                                       kFlatTolerance);
            ASSERT_FALSE(flat.empty());
            // The outline takes the picture's outermost pixels: the flat
            // colour stops one pixel inside the drawn picture, which keeps its
            // shape.
            const Box drawn = grown(*shot, flat, 1);
            const auto aspect = probed_display_aspect(clips[i]);
            ASSERT_TRUE(aspect);
            EXPECT_NEAR(drawn.w, *aspect * drawn.h, 1.0) << drawn.w << "x" << drawn.h;
            // Every edge line of it is the outline blended over the picture
            // (the centre cut's two lines cross the top and bottom ones).
            const Box edges[] = {{drawn.x, drawn.y, drawn.w, 1},
                                 {drawn.x, drawn.bottom() - 1, drawn.w, 1},
                                 {drawn.x, drawn.y, 1, drawn.h},
                                 {drawn.right() - 1, drawn.y, 1, drawn.h}};
            for (const Box& edge : edges) {
                const size_t outline = pixels_like(*shot, edge, kOutlineOverFlat, kFlatTolerance);
                EXPECT_GE(outline + 4, size_t(edge.w) * size_t(edge.h))
                    << "edge at " << edge.x << "," << edge.y << " " << edge.w << "x" << edge.h << ": "
                    << outline << " outline pixels";
            }
        }
    }
}

TEST_F(WindowPictureShape, APictureTooSmallToDeinterlaceShowsTheDecodersError)
{
    // FFmpeg's deinterlacer refuses planes of fewer than 4 lines: an 8 × 6
    // 4:2:0 picture cannot be shown while deinterlacing is on (the default,
    // for flagged pictures). The window says so, as for any decoder error,
    // though no picture has been drawn.
    const fs::path clip = dir_ / "tiny.ts";
    const auto made =
        run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=8x6:r=25:d=2", "-c:v",
                            "mpeg2video", clip.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto player = launch({clip.string()});
    ASSERT_TRUE(player);
    const auto shot = player->wait_for("the decoder's error in the window", [&](const Screenshot& s) {
        return error_text_pixels(s, {0, Layout::kTitleBar, s.width(), s.height() - Layout::kTitleBar}) > 30;
    });
    ASSERT_TRUE(shot);
    keep_shot(*shot, "tiny-8x6.png");
}

} // namespace
} // namespace orv::test::window
