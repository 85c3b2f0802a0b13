// The audio timeline over a real session, frame by frame in a window-less
// context: clicks on the ruler and the lanes seek to the frame under the
// pointer, the label column seeks nothing, a drag scrubs, a middle drag of
// the fitted view does nothing, Ctrl+wheel zooms, and the lanes wait for
// detail samples only while the detail job still owes them.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_support.h"
#include "lum-base/channel.h"
#include "lum-platform/process.h"
#include "orv-app/ui/timeline/timeline.h"
#include "orv-audio/waveform/detail.h"
#include "orv-audio/waveform/overview_job.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"
#include "support/samples.h"

namespace orv::app {
namespace {

constexpr ui::Vec2 kScreen{1280, 800};
constexpr float kPanelHeight = 230;
constexpr float kMarginX = 12;
constexpr float kPanelTop = kScreen.y - kPanelHeight;
constexpr float kLanesLeft = kMarginX + timeline::kLabelColumn;
constexpr float kLaneWidth = kScreen.x - 2 * kMarginX - timeline::kLabelColumn;
/// Inside the ruler (which sits under the 26-point header row) and inside
/// the first lane below it, with a few points to spare either way.
constexpr float kRulerY = kPanelTop + 8 + 26 + 4 + 6 + 11 + 6;
constexpr float kLaneY = kRulerY + 11 + 6 + 30;

class TimelineFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_PROGRAM("ffmpeg");
        test::ClipOptions options;
        options.frames = 50;
        options.audio = true;
        const auto clip = test::make_counter_clip(::orv::test::temp_dir(), options);
        ASSERT_FALSE(clip.empty());
        app->open_media(clip);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        Session& s = *app->session;
        auto started = audio::waveform::start_overview(s.media_path, s.video().duration, 0.08);
        ASSERT_TRUE(started && *started);
        s.waveform = std::move(**started);
        ASSERT_TRUE(test::wait_until([&] {
            return s.waveform->state()->read()->status.kind != audio::waveform::OverviewStatus::Kind::Running;
        }));
        frame();
    }

    std::vector<Action> frame(ui::InputState input = {})
    {
        test::follow_pointer(pointer_, input);
        std::vector<Action> actions;
        headless.run_frame(std::move(input), [&](ui::Context& ctx) {
            ui::PanelOptions panel;
            panel.id = "timeline";
            panel.exact_size = kPanelHeight;
            panel.frame = ui::FrameStyle{ctx.style().visuals.panel_fill, ui::Margin{12, 12, 8, 8}, {}, 0, {}};
            ctx.bottom_panel(panel,
                             [&](ui::Ui& ui) { timeline::show(ui, *app->session, view, scrub, actions); });
            ctx.central_panel(std::nullopt, [](ui::Ui&) {});
        });
        // The App keeps the scrub state from the actions it applies.
        for (const Action& a : actions) {
            if (const auto* start = std::get_if<action::ScrubStart>(&a))
                scrub = ScrubDrag{start->frame, false};
            if (const auto* move = std::get_if<action::ScrubMove>(&a))
                scrub->frame = move->frame;
            if (std::holds_alternative<action::ScrubEnd>(a))
                scrub.reset();
        }
        return actions;
    }

    static ui::InputState events(std::vector<ui::InputEvent> list)
    {
        ui::InputState input;
        input.events = std::move(list);
        return input;
    }

    std::vector<Action> click(ui::Vec2 at, ui::PointerButton button = ui::PointerButton::Primary)
    {
        std::vector<Action> all;
        auto keep = [&](std::vector<Action> more) { all.insert(all.end(), more.begin(), more.end()); };
        keep(frame(events({ui::PointerMovedEvent{at}})));
        keep(frame(
            events({ui::PointerButtonEvent{at, button, true}, ui::PointerButtonEvent{at, button, false}})));
        keep(frame());
        return all;
    }

    std::vector<Action> drag(ui::Vec2 from, ui::Vec2 to,
                             ui::PointerButton button = ui::PointerButton::Primary)
    {
        std::vector<Action> all;
        auto keep = [&](std::vector<Action> more) { all.insert(all.end(), more.begin(), more.end()); };
        keep(frame(events({ui::PointerMovedEvent{from}})));
        keep(frame(events({ui::PointerButtonEvent{from, button, true}})));
        for (int step = 1; step <= 4; ++step)
            keep(frame(events({ui::PointerMovedEvent{from + (to - from) * (float(step) / 4)}})));
        keep(frame(events({ui::PointerButtonEvent{to, button, false}})));
        keep(frame());
        return all;
    }

    /// The middle of frame `f`'s column on the fitted view.
    float x_of(uint64_t f) const
    {
        const double fpp = double(total()) / double(kLaneWidth);
        return kLanesLeft + float((double(f) + 0.5) / fpp);
    }
    uint64_t total() const { return app->session->last_frame.value_or(0) + 1; }

    /// Whether the lanes, drawn again with nothing changed, ask for another
    /// frame: the requests of earlier frames are let fall due and taken
    /// first.
    bool polls()
    {
        for (int i = 0; i < 3; ++i)
            frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        headless.frame_due();
        frame();
        return headless.frame_due_within(std::chrono::milliseconds(500));
    }

