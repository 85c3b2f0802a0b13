// The inspector over a real session, frame by frame in a window-less
// context: the tab strip, the Captions tab's buttons and list of sources,
// the caption offset field with its Reset, and the MediaInfo tab's row.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fmt/format.h"

#include "app_support.h"
#include "lum-base/byte_sink.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "orv-app/ui/inspector/inspector.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"
#include "support/caption_sequence.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr ui::Vec2 kScreen{1280, 800};

/// A pop-on caption "HELLO" at 00:00:01:00 (CEA-608 control codes doubled).
constexpr std::string_view kScc = "Scenarist_SCC V1.0\n\n"
                                  "00:00:01:00\t9420 9420 94ae 94ae 9452 9452 c845 4c4c cf80 942f 942f\n\n"
                                  "00:00:01:20\t942c 942c\n";

/// An MCC file at 25 fps whose DTVCC stream (CEA-708) has `cut` caption
/// channel packets that the next packet start cuts short: frames 0 to
/// cut - 1 each start a six-byte packet and send only its first two bytes;
/// the frame after them carries one whole packet (service 1, "A").
void write_cut_short_mcc(const fs::path& path, size_t cut)
{
    constexpr uint8_t kStart = 0xFF;    // cc_valid, cc_type 3
    constexpr uint8_t kContinue = 0xFE; // cc_valid, cc_type 2
    const lum::FrameRate rate = lum::FrameRate::Fps25;
    lum::MemorySink sink;
    auto writer = lum::mcc::MccWriter::create(sink, rate, false, lum::mcc::header_now("test"));
    ASSERT_TRUE(writer);
    for (size_t frame = 0; frame <= cut; ++frame) {
        std::vector<lum::CcTriplet> triplets;
        const uint8_t sequence = uint8_t(frame % 4) << 6;
        if (frame < cut) {
            // Size code 3: six bytes; the header and a service block header
            // for three bytes of service 1 come, the rest never does.
            triplets.push_back({kStart, uint8_t(sequence | 3), 0x23});
        } else {
            // Size code 2: the header, service 1 with one byte, "A", padding.
            triplets.push_back({kStart, uint8_t(sequence | 2), 0x21});
            triplets.push_back({kContinue, 'A', 0x00});
        }
        const lum::Bytes cdp = orv::test::captions::frame_cdp(triplets, rate, uint16_t(frame));
        ASSERT_TRUE(writer->write_frame(cdp, frame, lum::Timecode::add_frames({}, frame, rate)));
    }
    ASSERT_TRUE(writer->finish());
    ASSERT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(sink.bytes())));
}

/// A caption file's name as long as delivery names often are.
constexpr const char* kLongName = "PROGRAMME_1234567_EPISODE_12_MASTER_CAPTIONS_FINAL_v2.scc";

ui::Vec2 centre(const ui::Rect& r)
{
    return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
}

class InspectorPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        dir_ = orv::test::temp_dir() / "inspector-panel";
        fs::create_directories(dir_ / "captions");
        clip_ = test::make_counter_clip(dir_, {.frames = 50});
        for (const char* name : {"one.scc", "two.scc", kLongName})
            std::ofstream(dir_ / "captions" / name, std::ios::binary) << kScc;
        write_cut_short_mcc(dir_ / "captions" / "cut.mcc", 3);
    }

    void SetUp() override
    {
        if (clip_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
        app = test::make_app(shell, output, nullptr, clip_);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(test::settle(*app, 0));
        probe_ = &headless.ctx().memory().insert(inspector::kRectsId, inspector::DrawnRects{});
    }

    Session& s() { return *app->session; }
    const std::map<std::string, ui::Rect, std::less<>>& rects() { return probe_->rects; }
    bool drawn(std::string_view name) { return rects().contains(name); }

    /// One frame of the inspector at the right of the window; its request.
    std::optional<Action> frame(ui::InputState input = {})
    {
        probe_->rects.clear();
        test::follow_pointer(pointer_, input);
        std::optional<Action> request;
        headless.run_frame(std::move(input), [&](ui::Context& ctx) {
            ui::PanelOptions panel;
            panel.id = "inspector";
            panel.default_size = 420;
            panel.frame = ui::FrameStyle{ctx.style().visuals.panel_fill, ui::Margin::same(12), {}, 0, {}};
            ctx.right_panel(panel, [&](ui::Ui& area) {
                request = inspector::show(area, s(), tab, selected_track, offset_text);
            });
            ctx.central_panel(std::nullopt, [](ui::Ui&) {});
        });
        return request;
    }

    static ui::InputState events(std::vector<ui::InputEvent> list)
    {
        ui::InputState input;
        input.events = std::move(list);
        return input;
    }

    /// Clicks the control drawn as `name` in the last frame: a frame with the
    /// pointer there, one with the press and release, one more. The request
    /// of any of them.
    std::optional<Action> click(std::string_view name)
    {
        // Grids take their column widths from the frames before.
        frame();
        frame();
        EXPECT_TRUE(drawn(name)) << name << " was not drawn";
        if (!drawn(name))
            return std::nullopt;
        const ui::Vec2 at = centre(rects().find(name)->second);
        std::optional<Action> request = frame(events({ui::PointerMovedEvent{at}}));
        if (auto r = frame(events({ui::PointerButtonEvent{at, ui::PointerButton::Primary, true, 1, {}},
                                   ui::PointerButtonEvent{at, ui::PointerButton::Primary, false, 1, {}}})))
            request = r;
        if (auto r = frame())
            request = r;
        return request;
    }

    /// Selects what the focused field holds (Ctrl+A) and types `text` over it.
    void type(std::string_view text, bool enter)
    {
        ui::Modifiers ctrl;
        ctrl.ctrl = true;
        ui::InputState select = events({ui::KeyEvent{ui::Key::A, true, false, ctrl}});
        select.modifiers = ctrl;
        select.keys_down[size_t(ui::Key::A)] = true;
        frame(std::move(select));
        ui::InputState release = events({ui::KeyEvent{ui::Key::A, false, false, ctrl}});
        release.modifiers = ctrl;
        frame(std::move(release));
        frame(events({ui::TextEvent{std::string(text)}}));
        if (enter) {
            frame(events({ui::KeyEvent{ui::Key::Enter, true}}));
            frame(events({ui::KeyEvent{ui::Key::Enter, false}}));
        }
        frame();
    }

    /// Adds the caption files and waits (drawing) until they have loaded and
    /// been aligned.
    void add_files(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            s().add_caption_file(dir_ / "captions" / name);
        for (int i = 0; i < 500; ++i) {
            s().update_captions();
            bool aligned = true;
            for (const CaptionFileTrack& track : s().tracks)
                aligned = aligned && track.offset.has_value();
            if (aligned)
                return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the caption files did not load";
    }

    static inline fs::path dir_, clip_;
    test::FakeShell shell;
    test::PulledOutput output;
    ui::HeadlessContext headless{kScreen};
    std::unique_ptr<App> app;
    uint8_t tab = 0;
    uint64_t selected_track = 0;
    std::optional<std::string> offset_text;

private:
    ui::PointerState pointer_;
    inspector::DrawnRects* probe_ = nullptr;
};

TEST_F(InspectorPanel, TheTabStripSelectsEachTabInTurn)
{
    frame();
    for (uint8_t wanted : {uint8_t(4), uint8_t(1), uint8_t(3), uint8_t(2), uint8_t(0)}) {
        click(fmt::format("tab:{}", inspector::kTabs[wanted].label));
        EXPECT_EQ(tab, wanted);
    }
    // Five cells of one width side by side.
    const ui::Rect first = rects().at("tab:Overview"), last = rects().at("tab:MediaInfo");
    EXPECT_FLOAT_EQ(first.height(), 42);
    EXPECT_NEAR(last.min.x - first.min.x, 4 * first.width(), 0.5);
    // A tab out of range falls back to the Overview.
    tab = 9;
    frame();
    EXPECT_EQ(tab, 0);
}

TEST_F(InspectorPanel, TheTrackRowAsksForExportAndEmbedOnlyWhenAFileIsLoaded)
{
    tab = 1;
    frame();
    EXPECT_FALSE(drawn("Remove")); // the media's own captions are selected
    EXPECT_EQ(click("Export"), Action{action::OpenExport{}});
    EXPECT_EQ(click("Embed"), std::nullopt); // disabled without a caption file
    EXPECT_EQ(click("Load captions"), Action{action::AddCaptionFiles{.from_captions_tab = true}});

    add_files({"one.scc"});
    frame();
    EXPECT_EQ(click("Embed"), Action{action::OpenEmbed{}});
}

TEST_F(InspectorPanel, ChoosingAndRemovingSourcesKeepsTheChoiceValid)
{
    add_files({"one.scc", "two.scc"});
    tab = 1;
    frame();
    ASSERT_TRUE(drawn("track:A") && drawn("track:B") && drawn("track:C"));
    offset_text = "typed";
    click("track:C");
    EXPECT_EQ(selected_track, 2u);
    EXPECT_FALSE(offset_text); // choosing a row drops what was typed

    // Removing B while C's captions show: the choice goes back to CC1 of the
    // media, and A is selected.
    selected_track = 1;
    s().caption_choice = CaptionChoice{CaptionChoice::Cea608, 0, 2};
    frame();
    click("Remove");
    EXPECT_EQ(s().tracks.size(), 1u);
    EXPECT_EQ(selected_track, 0u);
    EXPECT_EQ(s().caption_choice, CaptionChoice{});

    // A selection beyond the list falls back to A when the tab is drawn.
    selected_track = 7;
    frame();
    EXPECT_EQ(selected_track, 0u);
}

TEST_F(InspectorPanel, TheOffsetFieldCommitsOnEnterAndRefusesWhatIsNotATimecode)
{
    add_files({"one.scc"});
    tab = 1;
    selected_track = 1;
    const int64_t base = s().tracks[0].alignment_offset;
    frame();
    ASSERT_TRUE(drawn("offset"));

    // +00:00:10:00 at 25 fps shows the file's captions 250 frames later.
    click("offset");
    type("+00:00:10:00", true);
    EXPECT_EQ(s().tracks[0].offset, base - 250);
    EXPECT_FALSE(offset_text);

    // A text that is no timecode stays, red once the field is left, and
    // changes nothing.
    click("offset");
    type("00:61:00:00", false);
    EXPECT_EQ(offset_text, "00:61:00:00");
    EXPECT_FALSE(drawn("offset:red")); // not while typing
    frame(events({ui::KeyEvent{ui::Key::Enter, true}}));
    frame(events({ui::KeyEvent{ui::Key::Enter, false}}));
    frame();
    EXPECT_EQ(s().tracks[0].offset, base - 250);
    EXPECT_EQ(offset_text, "00:61:00:00");
    EXPECT_TRUE(drawn("offset:red"));

    // Reset aligns the file again and drops the text.
    click("Reset");
    frame();
    EXPECT_FALSE(offset_text);
    EXPECT_EQ(s().tracks[0].offset, base);
    EXPECT_FALSE(drawn("offset:red"));
}

TEST_F(InspectorPanel, DetailsCountTheDtvccPacketsCutShort)
{
    // The 708 decoder drops a packet whose end never came: the operator is
    // told how many, beside the file's other facts.
    add_files({"cut.mcc", "one.scc"});
    ASSERT_EQ(s().tracks[0].dtvcc_cut_short, 3u);
    ASSERT_EQ(s().tracks[1].dtvcc_cut_short, 0u);
    tab = 1;
    selected_track = 1;
    frame();
    frame();
    EXPECT_TRUE(drawn("708 packets cut short"));
    // A file whose stream has none shows no such row.
    selected_track = 2;
    frame();
    frame();
    ASSERT_TRUE(drawn("offset"));
    EXPECT_FALSE(drawn("708 packets cut short"));
}

TEST_F(InspectorPanel, TheDetailsOfAFileShownWhileItLoadedTakeThePanelsWidth)
{
    // Drawn from the first frame after the file is added, when its row
    // still reads "Loading…": the timing grid that follows must not keep
    // that narrow row's width.
    tab = 1;
    s().add_caption_file(dir_ / "captions" / "two.scc");
    selected_track = 1;
    for (int i = 0; i < 500 && !s().tracks[0].offset; ++i) {
        frame();
        s().update_captions();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(s().tracks[0].offset) << "the caption file did not load";
    for (int i = 0; i < 4; ++i)
        frame();
    ASSERT_TRUE(drawn("offset"));
    const ui::Rect field = rects().find("offset")->second;
    const ui::Rect reset = rects().find("Reset")->second;
    EXPECT_NEAR(field.width(), 120, 2);
    // The Offset caption sits in a first column of its own width, and the
    // field and Reset are whole inside the panel.
    EXPECT_GT(field.min.x - (kScreen.x - 420), 12 + 30);
    EXPECT_LT(reset.max.x, kScreen.x - 12);
    EXPECT_GT(reset.min.x, field.max.x);
}

TEST_F(InspectorPanel, ALongCaptionFileNameLeavesTheTracksGridInsideThePanel)
{
    // The name is shortened to the room the other columns leave: the
    // Language column, last, stays whole inside the panel.
    tab = 1;
    add_files({kLongName});
    for (int i = 0; i < 4; ++i)
        frame();
    ASSERT_TRUE(drawn("header:Language"));
    ASSERT_TRUE(drawn("source:B"));
    const ui::Rect language = rects().find("header:Language")->second;
    const ui::Rect source = rects().find("source:B")->second;
    EXPECT_LE(language.max.x, kScreen.x - 12 + 0.5f) << "the Language header is cut";
    EXPECT_LT(source.max.x, language.min.x);
    EXPECT_GT(source.width(), 60) << "the name keeps a useful part";
}

TEST_F(InspectorPanel, TheMediaInfoRowOffersCopyOnlyForAReport)
{
    tab = 4;
    frame();
    ASSERT_TRUE(drawn("Complete"));
    const auto* job = s().mediainfo.get();
    click("Complete");
    EXPECT_TRUE(s().mediainfo_complete);
    EXPECT_NE(s().mediainfo.get(), job); // a new job
    // Wait for the new report (or its failure, without the library).
    for (int i = 0; i < 500 && std::holds_alternative<session::MediaInfoRunning>(s().mediainfo->snapshot());
         ++i)
        std::this_thread::sleep_for(10ms);
    frame();
    const auto state = s().mediainfo->snapshot();
    EXPECT_EQ(drawn("Copy report"), std::holds_alternative<session::MediaInfoDone>(state));
    if (const auto* done = std::get_if<session::MediaInfoDone>(&state)) {
        click("Copy report");
        EXPECT_EQ(headless.clipboard(), done->report.text);
    }
}

TEST_F(InspectorPanel, EveryTabDrawsForAFileWithoutSound)
{
    for (uint8_t t = 0; t < inspector::kTabCount; ++t) {
        tab = t;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(frame(), std::nullopt);
        EXPECT_EQ(tab, t);
    }
}

} // namespace
} // namespace orv::app
