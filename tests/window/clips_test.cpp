// The clips and the screen reader of the window tests, checked against
// FFmpeg: the pictures it decodes carry the numbers of their frames, at the
// clip's size and scaled down as the smallest window shows them, and its
// caption decoder reads the clip's CC1 captions.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/caption_texts.h"
#include "support/oracle.h"
#include "support/samples.h"
#include "window/clips.h"
#include "window/picture.h"

namespace orv::test::window {
namespace {

/// Frame `n` of `clip` as FFmpeg decodes it, scaled by `filter` when given.
std::optional<Screenshot> decoded_frame(const std::filesystem::path& clip, size_t n,
                                        const std::string& filter = {})
{
    std::string graph = fmt::format("select=eq(n\\,{})", n);
    if (!filter.empty())
        graph += "," + filter;
    const auto out = run_tool("ffmpeg", {"-v", "error", "-i", clip.string(), "-vf", graph, "-frames:v", "1",
                                         "-f", "image2pipe", "-c:v", "ppm", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return Screenshot::from_ppm({reinterpret_cast<const uint8_t*>(out.out.data()), out.out.size()});
}

TEST(WindowClips, PicturesCarryTheirFrameNumbers)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ClipSpec spec;
    spec.frames = 130;
    spec.code_offset = 1000;
    const auto clip = make_clip(spec, temp_dir(), "numbers");
    ASSERT_TRUE(clip);

    struct Case {
        size_t frame;
        std::string filter; // how the player might show it
    };
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {77, ""},
        {129, ""},
        {93, "scale=360:202"},                               // the smallest window
        {94, "scale=1152:648,pad=1280:720:64:36:black"},     // enlarged, letterboxed
        {95, "scale=320:180,pad=1280:800:500:300:0x161619"}, // small, on a dark panel
    };
    for (const Case& c : cases) {
        const auto frame = decoded_frame(*clip, c.frame, c.filter);
        ASSERT_TRUE(frame) << c.frame;
        const auto spot = find_picture(*frame);
        ASSERT_TRUE(spot) << "frame " << c.frame << " " << c.filter;
        EXPECT_EQ(spot->frame, c.frame + 1000) << c.filter;
        // The picture's rectangle comes back from the strip to a pixel or two.
        const double scale = double(spot->picture.w) / ClipGeometry::kWidth;
        EXPECT_NEAR(spot->picture.h, ClipGeometry::kHeight * scale, 2.0) << c.filter;
    }
    // The grey picture alone shows no caption.
    const auto plain = decoded_frame(*clip, 3);
    ASSERT_TRUE(plain);
    const auto spot = find_picture(*plain);
    ASSERT_TRUE(spot);
    EXPECT_FALSE(caption_mask(*plain, caption_area(spot->picture)).has_caption());
}

TEST(WindowClips, FfmpegReadsTheCaptions)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto clip = make_clip(captioned_clip(), temp_dir(), "captions");
    ASSERT_TRUE(clip);
    EXPECT_EQ(ffmpeg_608_texts(*clip), (std::vector<std::string>{"FIRST CAPTION", "SECOND LINE HERE"}));
}

TEST(WindowClips, ScreenWithoutAPictureReadsAsNone)
{
    Screenshot black(800, 600);
    EXPECT_FALSE(find_picture(black));
    // A strip cut off at the top is not read as a picture.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ClipSpec spec;
    spec.frames = 5;
    const auto clip = make_clip(spec, temp_dir(), "cut");
    ASSERT_TRUE(clip);
    const auto cut = decoded_frame(*clip, 2, "crop=640:300:0:60");
    ASSERT_TRUE(cut);
    EXPECT_FALSE(find_picture(*cut));
}

} // namespace
} // namespace orv::test::window
