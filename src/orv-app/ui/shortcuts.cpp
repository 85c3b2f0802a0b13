/*
 * Turns key events into commands by looking each one up in a constant table. `key_action` walks
 * the caller's events and hands each key event to `key_event_action`, which finds the row for the
 * key and its modifiers and then decides whether a held key may fire again. Nothing is stored
 * between calls: the only progress kept is the caller's span, which shrinks as events are used up.
 * Rows for one key exclude each other by their modifiers, so their order does not matter; a new
 * row that overlaps another would make it matter, since the first match wins.
 */
#include "orv-app/ui/shortcuts.h"

#include <algorithm>
#include <array>

namespace orv::app::shortcuts {
namespace {

using ui::Key;

/// What a row asks of one modifier.
enum class Need : uint8_t { Any, Held, Clear };

// One table row: a key, its modifier condition and the command. The table builds its rows through
// `alone` and `when`, which keep the flag and the three needs consistent.
struct Row {
    Key key;
    bool alone; ///< all five modifier flags clear; the three needs below are then ignored
    Need alt;
    Need ctrl; ///< the platform shortcut modifier (`Modifiers::command`)
    Need shift;
    Action action;
};

constexpr Row alone(Key key, Action action)
{
    return {key, true, Need::Any, Need::Any, Need::Any, action};
}
constexpr Row when(Key key, Need alt, Need ctrl, Need shift, Action action)
{
    return {key, false, alt, ctrl, shift, action};
}

constexpr Need A = Need::Any;
constexpr Need H = Need::Held;
constexpr Need C = Need::Clear;

// clang-format off
constexpr std::array kKeyTable{
    //    key                alt ctrl shift
    when(Key::ArrowLeft,      C,  H,  H,  action::Skip{-10}),
    when(Key::ArrowLeft,      C,  H,  C,  action::Skip{-1}),
    when(Key::ArrowLeft,      C,  C,  H,  action::Step{-10}),
    when(Key::ArrowLeft,      C,  C,  C,  action::Step{-1}),
    when(Key::ArrowRight,     C,  H,  H,  action::Skip{10}),
    when(Key::ArrowRight,     C,  H,  C,  action::Skip{1}),
    when(Key::ArrowRight,     C,  C,  H,  action::Step{10}),
    when(Key::ArrowRight,     C,  C,  C,  action::Step{1}),
    when(Key::Escape,         A,  A,  A,  action::Escape{}),
    alone(Key::Tab,                       action::ToggleInspector{}),
    when(Key::Space,          C,  C,  A,  action::PlayPause{}),
    when(Key::K,              C,  C,  C,  action::PlayPause{}),
    when(Key::J,              C,  C,  H,  action::Slow{-1}),
    when(Key::J,              C,  C,  C,  action::HoldKey{-1}),
    when(Key::L,              C,  C,  H,  action::Slow{1}),
    when(Key::L,              C,  C,  C,  action::HoldKey{1}),
    when(Key::Home,           C,  C,  A,  action::First{}),
    when(Key::End,            C,  C,  A,  action::Last{}),
    when(Key::G,              A,  H,  C,  action::GoToTimecode{}),
    alone(Key::C,                         action::CycleCaption{}),
    alone(Key::D,                         action::CycleDeinterlace{}),
    when(Key::I,              A,  H,  A,  action::ShowInspectorTab{4}),
    alone(Key::I,                         action::CycleFieldView{}),
    alone(Key::M,                         action::ToggleMute{}),
    alone(Key::W,                         action::ToggleTimeline{}),
    when(Key::F,              C,  C,  C,  action::ToggleFullscreen{}),
    when(Key::Num1,           H,  C,  A,  action::ShowInspectorTab{0}),
    when(Key::Num2,           H,  C,  A,  action::ShowInspectorTab{1}),
    when(Key::Num3,           H,  C,  A,  action::ShowInspectorTab{2}),
    when(Key::Num4,           H,  C,  A,  action::ShowInspectorTab{3}),
    when(Key::Num5,           H,  C,  A,  action::ShowInspectorTab{4}),
    when(Key::O,              A,  H,  H,  action::AddCaptionFiles{}),
    when(Key::O,              A,  H,  C,  action::Open{}),
    when(Key::S,              C,  H,  H,  action::ToggleSdi{}),
    when(Key::Slash,          C,  C,  H,  action::ToggleShortcuts{}),
    when(Key::Questionmark,   C,  C,  A,  action::ToggleShortcuts{}),
    alone(Key::F1,                        action::ToggleShortcuts{}),
};
// clang-format on

constexpr bool meets(Need need, bool held)
{
    // For `Held` the inner comparison is true and must equal `held`; for `Clear` it is false, so
    // the modifier must be up.
    return need == Need::Any || (need == Need::Held) == held;
}

bool matches(const Row& row, const ui::KeyEvent& event)
{
    const ui::Modifiers& mods = event.modifiers;
    if (row.key != event.key)
        return false;
    // Stricter than three `Clear` needs, which check alt, command and shift and let the other
    // modifier flags pass.
    if (row.alone)
        return mods.is_none();
    return meets(row.alt, mods.alt) && meets(row.ctrl, mods.command) && meets(row.shift, mods.shift);
}

/// Holding an arrow key keeps stepping or skipping; every other held key
/// acts once.
bool repeats(const Action& action)
{
    return std::holds_alternative<action::Step>(action) || std::holds_alternative<action::Skip>(action);
}

} // namespace

std::optional<Action> key_event_action(const ui::KeyEvent& event)
{
    if (!event.pressed)
        return std::nullopt;
    const auto row = std::ranges::find_if(kKeyTable, [&](const Row& r) { return matches(r, event); });
    if (row == kKeyTable.end())
        return std::nullopt;
    // This needs the matched row, because whether a repeat counts depends on the command and not
    // on the key. None is returned just as for an unmapped key, so `key_action` goes on to the
    // next event.
    if (event.repeat && !repeats(row->action))
        return std::nullopt;
    return row->action;
}

std::optional<Action> key_action(std::span<const ui::InputEvent>& events)
{
    while (!events.empty()) {
        const ui::InputEvent& event = events.front();
        // The event leaves the span before it is examined, so the event of a returned command is
        // already consumed and a looping caller cannot get it twice. `event` stays valid:
        // `subspan` narrows the view and leaves the elements alone.
        events = events.subspan(1);
        if (const auto* key = std::get_if<ui::KeyEvent>(&event))
            if (auto action = key_event_action(*key))
                return action;
    }
    return std::nullopt;
}

} // namespace orv::app::shortcuts
