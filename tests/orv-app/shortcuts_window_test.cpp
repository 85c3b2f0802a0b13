// The key chips of the Keyboard shortcuts window: how each keys text of the
// help table splits into alternatives and the keys pressed together.

#include <gtest/gtest.h>

#include "orv-app/actions.h"
#include "orv-app/ui/shortcuts_window.h"

namespace orv::app {
namespace {

using Keys = std::vector<std::vector<std::string_view>>;

TEST(ShortcutsWindow, KeysTextsSplitIntoAlternativesAndChords)
{
    struct Case {
        std::string_view keys;
        Keys chips;
    };
    const Case cases[] = {
        {"Ctrl+Shift+\u2190 / \u2192", {{"Ctrl", "Shift", "\u2190"}, {"\u2192"}}},
        {"Alt+1 \u2026 5", {{"Alt", "1 \u2026 5"}}},
        {"? / F1", {{"?"}, {"F1"}}},
        {"Ring", {{"Ring"}}},
        {"Shift+J / Shift+L", {{"Shift", "J"}, {"Shift", "L"}}},
        {"Jog wheel", {{"Jog wheel"}}}, // a blank alone splits nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortcuts::key_alternatives(c.keys), c.chips) << c.keys;
}

TEST(ShortcutsWindow, EveryKeysTextOfTheTableGivesChipsWithText)
{
    for (const ShortcutHelpRow& row : SHORTCUT_HELP)
        for (const auto& chord : shortcuts::key_alternatives(row.keys))
            for (std::string_view key : chord)
                EXPECT_FALSE(key.empty()) << row.keys;
}

} // namespace
} // namespace orv::app
