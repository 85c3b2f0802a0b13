// The small windows on the real program: About opens from the main menu and
// closes on Escape, on its Close button and on a click beside it; the
// Keyboard shortcuts window follows its key, Escape and the backdrop; the
// Shuttle controller window floats over the player without a backdrop,
// folds to its title row and closes from its title bar; the MediaInfo tab shows the file's report.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

/// The modal backdrop: black at alpha 100 over the whole window.
constexpr int kBackdropAlpha = 100;
/// How far a pixel may stray from its dimmed self and still count as
/// backdrop (rounding, and the caption or cursor blink of an idle player).
constexpr int kDimTolerance = 12;

/// `before` under the backdrop.
Rgb dimmed(Rgb before)
{
    auto dim = [](uint8_t c) { return uint8_t((int(c) * (255 - kBackdropAlpha) + 127) / 255); };
    return {dim(before.r), dim(before.g), dim(before.b)};
}

bool near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

/// Whether `now` shows the strip at the top left of the title bar (which no
/// dialog covers) under the backdrop, compared with `before`.
bool under_backdrop(const Screenshot& before, const Screenshot& now)
{
    if (before.width() != now.width() || before.height() != now.height())
        return false;
    const Box strip{0, 2, std::min(240, now.width() / 4), Layout::kTitleBar - 4};
    size_t matching = 0, total = 0;
    for (int y = strip.y; y < strip.bottom(); ++y)
        for (int x = strip.x; x < strip.right(); ++x, ++total)
            if (near(now.at(x, y), dimmed(before.at(x, y)), kDimTolerance) &&
                !near(now.at(x, y), before.at(x, y), 2))
                ++matching;
    return matching * 10 >= total * 9;
}

bool unchanged_strip(const Screenshot& before, const Screenshot& now)
{
    if (before.width() != now.width() || before.height() != now.height())
        return false;
    const Box strip{0, 2, std::min(240, now.width() / 4), Layout::kTitleBar - 4};
    for (int y = strip.y; y < strip.bottom(); ++y)
        for (int x = strip.x; x < strip.right(); ++x)
            if (!near(now.at(x, y), before.at(x, y), 4))
                return false;
    return true;
}

/// The dialog's own fill, centred in the window: where the fill starts on
/// the centre row (the frame's inner margin holds nothing else), and the
/// run of fill rows down the column just inside that edge. `width` is its
/// content width; the frame adds at most 24 points on each side.
std::optional<Box> centred_dialog(const Screenshot& shot, int width, Rgb fill)
{
    const int cx = shot.width() / 2, cy = shot.height() / 2;
    auto fill_at = [&](int x, int y) { return near(shot.at(x, y), fill, 3); };
    std::optional<int> left;
    for (int x = cx - width / 2 - 30; x <= cx - width / 2 + 4 && !left; ++x)
        if (fill_at(x, cy) && fill_at(x + 1, cy) && fill_at(x + 2, cy) && fill_at(x + 3, cy))
            left = x;
    if (!left)
        return std::nullopt;
    const int column = *left + 2;
    int top = cy, bottom = cy;
    while (top > 0 && fill_at(column, top - 1))
        --top;
    while (bottom + 1 < shot.height() && fill_at(column, bottom + 1))
        ++bottom;
    return Box{*left, top, 2 * (cx - *left), bottom - top + 1};
}

/// The dark theme's window fill.
constexpr Rgb kWindowFill{30, 30, 34};

/// The About dialog's Close button, the lowest thing in its left part: the
/// rows that hold more than the window fill, from the bottom up to the first
/// row of fill alone, and the columns they span.
std::optional<Box> close_button(const Screenshot& shot, const Box& dialog)
{
    const int x0 = dialog.x + 4, x1 = dialog.x + 140;
    auto row_has_more = [&](int y) {
        for (int x = x0; x < x1; ++x)
            if (!near(shot.at(x, y), kWindowFill, 6))
                return true;
        return false;
    };
    int bottom = dialog.bottom() - 1;
    while (bottom > dialog.y && !row_has_more(bottom))
        --bottom;
    int top = bottom;
    while (top > dialog.y && row_has_more(top - 1))
        --top;
    if (bottom <= dialog.y || bottom - top < 10)
        return std::nullopt;
    int left = x1, right = x0;
    for (int y = top; y <= bottom; ++y)
        for (int x = x0; x < x1; ++x)
            if (!near(shot.at(x, y), kWindowFill, 6))
                left = std::min(left, x), right = std::max(right, x);
    return Box{left, top, right - left + 1, bottom - top + 1};
}

