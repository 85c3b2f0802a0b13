// The keyboard map: modifier conditions, repeats, and taking the commands of
// a frame's event list in order; and the controller button map.

#include <gtest/gtest.h>

#include "orv-app/actions.h"
#include "orv-app/ui/controller_map.h"
#include "orv-app/ui/shortcuts.h"

namespace orv::app {
namespace {

using ui::Key;

/// Modifier flags as the toolkit sets them off a Mac: Ctrl sets the
/// platform shortcut modifier too.
struct Mods {
    // All flags default to false, so a table row names just the modifiers that are held and `{}`
    // means none.
    bool ctrl = false, shift = false, alt = false;
};

// Couples `command` to `ctrl` and leaves `mac_cmd` clear. A test that needs these flags apart has
// to write `event.modifiers` itself, as AloneMeansEveryFlagClear does.
ui::Modifiers flags(Mods mods)
{
    // C++ wants designated initialisers in declaration order, so reordering the fields of
    // `ui::Modifiers` stops this from compiling.
    return {.alt = mods.alt, .ctrl = mods.ctrl, .shift = mods.shift, .mac_cmd = false, .command = mods.ctrl};
}

// With the defaults this is a first press with nothing held. A release is made by clearing
// `pressed` on the result.
ui::KeyEvent press(Key key, Mods mods = {}, bool repeat = false)
{
    return {.key = key, .pressed = true, .repeat = repeat, .modifiers = flags(mods)};
}

constexpr Mods kCtrl{.ctrl = true};
constexpr Mods kShift{.shift = true};
constexpr Mods kAlt{.alt = true};
constexpr Mods kCtrlShift{.ctrl = true, .shift = true};
constexpr Mods kCtrlAlt{.ctrl = true, .alt = true};
constexpr Mods kAll{.ctrl = true, .shift = true, .alt = true};

TEST(KeyMap, KeysAndModifiers)
{
    const struct {
        Key key;
        Mods mods;
        // `nullopt` means the combination maps to no command. Otherwise both the kind of action
        // and its value must match, so Step{1} does not pass for Skip{1}.
        std::optional<Action> action;
    } cases[] = {
        {Key::ArrowRight, {}, action::Step{1}},
        {Key::ArrowRight, kShift, action::Step{10}},
        {Key::ArrowLeft, kCtrl, action::Skip{-1}},
        {Key::ArrowLeft, kCtrlShift, action::Skip{-10}},
        {Key::ArrowRight, kAlt, std::nullopt},
        {Key::ArrowLeft, kCtrlAlt, std::nullopt},
        {Key::ArrowUp, {}, std::nullopt},
        {Key::Space, {}, action::PlayPause{}},
        {Key::Space, kShift, action::PlayPause{}},
        {Key::Space, kCtrl, std::nullopt},
        {Key::K, {}, action::PlayPause{}},
        {Key::K, kShift, std::nullopt},
        {Key::J, {}, action::HoldKey{-1}},
        {Key::L, {}, action::HoldKey{1}},
        {Key::J, kShift, action::Slow{-1}},
        {Key::L, kShift, action::Slow{1}},
        {Key::L, kCtrl, std::nullopt},
        {Key::J, kAlt, std::nullopt},
        {Key::Home, kShift, action::First{}},
        {Key::End, {}, action::Last{}},
        {Key::End, kCtrl, std::nullopt},
        {Key::G, kCtrl, action::GoToTimecode{}},
        {Key::G, kCtrlAlt, action::GoToTimecode{}},
        {Key::G, kCtrlShift, std::nullopt},
        {Key::G, {}, std::nullopt},
        {Key::C, {}, action::CycleCaption{}},
        {Key::C, kShift, std::nullopt},
        {Key::D, {}, action::CycleDeinterlace{}},
        {Key::I, {}, action::CycleFieldView{}},
        {Key::I, kShift, std::nullopt},
        {Key::I, kCtrl, action::ShowInspectorTab{4}},
        {Key::I, kAll, action::ShowInspectorTab{4}},
        {Key::M, {}, action::ToggleMute{}},
        {Key::M, kCtrl, std::nullopt},
        {Key::W, {}, action::ToggleTimeline{}},
        {Key::F, {}, action::ToggleFullscreen{}},
        {Key::F, kShift, std::nullopt},
        {Key::Tab, {}, action::ToggleInspector{}},
        {Key::Tab, kShift, std::nullopt},
        {Key::Num1, kAlt, action::ShowInspectorTab{0}},
        {Key::Num5, kAlt, action::ShowInspectorTab{4}},
        {Key::Num3, Mods{.shift = true, .alt = true}, action::ShowInspectorTab{2}},
        {Key::Num5, kCtrlAlt, std::nullopt},
        {Key::Num6, kAlt, std::nullopt},
        {Key::Num1, {}, std::nullopt},
        {Key::O, kCtrl, action::Open{}},
        {Key::O, kCtrlShift, action::AddCaptionFiles{}},
        {Key::O, {}, std::nullopt},
        {Key::S, kCtrlShift, action::ToggleSdi{}},
        {Key::S, kAll, std::nullopt},
        {Key::S, kCtrl, std::nullopt},
        {Key::Slash, kShift, action::ToggleShortcuts{}},
        {Key::Slash, {}, std::nullopt},
        {Key::Questionmark, {}, action::ToggleShortcuts{}},
        {Key::Questionmark, kShift, action::ToggleShortcuts{}},
        {Key::F1, {}, action::ToggleShortcuts{}},
        {Key::F1, kShift, std::nullopt},
        {Key::Escape, {}, action::Escape{}},
        {Key::Escape, kAll, action::Escape{}},
        {Key::Enter, {}, std::nullopt},
        {Key::Backspace, {}, std::nullopt},
        {Key::PageDown, {}, std::nullopt},
        {Key::F2, {}, std::nullopt},
        {Key::Q, {}, std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the message names
    // the row by its key number and modifiers.
    for (const auto& c : cases)
        EXPECT_EQ(shortcuts::key_event_action(press(c.key, c.mods)), c.action)
            << "key " << int(c.key) << " ctrl " << c.mods.ctrl << " shift " << c.mods.shift << " alt "
            << c.mods.alt;
}

TEST(KeyMap, AloneMeansEveryFlagClear)
{
    // A key that must be pressed alone is refused with the Ctrl key alone
    // (a Mac's Control) or with the Mac's Command key.
    ui::KeyEvent event = press(Key::C);
    event.modifiers.ctrl = true;
    EXPECT_FALSE(shortcuts::key_event_action(event));
    // Clears Ctrl first, so that the next refusal can come from `mac_cmd` alone.
    event.modifiers = {};
    event.modifiers.mac_cmd = true;
    EXPECT_FALSE(shortcuts::key_event_action(event));
    // Elsewhere "Ctrl" is the platform shortcut modifier alone.
    event = press(Key::O);
    // `ctrl` stays false here, which shows that Open depends on `command` and not on the Ctrl
    // flag.
    event.modifiers.command = true;
    EXPECT_EQ(shortcuts::key_event_action(event), Action(action::Open{}));
    // Assigning the whole struct also drops the `command` flag set above, leaving Ctrl by itself.
    event.modifiers = {.ctrl = true};
    EXPECT_FALSE(shortcuts::key_event_action(event));
}

TEST(KeyMap, RepeatsAndReleases)
{
    // A held arrow keeps stepping or skipping; every other held key acts once.
    EXPECT_EQ(shortcuts::key_event_action(press(Key::ArrowRight, {}, true)), Action(action::Step{1}));
    EXPECT_EQ(shortcuts::key_event_action(press(Key::ArrowLeft, kShift, true)), Action(action::Step{-10}));
    EXPECT_EQ(shortcuts::key_event_action(press(Key::ArrowRight, kCtrl, true)), Action(action::Skip{1}));
    // J and L belong here although they are meant to be held: the first press gives HoldKey and
    // the repeats add nothing.
    for (const Key key : {Key::Space, Key::Escape, Key::J, Key::L, Key::C, Key::Home})
        EXPECT_FALSE(shortcuts::key_event_action(press(key, {}, true))) << "key " << int(key);
    EXPECT_FALSE(shortcuts::key_event_action(press(Key::J, kShift, true)));

    // Space maps to PlayPause when pressed, so the cleared `pressed` flag is the sole reason for
    // the refusal.
    ui::KeyEvent release = press(Key::Space);
    release.pressed = false;
    EXPECT_FALSE(shortcuts::key_event_action(release));
}

TEST(KeyMap, TakesAFramesCommandsInOrder)
{
    ui::KeyEvent space_up = press(Key::Space);
    space_up.pressed = false;
    // Mixes commands with events that must be passed over: pointer events, the text "c" (though
    // the C key has a command), a repeated Space, a release and the unmapped Q.
    const std::vector<ui::InputEvent> events = {
        ui::PointerMovedEvent{{10, 10}},
        press(Key::ArrowRight),
        press(Key::ArrowRight),
        ui::TextEvent{"c"},
        press(Key::ArrowRight, {}, true),
        press(Key::Space),
        press(Key::Space, {}, true),
        space_up,
        press(Key::Q),
        press(Key::M),
        ui::PointerGoneEvent{},
    };
    // The span is a view into `events`, which must outlive it. `key_action` moves its start
    // forward, so each call resumes where the last one stopped.
    std::span<const ui::InputEvent> cursor = events;
    std::vector<Action> taken;
    while (auto action = shortcuts::key_action(cursor)) {
        taken.push_back(*action);
        if (taken.size() == 1) {
            // Of 11 events, the pointer move and the first arrow are gone, leaving 9. Consuming
            // more here would lose later commands of the same frame.
            EXPECT_EQ(cursor.size(), events.size() - 2); // past the event it mapped, no further
        }
    }
    // The third Step comes from the repeated arrow; the repeated Space adds no second PlayPause.
    const std::vector<Action> expected = {action::Step{1}, action::Step{1}, action::Step{1},
                                          action::PlayPause{}, action::ToggleMute{}};
    EXPECT_EQ(taken, expected);
    // The trailing PointerGoneEvent is consumed too, although it yields no command.
    EXPECT_TRUE(cursor.empty());
    EXPECT_FALSE(shortcuts::key_action(cursor));
}

TEST(ButtonMap, FromStoredIds)
{
    using controller::ButtonMap;
    // The position is the button and the number its action, with 0 for none. Two buttons may share
    // an action.
    const ButtonMap defaults = {18, 24, 21, 27, 11, 3, 1, 4, 12, 9, 10, 25, 26, 16, 17};
    EXPECT_EQ(controller::parse_button_map({}), defaults);

    const std::vector<std::string> only_mute = {"mute"};
    ButtonMap expected = defaults;
    // Buttons past the end of a short list keep their defaults, so 24 now stands at both 0 and 1.
    expected[0] = 24;
    EXPECT_EQ(controller::parse_button_map(only_mute), expected);

    // An unknown id takes the button's default; a stored "none" is nothing.
    const std::vector<std::string> unknown_then_none = {"Mute", "none", " open", "open"};
    // "Mute" and " open" are unknown because case and blanks count, so buttons 0 and 2 keep 18 and
    // 21.
    expected = defaults;
    expected[1] = 0;
    expected[3] = 32;
    EXPECT_EQ(controller::parse_button_map(unknown_then_none), expected);

    // Ids after the fifteenth are ignored.
    std::vector<std::string> twenty(20, "first");
    ButtonMap all_first;
    all_first.fill(11);
    EXPECT_EQ(controller::parse_button_map(twenty), all_first);

    // What an edited mapping stores reads back as the same map.
    const ButtonMap edited = {0, 32, 2, 15, 31, 30, 29, 28, 1, 1, 5, 6, 7, 8, 13};
    const std::vector<std::string> stored = controller::button_ids(edited);
    // ASSERT, because the lines below index into `stored`.
    ASSERT_EQ(stored.size(), 15u);
    EXPECT_EQ(stored[0], "none");
    EXPECT_EQ(stored[1], "open");
    EXPECT_EQ(stored[2], "play_reverse");
    EXPECT_EQ(controller::parse_button_map(stored), edited);
    // Ties the numeric defaults to the ids in `DEFAULT_BUTTON_ACTIONS`: changing one without the
    // other fails here.
    EXPECT_EQ(controller::button_ids(controller::parse_button_map({})),
              std::vector<std::string>(DEFAULT_BUTTON_ACTIONS.begin(), DEFAULT_BUTTON_ACTIONS.end()));
}

} // namespace
} // namespace orv::app
