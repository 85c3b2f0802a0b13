/*
 * Finds commands in `ACTIONS` by id or by value, gives the key text of a command and groups the
 * help window's rows into sections. Both lookups scan from row 0 and return a row position. Key
 * texts live in `KeyText`, apart from `SHORTCUT_HELP`, so a changed key has to be edited in both.
 */
#include "orv-app/actions.h"

#include <algorithm>

namespace orv::app::actions {
namespace {

using Text = std::optional<std::string_view>;

/// "-1 / +1" and "-10 / +10" texts of the frame-step and second-skip
/// commands; every other count has none.
Text by_count(int64_t count, std::string_view back1, std::string_view fwd1, std::string_view back10,
              std::string_view fwd10)
{
    switch (count) {
    case -1: return back1;
    case 1: return fwd1;
    case -10: return back10;
    case 10: return fwd10;
    default: return std::nullopt;
    }
}

// Any direction but -1 and 1, 0 included, has no text.
Text by_direction(int8_t direction, std::string_view back, std::string_view fwd)
{
    if (direction == -1)
        return back;
    if (direction == 1)
        return fwd;
    return std::nullopt;
}

// Visitor for `std::visit`. A plain overload wins over the template at the end, so a new action
// without its own overload still compiles and silently gets no key text.
struct KeyText {
    Text operator()(action::Open) const { return "Ctrl+O"; }
    Text operator()(action::AddCaptionFiles) const { return "Ctrl+Shift+O"; }
    Text operator()(action::PlayPause) const { return "Space"; }
    Text operator()(action::Step step) const
    {
        return by_count(step.frames, "\u2190", "\u2192", "Shift+\u2190", "Shift+\u2192");
    }
    Text operator()(action::HoldKey hold) const { return by_direction(hold.direction, "J", "L"); }
    Text operator()(action::Slow slow) const { return by_direction(slow.direction, "Shift+J", "Shift+L"); }
    Text operator()(action::Skip skip) const
    {
        return by_count(skip.seconds, "Ctrl+\u2190", "Ctrl+\u2192", "Ctrl+Shift+\u2190", "Ctrl+Shift+\u2192");
    }
    Text operator()(action::First) const { return "Home"; }
    Text operator()(action::Last) const { return "End"; }
    Text operator()(action::GoToTimecode) const { return "Ctrl+G"; }
    Text operator()(action::CycleCaption) const { return "C"; }
    Text operator()(action::CycleDeinterlace) const { return "D"; }
    Text operator()(action::CycleFieldView) const { return "I"; }
    Text operator()(action::ToggleMute) const { return "M"; }
    Text operator()(action::ToggleInspector) const { return "Tab"; }
    Text operator()(action::ToggleTimeline) const { return "W"; }
    Text operator()(action::ShowInspectorTab tab) const
    {
        constexpr std::array<std::string_view, 5> kTabKeys = {"Alt+1", "Alt+2", "Alt+3", "Alt+4", "Ctrl+I"};
        // The bound check keeps a tab number above 4 from reading past the array.
        return tab.tab < kTabKeys.size() ? Text(kTabKeys[tab.tab]) : std::nullopt;
    }
    Text operator()(action::ToggleFullscreen) const { return "F"; }
    Text operator()(action::Escape) const { return "Esc"; }
    Text operator()(action::ToggleShortcuts) const { return "?"; }
    Text operator()(action::ToggleSdi) const { return "Ctrl+Shift+S"; }

    /// Every other command, the shuttle ring's among them, has no key.
    template <typename Other>
    Text operator()(const Other&) const
    {
        return std::nullopt;
    }
};

} // namespace

// The id "none" gives 0, a found row, so callers must tell 0 from an empty result.
std::optional<size_t> find_id(std::string_view id)
{
    const auto row = std::ranges::find(ACTIONS, id, &ActionEntry::id);
    if (row == ACTIONS.end())
        return std::nullopt;
    return size_t(row - ACTIONS.begin());
}

std::optional<size_t> find_action(const Action& action)
{
    const auto row =
        std::ranges::find_if(ACTIONS, [&](const ActionEntry& entry) { return entry.action == action; });
    if (row == ACTIONS.end())
        return std::nullopt;
    return size_t(row - ACTIONS.begin());
}

std::optional<std::string_view> shortcut_text(const Action& action)
{
    return std::visit(KeyText{}, action);
}

std::vector<HelpSection> help_sections(std::span<const ShortcutHelpRow> rows)
{
    std::vector<HelpSection> sections;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The `empty()` test must come first: at row 0 it stops `rows[i - 1]` from being read. For
        // `SHORTCUT_HELP` the first sections are "Playback" (first row 0, 4 rows) and "Navigation"
        // (first row 4, 6 rows). A title that returned later would open a second section.
        if (sections.empty() || rows[i].section != rows[i - 1].section)
            sections.push_back({rows[i].section, i, 0});
        // Counts the row that opened the section as well, which is why a section starts at 0.
        ++sections.back().row_count;
    }
    return sections;
}

} // namespace orv::app::actions
