// Opening files: the drop zone's button and the Open key go through the
// system's file dialog (a fake zenity that answers with the test's path);
// files that cannot be played leave a message in the window, which goes on
// working; without an audio device the pictures still play.

#include <chrono>
#include <filesystem>
#include <thread>

#include "lum-platform/files.h"
#include "window/fixture.h"

namespace orv::test::window {
namespace {

class WindowOpen : public WindowTest {};

/// The error text of a failed open, drawn in red across the video area.
Box error_area(const Player& player)
{
    return {0, Layout::kTitleBar, player.geometry().w, player.geometry().h - Layout::kTitleBar};
}

size_t dialog_calls(const PlayerHome& home)
{
    const auto log = lum::platform::read_text_file(home.dialog_log());
    return log ? size_t(std::count(log->begin(), log->end(), '\n')) : 0;
}

TEST_F(WindowOpen, DropZoneButtonAndOpenKeyOpenTheChosenFile)
{
    ClipSpec second;
    second.frames = 50;
    second.audio = false;
    second.code_offset = 1000;
    const auto other = make_clip(second, dir_, "second");
    ASSERT_TRUE(other);

    auto player = launch({});
    ASSERT_TRUE(player);
    // The drop zone's "Open…" button is the accent-filled box in the lower
    // half of the zone, below the accent-coloured icon. The zone centres
    // its contents with the height of the frame before, so the first frame
    // can show the button lower than it stays: take it once two
    // screenshots agree on where it is.
    const Box lower{0, player->geometry().h / 2, player->geometry().w, player->geometry().h / 2};
    auto settled_button = [&]() {
        Box button;
        Box before;
        const auto found = player->wait_for("the drop zone's Open button", [&](const Screenshot& s) {
            button = bounds_of(s, lower, Rgb{76, 161, 255}, 12);
            const bool same = button.w > 60 && button.h > 16 && button.x == before.x &&
                              button.y == before.y && button.w == before.w && button.h == before.h;
            before = button;
            return same;
        });
        return found ? std::optional<Box>(button) : std::nullopt;
    };
    home_->answer_dialog(clip());
    // A click that lands while a loaded machine has not yet let the window
    // take input is lost: click again until the dialog has been asked for.
    for (int attempt = 0; attempt < 3 && !std::filesystem::exists(home_->dialog_log()); ++attempt) {
        const auto button = settled_button();
        ASSERT_TRUE(button);
        player->click(button->x + button->w / 2, button->y + button->h / 2);
        for (int i = 0; i < 50 && !std::filesystem::exists(home_->dialog_log()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(player->wait_frame(0));
    const auto asked = lum::platform::read_text_file(home_->dialog_log());
    ASSERT_TRUE(asked);
    EXPECT_NE(asked->find("--file-selection"), std::string::npos) << *asked;

    home_->answer_dialog(*other);
    player->key("ctrl+o");
    ASSERT_TRUE(player->wait_frame(1000));

    // A cancelled dialog leaves the open file as it was.
    home_->answer_dialog(std::nullopt);
    player->key("ctrl+o");
    ASSERT_TRUE(
        player->wait_for("the third dialog", [&](const Screenshot&) { return dialog_calls(*home_) == 3; }));
    const auto still = player->wait_still();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->frame, 1000u);
}

TEST_F(WindowOpen, UnplayableFilesGiveAMessageAndTheWindowKeepsWorking)
{
    const auto bad = make_bad_files(dir_);
    ASSERT_TRUE(bad);
    auto player = launch({bad->missing.string()});
    ASSERT_TRUE(player);

    // Each failed open replaces the message with its own (it names the file).
    Box last;
    auto message_for = [&](const std::filesystem::path& file) {
        return player->wait_for("a message for " + file.filename().string(), [&](const Screenshot& s) {
            if (error_text_pixels(s, error_area(*player)) < 30)
                return false;
            const Box text = bounds_of(s, error_area(*player), Rgb{255, 128, 128}, 40);
            if (text.x == last.x && text.w == last.w)
                return false;
            last = text;
            return true;
        });
    };
    ASSERT_TRUE(message_for(bad->missing));
    for (const auto& file : {bad->empty, bad->garbage, bad->truncated, bad->audio_only}) {
        home_->answer_dialog(file);
        player->key("ctrl+o");
        ASSERT_TRUE(message_for(file));
    }

    home_->answer_dialog(clip());
    player->key("ctrl+o");
    const auto opened = player->wait_frame(0);
    ASSERT_TRUE(opened);
    // The message stood centred in the video area, where the grey picture is now.
    const Box area = player->video_area(*opened);
    const Box centre{area.x, area.y + area.h / 2 - 15, area.w, 30};
    EXPECT_EQ(error_text_pixels(player->shot(), centre), 0u) << "the message outlived the open";
}

/// The accent-coloured pixels of the transport row's whole width: the
/// volume slider's fill is among them exactly when the file has sound.
size_t accent_in_transport_row(const Player& player, const Screenshot& shot)
{
    const int bottom = player.geometry().h;
    const Box row{0, bottom - Layout::kSeekBarFromBottom + 12, player.geometry().w,
                  Layout::kSeekBarFromBottom - 12 - 14};
    return pixels_like(shot, row, Rgb{76, 161, 255}, 12);
}

// The dummy driver, like some systems' drivers, offers one output device at
// a time: the next file with sound still gets its sound and volume control.
TEST_F(WindowOpen, TheNextFileWithSoundHasSoundToo)
{
    // The same clip but for the numbers its pictures carry.
    ClipSpec second = captioned_clip();
    second.code_offset = 1000;
    const auto other = make_clip(second, dir_, "second-sound");
    ASSERT_TRUE(other);

    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    const auto first = player->wait_still();
    ASSERT_TRUE(first);
    const size_t with_sound = accent_in_transport_row(*player, player->shot());
    ASSERT_GT(with_sound, 100u) << "no volume slider for the first file";

    home_->answer_dialog(*other);
    player->key("ctrl+o");
    const auto opened = player->wait_frame(1000);
    ASSERT_TRUE(opened);
    const Screenshot shot = player->shot();
    EXPECT_FALSE(status_showing(shot, player->video_area(*opened))) << "a message about the sound";
    EXPECT_EQ(accent_in_transport_row(*player, shot), with_sound) << "the volume slider is missing";
}

TEST_F(WindowOpen, PicturesPlayWithoutAnAudioDevice)
{
    PlayerOptions options;
    options.env = {{"SDL_AUDIODRIVER", "no-such-audio-driver"}};
    auto player = launch_on_clip(options);
    ASSERT_TRUE(player);
    player->key("space");
    ASSERT_TRUE(player->wait_picture("playback without audio", [](uint32_t f) { return f > 25; }));
    player->key("space");
    EXPECT_TRUE(player->wait_still());
}

} // namespace
} // namespace orv::test::window
