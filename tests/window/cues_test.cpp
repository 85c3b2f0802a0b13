// The cue table of the inspector's Captions tab in the real program: it
// lists the clip's cues (its Copy button puts on the clipboard the texts
// that FFmpeg's own caption decoder finds), its search finds "é" when "É"
// is typed, its highlighted row follows playback, and a double-click shows
// the cue's first frame.

#include <cstdio>
#include <functional>
#include <sstream>

#include "lum-platform/process.h"
#include "support/caption_texts.h"
#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

/// Three pop-on captions on CC1; the second has an "é" (0x5C in the
/// CEA-608 basic character set). Each is loaded over the memory that held
/// the one before the last (End Of Caption swaps the memories and erases
/// neither), so each is at least as long as that one: FFmpeg's decoder
/// ends a row where the last character was written, a 608 decoder keeps
/// the rest of the row.
ClipSpec cue_clip()
{
    ClipSpec spec;
    spec.cc1 = {{40, "FIRST CAPTION"}, {100, "CAF\\ NOIR"}, {160, "THIRD CAPTION"}, {220, ""}};
    return spec;
}

/// The Captions tab's places at the panel's default width of 360 points,
/// from the window's right edge (x) and top (y), with the media's own
/// track the only one: the Cues switch, the toolbar's search field (first
/// line) and Copy button (second line), and the table's body.
struct CuePanel {
    static constexpr int kCuesX = 250, kCuesY = 239;
    static constexpr int kSearchX = 80, kSearchY = 271;
    static constexpr int kCopyX = 253, kCopyY = 304;
    static constexpr int kRowsTop = 366;
    static constexpr int kRowHeight = 22; ///< Body text and 6 points.
    static constexpr int kPanelWidth = 360;
    static constexpr int kInset = 12;
};

/// One line of the copied list: number, start, end, text.
struct CopiedCue {
    std::string number, start, end, text;
};

std::vector<CopiedCue> parse_copied(const std::string& text)
{
    std::vector<CopiedCue> cues;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
            fields.push_back(line.substr(from, tab - from));
            from = tab + 1;
        }
        fields.push_back(line.substr(from));
        if (fields.size() == 4)
            cues.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return cues;
}

/// "HH:MM:SS:FF" at 25 frames per second from 00:00:00:00, as a frame.
std::optional<uint32_t> frame_of(const std::string& timecode)
{
    unsigned h = 0, m = 0, s = 0, f = 0;
    if (std::sscanf(timecode.c_str(), "%u:%u:%u:%u", &h, &m, &s, &f) != 4)
        return std::nullopt;
    return ((h * 60 + m) * 60 + s) * 25 + f;
}

class WindowCues : public WindowTest {
protected:
    /// The clipboard's text as another X client reads it.
    std::string clipboard() const
    {
        const auto out = display_->run("xclip", {"-o", "-selection", "clipboard"});
        return out.exit_code == 0 ? out.out : std::string();
    }

    /// A double click of the first button at (x, y), inside the toolkit's
    /// double-click time.
    void double_click(const Player& player, int x, int y) const
    {
        player.move_to(x, y);
        display_->run("xdotool", {"click", "--repeat", "2", "--delay", "90", "1"});
    }

    /// Clicks at (x, y) until `done` holds, again every few seconds in case
    /// a loaded machine lost the click (the clicks here are harmless twice).
    static bool clicked_until(const Player& player, int x, int y, std::string_view what,
                              const std::function<bool(const Screenshot&)>& done)
    {
        auto clicked = std::chrono::steady_clock::now();
        player.click(x, y);
        return player
            .wait_for(what,
                      [&](const Screenshot& s) {
                          if (done(s))
                              return true;
                          if (std::chrono::steady_clock::now() - clicked > 3s) {
                              player.click(x, y);
                              clicked = std::chrono::steady_clock::now();
                          }
                          return false;
                      })
            .has_value();
    }

    static int right(const Player& player, int from_right) { return player.geometry().w - from_right; }

