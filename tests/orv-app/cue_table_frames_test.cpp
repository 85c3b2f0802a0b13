// The cue table drawn over a real session, frame by frame in a window-less
// context: what it shows while a channel has no cues, and how it follows
// the transport.

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/ui/cue_table/cue_table.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"
#include "support/samples.h"

namespace orv::app::test {
namespace {

// Draws the cue table with cue_table::show over a Session opened from a clip that ffmpeg makes,
// and checks what the table leaves in its state, on the screen and in the popup. The clip is made
// once for the suite, while each test opens its own session and waits for its timeline to finish.
// Drawing goes through frame(), and click() is a run of such frames, so a test has to draw once
// before it clicks relative to origin. Through state() a test reads and sets what the table keeps
// between frames. The last test draws nothing and walks caption_embed::next_loaded_track over
// hand-made tracks.
class CueTableFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without ffmpeg clip_ stays unset, which SetUp turns into a skip of each test instead of
        // a failure.
        if (!lum::platform::find_program("ffmpeg"))
            return;
        clip_ = make_counter_clip(orv::test::temp_dir(), ClipOptions{});
    }

    void SetUp() override
    {
        if (!clip_ || clip_->empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
        auto opened = open_file(*clip_, output);
        ASSERT_TRUE(opened) << opened.error();
        session.emplace(std::move(*opened));
        // The timeline works in the background; waiting for it here keeps a test's result from
        // depending on how far that work has come.
        ASSERT_TRUE(wait_until([&] { return session->timeline.status().finished(); }));
    }

    void frame(ui::InputState input = {})
    {
        headless.run_frame(std::move(input), [&](ui::Context& ctx) {
            ctx.central_panel(std::nullopt, [&](ui::Ui& ui) {
                // Taken before the table lays anything out, so it is the table's top left corner.
                origin = ui.cursor();
                cue_table::show(ui, *session, 0);
            });
        });
    }

    // Two frames with the pointer at rest, one with the press, one with the release and one more
    // to show the result.
    void click(ui::Vec2 at)
    {
        ui::InputState moved;
        moved.events = {ui::PointerMovedEvent{at}};
        moved.pointer.pos = at;
        frame(moved);
        frame(moved);
        ui::InputState press = moved;
        press.events = {ui::PointerButtonEvent{at, ui::PointerButton::Primary, true, 1}};
        press.pointer.down[size_t(ui::PointerButton::Primary)] = true;
        frame(press);
        // Copied from moved, not from press, so the primary button is no longer marked as down.
        ui::InputState release = moved;
        release.events = {ui::PointerButtonEvent{at, ui::PointerButton::Primary, false, 1}};
        frame(release);
        frame(moved);
    }

    cue_table::CueTableState& state()
    {
        // The id must be the one the table itself uses, or this would insert a second, default
        // state that no frame looks at. The result is a reference: what a test writes is there for
        // the next frame.
        return headless.ctx().memory().get_or_insert<cue_table::CueTableState>(
            ui::Id::global("cue-table-state"));
    }

    static inline std::optional<std::filesystem::path> clip_;
    PulledOutput output;
    std::optional<Session> session;
    ui::HeadlessContext headless{{900, 600}};
    ui::Vec2 origin;
};

TEST_F(CueTableFrames, AChannelWithoutCuesStillOffersTheChannelPicker)
{
    // The clip carries no captions: CC1's list is a message, and the
    // picker must stay so that another channel (or file) can be chosen.
    frame();
    ASSERT_TRUE(std::holds_alternative<CuesMessage>(session->cues_for_choice(CaptionChoice{})));
    ASSERT_EQ(state().choice, CaptionChoice{});
    EXPECT_FALSE(headless.ctx().is_popup_open());
    // The point is counted from the table's corner and has to land on the picker, so a change of
    // the layout may need a new offset.
    click(origin + ui::Vec2{12, 13});
    EXPECT_TRUE(headless.ctx().is_popup_open());
}

TEST_F(CueTableFrames, TheMessageOfAChannelWithoutCuesStaysInsideTheTable)
{
    // The message of a file without captions is longer than a narrow
    // inspector is wide: it wraps instead of running past the panel.
    ui::HeadlessContext narrow{{300, 600}};
    std::optional<ui::Rect> laid_out;
    std::optional<ui::Rect> room;
    // Each frame overwrites both rectangles, so the checks below judge the third one, after the
    // layout has had time to settle.
    for (int i = 0; i < 3; ++i)
        narrow.run_frame([&](ui::Context& ctx) {
            ctx.central_panel(std::nullopt, [&](ui::Ui& ui) {
                cue_table::show(ui, *session, 0);
                laid_out = ui.min_rect();
                room = ui.max_rect();
            });
        });
    const auto answer = session->cues_for_choice(CaptionChoice{});
    ASSERT_TRUE(std::holds_alternative<CuesMessage>(answer));
    // With a short message the width check would pass without any wrapping.
    ASSERT_GT(std::get<CuesMessage>(answer).text.size(), 40u) << "a message long enough to need wrapping";
    ASSERT_TRUE(laid_out && room);
    EXPECT_LE(laid_out->max.x, room->max.x + 0.5f) << "the message runs past the panel";
}

TEST_F(CueTableFrames, FollowsTheTransportAndKeepsTheChannelPicked)
{
    const CaptionChoice cc2{CaptionChoice::Cea608, 1, 0};
    auto cues = std::make_shared<const std::vector<captions::DecodedCue>>(
        std::vector<captions::DecodedCue>{{0, 10, "one"}, {10, 20, "two"}, {5, std::nullopt, "open"}});
    // The clip has no captions to decode, so the list is put into the session's cache under the
    // channel that the table is going to ask for.
    session->cue_cache.push_back({cc2, 0, cues});
    state().choice = cc2;
    state().selected = 7;
    // Frame 12 lies in cue 1 (10 to 20) and in the open cue 2 (from 5 on). The one later in the
    // list is current, although it starts earlier. Frame 3 lies in cue 0 alone.
    session->target = 12;
    frame();
    EXPECT_EQ(state().choice, cc2);
    EXPECT_EQ(state().selected, 7u); // the same channel keeps its selection
    EXPECT_EQ(state().last_current, 2u);
    session->target = 3;
    frame();
    EXPECT_EQ(state().last_current, 0u);

    // A stored channel of another track gives way to the picture's channel,
    // and the selection goes with it.
    state().choice = CaptionChoice{CaptionChoice::Cea608, 1, 4};
    session->caption_choice = cc2;
    frame();
    EXPECT_EQ(state().choice, cc2);
    EXPECT_EQ(state().selected, std::nullopt);
}

TEST_F(CueTableFrames, NextLoadedTrackYieldsOnlyTheFilesThatLoaded)
{
    using captions::sidecar::SidecarState;
    // Gives a track whose loader already holds the wanted state, so no file is read and nothing
    // has to be waited for.
    auto file_track = [](SidecarState state) {
        CaptionFileTrack track;
        track.loader.state = std::make_shared<captions::jobs::SharedState<SidecarState>>(std::move(state));
        return track;
    };
    auto loaded = [] {
        return SidecarState{SidecarState::Loaded{std::make_shared<captions::sidecar::SidecarCaptions>()}};
    };
    // Track numbers start at 1 for the first file, so these four are 1 loading, 2 loaded, 3 failed
    // and 4 loaded.
    session->tracks.push_back(file_track({SidecarState::Loading{}}));
    session->tracks.push_back(file_track(loaded()));
    session->tracks.push_back(file_track({SidecarState::Failed{"unsupported caption file: .doc"}}));
    session->tracks.push_back(file_track(loaded()));

    auto walk = [&](uint64_t first, uint64_t last) {
        std::vector<uint64_t> yielded;
        // The walk's position, which each call has to move past the track it yields, or the loop
        // would not end.
        uint64_t next = first;
        while (const std::optional<uint64_t> k = caption_embed::next_loaded_track(*session, next, last))
            yielded.push_back(*k);
        // Exhausted: asking again yields nothing more.
        EXPECT_EQ(caption_embed::next_loaded_track(*session, next, last), std::nullopt);
        return yielded;
    };
    EXPECT_EQ(walk(1, 4), (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(walk(3, 4), (std::vector<uint64_t>{4}));
    EXPECT_EQ(walk(1, 3), (std::vector<uint64_t>{2}));
    // Both ends belong to the range: the walk from 1 to 4 yields 4, and this one looks at the
    // failed track 3 alone.
    EXPECT_TRUE(walk(3, 3).empty());
}

} // namespace
} // namespace orv::app::test
