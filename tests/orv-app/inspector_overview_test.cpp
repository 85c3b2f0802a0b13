// The Overview's Video and Audio blocks over real sessions, and the
// MediaInfo report's sections drawn in a window-less context: which open by
// default, and that sections of one name open and close apart.

#include <gtest/gtest.h>

#include "fmt/format.h"

#include "app_support.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;

/// The value of row `key`; none when the row is left out.
std::optional<std::string> row(const inspector::KvRows& rows, std::string_view key)
{
    // The first matching key wins, and its value is returned as a copy, so the result outlives a
    // temporary list such as the one video_rows returns. A missing key gives nullopt, which makes
    // a comparison with the expected text fail without ending the test.
    for (const auto& [k, v] : rows)
        if (k == key)
            return v;
    return std::nullopt;
}

// The tests share one directory under the temp folder, so a test that makes more than one clip
// must give each its own name. The output is a member and therefore outlives the sessions the
// tests hold as locals.
class OverviewRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        dir_ = orv::test::temp_dir() / "inspector-overview";
        fs::create_directories(dir_);
    }

    fs::path clip(test::ClipOptions options) { return test::make_counter_clip(dir_, options); }

    fs::path dir_;
    test::PulledOutput output_;
};

TEST_F(OverviewRows, VideoRowsNameTheRateAndCountTheFrames)
{
    struct Case {
        std::string rate;
        std::string shown;
    };
    // 30000/1001 and 25 are expected as a decimal followed by the fraction, while 12 comes back as
    // the bare fraction "12/1".
    for (const Case& c :
         {Case{"30000/1001", "29.97 (30000/1001)"}, Case{"25", "25 (25/1)"}, Case{"12", "12/1"}}) {
        // The length of the expected text keeps the file names apart: 18, 9 and 4 characters give
        // rate-18.mov, rate-9.mov and rate-4.mov. A new case needs a text of another length, or it
        // takes the name of an earlier clip.
        const fs::path path =
            clip({.frames = 20, .rate = c.rate, .name = fmt::format("rate-{}.mov", c.shown.size())});
        ASSERT_FALSE(path.empty());
        auto session = test::open_file(path, output_);
        ASSERT_TRUE(session) << session.error();
        const inspector::KvRows rows = inspector::video_rows(*session);
        EXPECT_EQ(row(rows, "Rate"), c.shown);
        EXPECT_EQ(row(rows, "Size"), "32 \u00d7 24");
        EXPECT_EQ(row(rows, "File"), path.filename().string());
        EXPECT_EQ(row(rows, "Display"), "Frame");
        EXPECT_EQ(row(rows, "Frames"), "20");
        // The rows keep their order, Frames last.
        ASSERT_FALSE(rows.empty());
        // front() and back() on an empty list are undefined, hence the fatal check before them.
        EXPECT_EQ(rows.front().first, "File");
        EXPECT_EQ(rows.back().first, "Frames");
    }
}

TEST_F(OverviewRows, FieldViewShowsTheDeinterlaceModeAsOffAndBackAgain)
{
    const fs::path path = clip({.frames = 20, .field_order = "tt", .name = "interlaced.mov"});
    ASSERT_FALSE(path.empty());
    test::FakeShell shell;
    auto app = test::make_app(shell, output_, nullptr, path);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    // The mode is set before the field view, so that the later checks can show it was remembered
    // while the view suspended it.
    app->handle_action(action::SetDeinterlace{2});
    EXPECT_EQ(row(inspector::video_rows(*app->session), "Deinterlace"), "On (every frame)");
    app->handle_action(action::SetFieldView{2});
    const inspector::KvRows top = inspector::video_rows(*app->session);
    EXPECT_EQ(row(top, "Display"), "Top field only");
    // Field view leaves the chosen mode in the row and appends a note, so the operator sees what
    // returns with the whole frame.
    EXPECT_EQ(row(top, "Deinterlace"), "On (every frame) (off in field view)");
    app->handle_action(action::SetFieldView{0});
    const inspector::KvRows frame = inspector::video_rows(*app->session);
    EXPECT_EQ(row(frame, "Display"), "Frame");
    EXPECT_EQ(row(frame, "Deinterlace"), "On (every frame)");
}

TEST_F(OverviewRows, AudioRowsCountTheStreamsOfTheFile)
{
    const fs::path path = clip({.frames = 20, .audio = true, .audio_streams = 2, .name = "two-tracks.mov"});
    ASSERT_FALSE(path.empty());
    auto session = test::open_file(path, output_);
    ASSERT_TRUE(session) << session.error();
    const auto rows = inspector::audio_rows(*session);
    // The rows are optional, so this must stop the test before they are dereferenced.
    ASSERT_TRUE(rows);
    EXPECT_EQ(row(*rows, "Rate"), "48000 Hz");
    EXPECT_EQ(row(*rows, "Tracks"), "2 stream(s)");
    EXPECT_EQ(row(*rows, "Output"), "System default @ 48000 Hz");
    // at() throws on an index outside the choices, so a bad audio_choice fails the test here.
    EXPECT_EQ(row(*rows, "Programme"), session->audio_choices.at(session->audio_choice).label);
}

