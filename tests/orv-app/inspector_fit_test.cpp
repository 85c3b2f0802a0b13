// The inspector in the smallest window, drawn frame by frame in a
// window-less context: values longer than the panel is wide (a long output
// device name, a variant named after its URL and the error that refused
// it) wrap or are cut inside it, and the Audio tab scrolls down to its last
// line where its two sections are taller than the panel.

#include <fmt/format.h>

#include "inspector_frames.h"
#include "lum-platform/files.h"
#include "session_support.h"

namespace orv::app {
namespace {

/// The smallest main window, and the inspector's narrowest width and margin.
constexpr ui::Vec2 kScreen{720, 440};
constexpr float kPanelWidth = 280;
constexpr float kMargin = test::InspectorFrames::kMargin;
constexpr ui::Vec2 kInPanel{kScreen.x - kPanelWidth / 2, kScreen.y / 2};

constexpr const char* kLongDevice =
    "Built-in Audio Analog Stereo + HDMI / DisplayPort 3 Output (High Definition Audio Controller)";

class InspectorFit : public test::InspectorFrames {
protected:
    InspectorFit() : InspectorFrames(kScreen) {}

    void SetUp() override
    {
        output.device_name = kLongDevice;
        InspectorFrames::SetUp();
    }

    /// A few frames of `tab` in the narrowest right panel, the wheel turned
    /// by `wheel` over the panel in each but the first.
    void draw(inspector::InspectorTab tab, float wheel = 0)
    {
        InspectorFrames::draw(tab, kPanelWidth, 6, kInPanel, wheel);
    }
};

TEST_F(InspectorFit, ALongOutputDeviceNameWrapsInsideThePanel)
{
    const struct {
        inspector::InspectorTab tab;
        std::string_view rect;
    } cases[] = {{inspector::InspectorTab::Overview, "ov-audio:Output"},
                 {inspector::InspectorTab::Audio, "output"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rect);
        draw(c.tab);
        const ui::Rect* value = rect(c.rect);
        ASSERT_TRUE(value);
        EXPECT_LE(value->max.x, kScreen.x - kMargin + 0.5f);
        EXPECT_GE(value->min.x, kScreen.x - kPanelWidth);
        // More than one line: the name is all there, not cut.
        EXPECT_GT(value->height(), 30.0f);
    }
}

TEST_F(InspectorFit, TheAudioTabScrollsToItsLastLine)
{
    draw(inspector::InspectorTab::Audio);
    const ui::Rect* hint = rect("meters-hint");
    ASSERT_TRUE(hint);
    ASSERT_GT(hint->max.y, kScreen.y) << "the tab fits; this test needs a shorter window";
    draw(inspector::InspectorTab::Audio, -400);
    hint = rect("meters-hint");
    ASSERT_TRUE(hint);
    EXPECT_LE(hint->max.y, kScreen.y - kMargin + 0.5f);
    EXPECT_GE(hint->min.y, 0.0f);
}

TEST_F(InspectorFit, HlsVariantRowsStayWholeInsideThePanel)
{
    // A master playlist whose first variant is refused as a URL (no
    // resolution, so it is named after the flattened URL) and whose second
    // one, played, is a local media playlist.
    const std::filesystem::path dir = orv::test::temp_dir() / "inspector-hls";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-c:v", "mpeg2video", "-f", "hls",
                          "-hls_time", "1", "-hls_list_size", "0", (dir / "local.m3u8").string()}));
    const std::filesystem::path master = dir / "master.m3u8";
    ASSERT_TRUE(lum::platform::write_file_atomic(
        master,
        std::string_view("#EXTM3U\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=6500000\n"
                         "https://streaming.broadcaster.example/programmes/evening-news/hd/index_1080.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180,CLOSED-CAPTIONS=NONE\n"
                         "local.m3u8\n")));
    app->open_media(master);
    ASSERT_TRUE(app->session && app->session->hls) << app->media_error.value_or("");
    ASSERT_EQ(app->session->hls->played, 1u);
    ASSERT_FALSE(app->session->hls->master.variants[0].segments) << "the URL was not refused";

    for (const float width : {kPanelWidth, 360.0f}) {
        SCOPED_TRACE(width);
        InspectorFrames::draw(inspector::InspectorTab::Overview, width, 6);
        const float right = kScreen.x - kMargin + 0.5f;
        for (const char* cell : {"0:label", "0:status", "0:note", "1:label", "1:status", "1:note"}) {
            SCOPED_TRACE(cell);
            const ui::Rect* drawn = rect(fmt::format("ov-hls:{}", cell));
            ASSERT_TRUE(drawn);
            EXPECT_LE(drawn->max.x, right);
            EXPECT_GE(drawn->min.x, kScreen.x - width);
        }
        // The played variant's marker and label are drawn.
        EXPECT_GT(rect("ov-hls:1:label")->width(), 60.0f);
        // The refusal is readable: it wraps in a column of some width
        // instead of showing a letter at the panel's edge.
        const ui::Rect* error = rect("ov-hls:0:note");
        EXPECT_GT(error->width(), 60.0f);
        EXPECT_GT(error->height(), 20.0f);
    }
}

} // namespace
} // namespace orv::app
