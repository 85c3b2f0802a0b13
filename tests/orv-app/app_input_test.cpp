// Input to actions: keys, user activity, dropped files, and a held J or L
// key timed with an injected clock.

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-app/app/frame_logic.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The extension is matched without regard to case, so "b.SRT" counts as a caption file, and a name
// without an extension, such as "e", is left to the media list. Both lists keep the order of the
// drop. With nothing open there is no file to add captions to, so every path goes to the media
// list.
TEST(DroppedFiles, CaptionFilesAreTakenAsCaptionsOnlyWhileAFileIsOpen)
{
    const std::vector<fs::path> dropped = {"a.mov", "b.SRT", "c.mxf", "d.scc", "e"};
    const DroppedFiles open = split_dropped_files(dropped, true);
    EXPECT_EQ(open.media, (std::vector<fs::path>{"a.mov", "c.mxf", "e"}));
    EXPECT_EQ(open.captions, (std::vector<fs::path>{"b.SRT", "d.scc"}));
    const DroppedFiles closed = split_dropped_files(dropped, false);
    EXPECT_EQ(closed.media, dropped);
    EXPECT_TRUE(closed.captions.empty());
}

// The clips are made once for the suite, while each test gets its own App with the clip open and
// settled on frame 0. `app` is declared last so that it is destroyed before the shell and output
// it was made with.
class AppInput : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning here leaves the clip paths empty, which SetUp turns into a skip.
        if (!lum::platform::find_program("ffmpeg"))
            return;
        dir_ = orv::test::temp_dir();
        clip_ = test::make_counter_clip(dir_, {.frames = 100});
        other_ = test::make_counter_clip(dir_, {.frames = 30, .name = "other.mov"});
    }

    void SetUp() override
    {
        if (clip_.empty() || other_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clips";
        app = test::make_app(shell, output, nullptr, clip_);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(test::settle(*app, 0));
    }

    /// One frame's J/L step with `keys` held.
    void frame(std::vector<ui::Key> keys, ui::Modifiers modifiers = {})
    {
        // Only the keys held and the modifiers are passed, no key events. Time does not move here:
        // a test advances the shell's clock before the call.
        app->follow_held_key(test::input_with(std::move(keys), modifiers));
    }

    // Valid only while a file is open; tests that close it look at `app->session` instead.
    Session& s() { return *app->session; }

    static inline fs::path dir_;
    static inline fs::path clip_;
    static inline fs::path other_;
    test::FakeShell shell;
    test::PulledOutput output;
    std::unique_ptr<App> app;
};

TEST_F(AppInput, KeysBecomeActionsUnlessAWidgetHasTheKeyboard)
{
    const ui::KeyEvent space{ui::Key::Space, true, false, {}};
    const ui::InputState input = test::input_with({ui::Key::Space}, {}, {space});
    ActionQueue actions;
    app->take_input(input, true, actions);
    EXPECT_TRUE(actions.empty());
    app->take_input(input, false, actions);
    EXPECT_EQ(actions, ActionQueue{action::PlayPause{}});

    // Applying empties the queue, so one queue can serve frame after frame without repeating an
    // action.
    app->apply_actions(actions);
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(s().playing());
}

TEST_F(AppInput, PointerMovesButtonsAndKeysStampActivity)
{
    const Instant start = app->last_activity;
    shell.advance(3s);
    ActionQueue actions;
    app->take_input(ui::InputState{}, false, actions);
    // Time alone is not activity: an empty input leaves the stamp 3 s behind the clock.
    EXPECT_EQ(app->last_activity, start);

    ui::InputState moved;
    moved.pointer.moved = true;
    app->take_input(moved, false, actions);
    EXPECT_EQ(app->last_activity, shell.clock);

    shell.advance(1s);
    ui::InputState held;
    // A button held without any movement counts too.
    held.pointer.down[size_t(ui::PointerButton::Primary)] = true;
    app->take_input(held, false, actions);
    EXPECT_EQ(app->last_activity, shell.clock);

    shell.advance(1s);
    app->take_input(test::input_with({}, {}, {ui::KeyEvent{ui::Key::Q, false, false, {}}}), false, actions);
    EXPECT_EQ(app->last_activity, shell.clock);
    EXPECT_TRUE(actions.empty());
}

TEST_F(AppInput, ATapOfLStepsOneFrameAndNothingElse)
{
    // The press itself steps at once, from frame 0 to 1, and records the key. Whether it was a tap
    // or a hold is settled by the later frames.
    app->handle_action(action::HoldKey{1});
    EXPECT_EQ(s().target, 1u);
    ASSERT_TRUE(app->held_key);
    shell.advance(200ms);
    frame({ui::Key::L});
    EXPECT_FALSE(s().playing());
    EXPECT_TRUE(app->held_key);
    EXPECT_GT(shell.repaints, 0); // the key is watched every frame
    // Released after 250 ms in all, short of the 300 ms at which play starts.
    shell.advance(50ms);
    frame({});
    EXPECT_FALSE(app->held_key);
    EXPECT_FALSE(s().playing());
    EXPECT_EQ(s().target, 1u);
}

