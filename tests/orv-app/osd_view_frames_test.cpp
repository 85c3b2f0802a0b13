// The video view over a real application, frame by frame in a window-less
// context: what clicks, drags and typing on it append to the action queue,
// and what it does to the controls-in-use flag and the status line.

#include <thread>

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/ui/osd/video_view.h"
#include "orv-app/ui/tc_entry.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"
#include "support/samples.h"

namespace orv::app {
namespace {

using namespace std::chrono_literals;

constexpr ui::Vec2 kScreen{1280, 800};
/// The seek bar's centre line: the bottom band's inner area starts 96 points
/// above the bottom (106 − 10), the bar 22 points below that, 18 high.
constexpr float kSeekBarY = kScreen.y - 106 + 10 + 22 + 9;
constexpr float kSeekBarLeft = 16;
constexpr float kSeekBarRight = kScreen.x - 16;

class ViewFrames : public ::testing::Test {
protected:
    void open_clip(int frames, std::optional<std::string> timecode = {})
    {
        test::ClipOptions options;
        options.frames = frames;
        options.timecode = std::move(timecode);
        const auto clip = test::make_counter_clip(::orv::test::temp_dir(), options);
        ASSERT_FALSE(clip.empty());
        app->open_media(clip);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(test::settle(*app, 0));
        upload_picture();
    }

    void upload_picture() { ASSERT_TRUE(app->upload_video_texture(headless.textures())); }

    /// One frame of the view over the whole window; the actions it appended.
    /// The pointer's state follows the frame's events (the window's input
    /// layer does that on screen).
    std::vector<Action> frame(ui::InputState input = {}, float opacity = 1)
    {
        test::follow_pointer(pointer_, input);
        std::vector<Action> actions;
        headless.run_frame(std::move(input), [&](ui::Context& ctx) {
            const ui::FrameStyle black{ui::Color::rgb(0, 0, 0), {}, {}, 0, {}};
            ctx.central_panel(black, [&](ui::Ui& ui) { osd::video_view(ui, *app, actions, opacity); });
        });
        return actions;
    }

    static ui::InputState events(std::vector<ui::InputEvent> list)
    {
        ui::InputState input;
        input.events = std::move(list);
        return input;
    }

    /// Moves the pointer to `at`, presses and releases there (`clicks` counts
    /// a double click), and lets one more frame pass.
    std::vector<Action> click(ui::Vec2 at, ui::PointerButton button = ui::PointerButton::Primary,
                              uint8_t clicks = 1, ui::Modifiers modifiers = {})
    {
        std::vector<Action> all;
        auto keep = [&](std::vector<Action> more) { all.insert(all.end(), more.begin(), more.end()); };
        keep(frame(events({ui::PointerMovedEvent{at}})));
        keep(frame(events({ui::PointerButtonEvent{at, button, true, clicks, modifiers},
                           ui::PointerButtonEvent{at, button, false, clicks, modifiers}})));
        keep(frame());
        return all;
    }

    std::vector<Action> drag(ui::Vec2 from, ui::Vec2 to)
    {
        std::vector<Action> all;
        auto keep = [&](std::vector<Action> more) { all.insert(all.end(), more.begin(), more.end()); };
        keep(frame(events({ui::PointerMovedEvent{from}})));
        keep(frame(events({ui::PointerButtonEvent{from, ui::PointerButton::Primary, true}})));
        for (int step = 1; step <= 4; ++step) {
            const ui::Vec2 at = from + (to - from) * (float(step) / 4);
            keep(frame(events({ui::PointerMovedEvent{at}})));
        }
        keep(frame(events({ui::PointerButtonEvent{to, ui::PointerButton::Primary, false}})));
        keep(frame());
        return all;
    }

    float seek_x(uint64_t frame_index, uint64_t extent) const
    {
        return kSeekBarLeft + (kSeekBarRight - kSeekBarLeft) * float(frame_index) / float(extent);
    }

    test::FakeShell shell;
    test::PulledOutput output;
    // Before the application: the picture's texture lives in its memory.
    ui::HeadlessContext headless{kScreen};
    std::unique_ptr<App> app = test::make_app(shell, output);

private:
    ui::PointerState pointer_;
};

template <typename A>
size_t count_of(const std::vector<Action>& actions)
{
    return size_t(std::count_if(actions.begin(), actions.end(),
                                [](const Action& a) { return std::holds_alternative<A>(a); }));
}

TEST_F(ViewFrames, DropZoneOpensAndDoubleClicksDoNothingWithoutMedia)
{
    frame();
    // The "Open…" button sits in the lower part of the 360 × 220 box at the
    // centre; find it by clicking along the box's axis.
    std::vector<Action> opened;
    for (float y = kScreen.y / 2; y < kScreen.y / 2 + 110 && opened.empty(); y += 4)
        opened = click({kScreen.x / 2, y});
    EXPECT_EQ(opened, (std::vector<Action>{action::Open{}}));

    EXPECT_TRUE(click({100, 100}, ui::PointerButton::Primary, 2).empty());
    EXPECT_FALSE(app->controls_pinned);
}

TEST_F(ViewFrames, SeekBarClicksSeekAndDragsScrub)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    open_clip(101);
    ASSERT_EQ(app->session->last_frame, 100u);
    frame();

