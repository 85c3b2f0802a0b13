// The toolkit's modal backdrop in the real program: while the Export window
// is open, the whole window is dimmed (title bar and control bar too) and a
// click on the title bar lands on the backdrop, which closes the window,
// instead of reaching the title bar's controls.

#include <cstdlib>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

/// Rows of the Captions submenu of the captioned clip up to the export
/// command (Off, CC1 to CC4, services 1 to 6, "Next channel", "Load
/// captions…", then "Export…").
constexpr size_t kExportRow = 13;

/// The mean brightness of a strip of the screenshot.
double brightness(const Screenshot& shot, const Box& box)
{
    double sum = 0;
    size_t n = 0;
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x) {
            const Rgb p = shot.at(x, y);
            sum += p.r + p.g + p.b;
            ++n;
        }
    return n ? sum / double(3 * n) : 0;
}

class WindowToolkit : public WindowTest {};

TEST_F(WindowToolkit, AModalsBackdropDimsAndTakesTheWholeWindow)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    const auto spot = find_picture(player->shot());
    ASSERT_TRUE(spot);
    const Box area = player->video_area(*spot);
    const Box window = player->geometry();
    // The title bar's strip beside its buttons, and the picture.
    const Box title{window.w / 3, 4, window.w / 4, 20};
    const Screenshot before = player->shot();
    const double title_before = brightness(before, title);

    const auto menu = open_main_menu(*player, area.x + 200, area.y + 12);
    ASSERT_TRUE(menu);
    const auto captions = open_submenu(*player, *menu, MainMenu::kCaptions, kCaptionsMenuRows);
    ASSERT_TRUE(captions);
    const Screenshot menus = player->shot();
    player->click(captions->row_x(), captions->lines[kExportRow]);
    const Box middle{window.w / 2 - 200, window.h / 2 - 100, 400, 200};
    const auto shown =
        player->wait_for("the Export window over a dimmed title bar", [&](const Screenshot& s) {
            return find_popup(menus, s, middle).has_value() && brightness(s, title) < title_before * 0.8;
        });
    if (const char* shots = std::getenv("ORV_DIALOG_SHOTS"); shots && shown)
        shown->save_png(fs::path(shots) / "backdrop.png");
    ASSERT_TRUE(shown) << "title bar " << title_before << " → " << brightness(player->shot(), title);

    // A click on the dimmed title bar closes the window and leaves the
    // title bar as it was (not maximised, not moved).
    player->click(title.x + title.w / 2, title.y + title.h / 2);
    const auto closed = player->wait_for("the Export window closed by the click", [&](const Screenshot& s) {
        return !find_popup(before, s, middle).has_value() && brightness(s, title) > title_before * 0.95;
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(player->geometry().w, window.w);
    EXPECT_EQ(player->geometry().h, window.h);
}

} // namespace
} // namespace orv::test::window