class WindowWindows : public WindowTest {
protected:
    /// Opens the main menu over the picture and clicks the row `from_end`
    /// rows above its last.
    bool menu_row(const Player& player, size_t from_end)
    {
        const auto spot = find_picture(player.shot());
        if (!spot)
            return false;
        const Box area = player.video_area(*spot);
        const auto menu = open_main_menu(player, area.x + 200, area.y + 12);
        if (!menu || menu->lines.size() <= from_end)
            return false;
        player.click(menu->row_x(), menu->lines[menu->lines.size() - 1 - from_end]);
        return true;
    }

    bool wait_backdrop(const Player& player, const Screenshot& before, std::string_view what)
    {
        return player.wait_for(what, [&](const Screenshot& s) { return under_backdrop(before, s); })
            .has_value();
    }
    bool wait_clear(const Player& player, const Screenshot& before, std::string_view what)
    {
        return player.wait_for(what, [&](const Screenshot& s) { return unchanged_strip(before, s); })
            .has_value();
    }
};

/// Main-menu rows counted from the last (Quit).
constexpr size_t kAboutFromEnd = 1;
constexpr size_t kShuttleFromEnd = 9;

TEST_F(WindowWindows, AboutOpensFromTheMenuAndClosesOnEscapeCloseAndABesideClick)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    const Screenshot before = player->shot();

    ASSERT_TRUE(menu_row(*player, kAboutFromEnd));
    ASSERT_TRUE(wait_backdrop(*player, before, "About over the backdrop"));
    player->key("Escape");
    ASSERT_TRUE(wait_clear(*player, before, "About closed by Escape"));

    ASSERT_TRUE(menu_row(*player, kAboutFromEnd));
    const auto shown = player->wait_for("About with its Close button", [&](const Screenshot& s) {
        const auto dialog = centred_dialog(s, 360, kWindowFill);
        return under_backdrop(before, s) && dialog && close_button(s, *dialog);
    });
    ASSERT_TRUE(shown);
    const Box dialog = *centred_dialog(*shown, 360, kWindowFill);
    // 360 points of content whatever the window's size, plus the frame.
    EXPECT_GE(dialog.w, 360);
    EXPECT_LE(dialog.w, 360 + 2 * 24);
    const Box close = *close_button(*shown, dialog);
    player->click(close.x + close.w / 2, close.y + close.h / 2);
    ASSERT_TRUE(wait_clear(*player, before, "About closed by its Close button"));

    ASSERT_TRUE(menu_row(*player, kAboutFromEnd));
    ASSERT_TRUE(wait_backdrop(*player, before, "About again"));
    player->click(20, player->geometry().h / 2);
    EXPECT_TRUE(wait_clear(*player, before, "About closed by a click beside it"));
}

TEST_F(WindowWindows, KeyboardShortcutsFollowsItsKeysEscapeAndTheBackdrop)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    const Screenshot before = player->shot();

    player->key("F1");
    ASSERT_TRUE(wait_backdrop(*player, before, "the shortcuts window"));
    player->key("F1"); // the key toggles it
    ASSERT_TRUE(wait_clear(*player, before, "the shortcuts window closed by F1"));

    player->key("question");
    ASSERT_TRUE(wait_backdrop(*player, before, "the shortcuts window opened by ?"));
    player->key("Escape");
    ASSERT_TRUE(wait_clear(*player, before, "the shortcuts window closed by Escape"));

    player->key("F1");
    ASSERT_TRUE(wait_backdrop(*player, before, "the shortcuts window once more"));
    // At 1280 points it is 820 wide; a click at the window's left edge is
    // on the backdrop.
    player->click(10, player->geometry().h / 2);
    EXPECT_TRUE(wait_clear(*player, before, "the shortcuts window closed by a click beside it"));
}

