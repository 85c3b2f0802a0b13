// The Embed captions window in the real program: a loaded SCC file and, in
// a second run, a loaded SRT file are written into a copy of the clip whose
// captions FFmpeg then decodes as the files' texts; while the job runs the
// window shows its phase and progress, and Cancel leaves neither the copy
// nor its temporary file behind.

#include <cstdlib>
#include <fmt/format.h>
#include <sstream>
#include <thread>

#include "lum-platform/files.h"
#include "support/oracle.h"
#include "support/srt_text.h"
#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

/// Ten minutes of the captioned clip: long enough for the job to be seen
/// running, short enough to make quickly.
constexpr size_t kClipFrames = 15000;
/// Half an hour of it for Cancel: on an idle machine the job must still be
/// running when the test has seen its progress and pressed Cancel.
constexpr size_t kCancelClipFrames = 45000;

/// Rows of the main menu: Open…, Load captions…, Export captions…, Embed
/// captions into video…
constexpr size_t kEmbedRow = 3;

/// The progress bar's fill in the dark theme: the accent (76, 161, 255) at
/// 45 % over the text-field colour (14, 14, 16).
constexpr Rgb kProgressFill{42, 80, 124};
/// Pixels of that fill: the bar shows at least one bar-height square of it;
/// without the bar, only the edges of accent-coloured text come near it.
constexpr size_t kBarShown = 150;
constexpr size_t kBarGone = 40;
/// The amber of the window's blocking reason.
constexpr Rgb kAmber{230, 160, 60};

/// 608 characters carry odd parity in their top bit (CEA-608, 3).
uint8_t odd_parity(char c)
{
    const auto byte = uint8_t(c);
    return __builtin_parity(byte) ? byte : uint8_t(byte | 0x80);
}

/// An SCC file with one pop-on caption on row 15 sent at `at` and erased
/// at `erase`: Resume Caption Loading, Erase Non-displayed Memory, the row's
/// preamble, the text and End Of Caption, each control code doubled.
std::string scc_pop_on(std::string_view at, std::string_view text, std::string_view erase)
{
    std::string codes = "9420 9420 94ae 94ae 9470 9470";
    for (size_t i = 0; i < text.size(); i += 2) {
        const uint8_t second = i + 1 < text.size() ? odd_parity(text[i + 1]) : 0x80;
        codes += fmt::format(" {:02x}{:02x}", odd_parity(text[i]), second);
    }
    codes += " 942f 942f";
    return fmt::format("Scenarist_SCC V1.0\n\n{}\t{}\n\n{}\t942c 942c\n\n", at, codes, erase);
}

/// The texts of the CC1 captions that FFmpeg decodes from `media`, one
/// line each, without markup.
std::vector<std::string> decoded_texts(const fs::path& media)
{
    const auto run = orv::test::run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                    "movie=" + media.string() + "[out0+subcc]", "-map", "0:s",
                                                    "-f", "srt", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> texts;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::string text = without_markup(line);
        std::erase(text, '\r');
        const size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos || text.find("-->") != std::string::npos ||
            text.find_first_not_of("0123456789") == std::string::npos)
            continue;
        texts.push_back(text.substr(first, text.find_last_not_of(' ') - first + 1));
    }
    return texts;
}