    /// Row `row` (0 the first) of the table's body.
    static Box row_box(const Player& player, int row)
    {
        return {right(player, CuePanel::kPanelWidth - CuePanel::kInset),
                CuePanel::kRowsTop + row * CuePanel::kRowHeight + 2,
                CuePanel::kPanelWidth - 2 * CuePanel::kInset, CuePanel::kRowHeight - 4};
    }
    static int row_centre(int row)
    {
        return CuePanel::kRowsTop + row * CuePanel::kRowHeight + CuePanel::kRowHeight / 2;
    }

    /// The rows that hold text, counted from the first until one is empty.
    static int rows_with_text(const Screenshot& shot, const Player& player)
    {
        int rows = 0;
        while (rows < 12 && count_pixels(shot, row_box(player, rows),
                                         [](Rgb p) { return p.luma() > 150 || accent_like(p); }) > 20)
            ++rows;
        return rows;
    }

    /// The row drawn in the accent colour (the current cue), or none.
    static std::optional<int> accent_row(const Screenshot& shot, const Player& player)
    {
        std::optional<int> found;
        for (int row = 0; row < 12; ++row) {
            if (count_pixels(shot, row_box(player, row), accent_like) > 20) {
                if (found)
                    return std::nullopt;
                found = row;
            }
        }
        return found;
    }
};

TEST_F(WindowCues, ListsSearchesFollowsSeeksAndCopiesWhatFfmpegDecodes)
{
    if (!lum::platform::find_program("xclip"))
        GTEST_SKIP() << "xclip is not installed";
    const auto clip = make_clip(cue_clip(), dir_, "cues");
    ASSERT_TRUE(clip);
    auto player = launch_on(clip);
    ASSERT_TRUE(player);

    // Captions tab, Cues view: one row per cue of CC1.
    player->key("alt+2");
    ASSERT_TRUE(clicked_until(*player, right(*player, CuePanel::kCuesX), CuePanel::kCuesY,
                              "the cue table's three rows",
                              [&](const Screenshot& s) { return rows_with_text(s, *player) == 3; }));

    // Copy: the whole list, tab-separated, with FFmpeg's texts.
    std::vector<CopiedCue> copied;
    ASSERT_TRUE(clicked_until(*player, right(*player, CuePanel::kCopyX), CuePanel::kCopyY,
                              "the list on the clipboard", [&](const Screenshot&) {
                                  const std::string text = clipboard();
                                  copied = parse_copied(text);
                                  return text.starts_with("#\tStart\tEnd\tText\n") && !copied.empty();
                              }));
    const std::vector<std::string> theirs = ffmpeg_608_texts(*clip);
    std::vector<std::string> ours;
    for (const CopiedCue& cue : copied)
        ours.push_back(normalise_cue_text(cue.text));
    EXPECT_EQ(ours, theirs);
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[1].text, "CAF\u00e9 NOIR");
    EXPECT_EQ(copied[0].number, "1");
    EXPECT_EQ(copied[0].end, copied[1].start);

    // Playing: the highlighted row moves from the first cue to the second.
    player->key("space");
    ASSERT_TRUE(player->wait_for("the first cue highlighted while it shows", [&](const Screenshot& s) {
        const auto spot = find_picture(s);
        return spot && spot->frame >= 45 && spot->frame < 95 && accent_row(s, *player) == 0;
    }));
    ASSERT_TRUE(player->wait_for("the second cue highlighted while it shows", [&](const Screenshot& s) {
        const auto spot = find_picture(s);
        return spot && spot->frame >= 105 && spot->frame < 155 && accent_row(s, *player) == 1;
    }));
    player->key("space");
    ASSERT_TRUE(player->wait_still());

    // "É" finds the cue with "é", alone; a double-click on it shows its
    // first frame.
    player->click(right(*player, CuePanel::kSearchX), CuePanel::kSearchY);
    player->type("\u00c9");
    ASSERT_TRUE(player->wait_for("only the cue with \u00e9 listed",
                                 [&](const Screenshot& s) { return rows_with_text(s, *player) == 1; }));
    const std::optional<uint32_t> start = frame_of(copied[1].start);
    ASSERT_TRUE(start) << copied[1].start;
    double_click(*player, right(*player, CuePanel::kPanelWidth / 2), row_centre(0));
    ASSERT_TRUE(player->wait_frame(*start));
    const auto still = player->wait_still();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->frame, *start);
}

} // namespace
} // namespace orv::test::window
