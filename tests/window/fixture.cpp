/*
 * Starts the player on a private display, drives it with keys and clicks, and judges the result
 * from screenshots. SetUp must have passed before anything is launched, since the launch methods
 * use the display, home and program it prepares. The waiting helpers hand wait_for a test that is
 * run on one screenshot after another and keeps what it saw last in captured variables, so that a
 * state counts only once two looks agree. Menus and windows are found as the difference from a
 * screenshot taken before the click or hover that opens them, so that order must hold.
 */
#include "window/fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "lum-platform/files.h"

namespace orv::test::window {

namespace {

/// The screen of the private display: larger than the window's default
/// 1280 × 800, so that the window manager never has to shrink it.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

} // namespace

void WindowTest::SetUp()
{
    ORV_REQUIRE_WINDOW_TOOLS();
    ORV_REQUIRE_PROGRAM("ffmpeg");
    program_ = player_program();
    // A skip returns from SetUp at once and the test body does not run, so the launch methods can
    // dereference program_, display_ and home_ without checking them.
    if (!program_)
        GTEST_SKIP() << "orvane was not built";
    dir_ = temp_dir();
    auto display = Display::start(kScreenWidth, kScreenHeight, dir_);
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    home_ = PlayerHome::make(dir_ / "home");
}

const std::filesystem::path& WindowTest::clip()
{
    // The clip is kept in the fixture object, which GoogleTest builds anew for each test: a second
    // call in one test reuses the file.
    if (!clip_)
        clip_ = make_clip(captioned_clip(), dir_, "captioned");
    // The method returns a reference and so has no empty result to give; the exception ends the
    // test instead.
    if (!clip_)
        throw std::runtime_error("the test clip could not be made");
    return *clip_;
}

std::optional<Player> WindowTest::launch(std::vector<std::string> args, PlayerOptions options)
{
    // The arguments given separately replace whatever options.args held.
    options.args = std::move(args);
    return Player::launch(*display_, *home_, *program_, options);
}

std::optional<Player> WindowTest::launch_on_clip(PlayerOptions options)
{
    auto player = launch({clip().string()}, std::move(options));
    // No failure is recorded here when the picture does not come; the caller has to assert on the
    // empty result.
    if (player && !player->wait_frame(0))
        return std::nullopt;
    return player;
}

std::optional<Player> WindowTest::launch_on(const std::optional<std::filesystem::path>& clip)
{
    if (!clip) {
        ADD_FAILURE() << "the clip was not made";
        return std::nullopt;
    }
    auto player = launch({clip->string()});
    if (!player) {
        ADD_FAILURE() << "the player did not start on " << clip->string();
        return std::nullopt;
    }
    if (!player->wait_frame(0)) {
        ADD_FAILURE() << "no first picture of " << clip->string();
        return std::nullopt;
    }
    return player;
}

void edit_store(const std::filesystem::path& store, std::string_view from, std::string_view to)
{
    auto text = lum::platform::read_text_file(store);
    ASSERT_TRUE(text) << store;
    // Only the first occurrence is replaced. When there is none, the assertion returns before the
    // write and the store stays as it was; it leaves this function only, so the calling test goes
    // on.
    const size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos) << *text;
    text->replace(at, from.size(), to);
    ASSERT_TRUE(lum::platform::write_file_atomic(store, *text));
}

Theme title_bar_theme(const Screenshot& shot)
{
    // The bar's fill: panel colours 22, 22, 25 (dark) and 250, 250, 251.
    const int luma = median_luma(shot, 3, 0, shot.width());
    // The two fills have a luma of about 22 and 250, well clear of the limits 60 and 200; a value
    // between them, such as 128, gives Unknown rather than a guess.
    return luma < 60 ? Theme::Dark : luma > 200 ? Theme::Light : Theme::Unknown;
}

Box caption_region(const Player& player, const PictureSpot& spot)
{
    const Box area = caption_area(spot.picture);
    const int limit = player.video_area(spot).bottom() - Layout::kSeekBarFromBottom - 20;
    // Only the bottom edge moves: an area from 600 to 750 with the limit at 700 keeps its top and
    // becomes 100 high.
    return {area.x, area.y, area.w, std::min(area.bottom(), limit) - area.y};
}

