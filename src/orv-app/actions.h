#pragma once
/// The vocabulary of user commands that the menus, the control bar, the
/// keyboard, the jog controller and the help window share:
///
/// - `ACTIONS`, the 33 commands a jog controller button can carry, each with
///   a stable id (what the preferences store) and a label; a row's position
///   is what a controller button map holds, row 0 meaning nothing;
/// - `DEFAULT_BUTTON_ACTIONS`, the ids of controller buttons 1 to 15 when the
///   preferences name none;
/// - `actions::shortcut_text`, the key text shown beside a command;
/// - `SHORTCUT_HELP`, the rows of the Keyboard shortcuts window, and how
///   that window splits them into sections and two columns.
///
/// All of it is constant data or pure functions.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orv-app/action.h"

namespace orv::app {

struct ActionEntry {
    std::optional<Action> action; ///< empty in row 0 ("none")
    std::string_view id;          ///< stored in the preferences; compared byte for byte
    std::string_view label;
};

inline constexpr std::array<ActionEntry, 33> ACTIONS{{
    {std::nullopt, "none", "Nothing"},
    {action::PlayPause{}, "play_pause", "Play / pause"},
    {action::Shuttle{-3}, "play_reverse", "Play backward"}, // ring position -3: backward at speed 1
    {action::Step{-1}, "step_back", "Previous frame"},
    {action::Step{1}, "step_fwd", "Next frame"},
    {action::Step{-10}, "step_back10", "Back 10 frames"},
    {action::Step{10}, "step_fwd10", "Forward 10 frames"},
    {action::Skip{-1}, "skip_back1", "Back 1 second"},
    {action::Skip{1}, "skip_fwd1", "Forward 1 second"},
    {action::Skip{-10}, "skip_back10", "Back 10 seconds"},
    {action::Skip{10}, "skip_fwd10", "Forward 10 seconds"},
    {action::First{}, "first", "First frame"},
    {action::Last{}, "last", "Last frame"},
    {action::Slow{-1}, "slow_back", "Slow motion backward"},
    {action::Slow{1}, "slow_fwd", "Slow motion forward"},
    {action::GoToTimecode{}, "goto_tc", "Go to timecode"},
    {action::Cue{-1}, "prev_cue", "Previous caption"},
    {action::Cue{1}, "next_cue", "Next caption"},
    {action::CycleCaption{}, "cycle_caption", "Next caption channel"},
    {action::CycleFieldView{}, "cycle_field_view", "Cycle field view"},
    {action::CycleDeinterlace{}, "cycle_deinterlace", "Cycle deinterlace"},
    {action::CycleSafeArea{}, "cycle_safe_area", "Cycle safe area"},
    {action::ToggleCenterCut{}, "center_cut", "4:3 centre cut"},
    {action::ToggleOutline{}, "outline", "Program outline"},
    {action::ToggleMute{}, "mute", "Mute"},
    {action::Dropout{-1}, "prev_dropout", "Previous dropout"},
    {action::Dropout{1}, "next_dropout", "Next dropout"},
    {action::ToggleFullscreen{}, "fullscreen", "Full screen"},
    {action::ToggleInspector{}, "inspector", "Show / hide inspector"},
    {action::ToggleTimeline{}, "timeline", "Show / hide audio timeline"},
    {action::ToggleSdi{}, "sdi", "SDI output on / off"},
    {action::ToggleShortcuts{}, "shortcuts", "Keyboard shortcuts"},
    {action::Open{}, "open", "Open\u2026"},
}};

/// The ids of controller buttons 1 to 15, button 1 first.
inline constexpr std::array<std::string_view, 15> DEFAULT_BUTTON_ACTIONS{
    "cycle_caption", "mute",         "cycle_safe_area", "fullscreen", "first",
    "step_back",     "play_pause",   "step_fwd",        "last",       "skip_back10",
    "skip_fwd10",    "prev_dropout", "next_dropout",    "prev_cue",   "next_cue",
};

struct ShortcutHelpRow {
    std::string_view section;
    std::string_view keys;
    std::string_view description;
};

/// The Keyboard shortcuts window's rows; one section's rows are contiguous.
inline constexpr std::array<ShortcutHelpRow, 27> SHORTCUT_HELP{{
    {"Playback", "Space / K", "Play / pause"},
    {"Playback", "J / L", "Previous / next frame"},
    {"Playback", "J / L", "Hold: play backward / forward until released"},
    {"Playback", "Shift+J / Shift+L", "Slow motion backward / forward (\u00bd\u00d7, \u00bc\u00d7)"},
    {"Navigation", "\u2190 / \u2192", "Previous / next frame (field in field view)"},
    {"Navigation", "Shift+\u2190 / \u2192", "Back / forward 10 frames"},
    {"Navigation", "Ctrl+\u2190 / \u2192", "Back / forward 1 second"},
    {"Navigation", "Ctrl+Shift+\u2190 / \u2192", "Back / forward 10 seconds"},
    {"Navigation", "Home / End", "First / last frame"},
    {"Navigation", "Ctrl+G", "Go to timecode"},
    {"Captions & picture", "C", "Next caption channel"},
    {"Captions & picture", "D", "Cycle deinterlace"},
    {"Captions & picture", "I", "Cycle field view"},
    {"Audio", "M", "Mute"},
    {"SDI output", "Ctrl+Shift+S", "SDI output on / off"},
    {"Panels", "Tab", "Show / hide inspector"},
    {"Panels", "W", "Show / hide audio timeline"},
    {"Panels", "Alt+1 \u2026 5", "Overview, Captions, Audio, Loudness, MediaInfo"},
    {"Panels", "Ctrl+I", "MediaInfo"},
    {"File & window", "Ctrl+O", "Open"},
    {"File & window", "Ctrl+Shift+O", "Load captions"},
    {"File & window", "F", "Full screen"},
    {"File & window", "Esc", "Exit full screen"},
    {"File & window", "? / F1", "Keyboard shortcuts"},
    {"Shuttle controller", "Ring",
     "Play backward / forward at \u00bc, \u00bd, 1, 2, 4, 8, 16\u00d7; centre pauses"},
    {"Shuttle controller", "Jog wheel", "Previous / next frame (field in field view)"},
    {"Shuttle controller", "Buttons", "\u2630 \u203a Shuttle controller \u203a Button mapping\u2026"},
}};

namespace actions {

/// The row whose id equals `id` byte for byte (no trimming, case-sensitive),
/// the first from row 0.
std::optional<size_t> find_id(std::string_view id);
/// The row that carries exactly this action and payload.
std::optional<size_t> find_action(const Action& action);

/// The key text of a command ("Ctrl+O", "Shift+\u2190", ...), or none. Where
/// two keys give one command, the first: "Space", "?", "Ctrl+I".
std::optional<std::string_view> shortcut_text(const Action& action);

/// One section of the help window: its title and its rows of `SHORTCUT_HELP`.
struct HelpSection {
    std::string_view title;
    size_t first_row = 0;
    size_t row_count = 0;
    friend bool operator==(const HelpSection&, const HelpSection&) = default;
};

/// Sections in table order: a row whose section text equals the row
/// before's joins its section, any other row opens one.
std::vector<HelpSection> help_sections(std::span<const ShortcutHelpRow> rows = SHORTCUT_HELP);

/// How many of `section_count` sections go to the left column (half,
/// rounded up); the right column takes the rest. Sections are never split.
constexpr size_t left_column_sections(size_t section_count)
{
    return section_count - section_count / 2;
}

} // namespace actions

} // namespace orv::app
