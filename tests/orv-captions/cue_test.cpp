/*
 * Checks the cue model on small hand-built values: the active interval, ordering by start, the
 * packed colour of a run and the test for blank lines.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "orv-captions/cue.h"

namespace orv::captions {
namespace {

Cue cue(double start, double end, std::string text)
{
    Cue c;
    c.start = start;
    c.end = end;
    // One line holding one run, so the tests below read the text back as lines[0][0].text.
    c.lines = {{CueRun{std::move(text)}}};
    return c;
}

TEST(Cue, ActiveFromStartUntilEnd)
{
    // The interval is half-open: at 3.5 this cue is off, so one starting there would not overlap
    // it.
    const Cue c = cue(2.0, 3.5, "a");
    EXPECT_TRUE(c.active_at(2.0));
    EXPECT_TRUE(c.active_at(3.4999));
    EXPECT_FALSE(c.active_at(3.5));
    EXPECT_FALSE(c.active_at(1.9999));
    EXPECT_FALSE(c.has_region());
}

TEST(Cue, SortIsStableOnStart)
{
    std::vector<Cue> cues = {cue(5, 6, "late"),          cue(1, 2, "first"),  cue(1, 3, "second"),
                             cue(-0.0, 1, "minus zero"), cue(0.0, 1, "zero"), cue(1, 4, "third")};
    sort_by_start(cues);
    std::vector<std::string> order;
    for (const Cue& c : cues)
        order.push_back(c.lines[0][0].text);
    EXPECT_EQ(order, (std::vector<std::string>{"minus zero", "zero", "first", "second", "third", "late"}));

    // A NaN start sorts after every number instead of breaking the order.
    std::vector<Cue> with_nan = {cue(std::nan(""), 1, "nan"), cue(3, 4, "b"), cue(1, 2, "a")};
    // Under a plain <, NaN would tie with both 1 and 3, which breaks the strict weak ordering that
    // standard sorts require.
    sort_by_start(with_nan);
    EXPECT_EQ(with_nan[0].lines[0][0].text, "a");
    EXPECT_EQ(with_nan[2].lines[0][0].text, "nan");
}

TEST(CueRun, BlackIsAColourOfItsOwn)
{
    const uint32_t black = CueRun::rgb(0, 0, 0);
    EXPECT_EQ(black, CueRun::kColourSet);
    EXPECT_TRUE((CueRun{"x", black}.has_colour()));
    EXPECT_FALSE(CueRun{"x"}.has_colour());
    // Red 0x12 lands in bits 8 to 15, green 0x34 in 16 to 23, blue 0x56 in 24 to 31; the low byte
    // is 01.
    EXPECT_EQ(CueRun::rgb(0x12, 0x34, 0x56), 0x56341201u);
}

TEST(CueLine, TextOtherThanWhiteSpace)
{
    EXPECT_FALSE(line_has_text({}));
    // No-break and ideographic spaces count as white space too, and every run must be blank.
    EXPECT_FALSE(line_has_text({CueRun{" \t"}, CueRun{"\u00A0\u3000"}}));
    EXPECT_TRUE(line_has_text({CueRun{" "}, CueRun{" x "}}));
}

} // namespace
} // namespace orv::captions