std::optional<CaptionMask> settled_caption(const Player& player, uint32_t frame)
{
    std::optional<CaptionMask> previous;
    std::optional<CaptionMask> settled;
    const auto shot = player.wait_for("frame " + std::to_string(frame) + " with a settled caption",
                                      [&](const Screenshot& s) {
                                          const auto spot = find_picture(s);
                                          // Another frame, or no picture, forgets the last mask,
                                          // so that the two agreeing looks follow each other on
                                          // the frame asked for.
                                          if (!spot || spot->frame != frame) {
                                              previous.reset();
                                              return false;
                                          }
                                          CaptionMask mask = caption_mask(s, caption_region(player, *spot));
                                          const bool same = previous && previous->difference(mask) == 0.0;
                                          previous = std::move(mask);
                                          // The mask has been moved into previous by now, so the
                                          // settled copy is taken from there.
                                          if (same)
                                              settled = previous;
                                          return same;
                                      });
    return shot ? settled : std::nullopt;
}

Box transport_row(const Player& player)
{
    // Below the seek bar, above the band's 20-point bottom margin; the
    // left third of the window holds the transport buttons, the timecode
    // and the frame number, but not the accent-coloured volume slider that
    // follows them when the inspector narrows the bar.
    const int bottom = player.geometry().h;
    // The seek bar's distance cancels out at the lower edge: the strip ends 14 points above the
    // window's bottom whatever that distance is.
    return {0, bottom - Layout::kSeekBarFromBottom + 12, player.geometry().w / 3,
            Layout::kSeekBarFromBottom - 12 - 14};
}

void go_to_timecode(const Player& player, const std::string& text)
{
    // Typing waits for the accent frame, because keys sent before the field is open would not land
    // in it.
    player.key("ctrl+g");
    // The open field is framed in the accent colour.
    player.wait_for("the timecode field to open", [&](const Screenshot& s) {
        return count_pixels(s, transport_row(player), accent_like) > 40;
    });
    player.type(text);
    player.key("Return");
}

bool status_showing(const Screenshot& shot, const Box& video_area)
{
    // The message is near-white text in a black box whose left margin, 12
    // points wide, holds no text; the picture and its surround never show
    // both a dark margin there and bright text beside it.
    const Box status = Player::status_area(video_area);
    const Box margin{status.x + 2, status.y + 6, 8, status.h - 12};
    const Box text{status.x + 12, status.y + 4, status.w - 12, status.h - 8};
    const size_t dark = count_pixels(shot, margin, [](Rgb p) { return p.luma() < 60; });
    // The dark share is compared in whole numbers: at least 80 percent. A status box 36 high has a
    // margin of 8 × 24 = 192 pixels, of which 154 must be dark.
    return dark * 10 >= size_t(margin.w * margin.h) * 8 && bright_pixels(shot, text, 180) > 30;
}

/// The window once nothing in it has changed between two looks (a job that
/// is still drawing its lanes, the controls easing in): a popup is found as
/// what differs from it, and anything else that changes after it may take
/// the popup's colour and stretch the box found. After a few seconds of
/// change, the last look.
Screenshot still_screen(const Player& player)
{
    Screenshot last = player.shot();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Screenshot next = player.shot();
        // Equal looks need no move: last already holds the same picture.
        if (next == last)
            break;
        last = std::move(next);
    }
    return last;
}

std::optional<OpenMenu> open_main_menu(const Player& player, int x, int y)
{
    const Screenshot before = still_screen(player);
    player.click(x, y, 3);
    const Box search{x - 40, 0, 600, before.height()};
    OpenMenu menu;
    size_t previous_rows = 0;
    const auto shown = player.wait_for("the main menu with all its rows", [&](const Screenshot& s) {
        const auto popup = find_popup(before, s, search);
        if (!popup || popup->box.h < 100)
            return false;
        menu = {*popup, text_lines(s, *popup)};
        // Rows can appear over several looks. Counts of 12, 19 and 19 pass at the third: 12 is not
        // a complete menu, and the first 19 differs from the look before.
        const bool settled = menu.lines.size() == previous_rows;
        previous_rows = menu.lines.size();
        return settled && MainMenu::complete(menu.lines.size());
    });
    if (!shown) {
        ADD_FAILURE() << "the menu showed " << menu.lines.size() << " rows";
        return std::nullopt;
    }
    return menu;
}