    test::FakeShell shell;
    test::PulledOutput output;
    ui::HeadlessContext headless{kScreen};
    std::unique_ptr<App> app = test::make_app(shell, output);
    timeline::TimelineView view;
    std::optional<ScrubDrag> scrub;

private:
    ui::PointerState pointer_;
};

TEST_F(TimelineFrames, ClicksSeekToTheFrameUnderThePointer)
{
    ASSERT_EQ(total(), 50u);
    EXPECT_EQ(click({x_of(30), kLaneY}), (std::vector<Action>{action::Seek{30}}));
    EXPECT_EQ(click({x_of(7), kRulerY}), (std::vector<Action>{action::Seek{7}}));
    // The label column seeks nothing; the far right is the last frame.
    EXPECT_TRUE(click({kLanesLeft - 20, kLaneY}).empty());
    EXPECT_EQ(click({kLanesLeft + kLaneWidth - 0.5f, kLaneY}), (std::vector<Action>{action::Seek{49}}));
}

TEST_F(TimelineFrames, PrimaryDragScrubsAndMiddleDragOfTheFittedViewDoesNothing)
{
    const std::vector<Action> scrubbed = drag({x_of(10), kLaneY}, {x_of(20), kLaneY});
    ASSERT_GE(scrubbed.size(), 3u);
    // The drag is recognised a few points after the press.
    const auto* start = std::get_if<action::ScrubStart>(&scrubbed.front());
    ASSERT_TRUE(start);
    EXPECT_GE(start->frame, 10u);
    EXPECT_LE(start->frame, 13u);
    EXPECT_EQ(scrubbed[scrubbed.size() - 2], Action{action::ScrubMove{20}});
    EXPECT_EQ(scrubbed.back(), Action{action::ScrubEnd{}});
    EXPECT_FALSE(view.scrubbing);

    EXPECT_TRUE(drag({x_of(10), kLaneY}, {x_of(30), kLaneY}, ui::PointerButton::Middle).empty());
    EXPECT_EQ(view.scroll, 0);
}

TEST_F(TimelineFrames, CtrlWheelZoomsAboutThePointerAndMiddleDragThenPans)
{
    ui::InputState zoom = events({ui::PointerMovedEvent{{x_of(25), kLaneY}}});
    zoom.zoom_delta = 1.5f;
    frame(std::move(zoom));
    frame();
    ASSERT_TRUE(view.zoomed);
    EXPECT_NEAR(view.frames_per_point, 50.0 / kLaneWidth / 1.5, 1e-9);
    EXPECT_GT(view.scroll, 0);
    EXPECT_FALSE(view.follow);

    const double before = view.scroll;
    EXPECT_TRUE(drag({x_of(25), kLaneY}, {x_of(25) + 40, kLaneY}, ui::PointerButton::Middle).empty());
    EXPECT_LT(view.scroll, before);
}

// The dropout search ends on every file that the timeline is opened for:
// one with sound once its overview has been read, and one without sound at
// once, since there is nothing to look through.
TEST(TimelineDropoutSearch, EndsWithAndWithoutSound)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "with sound" : "without sound");
        test::ClipOptions options;
        options.frames = 25;
        options.audio = sound;
        options.name = sound ? "search-sound.mov" : "search-silent.mov";
        const auto clip = test::make_counter_clip(::orv::test::temp_dir(), options);
        ASSERT_FALSE(clip.empty());

        test::FakeShell shell;
        test::PulledOutput output;
        ui::HeadlessContext headless{kScreen};
        std::unique_ptr<App> app = test::make_app(shell, output, nullptr, clip);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        app->timeline_open = true;
        const auto frame = [&] { headless.run_frame([&](ui::Context& ctx) { app->update(ctx); }); };
        frame();
        EXPECT_EQ(app->session->waveform.has_value(), sound);
        ASSERT_TRUE(test::wait_until([&] {
            frame();
            return timeline::dropout_search_ended(*app->session);
        })) << "still looking for dropouts";
        EXPECT_TRUE(app->session->dropout_list().empty());
    }
}

TEST_F(TimelineFrames, TheLanesWaitForDetailOnlyWhileTheJobOwesIt)
{
    // Two seconds across the lanes are under a bin per column: the fitted
    // view asks for single samples. Once the job has answered, with too
    // little (a failed seek, the end of the sound) or not at all (a file it
    // could not open), a paused view is idle.
    namespace wf = audio::waveform;
    Session& s = *app->session;
    auto [tx, rx] = lum::make_channel<wf::DetailWindow>();
    const auto progress = std::make_shared<wf::DetailProgress>();
    s.wave_detail.emplace(std::move(tx), std::make_shared<wf::DetailSlot>(nullptr), progress);
    frame();
    ASSERT_TRUE(rx.try_recv()) << "the fitted view asked for no detail";
    EXPECT_TRUE(polls()) << "the lanes do not look for the samples they asked for";
    progress->answered = 1; // answered, with nothing usable
    EXPECT_FALSE(polls());

    s.wave_detail = wf::start_detail(::orv::test::temp_dir() / "missing.wav", s.waveform->choice(), 0.0,
                                     s.waveform->state()->read()->rate);
    ASSERT_TRUE(test::wait_until([&] { return s.wave_detail->slot().use_count() == 1; }));
    EXPECT_FALSE(polls()) << "a job that could not open the file is waited for";
}

} // namespace
} // namespace orv::app
