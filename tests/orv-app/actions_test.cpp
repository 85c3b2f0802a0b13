// The command vocabulary: row lookups, the key texts, and that every key
// text names a key that the keyboard map turns into the same command.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "orv-app/actions.h"
#include "orv-app/ui/shortcuts.h"

namespace orv::app {
namespace {

// Holds the command table, the shortcut texts and the keyboard map to one another. The table must
// give each command row an id and a command that lead back to that row. Expected key texts are
// compared directly, and event_for_text then turns such texts back into key events, which
// key_event_action must map to the commands they came from. The last test covers how help rows
// group into sections and how the sections divide over two columns. The tests share no state and
// can run in any order.
TEST(Actions, RowsAndIds)
{
    // Row 0 stands for doing nothing: it has an id and a label but no command, which is why the
    // loop below starts at row 1.
    EXPECT_EQ(ACTIONS[0].id, "none");
    EXPECT_EQ(ACTIONS[0].label, "Nothing");
    EXPECT_FALSE(ACTIONS[0].action);
    // Pinned by position, so a row added or removed above this one fails here.
    EXPECT_EQ(ACTIONS[32].label, "Open\u2026");

    std::set<std::string_view> ids;
    for (size_t row = 1; row < ACTIONS.size(); ++row) {
        // An assertion that stops the test, because the command is dereferenced further down in
        // the loop.
        ASSERT_TRUE(ACTIONS[row].action) << ACTIONS[row].id;
        EXPECT_TRUE(ids.insert(ACTIONS[row].id).second) << ACTIONS[row].id;
        EXPECT_EQ(actions::find_id(ACTIONS[row].id), row);
        // Each row's command is its own: a stored id names one command.
        EXPECT_EQ(actions::find_action(*ACTIONS[row].action), row) << ACTIONS[row].id;
    }
    // A found row can be 0, so callers must test whether there is a result, not whether it is
    // nonzero.
    EXPECT_EQ(actions::find_id("none"), 0u);
    // Ids match exactly: a different case, a space at either end or an empty text finds no row.
    for (const char* near : {"Mute", " mute", "mute ", "", "play-pause"})
        EXPECT_FALSE(actions::find_id(near)) << near;
    // The value inside a command is part of the match, so a Step by an amount that has no row is
    // not found.
    EXPECT_FALSE(actions::find_action(action::Step{5}));

    // The rows that another part of the program reads by name.
    EXPECT_EQ(ACTIONS[*actions::find_id("play_reverse")].action, Action(action::Shuttle{-3}));
    EXPECT_EQ(ACTIONS[*actions::find_id("skip_back10")].action, Action(action::Skip{-10}));
    EXPECT_EQ(ACTIONS[*actions::find_id("next_dropout")].action, Action(action::Dropout{1}));

    // The default buttons refer to commands by id text, so renaming a row's id without changing
    // them fails here.
    for (const std::string_view id : DEFAULT_BUTTON_ACTIONS)
        EXPECT_TRUE(actions::find_id(id)) << id;
}

TEST(Actions, ShortcutTexts)
{
    // The same command type can have a key for some values and none for others: Step by 1 or 10
    // has one, Step by 2 does not. Tab 4 breaks the Alt+number pattern with Ctrl+I.
    const struct {
        Action action;
        std::optional<std::string_view> text;
    } cases[] = {
        {action::Step{-1}, "\u2190"},
        {action::Step{10}, "Shift+\u2192"},
        {action::Step{-10}, "Shift+\u2190"},
        {action::Step{2}, std::nullopt},
        {action::Skip{10}, "Ctrl+Shift+\u2192"},
        {action::Skip{-1}, "Ctrl+\u2190"},
        {action::Skip{5}, std::nullopt},
        {action::HoldKey{-1}, "J"},
        {action::Slow{1}, "Shift+L"},
        {action::ShowInspectorTab{0}, "Alt+1"},
        {action::ShowInspectorTab{3}, "Alt+4"},
        {action::ShowInspectorTab{4}, "Ctrl+I"},
        {action::ShowInspectorTab{5}, std::nullopt},
        {action::PlayPause{}, "Space"},
        {action::ToggleShortcuts{}, "?"},
        {action::Escape{}, "Esc"},
        {action::AddCaptionFiles{}, "Ctrl+Shift+O"},
        {action::ToggleSdi{}, "Ctrl+Shift+S"},
        {action::Shuttle{-3}, std::nullopt},
        {action::Cue{1}, std::nullopt},
        {action::Dropout{-1}, std::nullopt},
        {action::CycleSafeArea{}, std::nullopt},
        {action::ToggleCenterCut{}, std::nullopt},
        {action::ToggleController{}, std::nullopt},
        {action::ToggleSdiCaptions{}, std::nullopt},
        {action::SetVolume{0.5f}, std::nullopt},
    };
    // On failure this prints which command type it was, not the value inside it.
    for (const auto& c : cases)
        EXPECT_EQ(actions::shortcut_text(c.action), c.text) << c.action.index();
}

/// The key event that a key text names ("Ctrl+Shift+←"), with the flags the
/// toolkit sets on Linux and Windows (Ctrl sets the shortcut modifier too).
ui::KeyEvent event_for_text(std::string_view text)
{
    ui::KeyEvent event{};
    // Takes modifiers off the front: "Ctrl+Shift+←" becomes "Shift+←", then "←". The size check
    // keeps a final plus as the key itself, so "Ctrl++" would stop at "+".
    for (size_t plus; (plus = text.find('+')) != std::string_view::npos && plus + 1 < text.size();) {
        const std::string_view modifier = text.substr(0, plus);
        if (modifier == "Ctrl")
            event.modifiers.ctrl = event.modifiers.command = true;
        else if (modifier == "Shift")
            event.modifiers.shift = true;
        else if (modifier == "Alt")
            event.modifiers.alt = true;
        else
            ADD_FAILURE() << "modifier " << modifier;
        text.remove_prefix(plus + 1);
    }
    const struct {
        std::string_view name;
        ui::Key key;
    } names[] = {
        {"\u2190", ui::Key::ArrowLeft}, {"\u2192", ui::Key::ArrowRight},
        {"Space", ui::Key::Space},      {"Home", ui::Key::Home},
        {"End", ui::Key::End},          {"Tab", ui::Key::Tab},
        {"Esc", ui::Key::Escape},       {"?", ui::Key::Questionmark},
        {"1", ui::Key::Num1},           {"2", ui::Key::Num2},
        {"3", ui::Key::Num3},           {"4", ui::Key::Num4},
    };
    for (const auto& n : names)
        if (n.name == text)
            event.key = n.key;
    // Relies on the letter keys being consecutive in ui::Key: "L" becomes A plus 11.
    if (text.size() == 1 && text[0] >= 'A' && text[0] <= 'Z')
        event.key = ui::Key(size_t(ui::Key::A) + size_t(text[0] - 'A'));
    return event;
}

TEST(Actions, EveryKeyTextIsAKeyOfTheMap)
{
    // Only commands that have a key text belong in this list; one without a text stops the test
    // below.
    std::vector<Action> named = {action::Open{},
                                 action::AddCaptionFiles{},
                                 action::PlayPause{},
                                 action::First{},
                                 action::Last{},
                                 action::GoToTimecode{},
                                 action::CycleCaption{},
                                 action::CycleDeinterlace{},
                                 action::CycleFieldView{},
                                 action::ToggleMute{},
                                 action::ToggleInspector{},
                                 action::ToggleTimeline{},
                                 action::ToggleFullscreen{},
                                 action::Escape{},
                                 action::ToggleShortcuts{},
                                 action::ToggleSdi{}};
    // Covers both directions: for -1 this adds Step and Skip by -1 and -10, and HoldKey and Slow
    // by -1.
    for (const int8_t d : {-1, 1}) {
        named.insert(named.end(), {action::Step{d}, action::Step{d * 10}, action::Skip{d},
                                   action::Skip{d * 10}, action::HoldKey{d}, action::Slow{d}});
    }
    for (uint8_t tab = 0; tab < 5; ++tab)
        named.push_back(action::ShowInspectorTab{tab});

    for (const Action& action : named) {
        const auto text = actions::shortcut_text(action);
        ASSERT_TRUE(text) << action.index();
        EXPECT_EQ(shortcuts::key_event_action(event_for_text(*text)), action) << *text;
    }
}

TEST(Actions, HelpSectionsAndColumns)
{
    const auto sections = actions::help_sections();
    ASSERT_EQ(sections.size(), 8u);
    // The left column gets the extra section when the count is odd: 8 gives 4, 5 gives 3 and 1
    // gives 1.
    const size_t left = actions::left_column_sections(sections.size());
    EXPECT_EQ(left, 4u);
    size_t left_rows = 0, right_rows = 0;
    for (size_t i = 0; i < sections.size(); ++i)
        (i < left ? left_rows : right_rows) += sections[i].row_count;
    EXPECT_EQ(left_rows, 14u);
    EXPECT_EQ(right_rows, 13u);
    EXPECT_EQ(sections[left - 1].title, "Audio");
    EXPECT_EQ(sections[left].title, "SDI output");
    // The first row counts through all sections, so it equals the 14 rows of the left column.
    EXPECT_EQ(sections[left].first_row, 14u);

    // A section title that comes back after another opens a new section.
    const ShortcutHelpRow rows[] = {
        {"A", "1", ""}, {"A", "2", ""}, {"B", "3", ""}, {"A", "4", ""}, {"a", "5", ""}};
    // Each entry is title, first row and row count. The second "A" starts at row 3 instead of
    // joining the first, and "a" is a different title because case counts.
    const std::vector<actions::HelpSection> expected = {{"A", 0, 2}, {"B", 2, 1}, {"A", 3, 1}, {"a", 4, 1}};
    EXPECT_EQ(actions::help_sections(rows), expected);
    EXPECT_TRUE(actions::help_sections({}).empty());
    EXPECT_EQ(actions::left_column_sections(5), 3u);
    EXPECT_EQ(actions::left_column_sections(1), 1u);
    EXPECT_EQ(actions::left_column_sections(0), 0u);
}

} // namespace
} // namespace orv::app