std::optional<OpenMenu> open_submenu(const Player& player, const OpenMenu& menu, size_t row, size_t rows)
{
    if (row >= menu.lines.size()) {
        ADD_FAILURE() << "the menu has no row " << row;
        return std::nullopt;
    }
    // The main menu is already open in this look, so only what the hover adds counts as a
    // difference.
    const Screenshot before = still_screen(player);
    player.move_to(menu.row_x(), menu.lines[row]);
    // The search starts at the menu's right edge, which keeps the highlight of the hovered row out
    // of it.
    const Box search{menu.popup.box.right(), 0, before.width() - menu.popup.box.right(), before.height()};
    OpenMenu sub;
    // The same box and rows in two looks running: the submenu in its place.
    std::optional<OpenMenu> previous;
    const auto shown =
        player.wait_for("a submenu with " + std::to_string(rows) + " rows", [&](const Screenshot& s) {
            const auto popup = find_popup(before, s, search);
            // The least height of 30 also keeps the bounds of the clamp below in order: the top
            // plus 6 stays above the bottom less 6.
            if (!popup || popup->box.h < 30)
                return false;
            sub = {*popup, text_lines(s, *popup)};
            // Box and row positions must both repeat, not just the row count, since callers click
            // at these positions.
            const bool settled =
                previous && previous->popup.box == sub.popup.box && previous->lines == sub.lines;
            previous = sub;
            return settled && sub.lines.size() == rows;
        });
    if (!shown) {
        ADD_FAILURE() << "the submenu showed " << sub.lines.size() << " rows";
        return std::nullopt;
    }
    // Cross into the submenu along the hovered row, then down its rows.
    player.move_to(sub.row_x(), std::clamp(menu.lines[row], sub.popup.box.y + 6, sub.popup.box.bottom() - 6));
    // The pointer now rests inside the submenu: with the hovered row at 400 and a box from 420 to
    // 500, it went to 426.
    return sub;
}

std::optional<Box> shown_video_area(const Player& player)
{
    // This takes a single look and does not wait, so the picture must already be on screen.
    const auto spot = find_picture(player.shot());
    if (!spot) {
        ADD_FAILURE() << "no picture";
        return std::nullopt;
    }
    return player.video_area(*spot);
}

std::optional<OpenMenu> open_main_menu(const Player& player, const Box& area)
{
    return open_main_menu(player, area.x + 200, area.y + 12);
}

std::optional<OpenMenu> open_main_menu(const Player& player)
{
    const auto area = shown_video_area(player);
    return area ? open_main_menu(player, *area) : std::nullopt;
}

bool choose_theme(const Player& player, const Box& area, size_t row)
{
    const auto menu = open_main_menu(player, area);
    if (!menu)
        return false;
    const auto rows = open_submenu(player, *menu, MainMenu::theme(*menu), kThemeMenuRows);
    if (!rows)
        return false;
    // The submenu is returned only with exactly kThemeMenuRows lines, so each ThemeRow position is
    // a valid index. The click is not followed by a wait for the new theme.
    player.click(rows->row_x(), rows->lines[row]);
    return true;
}

bool quit_from_menu(const Player& player, const Box& area)
{
    const auto menu = open_main_menu(player, area);
    if (!menu)
        return false;
    // Quit is the last row whatever the menu's length. The caller waits for the exit.
    player.click(menu->row_x(), menu->lines[MainMenu::quit(*menu)]);
    return true;
}

bool quit_from_menu(const Player& player)
{
    const auto area = shown_video_area(player);
    return area && quit_from_menu(player, *area);
}

std::optional<std::pair<int, int>> open_export_window(const Player& player, int x, int y)
{
    const Screenshot before = player.shot();
    player.click(x, y);
    const Box window = player.geometry();
    const int centre = window.w / 2;
    const Box middle{centre - 200, window.h / 2 - 100, 400, 200};
    std::optional<std::pair<int, int>> button;
    const auto shown = player.wait_for("the Export window", [&](const Screenshot& s) {
        const auto popup = find_popup(before, s, middle);
        if (!popup)
            return false;
        auto is_fill = [&](int px, int py) {
            const Rgb p = s.at(px, py);
            return std::abs(p.r - popup->fill.r) < 4 && std::abs(p.g - popup->fill.g) < 4 &&
                   std::abs(p.b - popup->fill.b) < 4;
        };
        // Walks up the centre column from the window's bottom to the lowest fill pixel, stopping
        // at mid-height when there is none.
        int bottom = window.h - 1;
        while (bottom > window.h / 2 && !is_fill(centre, bottom))
            --bottom;
        // Walks left a little above that edge, until the fill ends or the window does.
        int left = centre;
        while (left > 0 && is_fill(left - 1, bottom - 3))
            --left;
        // An edge less than 40 points below mid-height, or none found at all, means the window is
        // not there yet.
        if (bottom - window.h / 2 < 40)
            return false;
        // In a window 1280 wide the content takes the full 520: with left at 371 it ends at 900,
        // and a bottom of 650 puts the button at (855, 629).
        const int content_right = left + 9 + std::min(window.w - 48, 520);
        const std::pair<int, int> found{content_right - 45, bottom - 21};
        // The point is empty at first, so one look never settles it; while the window grows, the
        // bottom edge moves and the comparison fails.
        const bool settled = button == found;
        button = found;
        return settled;
    });
    return shown ? button : std::nullopt;
}

} // namespace orv::test::window
