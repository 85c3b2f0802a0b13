// A caption file's offset in the real program: typed into the Captions
// tab's offset field, +00:00:10:00 shows every caption of the file ten
// seconds later on the picture; a text that is not a timecode turns red
// once the field is left and moves nothing; Reset brings the file back to
// its alignment.

#include <cstdlib>

#include "lum-platform/files.h"
#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

constexpr double kSameCaption = 0.01;
constexpr double kOtherCaption = 0.1;

/// The panel at its default width and where its tab strip ends: the
/// 38-point title bar, the panel's margin of 12, the strip's 42-point cells
/// in a 3-point margin, then 8 points of space.
constexpr int kPanelWidth = 360;
constexpr int kPanelMargin = 12;
constexpr int kBelowStrip = Layout::kTitleBar + kPanelMargin + 3 + 42 + 3 + 8;
/// The offset field is 120 points wide; its frame and padding take a few.
constexpr int kFieldMinWidth = 110;
constexpr int kFieldMaxWidth = 130;

/// A file of two subtitles on the 20-second clip: ALPHA from 1 s to 5 s,
/// BRAVO from 11 s to 15 s. Media time, so the file is aligned at 0.
constexpr std::string_view kSubtitles = "1\n00:00:01,000 --> 00:00:05,000\nALPHA LINE\n\n"
                                        "2\n00:00:11,000 --> 00:00:15,000\nBRAVO WORDS\n";

/// The colour behind text fields (the theme's extreme background), read
/// from the tab strip's own margin, which is filled with it.
Rgb field_colour(const Screenshot& shot)
{
    const int x = shot.width() - kPanelWidth + kPanelMargin + 1;
    return shot.at(x, Layout::kTitleBar + kPanelMargin + 20);
}

/// The offset field: the one box of the field colour, about 120 points
/// wide, in the Details view of the panel; none while it is not drawn.
std::optional<Box> offset_field(const Screenshot& shot)
{
    const Rgb fill = field_colour(shot);
    const Box details{shot.width() - kPanelWidth + kPanelMargin, kBelowStrip, kPanelWidth - 2 * kPanelMargin,
                      shot.height() - kBelowStrip - 20};
    const Box box = bounds_of(shot, details, fill, 2);
    if (box.w < kFieldMinWidth || box.w > kFieldMaxWidth || box.h < 14 || box.h > 30)
        return std::nullopt;
    return box;
}

/// Pixels of the error red (230, 80, 60) in the field's text.
size_t red_in(const Screenshot& shot, const Box& field)
{
    return pixels_like(shot, field, Rgb{230, 80, 60}, 50);
}

class WindowTiming : public WindowTest {
protected:
    /// Opens the 20-second clip without captions of its own and loads the
    /// subtitle file through Load captions (Ctrl+Shift+O), which selects it
    /// in the Captions tab; returns the offset field once it shows.
    std::optional<Box> open_with_subtitles(std::optional<Player>& player)
    {
        ClipSpec spec;
        spec.frames = 500;
        spec.audio = false;
        const auto clip = make_clip(spec, dir_, "plain");
        if (!clip)
            return std::nullopt;
        const fs::path subtitles = dir_ / "shifted.srt";
        EXPECT_TRUE(lum::platform::write_file_atomic(subtitles, kSubtitles));
        home_->answer_dialog(subtitles);
        player = launch({clip->string()});
        if (!player || !player->wait_frame(0))
            return std::nullopt;
        player->key("ctrl+shift+o");
        std::optional<Box> field;
        const auto shown = player->wait_for("the offset field of the loaded file", [&](const Screenshot& s) {
            field = offset_field(s);
            return field.has_value();
        });
        if (const char* shots = std::getenv("ORV_DIALOG_SHOTS"); shots && shown)
            shown->save_png(fs::path(shots) / "captions-tab.png");
        return shown ? field : std::nullopt;
    }

    /// Clicks into the field, replaces its text with `text` and presses
    /// Enter, which leaves the field.
    void type_offset(const Player& player, const Box& field, const std::string& text)
    {
        player.click(field.x + field.w / 2, field.y + field.h / 2);
        // Ctrl+A held until the field shows its text selected: the field
        // takes keys only once the click has focused it, and a key pressed
        // and released between two frames would not reach it.
        player.key_down("ctrl");
        player.key_down("a");
        EXPECT_TRUE(player.wait_for("the offset field's text selected", [&](const Screenshot& s) {
            return count_pixels(s, field, [](Rgb p) { return p.b > p.r + 40 && p.b > 80; }) > 50;
        }));
        player.key_up("a");
        player.key_up("ctrl");
        player.type(text);
        player.key("Return");
    }

    std::optional<CaptionMask> caption_at(const Player& player, const std::string& timecode, uint32_t frame)
    {
        go_to_timecode(player, timecode);
        return settled_caption(player, frame);
    }

    /// Waits, on the frame shown, for the caption of `expected`.
    bool shows(const Player& player, uint32_t frame, const CaptionMask& expected, std::string_view what)
    {
        return player
            .wait_for(what,
                      [&](const Screenshot& s) {
                          const auto spot = find_picture(s);
                          return spot && spot->frame == frame &&
                                 caption_mask(s, caption_region(player, *spot)).difference(expected) <
                                     kSameCaption;
                      })
            .has_value();
    }
};

TEST_F(WindowTiming, AnOffsetMovesTheCaptionsABadOneTurnsRedAndResetRestores)
{
    std::optional<Player> player;
    const auto field = open_with_subtitles(player);
    ASSERT_TRUE(field);

    const auto alpha = caption_at(*player, "00:00:03:00", 75);
    ASSERT_TRUE(alpha);
    ASSERT_TRUE(alpha->has_caption()) << "the file's first subtitle is not shown at 3 s";
    const auto bravo = caption_at(*player, "00:00:12:00", 300);
    ASSERT_TRUE(bravo);
    ASSERT_TRUE(bravo->has_caption());
    ASSERT_GT(bravo->difference(*alpha), kOtherCaption);

    // Ten seconds later: the picture at 12 s changes at once to the first
    // subtitle, and 3 s shows nothing.
    type_offset(*player, *field, "+00:00:10:00");
    EXPECT_TRUE(shows(*player, 300, *alpha, "12 s showing the subtitle of 2 s"));
    const auto early = caption_at(*player, "00:00:03:00", 75);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->has_caption()) << "a subtitle still shows at 3 s";
    EXPECT_EQ(red_in(player->shot(), *field), 0u);

    // Ten characters are not a timecode: red once Enter has left the
    // field, and the captions stay where they were.
    go_to_timecode(*player, "00:00:12:00");
    ASSERT_TRUE(shows(*player, 300, *alpha, "12 s with the offset"));
    type_offset(*player, *field, "1:00:00:00");
    EXPECT_TRUE(player->wait_for("the refused offset drawn in red",
                                 [&](const Screenshot& s) { return red_in(s, *field) > 8; }));
    const auto kept = settled_caption(*player, 300);
    ASSERT_TRUE(kept);
    EXPECT_LT(kept->difference(*alpha), kSameCaption) << "a refused offset moved the captions";

    // Reset: the red text goes, and 12 s shows the second subtitle again.
    // The button follows the field, 8 points on.
    player->click(field->right() + 30, field->y + field->h / 2);
    EXPECT_TRUE(player->wait_for("the field back to its timecode",
                                 [&](const Screenshot& s) { return red_in(s, *field) == 0; }));
    EXPECT_TRUE(shows(*player, 300, *bravo, "12 s showing its own subtitle after Reset"));
}

} // namespace
} // namespace orv::test::window
