// The cue table's steps: channel choice, search, the current cue, follow
// and the copied text.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "orv-app/ui/cue_table/cue_table.h"
#include "orv-app/ui/cue_table/text_search.h"

namespace orv::app::cue_table {
namespace {

using captions::DecodedCue;

// Checks the functions behind the cue table without a window: plain cue lists, channel choices and
// a CueTableState go in, and texts, indices or row numbers come out. The three small builders make
// caption choices for the channel tests. Searching and finding the current cue are each run over
// whole lists, the latter in two forms, a plain scan and CurrentCueIndex, that must agree. Only
// the follow test depends on the order of its calls, since follow_scroll remembers the last
// current cue in the state passed to it.
CaptionChoice cc(uint64_t channel, uint64_t track = 0)
{
    return {CaptionChoice::Cea608, channel, track};
}
CaptionChoice service(uint64_t number, uint64_t track = 0)
{
    return {CaptionChoice::Cea708, number, track};
}
// Takes the track first and the index second, the other way round from cc and service.
CaptionChoice text_of(uint64_t track, uint64_t index = 0)
{
    return {CaptionChoice::Text, index, track};
}

TEST(CueTableText, OneLineTrimsDropsBlankLinesAndJoins)
{
    struct Case {
        std::string_view in, out;
    };
    // In the first case the lines trim to "Hello", nothing and "world"; the empty one is dropped
    // and the others are joined with " / ". A no-break space counts as space to trim, and text of
    // blank lines alone gives an empty string.
    for (const Case& c : {Case{"  Hello \r\n\n  world  ", "Hello / world"}, Case{"one", "one"},
                          Case{" \n\t\r\n ", ""}, Case{"a\u00a0\nb", "a / b"}, Case{"\nx\n", "x"}}) {
        EXPECT_EQ(one_line(c.in), c.out) << c.in;
    }
}

TEST(CueTableText, CountLineSaysCueForOne)
{
    // Each pair is the number shown and the total. Equal numbers give the total alone, and the
    // noun follows the total, not the number shown: 0 of 1 is "cue".
    const std::pair<std::pair<size_t, size_t>, const char*> cases[] = {
        {{0, 0}, "0 cues"},     {{1, 1}, "1 cue"},       {{2, 2}, "2 cues"},
        {{0, 1}, "0 of 1 cue"}, {{1, 3}, "1 of 3 cues"}, {{0, 12}, "0 of 12 cues"},
    };
    for (const auto& [counts, text] : cases)
        EXPECT_EQ(count_text(counts.first, counts.second), text) << counts.first << " of " << counts.second;
}

TEST(CueTableText, LowerCasingCoversMoreThanAscii)
{
    // The last letter becomes two code points, an i and a combining dot, so the result can be
    // longer than the input.
    EXPECT_EQ(lower_case("\u00c9T\u00c9 \u0394\u0399\u039a\u0397 \u0416\u0418\u0412 \u0130"),
              "\u00e9t\u00e9 \u03b4\u03b9\u03ba\u03b7 \u0436\u0438\u0432 i\u0307");
    EXPECT_EQ(lower_case("\u0100\u0101\u0102 \u1E9E \uFF21"), "\u0101\u0101\u0103 \u00df \uFF41");
    // A byte that is not valid UTF-8 becomes the replacement character and does not end the
    // conversion.
    EXPECT_EQ(lower_case("\xff"), "\ufffd");
}

TEST(CueTableSearch, MatchesTrimmedNeedleInAnyCaseWithinOneLine)
{
    const std::vector<DecodedCue> cues{
        {0, 10, "Caf\u00e9 OLÉ"}, {10, 20, "first line\nsecond line"}, {20, std::nullopt, "nothing here"}};
    auto matches = [&](std::string_view search) {
        Needle needle(search);
        std::vector<size_t> found;
        // next_match returns the end of its range when nothing is left, which ends the loop;
        // starting again at i + 1 keeps it from finding the same cue twice.
        for (size_t i = next_match(cues, needle, 0, cues.size()); i < cues.size();
             i = next_match(cues, needle, i + 1, cues.size()))
            found.push_back(i);
        return found;
    };
    // An empty search matches every cue, so the table shows its whole list.
    EXPECT_EQ(matches(""), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(matches("  CAFÉ "), (std::vector<size_t>{0}));
    EXPECT_EQ(matches("olé"), (std::vector<size_t>{0}));
    EXPECT_EQ(matches("LINE"), (std::vector<size_t>{1}));
    // The one-line form joins with " / ", but the search runs on the raw text.
    EXPECT_TRUE(matches("line / second").empty());
    EXPECT_TRUE(matches("absent").empty());
    Needle needle("line");
    EXPECT_EQ(next_match(cues, needle, 2, 3), 3u); // the range's end when nothing matches
}

TEST(CueTableCurrentCue, LatestCoveringCueWinsAndTheIndexAgreesWithTheScan)
{
    // A cue covers its start but not its end: at frame 2 "before" is over and cue 0 takes its
    // place, and "empty" (50 to 50) is never current. Where several cover a frame, the last in the
    // list wins, not the last to start: at frame 1 that is cue 3, from -5, and not cue 0, from 0.
    const std::vector<DecodedCue> cues{{0, 100, "long"},
                                       {10, 20, "inside"},
                                       {30, std::nullopt, "open"},
                                       {-5, 2, "before"},
                                       {50, 50, "empty"}};
    const CurrentCueIndex index(cues);
    struct Case {
        int64_t frame;
        std::optional<size_t> cue;
    };
    for (const Case& c :
         {Case{-6, std::nullopt}, Case{-5, 3}, Case{1, 3}, Case{2, 0}, Case{10, 1}, Case{19, 1}, Case{20, 0},
          Case{30, 2}, Case{50, 2}, Case{100, 2}, Case{1'000'000, 2}}) {
        EXPECT_EQ(current_cue(cues, c.frame), c.cue) << c.frame;
        EXPECT_EQ(index.at(c.frame), c.cue) << c.frame;
    }

    // Random overlapping lists: the index answers as the scan does everywhere.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<DecodedCue> random;
        for (int i = 0; i < 30; ++i) {
            const int64_t start = int64_t(rng() % 200) - 20;
            std::optional<int64_t> end;
            // About one cue in five stays open. The others end from 3 frames before their start to
            // 36 after it, so empty and reversed cues are covered too.
            if (rng() % 5)
                end = start + int64_t(rng() % 40) - 3;
            random.push_back({start, end, ""});
        }
        const CurrentCueIndex random_index(random);
        // Starts lie between -20 and 179 and no set end is beyond 215, so these frames go past the
        // lists on both sides.
        for (int64_t f = -30; f < 260; ++f)
            ASSERT_EQ(random_index.at(f), current_cue(random, f)) << "round " << round << " frame " << f;
    }
}

TEST(CueTableChannel, StoredThenPictureThenFirstWithCaptionsThenFirst)
{
    const std::vector<CaptionChoice> channels{cc(0), cc(1), service(1)};
    auto with = [](std::vector<CaptionChoice> full) {
        // Keeps its own copy of the list, because the returned function outlives the parameter.
        return [full](const CaptionChoice& c) {
            return std::ranges::any_of(full, [&](const CaptionChoice& f) { return same_channel(f, c); });
        };
    };
    auto none = with({});
    auto only_service = with({service(1)});
    // A stored channel that the track offers wins even when no channel has captions.
    EXPECT_EQ(choose_channel(cc(1), cc(0), 0, channels, none), cc(1));
    // A stored channel of another track, or one this track lacks, falls back
    // to the picture's channel, even one that the list does not offer.
    EXPECT_EQ(choose_channel(cc(1, 2), service(1), 0, channels, none), service(1));
    EXPECT_EQ(choose_channel(cc(3), cc(2), 0, channels, none), cc(2));
    // Then the first channel with captions, then the first.
    EXPECT_EQ(choose_channel(std::nullopt, cc(0, 1), 0, channels, only_service), service(1));
    // No stored channel, no picture channel and no captions anywhere: the first of the list is
    // left.
    EXPECT_EQ(choose_channel(std::nullopt, std::nullopt, 0, channels, none), cc(0));
    // A caption file's text is one channel whatever its index.
    const std::vector<CaptionChoice> file{text_of(1)};
    // The stored choice comes back with its own index 9, not as the list's entry with index 0.
    EXPECT_EQ(choose_channel(text_of(1, 9), std::nullopt, 1, file, none).index, 9u);
    EXPECT_FALSE(same_channel(cc(0), cc(0, 1)));
}

TEST(CueTableChannel, ChannelsOfTrackAndIdentityTexts)
{
    const std::vector<std::optional<CaptionChoice>> choices{std::nullopt, cc(0), text_of(1), service(2),
                                                            CaptionChoice{CaptionChoice::DvbTtml, 1, 0}};
    // The entry without a choice is left out and the order is kept. {3, 1, 0} is the DvbTtml
    // choice with its kind written as a number.
    EXPECT_EQ(channels_of_track(choices, 0), (std::vector<CaptionChoice>{cc(0), service(2), {3, 1, 0}}));
    EXPECT_EQ(channels_of_track(choices, 1), (std::vector<CaptionChoice>{text_of(1)}));
    EXPECT_TRUE(channels_of_track(choices, 2).empty());
    EXPECT_EQ(kind_text(cc(3)), "Cc(3)");
    EXPECT_EQ(kind_text(service(6)), "Service(6)");
    EXPECT_EQ(kind_text(text_of(1)), "Text");
    EXPECT_EQ(kind_text({CaptionChoice::DvbTtml, 2, 0}), "Subtitle(2)");
}

TEST(CueTableFollow, ScrollsOnceWhenTheCurrentCueChangesAndIsShown)
{
    CueTableState state;
    const std::vector<size_t> matches{1, 4, 7};
    // The answer is a row among the matches, not a cue index: cue 4 is in row 1.
    EXPECT_EQ(follow_scroll(state, 4, matches), 1u);
    EXPECT_EQ(follow_scroll(state, 4, matches), std::nullopt); // unchanged: no second scroll
    // Hidden by the search: no scroll, and clearing the search later does
    // not bring it back while it stays current.
    EXPECT_EQ(follow_scroll(state, 5, matches), std::nullopt);
    EXPECT_EQ(follow_scroll(state, 5, std::vector<size_t>{4, 5, 6}), std::nullopt);
    EXPECT_EQ(follow_scroll(state, 6, std::vector<size_t>{4, 5, 6}), 2u);
    // With no current cue the remembered one is cleared as well, so whichever cue comes next
    // counts as a change.
    EXPECT_EQ(follow_scroll(state, std::nullopt, matches), std::nullopt);
    EXPECT_EQ(state.last_current, std::nullopt);
    state.follow = false;
    EXPECT_EQ(follow_scroll(state, 7, matches), std::nullopt);
    // With follow off the current cue is still recorded, only no scroll is asked for.
    EXPECT_EQ(state.last_current, 7u);
}

TEST(CueTableCopy, WholeListTabSeparatedWithEmptyOpenEnds)
{
    const std::vector<DecodedCue> cues{{-3, 5, " Hi\nthere "}, {5, std::nullopt, "a\tb"}};
    // Stands in for the timecode format; the sign always written makes a converted frame number
    // easy to tell from the row number.
    auto tc = [](int64_t f) { return f < 0 ? "-" + std::to_string(-f) : "+" + std::to_string(f); };
    // Rows count from 1, the text is in its one-line form, and an open end leaves its column
    // empty, hence the two tabs after +5.
    EXPECT_EQ(copy_text(cues, tc), "#\tStart\tEnd\tText\n1\t-3\t+5\tHi / there\n2\t+5\t\ta\tb\n");
    EXPECT_EQ(copy_text({}, tc), "#\tStart\tEnd\tText\n");
}

} // namespace
} // namespace orv::app::cue_table