bool contains(const std::vector<std::string>& texts, std::string_view text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/// The modal window over the backdrop: its box and fill.
struct Modal {
    Box box;
    Rgb fill;
    /// The rightmost button of the last row: Embed, or Cancel while the job
    /// runs (the frame's margin, then half such a button).
    std::pair<int, int> last_button() const { return {box.right() - 9 - 28, box.bottom() - 21}; }
    /// The last row's left part, where the blocking reason shows.
    Box reason_row() const { return {box.x + 9, box.bottom() - 34, box.w / 2, 26}; }
};

/// Finds the window that appeared between `before` and `shot`: its fill is
/// the commonest changed colour in the middle of the screen; its edges are
/// where that fill ends along its margins.
std::optional<Modal> find_modal(const Screenshot& before, const Screenshot& shot)
{
    const int cx = shot.width() / 2, cy = shot.height() / 2;
    const auto popup = find_popup(before, shot, Box{cx - 200, cy - 100, 400, 200});
    if (!popup)
        return std::nullopt;
    auto is_fill = [&](int x, int y) {
        const Rgb p = shot.at(x, y);
        return std::abs(p.r - popup->fill.r) < 4 && std::abs(p.g - popup->fill.g) < 4 &&
               std::abs(p.b - popup->fill.b) < 4;
    };
    int bottom = shot.height() - 1;
    while (bottom > cy && !is_fill(cx, bottom))
        --bottom;
    int top = 0;
    while (top < cy && !is_fill(cx, top))
        ++top;
    int left = cx, right = cx;
    while (left > 0 && is_fill(left - 1, bottom - 3))
        --left;
    while (right + 1 < shot.width() && is_fill(right + 1, bottom - 3))
        ++right;
    if (bottom - top < 120 || right - left < 200)
        return std::nullopt;
    return Modal{{left, top, right - left + 1, bottom - top + 1}, popup->fill};
}

/// The lines of amber text in `area`: runs of pixel rows that hold amber,
/// apart by more than a line's leading.
size_t amber_lines(const Screenshot& shot, const Box& area)
{
    size_t lines = 0;
    int last = -100;
    for (int y = area.y; y < area.bottom(); ++y) {
        if (pixels_like(shot, Box{area.x, y, area.w, 1}, kAmber, 40) == 0)
            continue;
        if (y - last > 4)
            ++lines;
        last = y;
    }
    return lines;
}

class WindowEmbed : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        make_long_clip(kClipFrames);
    }

    /// The captioned clip with sound, `frames` long, and its output beside it.
    void make_long_clip(size_t frames)
    {
        ClipSpec spec = captioned_clip();
        spec.frames = frames;
        spec.audio = true;
        const auto made = make_clip(spec, dir_, fmt::format("long{}", frames));
        ASSERT_TRUE(made);
        clip_ = *made;
        output_ = dir_ / fmt::format("long{}_cc.ts", frames);
    }

    /// Starts the player on the clip, loads `captions` through Load captions
    /// (Ctrl+Shift+O) and opens the Embed window from the main menu. Returns
    /// the window once its form has stopped changing and nothing blocks
    /// the Embed button.
    std::optional<Modal> open_embed(std::optional<Player>& player, const fs::path& captions)
    {
        home_->answer_dialog(captions);
        player = launch({clip_.string()});
        if (!player || !player->wait_frame(0))
            return std::nullopt;
        player->key("ctrl+shift+o");
        const auto menu = open_main_menu(*player);
        if (!menu)
            return std::nullopt;
        const Screenshot before = player->shot();
        player->click(menu->row_x(), menu->lines[kEmbedRow]);
        std::optional<Modal> modal;
        std::optional<Box> last;
        const auto shown = player->wait_for("the Embed window, ready to embed", [&](const Screenshot& s) {
            modal = find_modal(before, s);
            if (!modal)
                return false;
            const bool settled = last && last->y == modal->box.y && last->h == modal->box.h;
            last = modal->box;
            return settled && pixels_like(s, modal->reason_row(), kAmber, 40) == 0;
        });
        if (!shown)
            return std::nullopt;
        if (const char* shots = std::getenv("ORV_DIALOG_SHOTS"))
            shown->save_png(fs::path(shots) / "embed-form.png");
        return modal;
    }

    /// Presses Embed and waits for a screenshot with the progress bar.
    bool embed_and_see_progress(const Player& player, const Modal& modal)
    {
        const auto [x, y] = modal.last_button();
        player.click(x, y);
        const auto running = player.wait_for("the job's progress bar", [&](const Screenshot& s) {
            return pixels_like(s, modal.box, kProgressFill, 6) > kBarShown;
        });
        if (const char* shots = std::getenv("ORV_DIALOG_SHOTS"); shots && running)
            running->save_png(fs::path(shots) / "embed-running.png");
        return running.has_value();
    }

    /// Opens Embed over a clip long enough to be stopped half-way, with an
    /// SCC, and starts the job: the Embed window, once its bar shows.
    std::optional<Modal> start_long_embed(std::optional<Player>& player)
    {
        make_long_clip(kCancelClipFrames);
        const fs::path scc = dir_ / "words.scc";
        if (!lum::platform::write_file_atomic(scc,
                                              scc_pop_on("00:00:02:00", "SCC WORDS HERE", "00:00:06:00")))
            return std::nullopt;
        auto modal = open_embed(player, scc);
        if (!modal || !embed_and_see_progress(*player, *modal))
            return std::nullopt;
        return modal;
    }

    /// Nothing of the output: neither the file nor a temporary beside it.
    bool nothing_written() const
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_, error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(output_.stem().string()))
                return false;
        }
        return true;
    }

    fs::path clip_;
    fs::path output_;
};

