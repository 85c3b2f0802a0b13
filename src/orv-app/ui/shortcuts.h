#pragma once
/// The keyboard vocabulary of the program: one fixed table of keys, modifier
/// conditions and the commands they give. Its keys are the ones that
/// `actions::shortcut_text` and `SHORTCUT_HELP` name, with a few second keys
/// for the same commands (K for play/pause, F1 and Shift+/ for the shortcuts
/// window, Alt+5 for the MediaInfo tab).
///
/// Only key presses count. A repeated press (a held key) counts only when it
/// steps frames or skips seconds, so that a held arrow keeps moving while a
/// held Space toggles play once. Holding J or L is `Action::HoldKey`: it
/// steps one frame when dispatched, and the per-frame update turns a hold of
/// 0.3 s into play until the key is released.
///
/// "Ctrl" in the table is the toolkit's platform shortcut modifier
/// (`Modifiers::command`); a key that must be pressed alone needs all five
/// modifier flags clear. The caller maps keys only while no widget has the
/// keyboard focus.

#include <optional>
#include <span>

#include "orv-app/action.h"
#include "orv-ui/input.h"

namespace orv::app::shortcuts {

/// The command of one key event, or none: key-ups, keys outside the table,
/// other modifier combinations and repeats of anything but steps and skips.
std::optional<Action> key_event_action(const ui::KeyEvent& event);

/// The command of the first event of `events` that maps to one; `events`
/// is advanced past it and past the events skipped before it. None, with
/// `events` empty, when no further event maps. Call it until it returns none
/// to take every command of the frame in event order.
std::optional<Action> key_action(std::span<const ui::InputEvent>& events);

} // namespace orv::app::shortcuts
