// The video view's headless parts: where the picture goes, the status
// line's fade, which overlay the caption screen of a frame becomes (checked
// against FFmpeg's own 608 decoding of a real file), and the title bar's
// media summary.

#include <regex>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-app/overlay/app_fonts.h"
#include "orv-app/overlay/caption_rows.h"
#include "orv-app/ui/osd/video_view.h"
#include "orv-app/ui/title_bar.h"
#include "orv-ui/text.h"
#include "session_support.h"
#include "support/oracle.h"
#include "support/paths.h"
#include "support/samples.h"

namespace orv::app::osd {
namespace {
namespace raster = ::orv::overlay::raster;
using namespace std::chrono_literals;

TEST(PictureRect, FitsKeepingPixelProportions)
{
    const ui::Rect square{{0, 0}, {1000, 1000}};
    const ui::Rect hd = picture_rect(square, 1920, 1080, {1, 1});
    EXPECT_FLOAT_EQ(hd.width(), 1000);
    EXPECT_FLOAT_EQ(hd.height(), 562.5f);
    EXPECT_FLOAT_EQ(hd.top(), 218.75f); // centred vertically

    const ui::Rect wide{{100, 50}, {1700, 950}};
    const ui::Rect sd = picture_rect(wide, 720, 576, {});
    EXPECT_FLOAT_EQ(sd.width(), 1125);
    EXPECT_FLOAT_EQ(sd.height(), 900);
    EXPECT_FLOAT_EQ(sd.left(), 100 + (1600 - 1125) / 2.0f);
    EXPECT_FLOAT_EQ(sd.top(), 50);

    // A size of 0 counts as 1: a 0 × 0 picture is a square.
    const ui::Rect none = picture_rect({{0, 0}, {400, 200}}, 0, 0, {});
    EXPECT_FLOAT_EQ(none.width(), 200);
    EXPECT_FLOAT_EQ(none.height(), 200);
    EXPECT_FALSE(std::isnan(none.left()));

    // An area of no height still gives finite numbers.
    const ui::Rect flat = picture_rect({{0, 0}, {400, 0}}, 1920, 1080, {1, 1});
    EXPECT_FLOAT_EQ(flat.height(), 0);
    EXPECT_FALSE(std::isnan(flat.width()));
}

TEST(PictureRect, DrawsNonSquarePixelsAtTheDisplayAspect)
{
    struct Case {
        uint32_t width, height;
        media::Rational sample_aspect;
        float shown_width, shown_height; // in a 1600 × 900 area
    };
    const Case cases[] = {
        {720, 576, {64, 45}, 1600, 900},  // 625-line 16:9
        {720, 576, {16, 15}, 1200, 900},  // 625-line 4:3
        {720, 480, {40, 33}, 1600, 880},  // 525-line 16:9, a little wider than 16:9
        {720, 480, {8, 9}, 1200, 900},    // 525-line 4:3
        {1440, 1080, {4, 3}, 1600, 900},  // HDV, XDCAM HD
        {1280, 1080, {3, 2}, 1600, 900},  // DVCPRO HD
        {320, 180, {3, 4}, 1200, 900},    // 4:3 from a 16:9 raster
        {720, 576, {0, 1}, 1125, 900},    // unknown: square pixels
        {720, 576, {12, 0}, 1125, 900},   // invalid: square pixels
        {720, 576, {-64, 45}, 1125, 900}, // invalid: square pixels
    };
    const ui::Rect area{{0, 38}, {1600, 938}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.sample_aspect.num << ":"
                                        << c.sample_aspect.den);
        const ui::Rect shown = picture_rect(area, c.width, c.height, c.sample_aspect);
        EXPECT_NEAR(shown.width(), c.shown_width, 1e-3);
        EXPECT_NEAR(shown.height(), c.shown_height, 1e-3);
        EXPECT_NEAR(shown.center().x, area.center().x, 1e-3);
        EXPECT_NEAR(shown.center().y, area.center().y, 1e-3);
    }
}

TEST(StatusLine, FullThenFadingThenGone)
{
    EXPECT_EQ(status_fade(0s), 1.0f);
    EXPECT_EQ(status_fade(1100ms), 1.0f);
    EXPECT_NEAR(*status_fade(1400ms), 0.5f, 1e-6);
    ASSERT_TRUE(status_fade(1600ms).has_value()); // exactly 1.6 s still draws, at 0
    EXPECT_NEAR(*status_fade(1600ms), 0.0f, 1e-6);
    EXPECT_FALSE(status_fade(1601ms).has_value());
    EXPECT_FALSE(status_fade(1700ms).has_value());

    // Half strength is the premultiplied (120, 120, 122, 128).
    const ui::Color half = faded_text_colour(0.5f);
    EXPECT_EQ(half.premultiplied(), (std::array<uint8_t, 4>{120, 120, 122, 128}));
    EXPECT_EQ(faded_text_colour(1.0f), ui::Color::rgb(240, 240, 244));
    EXPECT_EQ(faded_text_colour(0.0f).a, 0);
}

/// The kinds of the shapes in order: R filled, O outline, L line, T text.
std::string kinds(const raster::ShapeList& list)
{
    std::string out;
    for (const raster::Shape& s : list.shapes)
        out += "ROLT"[s.index()];
    return out;
}

std::string texts(const raster::ShapeList& list)
{
    std::string out;
    for (const raster::Shape& s : list.shapes) {
        if (const auto* t = std::get_if<raster::Text>(&s)) {
            for (const auto& run : t->runs)
                out += run.text;
        }
    }
    return out;
}

raster::TextSize no_measure(const raster::Text&, float, float)
{
    return {};
}

TEST(OverlayShapes, OutlineThenGuidesThenCaptions)
{
    caption_screen::Screen608 screen;
    for (size_t i = 0; i < 2; ++i)
        screen.grid[14][i].character = U"Hi"[i];

    const raster::ShapeList bare = overlay_shapes(caption_screen::None{}, {640, 360}, {}, no_measure);
    EXPECT_EQ(kinds(bare), "");
    EXPECT_EQ(bare.width, 640);
    EXPECT_EQ(bare.height, 360);

    const OverlaySettings everything{1, true, true};
    const raster::ShapeList list = overlay_shapes(screen, {640, 360}, everything, no_measure);
    // Outline, two safe-area boxes, the centre cross, two centre-cut lines,
    // then the row's box and one glyph per character.
    EXPECT_EQ(kinds(list), "OOOLLLLRTT");
    // The programme outline covers the picture's outermost points, centred
    // half a stroke inside each edge: none of it lies outside the picture.
    const auto& outline = std::get<raster::RectOutline>(list.shapes[0]);
    EXPECT_FALSE(outline.outside);
    EXPECT_EQ(outline.width, 1.0f);
    EXPECT_FLOAT_EQ(outline.rect.x0 * 640 - outline.width / 2, 0);
    EXPECT_FLOAT_EQ(outline.rect.y0 * 360 - outline.width / 2, 0);
    EXPECT_FLOAT_EQ(outline.rect.x1 * 640 + outline.width / 2, 640);
    EXPECT_FLOAT_EQ(outline.rect.y1 * 360 + outline.width / 2, 360);
    EXPECT_EQ(texts(list), "Hi");

    // A picture of no size is measured as 1 × 1.
    const raster::ShapeList tiny = overlay_shapes(screen, {0, -3}, {}, no_measure);
    EXPECT_EQ(tiny.width, 1);
    EXPECT_EQ(tiny.height, 1);
}

captions::cea708::Cea708Window window_708(uint64_t columns, bool relative, uint8_t anchor)
{
    auto w = captions::cea708::Cea708Window::created(0);
    w.visible = true;
    w.column_count = columns;
    w.row_count = 1;
    w.relative = relative;
    w.anchor_horizontal = anchor;
    w.rows.assign(1, captions::cea708::Cea708Row(columns));
    w.rows[0][0].character = 'A';
    return w;
}

TEST(OverlayShapes, The708GridFollowsTheWindows)
{
    struct Case {
        caption_screen::Windows708 screen;
        bool wide;
    };
    const Case cases[] = {
        {{{window_708(32, false, 10)}, false}, false}, // exactly 32 columns
        {{{window_708(33, false, 10)}, false}, true},  {{{window_708(20, false, 159)}, false}, false},
        {{{window_708(20, false, 160)}, false}, true}, // absolute anchor 160 needs 16:9
        {{{window_708(20, true, 160)}, false}, false}, // a relative anchor is a percentage
        {{{window_708(20, false, 10)}, true}, true},   // the service says 16:9
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wide_708(c.screen), c.wide);
        // The overlay is the builder's for that grid.
        raster::ShapeList expected;
        expected.width = 640;
        expected.height = 360;
        raster::push_guides(expected, 0, false);
        std::vector<const captions::cea708::Cea708Window*> windows{&c.screen.windows[0]};
        raster::push_708_shapes(expected, windows, c.wide);
        EXPECT_EQ(overlay_shapes(c.screen, {640, 360}, {}, no_measure), expected);
    }
}

