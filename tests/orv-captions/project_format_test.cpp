// The caption project: the tolerant reader of its events and markup, and
// the writer's exact output.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orv-captions/project/caption_project.h"

namespace orv::captions {
namespace {

using sidecar::parse_styled_text;
using sidecar::tag_colour;

// Builds an expected run for the comparisons below. A colour of 0 means the run has none of its
// own, which is also what tag_colour gives for a tag without a readable colour.
CueRun run(std::string text, bool bold = false, bool italic = false, uint32_t colour = 0)
{
    CueRun r{std::move(text)};
    r.bold = bold;
    r.italic = italic;
    r.colour = colour;
    return r;
}

TEST(ProjectMarkup, LinesAndStyles)
{
    // Blanks next to a tag belong to the text: "Hello " keeps its trailing blank and " world" its
    // leading one.
    EXPECT_EQ(
        parse_styled_text("<p>Hello <b>big</b> world</p><p><i>two</i></p>"),
        (std::vector<CueLine>{{run("Hello "), run("big", true), run(" world")}, {run("two", false, true)}}));
    // The first </b> closes only the inner tag, so y is still bold. Neighbouring runs of equal
    // style stay separate, so x and y must not be merged here.
    EXPECT_EQ(parse_styled_text("<b><b>x</b>y</b>z"),
              (std::vector<CueLine>{{run("x", true), run("y", true), run("z")}}));
    EXPECT_EQ(parse_styled_text("x < y"), (std::vector<CueLine>{{run("x < y")}}));
    // A <br>, a closing div and a closing paragraph each end a line, while the blank paragraph at
    // the end adds none.
    EXPECT_EQ(parse_styled_text("a<br>b</div>c</p><p> </p>"),
              (std::vector<CueLine>{{run("a")}, {run("b")}, {run("c")}}));
    // A raw newline is ordinary text and stays inside its run; only markup splits lines.
    EXPECT_EQ(parse_styled_text("one\ntwo"), (std::vector<CueLine>{{run("one\ntwo")}}));
    EXPECT_TRUE(parse_styled_text("<p> </p>").empty());
}

TEST(ProjectMarkup, Entities)
{
    // Decoding is a single pass: &amp;lt; becomes &lt; and not a bare "<". What names no character
    // stays as written, such as the surrogate D800 and 1114112, which is 0x110000, one past the
    // last code point.
    for (const auto& [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
             {"a &amp;lt; b", "a &lt; b"},
             {"AT&T;", "AT&T;"},
             {"&quot;&apos;&#39;&nbsp;&#233;&#xE9;", "\"'' éé"},
             {"&#xD800; &#1114112; & far away;", "&#xD800; &#1114112; & far away;"}})
        EXPECT_EQ(sidecar::decode_entities(in), out) << in;
}

TEST(ProjectMarkup, Colours)
{
    // In the short form each digit counts twice, so #0f0 is 00ff00, and names match in any case.
    // An rgb() with only two components gives 0.
    const uint32_t green = CueRun::rgb(0, 255, 0);
    for (const auto& [tag, colour] : std::initializer_list<std::pair<const char*, uint32_t>>{
             {"font color=#0f0", green},
             {"span style=\"color: rgb(0, 255, 0)\"", green},
             {"font color=Green", green},
             {"span style=\"color:#FF8000\"", CueRun::rgb(255, 128, 0)},
             {"font color='black'", CueRun::rgb(0, 0, 0)},
             {"font color=red size=2", 0},
             {"span style=\"color: rgb(1, 2)\"", 0},
             {"span class=x", 0},
             // The text colour is the property named color, not a
             // background-color that comes first.
             {"span style=\"background-color: black; color: white\"", CueRun::rgb(255, 255, 255)},
             {"span style=\"background-color: black\"", 0}})
        EXPECT_EQ(tag_colour(tag), colour) << tag;
    // A span without a colour does not inherit the red around it, so u has colour 0, but its
    // closing tag brings the red back for the second r.
    EXPECT_EQ(parse_styled_text("<font color=red>r<span>u</span>r</font>x"),
              (std::vector<CueLine>{{run("r", false, false, CueRun::rgb(255, 0, 0)), run("u"),
                                     run("r", false, false, CueRun::rgb(255, 0, 0)), run("x")}}));
}

lum::Result<sidecar::SidecarCaptions, std::string> read(std::string_view text)
{
    return sidecar::parse_caption_project("x.srt", "SubRip", sidecar::FormatFamily::Subtitle, text);
}

TEST(ProjectReader, EventsAndContainer)
{
    // An empty events array is a valid project with no cues, hence no start or end; a missing one
    // is an error, as checked further down.
    const auto empty = read(R"({"events": []})");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->start || empty->end);
    EXPECT_EQ(empty->notes, (std::vector<std::string>{"0 cues", "converted by quilltool (brlib)"}));

