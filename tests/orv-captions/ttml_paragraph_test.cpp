#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv-captions/ttml/document.h"
#include "ttml_fixtures.h"

namespace orv::captions::ttml {
namespace {

using test::document;
using test::text_of;

std::vector<Cue> cues_of(const std::string& body, const std::string& head = {})
{
    auto doc = parse_document(document(body, head));
    EXPECT_TRUE(doc) << doc.error().text();
    return doc ? doc->cues : std::vector<Cue>{};
}

struct Expected {
    double start;
    double end;
    std::string text;
};

void expect_cues(const std::vector<Cue>& cues, const std::vector<Expected>& expected)
{
    ASSERT_EQ(cues.size(), expected.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_DOUBLE_EQ(cues[i].start, expected[i].start) << i;
        EXPECT_DOUBLE_EQ(cues[i].end, expected[i].end) << i;
        EXPECT_EQ(text_of(cues[i]), expected[i].text) << i;
    }
}

TEST(TtmlParagraph, TimedSpansCutTheParagraphIntoPieces)
{
    const std::vector<Cue> cues = cues_of("<p begin='0s' end='4s'>Hello <span begin='2s'>world</span></p>");
    expect_cues(cues, {{0, 2, "Hello"}, {2, 4, "Hello world"}});
    // Same style: one run.
    EXPECT_EQ(cues[1].lines[0].size(), 1u);

    // Twelve spans at different times: a piece for each stretch in which
    // some text is active; the gap from 6 s to 7 s has none.
    std::string spans;
    for (int i = 0; i < 12; ++i) {
        const int begin = i < 6 ? i : i + 1;
        spans += "<span begin='" + std::to_string(begin) + "s' end='" + std::to_string(begin + 1) + "s'>w" +
                 std::to_string(i) + "</span>";
    }
    const std::vector<Cue> pieces = cues_of("<p begin='0s' end='14s'>" + spans + "</p>");
    ASSERT_EQ(pieces.size(), 12u);
    EXPECT_DOUBLE_EQ(pieces[5].end, 6);
    EXPECT_DOUBLE_EQ(pieces[6].start, 7);
    EXPECT_EQ(text_of(pieces[11]), "w11");

    // An open paragraph yields only the pieces its timed spans close.
    expect_cues(cues_of("<p begin='1s'>a<span begin='1s' end='3s'>b</span></p>"),
                {{1, 2, "a"}, {2, 4, "ab"}});
}

TEST(TtmlParagraph, NoCueForEmptyOrReversedIntervals)
{
    EXPECT_TRUE(cues_of("<p begin='2s' end='2s'>same</p>").empty());
    EXPECT_TRUE(cues_of("<p begin='3s' end='2s'>reversed</p>").empty());
    EXPECT_TRUE(cues_of("<p begin='3s'>open</p>").empty());
    EXPECT_TRUE(cues_of("<p begin='0s' end='2s'> \n\t </p>").empty());
}

TEST(TtmlParagraph, WhiteSpaceIsCollapsedAndLinesTrimmed)
{
    expect_cues(cues_of("<p begin='0s' end='1s'>\n      Indented\n      source\u00A0 text\n    </p>"),
                {{0, 1, "Indented source text"}});
    // Breaks: two in a row, or at either end, make no empty line.
    expect_cues(cues_of("<p begin='0s' end='1s'><br/>one<br/><br/> two <br/></p>"), {{0, 1, "one\ntwo"}});
    // A timed break splits the line only while it is active.
    expect_cues(cues_of("<p begin='0s' end='2s'>a<span begin='1s'><br/></span>b</p>"),
                {{0, 1, "ab"}, {1, 2, "a\nb"}});
}

TEST(TtmlParagraph, RunsJoinByLook)
{
    const std::string head =
        "<styling><style xml:id='r' tts:color='red'/><style xml:id='b' tts:color='blue'/>"
        "<style xml:id='w' tts:color='white'/><style xml:id='i' tts:fontStyle='italic'/>"
        "</styling>";
    // The single space between two coloured spans survives as its own run.
    const std::vector<Cue> coloured =
        cues_of("<p begin='0s' end='1s'><span style='r'>red</span> <span style='b'>blue</span></p>", head);
    ASSERT_EQ(coloured.size(), 1u);
    const CueLine& line = coloured[0].lines[0];
    ASSERT_EQ(line.size(), 3u);
    EXPECT_EQ(line[0], (CueRun{"red", CueRun::rgb(255, 0, 0)}));
    EXPECT_EQ(line[1], (CueRun{" ", 0}));
    EXPECT_EQ(line[2], (CueRun{"blue", CueRun::rgb(0, 0, 255)}));

    // White and no colour are one look; the joined text keeps one space.
    const std::vector<Cue> white =
        cues_of("<p begin='0s' end='1s'>plain <span style='w'> white</span></p>", head);
    ASSERT_EQ(white.at(0).lines[0].size(), 1u);
    EXPECT_EQ(white[0].lines[0][0], (CueRun{"plain white", 0}));

    // A run of only white space at the start goes; the next, differently
    // styled run keeps its own leading space.
    const std::vector<Cue> leading =
        cues_of("<p begin='0s' end='1s'><span style='r'> </span><span style='i'> italic</span></p>", head);
    ASSERT_EQ(leading.at(0).lines[0].size(), 1u);
    EXPECT_EQ(leading[0].lines[0][0], (CueRun{" italic", 0, true}));
}

TEST(TtmlParagraph, SpansNestToThirtyTwo)
{
    auto nested = [](int depth) {
        std::string body = "<p begin='0s' end='1s'>top";
        for (int i = 0; i < depth; ++i)
            body += "<span>";
        body += " deep";
        for (int i = 0; i < depth; ++i)
            body += "</span>";
        return body + "</p>";
    };
    expect_cues(cues_of(nested(32)), {{0, 1, "top deep"}});
    expect_cues(cues_of(nested(33)), {{0, 1, "top"}});
    // Far deeper nesting is dropped without walking it.
    expect_cues(cues_of(nested(100'000)), {{0, 1, "top"}});
}

TEST(TtmlParagraph, ManyTimedSpansOverLongTextFailTheDocument)
{
    // 2,000 timed spans cut the paragraph into 4,000 pieces, each holding
    // the 1 MB of untimed text: gigabytes of cue text if made.
    std::string body = "<p begin='0s' end='10000s'>" + std::string(1 << 20, 'x');
    for (int i = 0; i < 2000; ++i)
        body += "<span begin='" + std::to_string(2 * i + 1) + "s' end='" + std::to_string(2 * i + 2) +
                "s'>s</span>";
    body += "</p>";
    const auto doc = parse_document(document(body));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text().substr(0, 36), "TTML: too many timed spans over too ");

    // The same spans over short text are fine.
    std::string short_body = "<p begin='0s' end='10000s'>x";
    for (int i = 0; i < 2000; ++i)
        short_body += "<span begin='" + std::to_string(2 * i + 1) + "s' end='" + std::to_string(2 * i + 2) +
                      "s'>s</span>";
    short_body += "</p>";
    const auto fine = parse_document(document(short_body));
    ASSERT_TRUE(fine) << fine.error().text();
    EXPECT_EQ(fine->cues.size(), 4001u);
}

} // namespace
} // namespace orv::captions::ttml