TEST_F(AppInput, HoldingLPlaysFromThreeTenthsOfASecondUntilReleased)
{
    app->handle_action(action::HoldKey{1});
    // Cleared so that the text checked below comes from the start of play.
    app->status.reset();
    shell.advance(299ms);
    frame({ui::Key::L});
    EXPECT_FALSE(s().playing());
    // 299 ms plus 1 ms is exactly 300 ms, and the limit itself already plays.
    shell.advance(1ms);
    frame({ui::Key::L});
    ASSERT_TRUE(s().playing());
    EXPECT_EQ(s().speed, 1.0);
    EXPECT_EQ(test::status_text(*app), "\u25b6 1\u00d7");
    shell.advance(200ms);
    frame({ui::Key::L});
    EXPECT_TRUE(s().playing());
    frame({});
    EXPECT_FALSE(s().playing());
    EXPECT_FALSE(app->held_key);
}

TEST_F(AppInput, ShiftAltOrCommandEndsTheHold)
{
    const ui::Modifiers modifiers[] = {{.shift = true}, {.alt = true}, {.ctrl = true, .command = true}};
    for (const ui::Modifiers& held : modifiers) {
        app->handle_action(action::HoldKey{1});
        shell.advance(350ms);
        frame({ui::Key::L});
        ASSERT_TRUE(s().playing());
        // L is still down here, so the modifier alone stops the play. The hold is dropped as well,
        // and the next round has to start a new one.
        frame({ui::Key::L}, held);
        EXPECT_FALSE(s().playing());
        EXPECT_FALSE(app->held_key);
    }
}

TEST_F(AppInput, HoldingJPlaysBackward)
{
    // Starting from frame 10 leaves room to step and play backward.
    app->handle_action(action::Seek{10});
    ASSERT_TRUE(test::settle(*app, 10));
    app->handle_action(action::HoldKey{-1});
    EXPECT_EQ(s().target, 9u);
    shell.advance(300ms);
    frame({ui::Key::L}); // the other key does not hold J
    EXPECT_FALSE(app->held_key);

    // The wrong key dropped the first hold although its 300 ms had passed, so J needs a new press.
    app->handle_action(action::HoldKey{-1});
    shell.advance(300ms);
    frame({ui::Key::J});
    ASSERT_TRUE(s().playing());
    EXPECT_EQ(s().speed, -1.0);
    EXPECT_EQ(test::status_text(*app), "\u25c0 1\u00d7");
}

TEST_F(AppInput, AHoldWithoutASessionIsDropped)
{
    app->handle_action(action::HoldKey{1});
    app->handle_action(action::CloseMedia{});
    // L is still down, but there is no playback left to control; the step has to cope with the
    // missing session and forget the key.
    frame({ui::Key::L});
    EXPECT_FALSE(app->held_key);
}

TEST_F(AppInput, DroppingACaptionFileWithAVideoAddsItToTheNewVideo)
{
    const fs::path srt = dir_ / "dropped.srt";
    ASSERT_TRUE(
        lum::platform::write_file_atomic(srt, std::string_view("1\n00:00:00,000 --> 00:00:01,000\nHI\n")));
    // Closed first, so that finding it open below shows that the drop opened it.
    app->inspector_open = false;
    // A file is open, so the .srt is split off as a caption file. It is listed before the video,
    // yet has to end up on the new session, not on the one being replaced.
    app->take_dropped_files({srt, other_});
    ASSERT_TRUE(app->session);
    EXPECT_EQ(s().media_path, other_);
    ASSERT_EQ(s().tracks.size(), 1u);
    EXPECT_EQ(s().tracks[0].loader.path, srt);
    EXPECT_TRUE(app->inspector_open);
    EXPECT_EQ(app->inspector_tab, 1);
    EXPECT_EQ(app->selected_track, 1u);

    // Two videos: the first only. A caption file with nothing open is
    // tried as media.
    app->take_dropped_files({clip_, other_});
    EXPECT_EQ(s().media_path, clip_);
    app->handle_action(action::CloseMedia{});
    // With no session the .srt goes to the media list, and the failed open reports its path first.
    app->take_dropped_files({srt});
    EXPECT_FALSE(app->session);
    ASSERT_TRUE(app->media_error);
    EXPECT_TRUE(app->media_error->starts_with(srt.string() + ": ")) << *app->media_error;
}

} // namespace
} // namespace orv::app