    // Only two of the six events become cues. The others have no duration, blank text, a start
    // given as a string, or no text at all.
    const auto project = read(R"({"language":"fr","frameRate":29.97,"dropFrame":true,"events":[
        {"start":4,"end":5.5,"text":"<p>late</p>","xPos":"left","alignment":"end","yPos":"start"},
        {"start":1,"end":9,"text":"<p>long</p>","xPos":"middle","yPos":"nowhere"},
        {"start":2,"end":2,"text":"<p>empty span</p>"},
        {"start":2,"end":3,"text":"<p> </p>"},
        {"start":"2","end":3,"text":"x"},
        {"start":3,"end":4}]})");
    ASSERT_TRUE(project) << project.error();
    const auto& cues = std::get<sidecar::CueContent>(project->content).cues;
    // Cues come out ordered by start, so the event at 1 precedes the one at 4 that the file lists
    // first.
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].lines, (std::vector<CueLine>{{run("long")}}));
    EXPECT_EQ(cues[0].horizontal, 1);
    // An unknown position such as "nowhere" is no error and reads as 2.
    EXPECT_EQ(cues[0].vertical, 2);
    EXPECT_EQ(cues[1].horizontal, 0);
    EXPECT_EQ(cues[1].alignment, 2);
    EXPECT_EQ(cues[1].vertical, 0);
    EXPECT_EQ(project->start, 1.0);
    // The end is the latest of all cues: the long first cue ends at 9, after the last cue's 5.5.
    EXPECT_EQ(project->end, 9.0);
    EXPECT_EQ(project->language, "fr");
    EXPECT_EQ(project->frame_rate, lum::FrameRate::Fps29_97);
    EXPECT_EQ(project->drop_frame, sidecar::kDropFrameYes);
    EXPECT_EQ(project->label, "SubRip");

    // The other shapes the events come in; a tie between two rates takes the lower.
    const auto groups =
        read(R"({"eventGroups":[{"frameRate":24.5,"events":[{"start":0,"end":1,"text":"a"}]}]})");
    ASSERT_TRUE(groups);
    // 24.5 lies 0.5 from both 24 and 25. The rate is found here although it stands in the group,
    // not at the top level.
    EXPECT_EQ(groups->frame_rate, lum::FrameRate::Fps24);
    const auto bare = read(R"([{"start":0,"end":1,"text":"a"}])");
    ASSERT_TRUE(bare);
    // A bare array has no place for project settings, so rate and drop-frame flag must come back
    // as unknown.
    EXPECT_EQ(bare->frame_rate, lum::FrameRate::kUnknownCode);
    EXPECT_EQ(bare->drop_frame, sidecar::kDropFrameUnknown);

    // Each of these is well-formed JSON, so the failure is about shape and carries no position,
    // unlike the syntax error below.
    for (const char* none : {R"({"events": {}})", R"({"eventGroups": []})", R"("text")", R"({})"})
        EXPECT_EQ(read(none).error(), "brdproj has no events") << none;
    const auto broken = read(R"({"events": [] } x)");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("brdproj: ")) << broken.error();
    EXPECT_NE(broken.error().find("line 1, column"), std::string::npos) << broken.error();
}

TEST(ProjectWriter, ExactOutput)
{
    Cue cue;
    CueRun styled{"a<b"};
    styled.colour = CueRun::rgb(255, 128, 0);
    styled.bold = true;
    styled.underline = true;
    cue.lines = {{styled}, {CueRun{"R&D"}}};
    cue.start = 1.5;
    cue.end = 2.25;
    cue.horizontal = 0;
    // The copy keeps the times and the horizontal position, so the two written events differ only
    // in text and yPos.
    Cue region = cue;
    region.lines = {{CueRun{"up"}}};
    region.region = 0;
    // The box spans 0.1 to 0.2 of the height, which is written as yPos "start"; the first cue,
    // without a region, gets "end".
    region.y = 0.1f;
    region.height = 0.1f;
    // The direction is written once for the project: this one cue is enough to set "rtl" to true.
    region.direction = 1;
    // The comparison is byte for byte, so key order matters: keys are alphabetical at both levels.
    // Colour wraps bold, which wraps underline, and a missing language is written as "en".
    EXPECT_EQ(
        exporting::write_caption_project({cue, region}, lum::FrameRate::Fps23_976, false, std::nullopt),
        R"({"dropFrame":false,"events":[{"alignment":"center","end":2.25,"recipients":[],"speakers":[],)"
        R"("start":1.5,"style":"Pop-On","tags":[],"text":"<p><span style=\"color: #ff8000\"><strong><u>)"
        R"(a&lt;b</u></strong></span></p><p>R&amp;D</p>","xPos":"start","yPos":"end"},)"
        R"({"alignment":"center","end":2.25,"recipients":[],"speakers":[],"start":1.5,"style":"Pop-On",)"
        R"("tags":[],"text":"<p>up</p>","xPos":"start","yPos":"start"}],"frameRate":23.976,)"
        R"("language":"en","name":"Orvane export","rtl":true,"type":"subtitle"})");

    const auto json = [](lum::FrameRate rate, bool drop) {
        return nlohmann::json::parse(exporting::write_caption_project({}, rate, drop, "de"));
    };
    // Drop-frame labels exist only for the 1001-based rates, so a request for them at 30 is
    // written as false.
    EXPECT_FALSE(json(lum::FrameRate::Fps30, true)["dropFrame"].get<bool>());
    EXPECT_TRUE(json(lum::FrameRate::Fps59_94, true)["dropFrame"].get<bool>());
    // The file carries the customary decimal 29.97, not the quotient 30000/1001, so exact equality
    // holds.
    EXPECT_EQ(json(lum::FrameRate::Fps29_97, false)["frameRate"].get<double>(), 29.97);
    EXPECT_EQ(json(lum::FrameRate::Fps29_97, false)["language"], "de");
}

} // namespace
} // namespace orv::captions