    EXPECT_EQ(click({seek_x(50, 100), kSeekBarY}), (std::vector<Action>{action::Seek{50}}));
    // Clicking the frame already shown appends nothing.
    EXPECT_TRUE(click({seek_x(0, 100), kSeekBarY}).empty());

    const std::vector<Action> dragged = drag({seek_x(10, 100), kSeekBarY}, {seek_x(30, 100), kSeekBarY});
    ASSERT_FALSE(dragged.empty());
    EXPECT_EQ(count_of<action::ScrubStart>(dragged), 1u);
    EXPECT_EQ(count_of<action::ScrubEnd>(dragged), 1u);
    EXPECT_EQ(count_of<action::Seek>(dragged), 0u);
    EXPECT_TRUE(std::holds_alternative<action::ScrubEnd>(dragged.back()));
}

TEST_F(ViewFrames, DoubleClickOnThePictureTogglesFullScreen)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    open_clip(10);
    frame();
    const std::vector<Action> actions = click({kScreen.x / 2, 200}, ui::PointerButton::Primary, 2);
    EXPECT_EQ(count_of<action::ToggleFullscreen>(actions), 1u);
    EXPECT_EQ(count_of<action::ToggleFullscreen>(click({kScreen.x / 2, 200})), 0u);
}

TEST_F(ViewFrames, ControlsInUseFollowThePointerAndTheOpacity)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    open_clip(10);
    frame(events({ui::PointerMovedEvent{{kScreen.x / 2, kScreen.y - 30}}}));
    frame();
    EXPECT_TRUE(app->controls_pinned);
    frame(events({ui::PointerMovedEvent{{kScreen.x / 2, 100}}}));
    frame();
    EXPECT_FALSE(app->controls_pinned);

    // Faded out (0.01 counts as hidden): no band, so the pointer over it
    // does not pin the controls, and the seek bar does not answer.
    frame(events({ui::PointerMovedEvent{{seek_x(5, 9), kSeekBarY}}}), 0.01f);
    frame({}, 0.01f);
    EXPECT_FALSE(app->controls_pinned);
    std::vector<Action> hidden;
    hidden =
        frame(events({ui::PointerButtonEvent{{seek_x(5, 9), kSeekBarY}, ui::PointerButton::Primary, true},
                      ui::PointerButtonEvent{{seek_x(5, 9), kSeekBarY}, ui::PointerButton::Primary, false}}),
              0.01f);
    EXPECT_EQ(count_of<action::Seek>(hidden), 0u);
}

TEST_F(ViewFrames, StatusMessageIsRemovedAfterItsTimeAndTheViewGoesIdle)
{
    app->set_status("Go to 01:00:00:10");
    shell.advance(1500ms);
    frame();
    ASSERT_TRUE(app->status);
    EXPECT_TRUE(headless.frame_due_within(30ms)); // the fade is drawn on
    shell.advance(101ms);
    frame();
    EXPECT_FALSE(app->status);
    // Let the fade's last request fall due and take it, then draw once more.
    std::this_thread::sleep_for(40ms);
    headless.frame_due();
    frame();
    // Nothing left to animate: no further frame is asked for.
    EXPECT_FALSE(headless.frame_due_within(1s));
}

TEST_F(ViewFrames, TimecodeFieldGoesToTheTypedFrame)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    open_clip(50, "01:00:00:00");
    tc_entry::open(headless.ctx(), "01:00:00:00");
    frame();
    frame();
    EXPECT_TRUE(app->controls_pinned); // the open field keeps the controls
    // Typed over the selected text; letters are dropped as they come.
    frame(events({ui::TextEvent{"01:00:01:a05"}}));
    const auto enter = [&] {
        std::vector<Action> got = frame(events({ui::KeyEvent{ui::Key::Enter, true}}));
        const std::vector<Action> more = frame(events({ui::KeyEvent{ui::Key::Enter, false}}));
        got.insert(got.end(), more.begin(), more.end());
        return got;
    };
    EXPECT_EQ(enter(), (std::vector<Action>{action::GoToFrame{30}}));
    EXPECT_FALSE(tc_entry::is_open(headless.ctx()));

    // Past the end: the field stays open with the message, nothing queued.
    tc_entry::open(headless.ctx(), "01:00:00:00");
    frame();
    frame();
    frame(events({ui::TextEvent{"01:00:05:00"}}));
    EXPECT_TRUE(enter().empty());
    EXPECT_TRUE(tc_entry::is_open(headless.ctx()));

    // Escape closes it without a command.
    frame(events({ui::KeyEvent{ui::Key::Escape, true}}));
    frame(events({ui::KeyEvent{ui::Key::Escape, false}}));
    EXPECT_FALSE(tc_entry::is_open(headless.ctx()));
}

} // namespace
} // namespace orv::app
