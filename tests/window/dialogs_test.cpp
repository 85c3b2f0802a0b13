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
    /// it: the point of its Export button.
    std::optional<std::pair<int, int>> open_export(const Player& player)
    {
        const auto menu = open_main_menu(player);
        if (!menu)
            return std::nullopt;
        const auto captions = open_submenu(player, *menu, MainMenu::kCaptions, kCaptionsMenuRows);
        if (!captions)
            return std::nullopt;
        const auto button = open_export_window(player, captions->row_x(), captions->lines[kExportRow]);
        if (!button)
            return std::nullopt;
        if (const char* shots = std::getenv("ORV_DIALOG_SHOTS"))
            player.shot().save_png(fs::path(shots) /
                                   ("export-" + std::to_string(player.geometry().w) + ".png"));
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
