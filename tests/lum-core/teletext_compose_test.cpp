// Overlapping subtitles share the one page: what the page shows over time.

#include "lum-core/teletext/compose.h"

#include <gtest/gtest.h>

namespace {

using lum::teletext::compose_pages;
using lum::teletext::TeletextRow;
using lum::teletext::encoder::TeletextSubtitle;

TeletextRow row(uint8_t number, char letter, bool tall = false)
{
    TeletextRow r;
    r.row = number;
    r.cells.fill(' ');
    r.cells[0] = tall ? 0x0D : ' ';
    r.cells[1] = uint8_t(letter);
    return r;
}

/// A page as "from-to:" and its rows as number and letter.
std::string shown(const TeletextSubtitle& page)
{
    std::string text = std::to_string(page.start) + "-" + std::to_string(page.end) + ":";
    for (const TeletextRow& r : page.rows)
        text += " " + std::to_string(r.row) + char(r.cells[1]);
    return text;
}

TEST(TeletextCompose, PagesFollowWhatIsDue)
{
    struct Case {
        const char* what;
        std::vector<TeletextSubtitle> subtitles;
        std::vector<std::string> pages;
        uint64_t overlapped;
    };
    const Case cases[] = {
        {"apart, with a gap",
         {{{row(20, 'A')}, 0, 10}, {{row(22, 'B')}, 15, 20}},
         {"0-10: 20A", "15-20: 22B"},
         0},
        {"back to back", {{{row(20, 'A')}, 0, 10}, {{row(22, 'B')}, 10, 20}}, {"0-10: 20A", "10-20: 22B"}, 0},
        // 1-5 s and 3-7 s: both rows while both are due.
        {"overlapping",
         {{{row(20, 'A')}, 25, 125}, {{row(22, 'B')}, 75, 175}},
         {"25-75: 20A", "75-125: 20A 22B", "125-175: 22B"},
         0},
        // A short subtitle inside a long one: the long one comes back.
        {"nested",
         {{{row(22, 'A')}, 0, 200}, {{row(20, 'B')}, 50, 100}},
         {"0-50: 22A", "50-100: 20B 22A", "100-200: 22A"},
         0},
        // Given out of order: the later start wins the shared row.
        {"same row",
         {{{row(22, 'B')}, 50, 100}, {{row(20, 'A'), row(22, 'A')}, 0, 150}},
         {"0-50: 20A 22A", "50-100: 20A 22B", "100-150: 20A 22A"},
         1},
        // Equal starts keep the given order: the second wins.
        {"same start", {{{row(22, 'A')}, 0, 50}, {{row(22, 'B')}, 0, 50}}, {"0-50: 22B"}, 1},
        // A double-height row covers the row below it.
        {"double height",
         {{{row(21, 'A')}, 0, 50}, {{row(20, 'B', true)}, 10, 50}},
         {"0-10: 21A", "10-50: 20B"},
         1},
        // A subtitle without rows, or ending where it starts, shows nothing.
        {"empty", {{{}, 0, 50}, {{row(20, 'A')}, 60, 60}}, {}, 0},
        // Changes that leave the page as it was send nothing again.
        {"no change", {{{row(20, 'A')}, 0, 50}, {{}, 20, 30}}, {"0-50: 20A"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto composed = compose_pages(c.subtitles);
        std::vector<std::string> pages;
        for (const TeletextSubtitle& page : composed.pages)
            pages.push_back(shown(page));
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(composed.rows_overlapped, c.overlapped);
    }
}

} // namespace