TEST_F(WindowEmbed, AnSccAndAnSrtGoIntoTheVideoThatFfmpegReads)
{
    const fs::path scc = dir_ / "words.scc";
    ASSERT_TRUE(
        lum::platform::write_file_atomic(scc, scc_pop_on("00:00:02:00", "SCC WORDS HERE", "00:00:06:00")));
    const fs::path srt = dir_ / "lines.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(srt, "1\n00:00:02,000 --> 00:00:05,000\nSRT LINE HERE\n"));

    for (const auto& [captions, text] : {std::pair{scc, "SCC WORDS HERE"}, std::pair{srt, "SRT LINE HERE"}}) {
        SCOPED_TRACE(captions.filename().string());
        std::error_code error;
        fs::remove(output_, error);
        std::optional<Player> player;
        const auto modal = open_embed(player, captions);
        ASSERT_TRUE(modal);
        ASSERT_TRUE(embed_and_see_progress(*player, *modal));
        // The result view's "Done" is in the accent colour, where the
        // progress bar was.
        const auto done = player->wait_for(
            "the result view",
            [&](const Screenshot& s) {
                std::error_code e;
                return fs::exists(output_, e) && pixels_like(s, modal->box, kProgressFill, 6) < kBarGone;
            },
            120s);
        ASSERT_TRUE(done) << lum::platform::read_text_file(player->log()).value_or("");
        if (const char* shots = std::getenv("ORV_DIALOG_SHOTS"))
            done->save_png(fs::path(shots) / "embed-done.png");

        const std::vector<std::string> texts = decoded_texts(output_);
        EXPECT_TRUE(contains(texts, text)) << "FFmpeg decodes " << ::testing::PrintToString(texts);
        // The media's own captions were replaced.
        EXPECT_FALSE(contains(texts, "FIRST CAPTION")) << ::testing::PrintToString(texts);
        bool temporary = false;
        for (const auto& entry : fs::directory_iterator(dir_, error))
            temporary |= entry.path().extension() == ".tmp";
        EXPECT_FALSE(temporary);
        player->process().stop();
    }
}

TEST_F(WindowEmbed, WhatWasLeftOutWrapsInsideTheResult)
{
    // A cue a minute after the ten-minute clip ends is left out, and the
    // result says so in a sentence longer than the window is wide.
    const fs::path srt = dir_ / "late.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(
        srt, "1\n00:00:02,000 --> 00:00:05,000\nON TIME\n\n2\n00:11:00,000 --> 00:11:03,000\nTOO LATE\n"));
    std::optional<Player> player;
    const auto modal = open_embed(player, srt);
    ASSERT_TRUE(modal);
    ASSERT_TRUE(embed_and_see_progress(*player, *modal));
    std::optional<Box> amber;
    const auto done = player->wait_for(
        "the result view with its amber line",
        [&](const Screenshot& s) {
            std::error_code e;
            if (!fs::exists(output_, e) || pixels_like(s, modal->box, kProgressFill, 6) >= kBarGone)
                return false;
            // The result view may be taller than the form was.
            const Box column{modal->box.x - 40, 0, modal->box.w + 80, s.height()};
            const Box found = bounds_of(s, column, kAmber, 40);
            if (found.w == 0)
                return false;
            amber = found;
            return true;
        },
        120s);
    ASSERT_TRUE(done) << lum::platform::read_text_file(player->log()).value_or("");
    if (const char* shots = std::getenv("ORV_DIALOG_SHOTS"))
        done->save_png(fs::path(shots) / "embed-left-out.png");
    // The sentence stays inside the window's margins, on more than one line.
    EXPECT_GE(amber_lines(*done, *amber), 2u);
    EXPECT_GE(amber->x, modal->box.x + 4);
    EXPECT_LE(amber->right(), modal->box.right() - 4);
    player->process().stop();
}

TEST_F(WindowEmbed, CancelLeavesNothing)
{
    std::optional<Player> player;
    const auto modal = start_long_embed(player);
    ASSERT_TRUE(modal);
    // Cancel has taken Embed's place, under the pointer: pressed at once,
    // before the job can end, and held into the next frame as a click is.
    player->press();
    std::this_thread::sleep_for(120ms);
    player->release();
    // The bar goes at once; the job removes its temporary file as it stops.
    EXPECT_TRUE(player->wait_for("the form back, and nothing on disk", [&](const Screenshot& s) {
        return pixels_like(s, modal->box, kProgressFill, 6) < kBarGone && nothing_written();
    }));
    EXPECT_TRUE(nothing_written());
}

TEST_F(WindowEmbed, ClosingTheWindowDuringTheJobEndsAtOnceAndLeavesNothing)
{
    std::optional<Player> player;
    const auto modal = start_long_embed(player);
    ASSERT_TRUE(modal);
    // The window manager's close (the Embed window covers the title bar's).
    const auto asked = std::chrono::steady_clock::now();
    player->key("alt+F4");
    const auto code = player->wait_exit(20s);
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the close waited on the job";
    EXPECT_TRUE(nothing_written()) << "the job's output or its temporary file was left behind";
}

} // namespace
} // namespace orv::test::window