TEST(OverlayShapes, CueLinesAreMeasuredForTheirBoxes)
{
    captions::Cue cue;
    cue.lines = {{{"First line"}}, {{"Second"}}};
    cue.start = 0;
    cue.end = 5;
    caption_screen::Cues screen{{cue}};
    std::vector<std::string> measured;
    auto measure = [&](const raster::Text& t, float w, float h) {
        measured.push_back(t.runs.empty() ? "" : t.runs[0].text);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 360);
        return raster::TextSize{100, 20};
    };
    const raster::ShapeList list = overlay_shapes(screen, {640, 360}, {}, measure);
    EXPECT_EQ(measured, (std::vector<std::string>{"First line", "Second"}));
    EXPECT_EQ(texts(list), "First lineSecond");
    // Each line's box is as wide as its measured text.
    for (const raster::Shape& s : list.shapes) {
        if (const auto* box = std::get_if<raster::FilledRect>(&s)) {
            EXPECT_GE((box->rect.x1 - box->rect.x0) * 640, 100 - 1e-3);
        }
    }
}

TEST(CaptionLift, RisesAboveTheControlsButNotAboveThePicture)
{
    // The picture's top at 100, the controls' at 500.
    struct Case {
        VerticalExtent captions;
        float z;
        float lift;
    };
    const Case cases[] = {
        {{300, 450}, 1, 0},     // clear of the band: stays
        {{400, 500}, 1, 0},     // touching it is not covered
        {{400, 560}, 1, 60},    // 60 points under the band
        {{400, 560}, 0.5f, 30}, // eases with the controls' opacity
        {{400, 560}, 3, 60},    // an opacity above 1 counts as 1
        {{400, 560}, 0, 0},     // hidden controls lift nothing
        {{130, 560}, 1, 30},    // never above the picture's top
        {{90, 560}, 1, 0},      // already above it: nothing to gain
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(caption_lift(c.captions, 100, 500, c.z), c.lift)
            << c.captions.top << ".." << c.captions.bottom << " at " << c.z;
}

TEST(CaptionLift, ExtentOfBoxesAndTextsAsTheViewPlacesThem)
{
    const ui::Rect picture{{0, 100}, {200, 300}}; // 200 points high
    raster::Text centred;
    centred.position = {0.5f, 0.5f};
    centred.runs = {{"x"}};
    raster::Text top_left = centred;
    top_left.position = {0.1f, 0.95f};
    top_left.top_left = true;
    auto twenty = [](const raster::Text& t, float, float) {
        return t.runs.empty() ? raster::TextSize{} : raster::TextSize{30, 20};
    };
    const std::vector<raster::Shape> shapes = {
        raster::FilledRect{{0.1f, 0.8f, 0.9f, 0.9f}, {0, 0, 0, 255}, 0}, // 260..280
        centred,                                                         // 190..210
        top_left,                                                        // 290..310
    };
    EXPECT_EQ(shapes_extent(shapes, picture, twenty), (VerticalExtent{190, 310}));
    EXPECT_EQ(shapes_extent(std::span(shapes).first(1), picture, twenty), (VerticalExtent{260, 280}));
    EXPECT_FALSE(shapes_extent({}, picture, twenty));
    raster::Text empty;
    const std::vector<raster::Shape> nothing = {empty};
    EXPECT_FALSE(shapes_extent(nothing, picture, twenty));
}

/// A text engine with the application's fonts.
ui::TextEngine& app_text()
{
    static ui::TextEngine engine(overlay::app_fonts());
    return engine;
}

TEST(CaptionLift, TheLowestCaptionRowsClearTheControlsInTheSmallestAndTheDefaultWindow)
{
    constexpr float kTitleBar = 38;
    constexpr float kBottomBand = 106;
    // Two 608 rows at the foot of the grid, as roll-up captions sit.
    caption_screen::Screen608 s608;
    const std::u32string upper = U"Fourteenth row";
    const std::u32string lower = U"Fifteenth row of the grid";
    for (size_t i = 0; i < upper.size(); ++i)
        s608.grid[13][i].character = upper[i];
    for (size_t i = 0; i < lower.size(); ++i)
        s608.grid[14][i].character = lower[i];
    captions::Cue cue;
    cue.lines = {{{"A subtitle in two lines,"}}, {{"at the bottom of the picture"}}};
    cue.end = 5;
    const CaptionScreen screens[] = {s608, caption_screen::Cues{{cue}}};

    const raster::MeasureText measure = cue_line_measure(app_text());
    for (const ui::Vec2 window : {ui::Vec2{720, 440}, ui::Vec2{1280, 800}}) {
        const ui::Rect area{{0, kTitleBar}, window};
        const ui::Rect picture = picture_rect(area, 1920, 1080, {1, 1});
        const float controls = window.y - kBottomBand;
        for (const CaptionScreen& screen : screens) {
            raster::ShapeList list = guide_shapes(picture.size(), {1, false, false});
            const size_t first = list.shapes.size();
            push_caption_shapes(list, screen, measure);
            const auto extent =
                shapes_extent(std::span<const raster::Shape>(list.shapes).subspan(first), picture, measure);
            ASSERT_TRUE(extent);
            EXPECT_GT(extent->bottom, controls) << "the band would cover the captions where they are";
            const float lift = caption_lift(*extent, picture.top(), controls, 1);
            EXPECT_LE(extent->bottom - lift, controls + 1e-3f) << window.x << " " << screen.index();
            EXPECT_GE(extent->top - lift, picture.top()) << window.x << " " << screen.index();
            // The guides stay where they mark the picture.
            EXPECT_EQ(list.shapes[0], guide_shapes(picture.size(), {1, false, false}).shapes[0]);
        }
        // A screen with a row at the top as well cannot clear the band in
        // the small window: it rises only until its first row meets the
        // picture's top edge.
        caption_screen::Screen608 tall = s608;
        tall.grid[0][0].character = U'T';
        raster::ShapeList list = guide_shapes(picture.size(), {}); // no guides: captions alone
        push_caption_shapes(list, tall, measure);
        const auto extent = shapes_extent(list.shapes, picture, measure);
        ASSERT_TRUE(extent);
        const float lift = caption_lift(*extent, picture.top(), controls, 1);
        EXPECT_GT(lift, 0);
        EXPECT_GE(extent->top - lift, picture.top() - 1e-3f);
    }
}

/// FFmpeg's first caption of a file's 608 track: its start and end seconds
/// and its text without white space.
struct OracleCue {
    double start = 0;
    double end = 0;
    std::string text;
};

std::optional<OracleCue> ffmpeg_first_cue(const std::filesystem::path& media)
{
    const auto out = ::orv::test::run_tool(
        "ffmpeg", {"-loglevel", "error", "-i", media.string(), "-map", "0:s", "-f", "srt", "-"});
    const std::regex cue(R"((\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+)\r?\n([^\n]*))");
    std::smatch m;
    if (out.exit_code != 0 || !std::regex_search(out.out, m, cue))
        return std::nullopt;
    auto seconds = [&](int i) {
        return std::stoi(m[i]) * 3600.0 + std::stoi(m[i + 1]) * 60.0 + std::stoi(m[i + 2]) +
               std::stoi(m[i + 3]) / 1000.0;
    };
    std::string text = std::regex_replace(m[9].str(), std::regex(R"(<[^>]*>|\{[^}]*\}|\s)"), "");
    // FFmpeg writes the 608 apostrophe (0x27) as U+2019.
    text = std::regex_replace(text, std::regex("\u2019"), "'");
    return OracleCue{seconds(1), seconds(5), text};
}

TEST(OverlayShapes, A608FrameOfARealFileShowsFfmpegsCaption)
{
    ORV_REQUIRE_SAMPLE(media, "mov/made-c608.mov");
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto expected = ffmpeg_first_cue(media);
    ASSERT_TRUE(expected) << "ffmpeg found no caption";

    test::PulledOutput output;
    auto session = test::open_file(media, output);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(test::wait_until([&] { return session->timeline.status().finished(); }));
    const uint64_t frame = uint64_t((expected->start + expected->end) / 2 * session->fps());
    const Instant now = Clock::now();
    session->seek(frame, now);
    ASSERT_TRUE(test::settle_on(*session, now, frame));

    const CaptionScreen screen = session->update_captions();
    ASSERT_TRUE(std::holds_alternative<caption_screen::Screen608>(screen)) << screen.index();
    const raster::ShapeList list = overlay_shapes(screen, {640, 360}, {}, no_measure);
    EXPECT_EQ(texts(list), expected->text);
}

TEST(TitleBar, MediaSummary)
{
    widgets::MediaFacts facts{"h264", 1920, 1080, uint8_t(3), "top field first", "00:10:00;00"};
    EXPECT_EQ(widgets::media_summary(facts),
              "h264  \u00b7  1920\u00d71080  \u00b7  29.97i  \u00b7  00:10:00;00");
    facts.field_order = "progressive";
    facts.rate_code = 2;
    facts.end_timecode.reset();
    EXPECT_EQ(widgets::media_summary(facts), "h264  \u00b7  1920\u00d71080  \u00b7  25p");
    facts.field_order = "bottom field first";
    facts.rate_code.reset(); // no frame rate: the rate part goes
    facts.end_timecode = "frame 250";
    EXPECT_EQ(widgets::media_summary(facts), "h264  \u00b7  1920\u00d71080  \u00b7  frame 250");
}

TEST(TitleBar, FileNameAsText)
{
    EXPECT_EQ(widgets::file_name_text("/media/show/ep 01.mxf"), "ep 01.mxf");
    EXPECT_EQ(widgets::file_name_text("/media/show/"), "");
    EXPECT_EQ(widgets::file_name_text(""), "");
    EXPECT_EQ(widgets::file_name_text(orv::test::path_with_invalid_text("/m/caf", ".mov")), "caf\uFFFD.mov");
    EXPECT_EQ(widgets::file_name_text(lum::platform::path_from_utf8("/m/\u65e5\u672c.mp4")),
              "\u65e5\u672c.mp4");
}

} // namespace
} // namespace orv::app::osd
