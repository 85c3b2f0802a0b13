// The inspector on the real program: Alt+1 to Alt+5 and Ctrl+I select its
// tabs in the strip at the top of the panel, Tab hides and shows it, and
// the tab chosen last is the one shown after a restart.

#include <algorithm>
#include <array>
#include <string>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

/// The panel's measures at its default width: 360 points at the right of
/// the window, an inner margin of 12, the strip's own margin of 3 and its
/// cells 42 high, below the 38-point title bar.
constexpr int kPanelWidth = 360;
constexpr int kStripInset = 12 + 3;
constexpr int kCellHeight = 42;
constexpr int kTabCount = 5;

/// Accent-coloured pixels in each of the five tab cells.
std::array<size_t, kTabCount> accent_per_cell(const Screenshot& shot)
{
    const int left = shot.width() - kPanelWidth + kStripInset;
    const int cell = (kPanelWidth - 2 * kStripInset) / kTabCount;
    std::array<size_t, kTabCount> counts{};
    for (int i = 0; i < kTabCount; ++i)
        counts[size_t(i)] = count_pixels(
            shot, Box{left + i * cell + 2, Layout::kTitleBar + kStripInset, cell - 4, kCellHeight},
            accent_like);
    return counts;
}

/// The cell that stands out in the accent colour, or none.
std::optional<int> selected_cell(const Screenshot& shot)
{
    const auto counts = accent_per_cell(shot);
    const size_t best = size_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
    size_t others = 0;
    for (size_t i = 0; i < counts.size(); ++i)
        if (i != best)
            others = std::max(others, counts[i]);
    if (counts[best] < 40 || counts[best] < 3 * others)
        return std::nullopt;
    return int(best);
}

class WindowInspector : public WindowTest {};

TEST_F(WindowInspector, KeysChooseTheTabAndTheLastOneIsKept)
{
    {
        auto player = launch_on_clip();
        ASSERT_TRUE(player);
        ASSERT_TRUE(player->wait_for("the inspector on its Overview tab",
                                     [](const Screenshot& s) { return selected_cell(s) == 0; }));
        for (int tab : {2, 5, 3, 4, 1}) {
            player->key("alt+" + std::to_string(tab));
            ASSERT_TRUE(player->wait_for("tab " + std::to_string(tab) + " selected",
                                         [&](const Screenshot& s) { return selected_cell(s) == tab - 1; }));
        }
        // Tab hides the panel: the strip's place shows the picture's side.
        player->key("Tab");
        ASSERT_TRUE(player->wait_for("the inspector hidden",
                                     [](const Screenshot& s) { return !selected_cell(s).has_value(); }));
        player->key("Tab");
        ASSERT_TRUE(player->wait_for("the inspector back on the Overview",
                                     [](const Screenshot& s) { return selected_cell(s) == 0; }));
        // Ctrl+I opens the MediaInfo tab.
        player->key("ctrl+i");
        ASSERT_TRUE(
            player->wait_for("the MediaInfo tab", [](const Screenshot& s) { return selected_cell(s) == 4; }));

        ASSERT_TRUE(quit_from_menu(*player));
        EXPECT_EQ(player->wait_exit(), 0);
    }
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->wait_for("the remembered MediaInfo tab",
                                 [](const Screenshot& s) { return selected_cell(s) == 4; }));
}

} // namespace
} // namespace orv::test::window
