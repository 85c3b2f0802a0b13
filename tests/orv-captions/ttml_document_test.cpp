/*
 * Checks the TTML reader from the XML tree up to the finished cue list: namespaces, size and node
 * limits, time expressions, nested intervals, and the choice of elements that yield cues. Most
 * tests wrap a body in the fixture's root element, parse it with parse_document and compare the
 * start, end and text of the cues. parse_document keeps cues in document order and accepts a root
 * in a foreign namespace; parse_ttml, the entry for caption files, sorts by start and refuses an
 * older draft namespace. The last test feeds damaged documents through the whole reader and checks
 * the limits on whatever still parses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include "lum-platform/files.h"
#include "orv-captions/ttml/document.h"
#include "orv-captions/ttml/xml.h"
#include "support/mutate.h"
#include "support/samples.h"
#include "ttml_fixtures.h"

namespace orv::captions::ttml {
namespace {

using test::document;
using test::text_of;

// ASSERT macros need a void function, so a failure is recorded with EXPECT and an empty document
// returned; callers then fail on their cue counts instead of reading an error as a value.
TtmlDocument parse_ok(const std::string& text)
{
    auto parsed = parse_document(text);
    EXPECT_TRUE(parsed) << parsed.error().text();
    return parsed ? std::move(*parsed) : TtmlDocument{};
}

// Returns an empty string when the text parses after all, so the caller's comparison with a
// message fails too.
std::string parse_error(const std::string& text)
{
    auto parsed = parse_document(text);
    EXPECT_FALSE(parsed);
    return parsed ? std::string() : parsed.error().text();
}

TEST(TtmlXml, ResolvesNamespacesAndKeepsTextAsWritten)
{
    const auto tree = parse_xml("<a:tt xmlns:a='urn:x' xmlns:b='urn:y' b:k='1' k='2' xml:lang='fr'>"
                                "<p> one &amp; <![CDATA[<two>]]> </p>\n<q/></a:tt>");
    // The tree is dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(tree) << tree.error().text();
    const XmlNode& root = tree->root();
    EXPECT_EQ(root.ns, "urn:x");
    EXPECT_EQ(root.name, "tt");
    EXPECT_EQ(root.attribute("urn:y", "k")->value, "1");
    // An attribute without a prefix is in no namespace, so the two attributes named k stay apart.
    EXPECT_EQ(root.attribute("", "k")->value, "2");
    EXPECT_EQ(root.attribute(kXmlNamespace, "lang")->value, "fr");
    const XmlNode& p = tree->at(root.first_child);
    // The root binds only prefixes and no default namespace, so the bare p is in none.
    EXPECT_EQ(p.ns, "");
    // One text node, pieces joined, entities and CDATA replaced.
    const XmlNode& text = tree->at(p.first_child);
    EXPECT_EQ(text.text, " one & <two> ");
    EXPECT_EQ(text.next_sibling, XmlNode::kNone);
    // White space between elements is kept as a text node of its own, ahead of q.
    EXPECT_EQ(tree->at(p.next_sibling).text, "\n");
    // subtree_end is one past the last descendant in document order. For the root that is the node
    // count: tt, p, its text, the line feed and q make 5.
    EXPECT_EQ(root.subtree_end, tree->nodes.size());
}

TEST(TtmlXml, RefusesDtdsAndStopsAtTheNodeLimit)
{
    // An entity expansion bomb never gets as far as its entities.
    const std::string bomb = "<?xml version='1.0'?><!DOCTYPE tt [<!ENTITY a 'aaaaaaaaaa'>"
                             "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]><tt>&b;</tt>";
    const auto refused = parse_xml(bomb);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "a document type declaration is not accepted (line 1)");
    EXPECT_FALSE(parse_xml("<!DOCTYPE tt SYSTEM 'file:///etc/passwd'><tt/>"));
    // An undeclared entity is a plain syntax error.
    EXPECT_FALSE(parse_xml("<tt>&nbsp;</tt>"));

    // Ten paragraphs with one text node each, plus the root, make 1 + 10 * 2 = 21 nodes. A limit
    // of 21 passes and 20 fails, so the limit itself is still allowed.
    std::string wide = "<tt>";
    for (int i = 0; i < 10; ++i)
        wide += "<p>x</p>";
    wide += "</tt>";
    EXPECT_TRUE(parse_xml(wide, XmlLimits{21}));
    const auto over = parse_xml(wide, XmlLimits{20});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "more than 20 nodes");
}

TEST(TtmlDocument, FailsOnlyForSizeSyntaxAndRoot)
{
    // Only the prefix is compared, as the rest is the wording of the XML parser.
    EXPECT_EQ(parse_error("<tt><body></tt>").substr(0, 6), "TTML: ");
    EXPECT_EQ(parse_error("<!DOCTYPE tt><tt/>"),
              "TTML: a document type declaration is not accepted (line 1)");
    // The namespace is right here; the local name alone gets the root refused.
    EXPECT_EQ(parse_error("<ttml xmlns='http://www.w3.org/ns/ttml'/>"), "TTML: the root element is not <tt>");

    // Exactly 4 MiB is read; one byte more is refused before parsing.
    const std::string head = "<tt><!--";
    // The filler sits in an XML comment, so the document grows to the limit without coming near
    // the node limit.
    const std::string tail = "--></tt>";
    std::string limit = head + std::string(kMaxDocumentBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(limit.size(), 4'194'304u);
    EXPECT_TRUE(parse_document(limit));
    // The extra byte goes inside the comment. The text stays well formed, so size is the only
    // reason left to refuse it.
    limit.insert(head.size(), "x");
    EXPECT_EQ(parse_error(limit), "TTML document too large (4194305 bytes)");
}

TEST(TtmlDocument, SequentialContainersPlayChildrenInTurn)
{
    // In a sequential container each timed child counts its begin and end
    // from the end of the one before; the container's end still clips.
    const TtmlDocument doc = parse_ok(document("<div timeContainer='seq' begin='1s' end='9s'>"
                                               "<p end='2s'>a</p>"
                                               "<p begin='1s' dur='2s'>b</p>"
                                               "<p end='10s'>c</p>"
                                               "<p dur='1s'>after the end</p>"
                                               "</div>"
                                               "<div timeContainer=' seq '><p dur='1s'>d</p><p>open</p>"
                                               "<p dur='1s'>never</p></div>"
                                               "<p begin='0s' end='3s' timeContainer='seq'>"
                                               "<span end='1s'>x</span><span dur='1s'> y</span></p>"
                                               "<div timeContainer='par'><p begin='1s' end='2s'>e</p>"
                                               "<p begin='1s' end='2s'>f</p></div>"));
    // First div, 1 s to 9 s: a runs 1 to 3, b starts at 3 + 1 = 4 and ends at 6, c would run to 6
    // + 10 = 16 but is clipped to 9, and the fourth paragraph would start at 9 and gets no cue. In
    // the second div the open paragraph has no end, so it yields no cue and the one after it has
    // no time to start from. The sequential p plays its spans in turn, while the children of the
    // par div overlap.
    const std::vector<std::tuple<double, double, std::string>> expected{{1, 3, "a"}, {4, 6, "b"}, {6, 9, "c"},
                                                                        {0, 1, "d"}, {0, 1, "x"}, {1, 2, "y"},
                                                                        {1, 2, "e"}, {1, 2, "f"}};
    // Stops on a wrong count, since the loop indexes both lists.
    ASSERT_EQ(doc.cues.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(doc.cues[i].start, std::get<0>(expected[i])) << i;
        EXPECT_DOUBLE_EQ(doc.cues[i].end, std::get<1>(expected[i])) << i;
        EXPECT_EQ(text_of(doc.cues[i]), std::get<2>(expected[i])) << i;
    }
}

TEST(TtmlDocument, RootInAnyNamespaceButContentOnlyInTtml)
{
    // The root test looks at the local name only.
    const TtmlDocument foreign_root =
        parse_ok("<x:tt xmlns:x='urn:other' xmlns='http://www.w3.org/ns/ttml' xml:lang='sv'>"
                 "<body><p begin='0s' end='1s'>kept</p></body></x:tt>");
    // The prefix puts only the root in the foreign namespace; body and p take the default one,
    // which is TTML.
    ASSERT_EQ(foreign_root.cues.size(), 1u);
    EXPECT_EQ(foreign_root.language, "sv");

    // Elements of an older draft namespace are not TTML: no cues, no error.
    const TtmlDocument old = parse_ok("<tt xmlns='http://www.w3.org/2006/10/ttaf1'>"
                                      "<body><div><p begin='0s' end='1s'>lost</p></div></body></tt>");
    // The local name of the root passes, but body is in the draft namespace and is not read.
    EXPECT_TRUE(old.cues.empty());

    // No namespace at all is read as TTML.
    EXPECT_EQ(parse_ok("<tt><body><p begin='0s' end='1s'>plain</p></body></tt>").cues.size(), 1u);

    const TtmlDocument no_body = parse_ok("<tt xml:lang='de'><head/></tt>");
    EXPECT_TRUE(no_body.cues.empty());
    // The language comes from the root, so it is there even without a body.
    EXPECT_EQ(no_body.language, "de");
}

TEST(TtmlTime, Expressions)
{
    const TimeRates at25{25, 25};
    // The frame rate carries the 1000/1001 factor, about 29.97, while ticks stay at 30 a second.
    // That is why 30f and 30t give different times below.
    const TimeRates ntsc{30 * 1000.0 / 1001.0, 30};
    struct Case {
        const char* value;
        TimeRates rates;
        std::optional<double> seconds;
    };
    // Twelve frames at 25 a second make 1 + 12 / 25 = 1.48 s, and the sub-frame part after the dot
    // adds nothing. Outer spaces are allowed. A bare number, a sign, an unknown unit, or two or
    // five clock fields give no value, and neither does a number beyond the range of a double.
    const Case cases[] = {
        {"00:00:01:12", at25, 1.48},
        {"00:00:01:12.5", at25, 1.48},
        {"00:00:01.5", at25, 1.5},
        {" 01:02:03 ", at25, 3723},
        {"00:01", at25, std::nullopt},
        {"1:2:3:4:5", at25, std::nullopt},
        {"00:0x:01", at25, std::nullopt},
        {"30f", ntsc, 1.001},
        {"30t", ntsc, 1},
        {"500ms", at25, 0.5},
        {"2m", at25, 120},
        {"1.5h", at25, 5400},
        {"3.25s", at25, 3.25},
        {"5", at25, std::nullopt},
        {"-1s", at25, std::nullopt},
        {"1d", at25, std::nullopt},
        {"s", at25, std::nullopt},
        {"1e400s", at25, std::nullopt},
        {"", at25, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto seconds = parse_time_expression(c.value, c.rates);
        // Both sides must agree on having a value before either is dereferenced.
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.value;
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-9) << c.value;
        }
    }
}

TEST(TtmlTime, RatesFromTheRoot)
{
    struct Case {
        const char* attributes;
        double frame_rate;
        double tick_rate;
    };
    // A rate that is zero or not a number falls back to 30, and a multiplier counts only with two
    // usable numbers. Without a valid tickRate the tick rate is the plain frameRate: 30 in the
    // 1000 1001 case, not 29.97.
    const Case cases[] = {
        {"", 30, 30},
        {"ttp:frameRate='25'", 25, 25},
        {"ttp:frameRate='30' ttp:frameRateMultiplier='1000 1001'", 30 * 1000.0 / 1001.0, 30},
        {"ttp:frameRate='30' ttp:frameRateMultiplier='1000'", 30, 30},
        {"ttp:frameRate='30' ttp:frameRateMultiplier='1 0'", 30, 30},
        {"ttp:frameRate='0'", 30, 30},
        {"ttp:frameRate='fast'", 30, 30},
        {"ttp:frameRate='24' ttp:tickRate='10000000'", 24, 1e7},
        {"ttp:frameRate='24' ttp:tickRate='-1'", 24, 24},
        // Only the parameter namespace counts.
        {"frameRate='25'", 30, 30},
    };
    for (const Case& c : cases) {
        // The fixture declares the ttp prefix on the root, so the attributes of a case can use it.
        const auto tree = parse_xml(document("", "", c.attributes));
        ASSERT_TRUE(tree) << c.attributes;
        const TimeRates rates = read_time_rates(tree->root());
        EXPECT_NEAR(rates.effective_frame_rate, c.frame_rate, 1e-9) << c.attributes;
        EXPECT_DOUBLE_EQ(rates.tick_rate, c.tick_rate) << c.attributes;
    }
}

TEST(TtmlDocument, IntervalsNestAndClipToTheParent)
{
    const TtmlDocument doc = parse_ok(document("<div begin='1s' end='5s'>"
                                               "<p begin='1s' end='10s'>clipped</p>"
                                               "<p begin='2s' dur='10s'>dur clipped</p>"
                                               "<p begin='0.5s' dur='1s'>dur</p>"
                                               "<p end='2s' dur='5s'>end before dur</p>"
                                               "</div>"
                                               "<div><p begin='3s'>open</p></div>"
                                               "<p begin='1s' end='2s'>p in body</p>"));
    ASSERT_EQ(doc.cues.size(), 5u);
    // Begin and end count from the start of the parent, dur from the element's own begin. In the
    // div from 1 s to 5 s the first cue is 1 + 1 = 2 to 11, clipped to 5; the second starts at 3
    // and would end at 13, clipped to 5. With both end and dur the earlier one wins: 1 + 2 = 3
    // against 1 + 5 = 6. The open paragraph gives no cue.
    const std::pair<double, double> expected[] = {{2, 5}, {3, 5}, {1.5, 2.5}, {1, 3}, {1, 2}};
    for (size_t i = 0; i < doc.cues.size(); ++i) {
        EXPECT_DOUBLE_EQ(doc.cues[i].start, expected[i].first) << text_of(doc.cues[i]);
        EXPECT_DOUBLE_EQ(doc.cues[i].end, expected[i].second) << text_of(doc.cues[i]);
    }
}

TEST(TtmlDocument, OnlyParagraphsOfBodyAndDivAreRead)
{
    const TtmlDocument doc =
        parse_ok(document("stray text<div>more stray<metadata><p begin='0s' end='1s'>"
                          "in metadata</p></metadata>"
                          "<p begin='0s' end='1s'>a <span>b<p>nested p</p></span></p>"
                          "<x:p xmlns:x='urn:x' begin='0s' end='1s'>foreign</x:p></div>"));
    // Text outside a p, the p in metadata and the p in a foreign namespace yield nothing. The p
    // nested in a span is dropped without taking its surroundings with it.
    ASSERT_EQ(doc.cues.size(), 1u);
    EXPECT_EQ(text_of(doc.cues[0]), "a b");
}

TEST(TtmlDocument, DeepDivNestingIsWalkedWithoutRecursion)
{
    // 190,000 nested divs stay under the node limit and far over what a
    // recursive walk could take on a job's 2 MiB stack.
    constexpr int kDepth = 190'000;
    std::string body;
    // An opening and a closing div tag take 5 + 6 = 11 bytes; the 64 spare bytes hold the
    // paragraph.
    body.reserve(size_t(kDepth) * 11 + 64);
    for (int i = 0; i < kDepth; ++i)
        body += "<div>";
    body += "<p begin='1s' end='2s'>deep</p>";
    for (int i = 0; i < kDepth; ++i)
        body += "</div>";
    const TtmlDocument doc = parse_ok(document(body));
    ASSERT_EQ(doc.cues.size(), 1u);
    EXPECT_EQ(text_of(doc.cues[0]), "deep");
}

TEST(TtmlDocument, StopsAtTenThousandCues)
{
    std::string body;
    for (int i = 0; i < 10'005; ++i)
        body += "<p begin='" + std::to_string(i) + "s' end='" + std::to_string(i + 1) + "s'>" +
                std::to_string(i) + "</p>";
    const TtmlDocument doc = parse_ok(document(body));
    // Reaching the limit is no error: the first 10,000 cues, numbered 0 to 9999, are kept and the
    // last five dropped.
    ASSERT_EQ(doc.cues.size(), kMaxCues);
    EXPECT_EQ(text_of(doc.cues.back()), "9999");
}

TEST(TtmlFile, SortsByStartAndPlacesBottomCentre)
{
    // The later cue is written first, so only sorting can put "first" in front.
    const auto cues =
        parse_ttml(document("<p begin='5s' end='6s'>later</p><p begin='1s' end='2s'>first</p>"));
    ASSERT_TRUE(cues);
    ASSERT_EQ(cues->size(), 2u);
    EXPECT_EQ(text_of((*cues)[0]), "first");
    EXPECT_EQ((*cues)[0].horizontal, uint8_t(Align::Centre));
    EXPECT_EQ((*cues)[0].vertical, uint8_t(VerticalAlign::Bottom));
    EXPECT_FALSE(parse_ttml("not xml"));

    // A caption file in an older draft namespace fails, naming it; a
    // subtitle stream's document of the same text has no cues.
    const std::string old = "<tt xmlns='http://www.w3.org/2006/10/ttaf1'><body><p begin='0s' "
                            "end='1s'>x</p></body></tt>";
    const auto refused = parse_ttml(old);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "TTML: the root element is in the namespace \"http://www.w3.org/2006/10/ttaf1\", not TTML's");
    // parse_document raises no error on the same text, so the namespace check belongs to
    // parse_ttml alone.
    EXPECT_TRUE(parse_ok(old).cues.empty());
    EXPECT_TRUE(parse_ttml("<tt><body><p begin='0s' end='1s'>x</p></body></tt>"));
}

TEST(TtmlDocument, CraftedAndMutatedDocumentsFinish)
{
    // Styles a and b refer to each other, so resolving them must end despite the loop. The region,
    // frames, ticks, CDATA and character reference give mutations many kinds of syntax to damage.
    std::vector<std::string> inputs{document(
        "<div region='r' begin='1s' dur='20s' style='a'><p begin='00:00:01:12' end='5s' "
        "tts:color='#ff000080'>"
        "one <span begin='1s' tts:fontStyle='italic'>two<br/>three</span>&#x266A;<span end='3t'> four</span>"
        "</p><p dur='30f' style='b a'>five <![CDATA[<six>]]></p></div>",
        "<styling><style xml:id='a' style='b' tts:textAlign='end'/><style xml:id='b' style='a' "
        "tts:fontWeight='bold'/></styling><layout><region xml:id='r' tts:origin='10px 20px' "
        "tts:extent='50% 50%' style='a'><style tts:color='rgb(1,2,3)'/></region></layout>",
        "tts:extent='640px 480px' ttp:frameRate='25' ttp:tickRate='10' xml:lang='en'")};
    // A sample that cannot be found or read is skipped, leaving the built-in document as the one
    // certain input.
    for (const char* name :
         {"ttml/ebu-tt-d-regions.xml", "ttml/ebu-tt-smpte.xml", "ttml/imsc-time-expressions.ttml"})
        if (const auto path = orv::test::sample(name))
            if (auto text = lum::platform::read_text_file(*path))
                inputs.push_back(std::move(*text));
    size_t parsed = 0;
    // Adding i to the seed gives the inputs different mutation sequences that still repeat from
    // run to run.
    for (size_t i = 0; i < inputs.size(); ++i)
        orv::test::for_each_mutation(inputs[i], 0x7717 + i, 1500, [&](const std::string& damaged) {
            // A damaged document may parse or fail; what parses must keep within the cue limit and
            // hold no empty or reversed interval.
            if (auto doc = parse_document(damaged)) {
                ++parsed;
                EXPECT_LE(doc->cues.size(), kMaxCues);
                for (const Cue& cue : doc->cues)
                    EXPECT_LT(cue.start, cue.end);
            }
        });
    // Some variants of each input must still parse, or the walk went
    // untested (the samples add inputs when they are there).
    EXPECT_GT(parsed, 20 * inputs.size());
    // The undamaged input starts its first paragraph at 1 + 1.48 = 2.48 s and ends it at 6. The
    // span ending at 3t, 0.3 s at 10 ticks a second, and the one beginning at 1s cut it at 2.78
    // and 3.48, making three cues; the second paragraph adds the fourth.
    EXPECT_EQ(parse_ok(inputs[0]).cues.size(), 4u);
}

} // namespace
} // namespace orv::captions::ttml
