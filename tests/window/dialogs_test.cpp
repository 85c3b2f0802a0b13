// The Export captions window in the real program: opened from the main
// menu, Export asks for the file in the system's save dialog, the SRT it
// writes is what FFmpeg decodes from the clip, and the choices come back
// after a restart.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lum-platform/files.h"
#include "support/oracle.h"
#include "support/srt_text.h"
#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

/// Rows of the Captions submenu of the captioned clip: Off, CC1 to CC4 and
/// services 1 to 6, then "Next channel", "Load captions…", the export and
/// embed commands.
constexpr size_t kExportRow = 13;

class WindowDialogs : public WindowTest {
protected:
    /// Opens the Export window through Main menu › Captions and waits for
    /// it. The window's fill is the commonest colour that changed in the
    /// middle; its bottom edge is the lowest fill pixel of the middle
    /// column, its left edge where the fill ends along the bottom margin.
    /// Returns the point of the Export button: the right end of the last
    /// row, the content being 520 points wide at most.
    std::optional<std::pair<int, int>> open_export(const Player& player)
    {
        const auto menu = open_main_menu(player);
        if (!menu)
            return std::nullopt;
        const auto captions = open_submenu(player, *menu, MainMenu::kCaptions, kCaptionsMenuRows);
        if (!captions)
            return std::nullopt;
        const Screenshot before = player.shot();
        player.click(captions->row_x(), captions->lines[kExportRow]);
        const Box window = player.geometry();
        const int centre = window.w / 2;
        const Box middle{centre - 200, window.h / 2 - 100, 400, 200};
        std::optional<std::pair<int, int>> button;
        const auto shown = player.wait_for("the Export window", [&](const Screenshot& s) {
            const auto popup = find_popup(before, s, middle);
            if (!popup)
                return false;
            auto is_fill = [&](int x, int y) {
                const Rgb p = s.at(x, y);
                return std::abs(p.r - popup->fill.r) < 4 && std::abs(p.g - popup->fill.g) < 4 &&
                       std::abs(p.b - popup->fill.b) < 4;
            };
            int bottom = window.h - 1;
            while (bottom > window.h / 2 && !is_fill(centre, bottom))
                --bottom;
            int left = centre;
            while (left > 0 && is_fill(left - 1, bottom - 3))
                --left;
            if (bottom - window.h / 2 < 40)
                return false;
            const int content_right = left + 9 + std::min(window.w - 48, 520);
            const std::pair<int, int> found{content_right - 45, bottom - 21};
            // Taken once the profile's options are read and the window has
            // stopped growing.
            const bool settled = button == found;
            button = found;
            return settled;
        });
        if (!shown)
            return std::nullopt;
        if (const char* shots = std::getenv("ORV_DIALOG_SHOTS"))
            player.shot().save_png(fs::path(shots) / ("export-" + std::to_string(window.w) + ".png"));
        return button;
    }

    void press_export(const Player& player, const std::pair<int, int>& button)
    {
        player.click(button.first, button.second);
    }
};

TEST_F(WindowDialogs, ExportWritesAnSrtAndRemembersItsChoicesOverARestart)
{
    const fs::path out_dir = dir_ / "exports";
    fs::create_directories(out_dir);
    const fs::path out = out_dir / "first.srt";
    home_->answer_dialog(out);
    {
        auto player = launch_on_clip();
        ASSERT_TRUE(player);
        const auto button = open_export(*player);
        ASSERT_TRUE(button);
        press_export(*player, *button);
        ASSERT_TRUE(player->wait_for("the window closed after the export",
                                     [&](const Screenshot&) {
                                         std::error_code error;
                                         return fs::exists(out, error) && fs::file_size(out, error) > 0;
                                     }))
            << "the save dialog was asked: "
            << lum::platform::read_text_file(home_->dialog_log()).value_or("nothing") << "; button at "
            << button->first << "," << button->second
            << "; player said: " << lum::platform::read_text_file(player->log()).value_or("nothing");

        const auto ours =
            orv::test::run_tool("ffmpeg", {"-v", "error", "-i", out.string(), "-f", "srt", "-"});
        const auto theirs = orv::test::run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                           "movie=" + clip().string() + "[out0+subcc]",
                                                           "-map", "0:s", "-f", "srt", "-"});
        ASSERT_EQ(ours.exit_code, 0) << ours.err;
        EXPECT_EQ(orv::test::first_srt_text(ours.out), "FIRST CAPTION");
        EXPECT_EQ(orv::test::first_srt_text(ours.out), orv::test::first_srt_text(theirs.out));

        // The dialog proposed the clip's own name beside it.
        const auto log = lum::platform::read_text_file(home_->dialog_log());
        ASSERT_TRUE(log);
        EXPECT_NE(log->find("--save"), std::string::npos) << *log;
        EXPECT_NE(log->find("--filename=" + (clip().parent_path() / "captioned-CC1.srt").string()),
                  std::string::npos)
            << *log;

        ASSERT_TRUE(quit_from_menu(*player));
        EXPECT_EQ(player->wait_exit(), 0);
    }

    // The next run proposes the last export's folder.
    std::error_code error;
    fs::remove(home_->dialog_log(), error);
    home_->answer_dialog(std::nullopt);
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    const auto button = open_export(*player);
    ASSERT_TRUE(button);
    press_export(*player, *button);
    ASSERT_TRUE(player->wait_for("the save dialog asked", [&](const Screenshot&) {
        const auto log = lum::platform::read_text_file(home_->dialog_log());
        return log && log->find("--save") != std::string::npos;
    }));
    const auto log = lum::platform::read_text_file(home_->dialog_log());
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("--filename=" + (out_dir / "captioned-CC1.srt").string()), std::string::npos) << *log;
}

} // namespace
} // namespace orv::test::window