/// Which of the Audio block's texts one frame of the Overview draws.
std::string audio_block_shown(Session& session)
{
    ui::HeadlessContext headless;
    // The probe must be in the context's memory before the frame runs, since the names looked up
    // below are recorded during drawing.
    auto& probe = headless.ctx().memory().insert(inspector::kRectsId, inspector::DrawnRects{});
    headless.run_frame([&](ui::Context& ctx) {
        ctx.central_panel(std::nullopt, [&](ui::Ui& ui) { inspector::overview_tab(ui, session); });
    });
    if (probe.rects.contains("ov-audio:none"))
        return "none";
    if (probe.rects.contains("ov-audio:error"))
        return "error";
    // "rows" is inferred from the absence of both markers; no row is looked up by name.
    return "rows";
}

TEST_F(OverviewRows, AudioBlockTellsASilentFileFromAFailedOutput)
{
    const fs::path silent = clip({.frames = 10, .name = "silent.mov"});
    const fs::path sound = clip({.frames = 10, .audio = true, .name = "sound.mov"});
    ASSERT_FALSE(silent.empty() || sound.empty());

    auto without = test::open_file(silent, output_);
    ASSERT_TRUE(without) << without.error();
    EXPECT_FALSE(inspector::audio_rows(*without));
    EXPECT_EQ(audio_block_shown(*without), "none");

    test::NoDeviceOutput no_device;
    // The file opens although its output cannot: the session is valid and the failure is kept in
    // audio_error. audio_rows is empty here as for the silent file, so the drawn marker is what
    // tells the two apart.
    auto failed = Session::open(sound, sound, MediaSource(sound), std::nullopt, &no_device);
    ASSERT_TRUE(failed) << failed.error();
    ASSERT_TRUE(failed->audio_error);
    EXPECT_FALSE(inspector::audio_rows(*failed));
    EXPECT_EQ(audio_block_shown(*failed), "error");

    auto playing = test::open_file(sound, output_);
    ASSERT_TRUE(playing) << playing.error();
    EXPECT_EQ(audio_block_shown(*playing), "rows");
}

/// The MediaInfo sections drawn frame by frame, with clicks on their headers.
class MediaInfoSections : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One context serves all frames of a test, which lets a section stay open from one frame
        // to the next. probe_ points into that context's memory.
        probe_ = &headless_.ctx().memory().insert(inspector::kRectsId, inspector::DrawnRects{});
    }

    void frame(ui::InputState input = {})
    {
        // Without this, the table of a section closed since the last frame would still count as
        // drawn.
        probe_->rects.clear();
        headless_.run_frame(std::move(input), [&](ui::Context& ctx) {
            ctx.central_panel(std::nullopt,
                              [&](ui::Ui& ui) { inspector::mediainfo_sections(ui, sections_); });
        });
    }

    /// Clicks the header of section `index` (the top line of its frame).
    void toggle(size_t index)
    {
        // A fresh frame gives the header's present place, which moves when a section above opens
        // or closes.
        frame();
        const auto found = probe_->rects.find(fmt::format("mediainfo-section:{}", index));
        ASSERT_NE(found, probe_->rects.end());
        // The point is measured from the top left corner, because the centre of an open section's
        // frame would lie in its table.
        const ui::Vec2 at{found->second.min.x + 20, found->second.min.y + 14};
        ui::InputState press;
        press.pointer.pos = at;
        // The pointer arrives one frame ahead of the button, so the header is already under it
        // when the press comes.
        press.events = {ui::PointerMovedEvent{at}};
        frame(press);
        press.events = {ui::PointerButtonEvent{at, ui::PointerButton::Primary, true, 1, {}},
                        ui::PointerButtonEvent{at, ui::PointerButton::Primary, false, 1, {}}};
        frame(press);
        // The release is taken in the frame after the press, the pointer still there.
        press.events.clear();
        frame(press);
    }

    /// The indices of the sections whose table is drawn.
    std::vector<size_t> open()
    {
        frame();
        std::vector<size_t> shown;
        for (size_t i = 0; i < sections_.size(); ++i)
            if (probe_->rects.contains(fmt::format("mediainfo-fields:{}", i)))
                shown.push_back(i);
        return shown;
    }

    static info::ReportSection section(std::string title)
    {
        return info::ReportSection{std::move(title), {{"Format", "AVC"}, {"Duration", "2 s"}}};
    }

    ui::HeadlessContext headless_;
    std::vector<info::ReportSection> sections_;
    inspector::DrawnRects* probe_ = nullptr;
};

TEST_F(MediaInfoSections, GeneralAndVideoOpenByDefaultAndSameNamesToggleApart)
{
    // The two Audio sections share a title and differ by index, and the lower-case "video" at
    // index 5 is expected to start closed. Toggling 3 must leave 2 closed, and toggling 0 closes a
    // section that was open by default.
    sections_ = {section("General"), section("Video"), section("Audio"),
                 section("Audio"),   section("Text"),  section("video")};
    EXPECT_EQ(open(), (std::vector<size_t>{0, 1}));
    toggle(3);
    EXPECT_EQ(open(), (std::vector<size_t>{0, 1, 3}));
    toggle(0);
    EXPECT_EQ(open(), (std::vector<size_t>{1, 3}));
    // A new report with the same order keeps the operator's choices.
    sections_[3].fields.push_back({"Language", "English"});
    EXPECT_EQ(open(), (std::vector<size_t>{1, 3}));
}

TEST_F(MediaInfoSections, AnEmptyReportDrawsNothing)
{
    EXPECT_TRUE(open().empty());
    // Nothing at all is recorded, so neither a header nor a placeholder is drawn under a name.
    EXPECT_TRUE(probe_->rects.empty());
}

} // namespace
} // namespace orv::app
