/*
 * Exercises TTML styling from single attribute values up to finished cues. The colour, length and
 * own-value tests call the parsing functions directly, while the rest wrap a paragraph and a head
 * in a small document, parse it and inspect the cues that come out. That second route takes in
 * reference lookup, region styling, inheritance and the packing of colours into runs, so a failure
 * there can come from any of those steps. The cases pin precedence and fallbacks, including what
 * happens to unknown values and unknown names.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orv-captions/ttml/document.h"
#include "orv-captions/ttml/style.h"
#include "ttml_fixtures.h"

namespace orv::captions::ttml {
namespace {

using test::document;

TEST(TtmlStyle, Colours)
{
    struct Case {
        const char* value;
        std::optional<Rgb> rgb;
    };
    // An alpha part is accepted but does not show in the result, which has only red, green and
    // blue. Names match by exact case, so "red" is a colour and "Red" is not. In "rgb(300, 10, 20,
    // 30)" the 300 does not fit a byte, and the colour comes from the three numbers after it.
    const Case cases[] = {
        {"#FF0000", Rgb{255, 0, 0}},
        {"#ff000080", Rgb{255, 0, 0}},
        {"#F00", std::nullopt},
        {"#GG0000", std::nullopt},
        {"rgb(255,0,0)", Rgb{255, 0, 0}},
        {"rgba(0, 0, 255, 0.5)", Rgb{0, 0, 255}},
        {"rgb(300, 10, 20, 30)", Rgb{10, 20, 30}},
        {"rgb(1, 2)", std::nullopt},
        {"rgb(1,2,3))", Rgb{1, 2, 3}},
        {"red", Rgb{255, 0, 0}},
        {"magenta", Rgb{255, 0, 255}},
        {"gray", Rgb{128, 128, 128}},
        {"Red", std::nullopt},
        {"transparent", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_color(c.value), c.rgb) << c.value;
}

TEST(TtmlStyle, LengthPairs)
{
    // Pixel lengths are divided by this extent: 192 / 1920 = 0.1 and 864 / 1080 = 0.8. Percentages
    // need no extent, so they also resolve with std::nullopt.
    const RootExtent hd = Fractions{1920, 1080};
    struct Case {
        const char* value;
        RootExtent root;
        std::optional<Fractions> fractions;
    };
    // A third length is ignored, but fewer than two, or one that cannot be read, rejects the whole
    // pair. The number must itself fit a float: 1e39 is above the largest one, about 3.4e38, even
    // though a hundredth of it would fit.
    const Case cases[] = {
        {"10% 80%", std::nullopt, Fractions{0.1f, 0.8f}},
        {"192px 864px", hd, Fractions{0.1f, 0.8f}},
        {"192px 864px", std::nullopt, std::nullopt},
        {"10% 80% 5%", std::nullopt, Fractions{0.1f, 0.8f}},
        {"2c 3c", hd, std::nullopt},
        {"10 20", hd, std::nullopt},
        {"10%", hd, std::nullopt},
        {"x% 10%", hd, std::nullopt},
        {"1e39% 10%", hd, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parse_length_pair(c.value, c.root);
        // Once both sides are known to agree on having a value, a filled `got` means c.fractions
        // can be dereferenced as well.
        ASSERT_EQ(got.has_value(), c.fractions.has_value()) << c.value;
        if (got) {
            EXPECT_FLOAT_EQ(got->first, c.fractions->first) << c.value;
            EXPECT_FLOAT_EQ(got->second, c.fractions->second) << c.value;
        }
    }
}

// Reads the attributes of a lone element, with no references or parents involved. Names need the
// tts: prefix bound here to count as styling, and the missing root extent leaves pixel lengths
// nothing to resolve against.
TtmlStyle own_values(const std::string& attributes)
{
    const auto tree = parse_xml("<p xmlns:tts='http://www.w3.org/ns/ttml#styling' " + attributes + "/>");
    EXPECT_TRUE(tree);
    return read_style_attributes(tree->root(), std::nullopt);
}

TEST(TtmlStyle, OwnValues)
{
    // Covers values that need some interpretation: oblique counts as italic, underline is found
    // after another keyword, and the spaces around "end" are dropped.
    const TtmlStyle style = own_values("tts:fontStyle='oblique' tts:fontWeight='bold' "
                                       "tts:textDecoration='lineThrough underline' tts:direction='rtl' "
                                       "tts:textAlign=' end ' tts:displayAlign='center' tts:color='lime'");
    EXPECT_EQ(style.font_style, FontStyle::Italic);
    EXPECT_EQ(style.font_weight, FontWeight::Bold);
    EXPECT_EQ(style.text_decoration, TextDecoration::Underline);
    EXPECT_EQ(style.direction, Direction::RightToLeft);
    EXPECT_EQ(style.text_align, TextAlign::End);
    EXPECT_EQ(style.display_align, DisplayAlign::Center);
    // The parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the commas inside the braces.
    EXPECT_EQ(style.color, (Rgb{0, 255, 0}));

    // Unknown values: normal for the three flags and direction, unset for
    // the alignments; attributes outside the styling namespace are ignored.
    const TtmlStyle other =
        own_values("tts:fontStyle='Italic' tts:fontWeight='900' tts:textDecoration='none' "
                   "tts:direction='auto' tts:textAlign='justify' tts:displayAlign='middle' "
                   "color='red'");
    // Keywords are case-sensitive, so "Italic" is unknown, and a numeric weight such as 900 does
    // not count as bold.
    EXPECT_EQ(other.font_style, FontStyle::Normal);
    EXPECT_EQ(other.font_weight, FontWeight::Normal);
    EXPECT_EQ(other.text_decoration, TextDecoration::None);
    EXPECT_EQ(other.direction, Direction::LeftToRight);
    EXPECT_EQ(other.text_align, std::nullopt);
    EXPECT_EQ(other.display_align, std::nullopt);
    EXPECT_EQ(other.color, std::nullopt);
    EXPECT_EQ(own_values(""), TtmlStyle{});
}

/// The colour of the first run of the first cue of a one-paragraph body.
std::optional<Rgb> first_run_colour(const std::string& head, const std::string& paragraph_attributes)
{
    // Both strings are pasted into the XML, so attribute values need quotes and must be well
    // formed. std::nullopt comes back only when parsing fails or yields no cue, which keeps it
    // distinct from a run without a colour.
    auto doc = parse_document(document("<p begin='0s' end='1s' " + paragraph_attributes + ">text</p>", head));
    EXPECT_TRUE(doc) << doc.error().text();
    if (!doc || doc->cues.empty())
        return std::nullopt;
    const CueRun& run = doc->cues[0].lines.at(0).at(0);
    // Runs store white as no colour, so callers cannot tell an explicit white from an unset one
    // through this helper.
    if (!run.has_colour())
        return Rgb{255, 255, 255}; // unset is drawn white
    // Red sits in bits 8 to 15, green in 16 to 23 and blue in 24 to 31; each cast drops the bits
    // above its own byte.
    return Rgb{uint8_t(run.colour >> 8), uint8_t(run.colour >> 16), uint8_t(run.colour >> 24)};
}

TEST(TtmlStyle, LaterReferencesAndOwnValuesWin)
{
    const std::string head =
        "<styling><style xml:id='s1' tts:color='red'/><style xml:id='s2' tts:color='blue'/>"
        "</styling>";
    // References apply from left to right, each overriding the one before: red from s1, then blue
    // from s2.
    EXPECT_EQ(first_run_colour(head, "style='s1 s2'"), (Rgb{0, 0, 255}));
    EXPECT_EQ(first_run_colour(head, "style='s2 s1'"), (Rgb{255, 0, 0}));
    EXPECT_EQ(first_run_colour(head, "style='s1 s2' tts:color='lime'"), (Rgb{0, 255, 0}));
    // An unknown name is skipped without stopping the names after it.
    EXPECT_EQ(first_run_colour(head, "style='unknown s1'"), (Rgb{255, 0, 0}));
}

TEST(TtmlStyle, ReferenceChainsStopAtDepthSixteen)
{
    // s0 -> s1 -> ... -> s19, where s_i from `first_coloured` on sets the
    // colour (i, 0, 0): the shallowest setter wins. s16 is the deepest whose
    // own values count; from s17 on nothing reaches s0.
    auto chain = [](int first_coloured) {
        std::string head = "<styling>";
        for (int i = 0; i < 20; ++i) {
            head += "<style xml:id='s" + std::to_string(i) + "'";
            if (i < 19)
                head += " style='s" + std::to_string(i + 1) + "'";
            if (i >= first_coloured)
                head += " tts:color='rgb(" + std::to_string(i) + ",0,0)'";
            head += "/>";
        }
        return head + "</styling>";
    };
    // s16 is sixteen references away from s0 and still counts; s17 to s19 set colours too, but lie
    // beyond the limit.
    EXPECT_EQ(first_run_colour(chain(16), "style='s0'"), (Rgb{16, 0, 0}));
    // With s17 as the first setter no colour arrives, and the helper reports that as white.
    EXPECT_EQ(first_run_colour(chain(17), "style='s0'"), (Rgb{255, 255, 255}));
    // A style naming itself ends there too.
    EXPECT_EQ(first_run_colour("<style xml:id='me' style='me me' tts:color='red'/>", "style='me'"),
              (Rgb{255, 0, 0}));
}

TEST(TtmlStyle, StylesNamingOthersManyTimesResolveInLinearTime)
{
    // Each style names the next one 64 times over, 40 styles deep: resolving
    // every mention afresh would take 64^16 steps.
    std::string head = "<styling>";
    for (int i = 0; i < 40; ++i) {
        std::string refs;
        // Besides the next style, each pass names s(i/2), so s10 refers to both s11 and s5, and s0
        // to itself. The graph therefore has cycles as well as a wide fan-out.
        for (int k = 0; k < 64; ++k)
            refs += " s" + std::to_string(i + 1) + " s" + std::to_string(i / 2);
        // Only s10 has a colour, ten references from s0 and so within the depth limit. The last
        // style, s39, names an s40 that does not exist.
        head += "<style xml:id='s" + std::to_string(i) + "' style='" + refs + "'" +
                (i == 10 ? " tts:color='yellow'" : "") + "/>";
    }
    head += "</styling>";
    EXPECT_EQ(first_run_colour(head, "style='s0'"), (Rgb{255, 255, 0}));
}

TEST(TtmlStyle, RegionsTakeNamedStylesThenChildStylesThenOwnValues)
{
    const std::string head =
        "<styling><style xml:id='blue' tts:color='blue' tts:fontWeight='bold'/></styling>"
        "<layout>"
        "<region xml:id='own' style='blue'><style tts:color='red'/>"
        "<style xml:id='inner' tts:color='lime' style='blue'/></region>"
        "<region xml:id='yellow' tts:color='yellow'><style tts:color='red'/></region>"
        "</layout>";
    // The last child style's own value (lime) wins over the named style;
    // the child's own reference is not followed for the region.
    EXPECT_EQ(first_run_colour(head, "region='own'"), (Rgb{0, 255, 0}));
    // The region's own attribute beats its child style: yellow over red.
    EXPECT_EQ(first_run_colour(head, "region='yellow'"), (Rgb{255, 255, 0}));
    // A style inside a region is a named style too, its reference followed.
    auto doc = parse_document(document("<p begin='0s' end='1s' style='inner'>t</p>", head));
    ASSERT_TRUE(doc);
    // Bold is set only on "blue", so it can reach this run only through the reference held by
    // "inner".
    EXPECT_TRUE(doc->cues.at(0).lines.at(0).at(0).bold);
    EXPECT_EQ(first_run_colour(head, "style='inner'"), (Rgb{0, 255, 0}));
}

TEST(TtmlStyle, InheritanceThroughBodyDivPAndSpan)
{
    const std::string head = "<styling><style xml:id='i' tts:fontStyle='italic'/></styling>";
    auto doc = parse_document(document("<div tts:color='red' style='i'><p begin='0s' end='1s' "
                                       "tts:fontWeight='bold'>a<span tts:color='blue' "
                                       "tts:fontStyle='normal'>b</span></p></div>",
                                       head));
    ASSERT_TRUE(doc);
    const CueLine& line = doc->cues.at(0).lines.at(0);
    ASSERT_EQ(line.size(), 2u);
    // The first flag is italic and the last is bold: "a" takes italic from the div's style and
    // bold from the paragraph, while the span turns italic off and keeps the bold.
    EXPECT_EQ(line[0], (CueRun{"a", CueRun::rgb(255, 0, 0), true, false, true}));
    EXPECT_EQ(line[1], (CueRun{"b", CueRun::rgb(0, 0, 255), false, false, true}));
}

TEST(TtmlStyle, ParagraphRegionGivesPlacementAndFallbacks)
{
    // Each region leaves out something different: "box" is complete, "nobox" has no extent, and
    // "undecided" has a box but no displayAlign.
    const std::string head =
        "<layout>"
        "<region xml:id='box' tts:origin='10% 70%' tts:extent='80% 20%' tts:displayAlign='after' "
        "tts:textAlign='start' tts:direction='rtl' tts:fontStyle='italic' tts:color='aqua'/>"
        "<region xml:id='nobox' tts:origin='10% 70%' tts:textAlign='end' tts:textDecoration='underline'/>"
        "<region xml:id='undecided' tts:origin='0% 0%' tts:extent='100% 100%'/>"
        "</layout>";
    auto doc = parse_document(document("<div region='box'><p begin='0s' end='1s'>in box</p>"
                                       "<p begin='0s' end='1s' tts:textAlign='center' tts:direction='ltr' "
                                       "tts:fontStyle='normal' tts:color='white' "
                                       "tts:displayAlign='before'>own values</p></div>"
                                       "<p begin='0s' end='1s' region='nobox'>no box</p>"
                                       "<p begin='0s' end='1s' region='undecided'>undecided</p>"
                                       "<p begin='0s' end='1s' region='missing'>missing</p>",
                                       head));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->cues.size(), 5u);
    const Cue& box = doc->cues[0];
    // The region field holds the displayAlign value as a byte, or Cue::kNoRegion when the cue has
    // no usable box.
    EXPECT_EQ(box.region, uint8_t(DisplayAlign::After));
    EXPECT_FLOAT_EQ(box.x, 0.1f);
    EXPECT_FLOAT_EQ(box.y, 0.7f);
    EXPECT_FLOAT_EQ(box.width, 0.8f);
    EXPECT_FLOAT_EQ(box.height, 0.2f);
    EXPECT_EQ(box.alignment, uint8_t(Align::Start));
    EXPECT_EQ(box.direction, 1);
    EXPECT_EQ(box.lines[0][0], (CueRun{"in box", CueRun::rgb(0, 255, 255), true, false, false}));

    // The paragraph's own values win; its own displayAlign is not used, and
    // white is no colour.
    const Cue& own = doc->cues[1];
    EXPECT_EQ(own.region, uint8_t(DisplayAlign::After));
    EXPECT_EQ(own.alignment, uint8_t(Align::Centre));
    EXPECT_EQ(own.direction, 0);
    EXPECT_EQ(own.lines[0][0], (CueRun{"own values", 0, false, false, false}));

    // An origin without an extent: the default caption area, but the region
    // still lends alignment and run styling.
    const Cue& no_box = doc->cues[2];
    EXPECT_EQ(no_box.region, Cue::kNoRegion);
    EXPECT_EQ(no_box.alignment, uint8_t(Align::End));
    EXPECT_TRUE(no_box.lines[0][0].underline);

    // A box without displayAlign falls back to Before.
    EXPECT_EQ(doc->cues[3].region, uint8_t(DisplayAlign::Before));
    // A region name that matches nothing keeps the cue, with default placement and centred text.
    EXPECT_EQ(doc->cues[4].region, Cue::kNoRegion);
    EXPECT_EQ(doc->cues[4].alignment, uint8_t(Align::Centre));
}

} // namespace
} // namespace orv::captions::ttml