TEST_F(WindowWindows, TheShuttleControllerWindowFloatsFoldsAndClosesFromItsTitle)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    const Screenshot clean = player->shot();
    const auto spot = find_picture(clean);
    ASSERT_TRUE(spot);
    const Box area = player->video_area(*spot);
    const auto menu = open_main_menu(*player, area.x + 200, area.y + 12);
    ASSERT_TRUE(menu);
    // Its submenu: the status heading, the on/off row and Button mapping….
    const auto sub = open_submenu(*player, *menu, menu->lines.size() - 1 - kShuttleFromEnd, 3);
    ASSERT_TRUE(sub);
    player->click(sub->row_x(), sub->lines[2]);
    player->move_to(area.x + area.w / 2, Layout::kTitleBar / 2);

    // A window of the default 340 × 420 points over the picture, found by
    // its fill (its margins and title row), with no backdrop.
    // Above the transport band, whose buttons share the fill's colour.
    const Box above_band{area.x, area.y, area.w, area.h - Layout::kBottomBand};
    Box window;
    const auto shown = player->wait_for("the Shuttle controller buttons window", [&](const Screenshot& s) {
        window = bounds_of(s, above_band, kWindowFill, 2);
        return window.w >= 330 && window.w <= 360 && window.h >= 400 && window.h <= 440;
    });
    ASSERT_TRUE(shown) << window.w << " × " << window.h;
    EXPECT_FALSE(under_backdrop(clean, *shown));

    // Its title row's fold toggle (left of the title) folds it to the row
    // and opens it again at its size.
    const int fold_x = window.x + 22, title_y = window.y + 20;
    player->click(fold_x, title_y);
    Box folded;
    ASSERT_TRUE(player->wait_for("the window folded to its title row",
                                 [&](const Screenshot& s) {
                                     folded = bounds_of(s, above_band, kWindowFill, 2);
                                     return folded.h >= 30 && folded.h <= 60;
                                 }))
        << folded.w << " × " << folded.h;
    EXPECT_NEAR(folded.w, window.w, 4);
    player->click(fold_x, title_y);
    ASSERT_TRUE(player->wait_for("the window open again", [&](const Screenshot& s) {
        const Box open = bounds_of(s, above_band, kWindowFill, 2);
        return std::abs(open.h - window.h) <= 4 && std::abs(open.w - window.w) <= 4;
    }));

    // The close control at the right of its title row.
    const Box box = window;
    const size_t area_px = size_t(box.w) * size_t(box.h);
    auto fill_share = [&](const Screenshot& s) {
        return double(pixels_like(s, box, kWindowFill, 2)) / double(area_px);
    };
    ASSERT_GT(fill_share(player->shot()), 0.15);
    player->click(box.right() - 20, box.y + 20);
    EXPECT_TRUE(
        player->wait_for("the window closed", [&](const Screenshot& s) { return fill_share(s) < 0.03; }));
}

TEST_F(WindowWindows, TheMediaInfoTabShowsTheReportOfTheLoadedFile)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    player->key("ctrl+i");
    // The panel's column below its tab strip: the report's sections, General
    // and Video open, make many lines of text; a failure would be red.
    constexpr int kPanelWidth = 360;
    constexpr int kBelowStrip = Layout::kTitleBar + 12 + 3 + 42 + 3 + 8;
    // The MediaInfo tab's cell, the last of the strip's five, is the one in
    // the accent colour.
    auto accent_in = [&](const Screenshot& s, int i) {
        const int strip = s.width() - kPanelWidth + 15, cell = (kPanelWidth - 30) / 5;
        return count_pixels(s, Box{strip + i * cell + 2, Layout::kTitleBar + 15, cell - 4, 42}, accent_like);
    };
    const auto shown = player->wait_for("the MediaInfo report", [&](const Screenshot& s) {
        if (accent_in(s, 4) <= 3 * std::max(accent_in(s, 0), size_t(10)))
            return false;
        const Box column{s.width() - kPanelWidth + 12, kBelowStrip, kPanelWidth - 24,
                         s.height() - kBelowStrip - 8};
        const Popup panel{column, s.at(s.width() - 4, s.height() / 2)};
        return text_lines(s, panel).size() >= 15;
    });
    ASSERT_TRUE(shown);
    const Box column{shown->width() - kPanelWidth, kBelowStrip, kPanelWidth, shown->height() - kBelowStrip};
    EXPECT_EQ(error_text_pixels(*shown, column), 0u);
}

} // namespace
} // namespace orv::test::window
