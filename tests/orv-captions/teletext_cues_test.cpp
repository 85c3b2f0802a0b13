// OP-47 teletext subtitles as cues: the pages of the teletext decoder made
// into cue lines, and the sample EBU STL files embedded as OP-47 into a
// 25 fps MXF by the embed command, read back by the caption loader and by
// `orv-probe cues`, against ttconv's reading of the same STL files.

#include "orv-captions/teletext_cues.h"

#include <atomic>
#include <utility>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export_converter.h"
#include "lum-base/text.h"
#include "lum-cli/embed.h"
#include "lum-cli/output.h"
#include "lum-platform/files.h"
#include "orv-captions/export/job.h"
#include "orv-captions/loader.h"
#include "support/ffmpeg_media.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::captions {
namespace {

namespace fs = std::filesystem;
using lum::teletext::decoder::CellKind;
using lum::teletext::decoder::TeletextCell;
using lum::teletext::decoder::TeletextPage;
using lum::teletext::decoder::TeletextPageRow;

/// A page row from text, where '|' is a spacing attribute taken from
/// `attributes` in turn and '#' a mosaic cell.
TeletextPageRow page_row(uint8_t number, std::string_view text, std::vector<uint8_t> attributes = {})
{
    TeletextPageRow row;
    row.row = number;
    size_t next = 0;
    for (size_t i = 0; i < row.cells.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == '|')
            row.cells[i] = TeletextCell{CellKind::SpacingAttribute, attributes.at(next++), U' '};
        else if (c == '#')
            row.cells[i] = TeletextCell{CellKind::Mosaic, 0x7F, U' '};
        else
            row.cells[i] = TeletextCell{CellKind::Character, uint8_t(c), char32_t(c)};
    }
    return row;
}

std::string line_text(const CueLine& line)
{
    std::string text;
    for (const CueRun& run : line)
        text += run.text;
    return text;
}

TEST(TeletextCue, RowsBecomeTrimmedLinesColouredByTheirAttributes)
{
    TeletextPage page;
    page.start = 50;
    page.end = 125;
    // Double height and a start box before the text (0x0D, 0x0B); yellow
    // (0x03) set after its cell, then white (0x07) again.
    page.rows.push_back(page_row(20, "  ||Plain start|Yellow|white  ", {0x0D, 0x0B, 0x03, 0x07}));
    page.rows.push_back(page_row(21, " ##  "));
    page.rows.push_back(page_row(22, "   |Green   ", {0x02}));
    const Cue cue = page_cue(page, lum::FrameRate::Fps25);
    EXPECT_DOUBLE_EQ(cue.start, 2.0);
    EXPECT_DOUBLE_EQ(cue.end, 5.0);
    ASSERT_EQ(cue.lines.size(), 2u); // the row of mosaics shows no text
    EXPECT_EQ(line_text(cue.lines[0]), "Plain start Yellow white");
    ASSERT_EQ(cue.lines[0].size(), 3u);
    EXPECT_FALSE(cue.lines[0][0].has_colour());
    EXPECT_EQ(cue.lines[0][0].text, "Plain start "); // the attribute's own cell is still white
    EXPECT_EQ(cue.lines[0][1].text, "Yellow ");
    EXPECT_EQ(cue.lines[0][1].colour, CueRun::rgb(255, 255, 0));
    EXPECT_FALSE(cue.lines[0][2].has_colour());
    ASSERT_EQ(cue.lines[1].size(), 1u);
    EXPECT_EQ(cue.lines[1][0].text, "Green");
    EXPECT_EQ(cue.lines[1][0].colour, CueRun::rgb(0, 255, 0));
    EXPECT_EQ(cue.vertical, uint8_t(VerticalAlign::Bottom));
    EXPECT_EQ(cue.horizontal, uint8_t(Align::Centre));
}

TEST(TeletextCue, ThePageRowsPlaceTheBlockAndJustifyItsLines)
{
    // Where the rows sit on the page says where the subtitle goes: a first
    // row in the upper third puts it at the top (as the EBU STL reader does
    // with the same vertical position), and rows that share a start column
    // but not an end column are left-justified.
    struct Case {
        const char* what;
        std::vector<TeletextPageRow> rows;
        VerticalAlign vertical;
        Align alignment;
    };
    const Case cases[] = {
        {"bottom, centred",
         {page_row(20, "                Hello"), page_row(22, "            Hello world")},
         VerticalAlign::Bottom,
         Align::Centre},
        {"top rows",
         {page_row(1, "                 Top"), page_row(3, "               Second")},
         VerticalAlign::Top,
         Align::Centre},
        {"row 7 is still the top", {page_row(7, "  Seven")}, VerticalAlign::Top, Align::Centre},
        {"row 8 is not", {page_row(8, "  Eight")}, VerticalAlign::Bottom, Align::Centre},
        {"but a double-height row 8 is (row 7 moved down)",
         {page_row(8, " |Eight", {0x0D})},
         VerticalAlign::Top,
         Align::Centre},
        {"a blank top row does not count",
         {page_row(2, "  || ", {0x0D, 0x0B}), page_row(20, "  Low")},
         VerticalAlign::Bottom,
         Align::Centre},
        {"left-justified dialogue",
         {page_row(20, "   -Where are you?"), page_row(22, "   -Here.")},
         VerticalAlign::Bottom,
         Align::Start},
        {"right-justified",
         {page_row(20, "                   Where are you?"),
          page_row(22, "                            Here.")},
         VerticalAlign::Bottom,
         Align::End},
        {"centred rows two cells apart",
         {page_row(20, "                 Hello"), page_row(22, "                 Hello!!")},
         VerticalAlign::Bottom,
         Align::Centre},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TeletextPage page;
        page.rows = c.rows;
        const Cue cue = page_cue(page, lum::FrameRate::Fps25);
        EXPECT_FALSE(cue.has_region());
        EXPECT_EQ(cue.horizontal, uint8_t(Align::Centre));
        EXPECT_EQ(cue.vertical, uint8_t(c.vertical));
        EXPECT_EQ(cue.alignment, uint8_t(c.alignment));
    }
}

struct SrtCue {
    int64_t start_ms = 0, end_ms = 0;
    std::string text; ///< Lines joined by "\n", tags left out, runs of spaces squeezed.
};

std::string squeezed(std::string_view text)
{
    std::string out;
    bool tag = false;
    for (char c : text) {
        if (c == '<')
            tag = true;
        else if (c == '>')
            tag = false;
        else if (!tag && (c != ' ' || (!out.empty() && out.back() != ' ')))
            out += c;
    }
    return std::string(lum::trim(out));
}

int64_t srt_ms(std::string_view t)
{
    auto n = [&](size_t at, size_t len) { return int64_t(*lum::parse_u64(t.substr(at, len))); };
    return ((n(0, 2) * 60 + n(3, 2)) * 60 + n(6, 2)) * 1000 + n(9, 3);
}

/// ttconv's reading of an STL file, through SRT.
std::vector<SrtCue> ttconv_cues(const fs::path& stl)
{
    const fs::path srt = test::temp_dir() / "ttconv.srt";
    const auto run = test::run_tool(test::python(), {"-m", "ttconv.tt", "convert", "-i", stl.string(), "-o",
                                                     srt.string(), "--otype", "SRT"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<SrtCue> cues;
    const auto text = lum::platform::read_text_file(srt);
    if (!text)
        return cues;
    const auto lines = lum::split_lines(*text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        if (l.size() < 29 || l.substr(13, 3) != "-->")
            continue;
        SrtCue cue{srt_ms(l.substr(0, 12)), srt_ms(l.substr(17, 12)), {}};
        for (++i; i < lines.size() && !lum::trim(lines[i]).empty(); ++i) {
            if (!cue.text.empty())
                cue.text += '\n';
            cue.text += squeezed(lines[i]);
        }
        cues.push_back(cue);
    }
    return cues;
}

/// Where ttconv places a subtitle of an STL file: its region's display
/// alignment ("before" at the top, "after" at the bottom) and its lines'
/// text alignment ("start", "center", "end").
struct TtconvPlacement {
    std::string display_align;
    std::string text_align;
};

/// ttconv's placement of each subtitle of an STL file, by the subtitle's
/// begin in milliseconds, read from its TTML: every begin inside a
/// paragraph (on the paragraph or, for cumulative sets, on its spans) takes
/// the paragraph's placement.
std::map<int64_t, TtconvPlacement> ttconv_placements(const fs::path& stl)
{
    const fs::path ttml = test::temp_dir() / "ttconv.ttml";
    const auto run = test::run_tool(test::python(), {"-m", "ttconv.tt", "convert", "-i", stl.string(), "-o",
                                                     ttml.string(), "--otype", "TTML"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::map<int64_t, TtconvPlacement> placements;
    const auto text = lum::platform::read_text_file(ttml);
    if (!text)
        return placements;
    auto attribute = [](const std::string& tag, const std::string& name) {
        std::smatch m;
        const std::regex re(name + "=\"([^\"]*)\"");
        return std::regex_search(tag, m, re) ? m[1].str() : std::string();
    };
    std::map<std::string, std::string> regions;
    TtconvPlacement paragraph;
    const std::regex tags("<[^>]+>");
    for (auto it = std::sregex_iterator(text->begin(), text->end(), tags); it != std::sregex_iterator();
         ++it) {
        const std::string tag = it->str();
        if (tag.starts_with("<ttml:region"))
            regions[attribute(tag, "xml:id")] = attribute(tag, "tts:displayAlign");
        if (tag.starts_with("<ttml:p"))
            paragraph = {regions[attribute(tag, "region")], attribute(tag, "tts:textAlign")};
        if (const std::string begin = attribute(tag, " begin"); !begin.empty())
            placements[srt_ms(begin)] = paragraph; // "hh:mm:ss.mmm"
    }
    return placements;
}

/// The widest and narrowest line of a cue, in characters.
size_t line_spread(const Cue& cue)
{
    size_t low = SIZE_MAX, high = 0;
    for (const CueLine& line : cue.lines) {
        const std::string text = line_text(line);
        size_t n = 0;
        for (size_t at = 0; at < text.size(); ++n)
            lum::next_code_point(text, at);
        low = std::min(low, n);
        high = std::max(high, n);
    }
    return cue.lines.empty() ? 0 : high - low;
}

std::string cue_text(const Cue& cue)
{
    std::string text;
    for (const CueLine& line : cue.lines) {
        if (!text.empty())
            text += '\n';
        text += squeezed(line_text(line));
    }
    return text;
}

class Op47Cues : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        // Five minutes at 25 fps, long enough for every subtitle of the
        // samples; small pictures keep it quick. With sound: the embed
        // command takes an MXF whose file package has a MultipleDescriptor.
        video_ = test::make_ffmpeg_media(
            "op47-video.mxf",
            {"-f",         "lavfi",     "-i",        "testsrc2=size=64x48:rate=25:duration=300",
             "-f",         "lavfi",     "-i",        "sine=frequency=440:sample_rate=48000:duration=300",
             "-map",       "0:v",       "-map",      "1:a",
             "-c:a",       "pcm_s16le", "-shortest", "-c:v",
             "mpeg2video", "-g",        "12",        "-bf",
             "2",          "-f",        "mxf"});
    }

    void SetUp() override
    {
        if (video_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the video";
    }

    /// The video with `stl` embedded as OP-47.
    /// The teletext subtitles the caption loader reads from `mxf`, once
    /// it has read the file whole and found teletext there; nothing else.
    static decltype(std::declval<timeline::SharedTeletext&>().copy()) scanned(const fs::path& mxf)
    {
        std::atomic<bool> cancel = false;
        timeline::SharedTrack track;
        timeline::SharedSourceInfo info;
        timeline::SharedTeletext teletext;
        const JobStatus status = timeline::scan_captions(mxf, {}, track, info, cancel, &teletext);
        EXPECT_EQ(status, JobStatus::done());
        const auto source = info.copy();
        EXPECT_TRUE(source && source->teletext);
        if (status != JobStatus::done() || !source || !source->teletext)
            return {};
        return teletext.copy();
    }

    static fs::path embedded(const fs::path& stl)
    {
        const fs::path out = test::temp_dir() / (stl.stem().string() + ".mxf");
        lum::cli::embed::EmbedArgs args;
        args.input = video_;
        args.captions = stl;
        args.output = out;
        auto progress = lum::cli::output::Progress::silent();
        const auto outcome = lum::cli::embed::run_embed(args, progress);
        EXPECT_TRUE(outcome) << outcome.error().text();
        return out;
    }

    static inline fs::path video_;
};

TEST_F(Op47Cues, TheStlsTextsComeBackOnTheStlsFrames)
{
    ORV_REQUIRE_PYTHON_MODULE("ttconv.tt");
    for (const char* name :
         {"stl/colours.stl", "stl/extension-blocks.stl", "stl/dialogue.stl", "stl/programme.stl"}) {
        SCOPED_TRACE(name);
        ORV_REQUIRE_SAMPLE(stl, name);
        const fs::path mxf = embedded(stl);

        const auto read = scanned(mxf);
        ASSERT_TRUE(read);

        // On the STL's frames with the STL's text, as ttconv reads it.
        const std::vector<SrtCue> expected = ttconv_cues(stl);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(read->cues.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const Cue& cue = read->cues[i];
            EXPECT_EQ(std::llround(cue.start * 25), expected[i].start_ms / 40) << "cue " << i;
            EXPECT_EQ(std::llround(cue.end * 25), expected[i].end_ms / 40) << "cue " << i;
            EXPECT_EQ(cue_text(cue), expected[i].text) << "cue " << i;
        }

        // The decoder's counts: page 801 followed, two packets a frame, and
        // nothing to repair in what the embed command wrote.
        const lum::mxf::captions::SubtitleStats& stats = read->stats;
        ASSERT_TRUE(stats.selected);
        EXPECT_EQ(lum::teletext::decoder::to_string(*stats.selected), "801");
        EXPECT_EQ(stats.decoder.packets, 2u * 7500u);
        EXPECT_EQ(stats.decoder.address_errors + stats.decoder.header_errors + stats.decoder.parity_errors,
                  0u);
        EXPECT_EQ(stats.invalid_sdps + stats.bad_checksum_sdps + stats.packets_without_run_in, 0u);
        EXPECT_FALSE(read->notes.empty());
        EXPECT_EQ(read->notes.front(), "teletext subtitle page 801");

        // The test driver prints the same cues.
        const auto probe = test::run_probe({"cues", mxf.string()});
        ASSERT_EQ(probe.exit_code, 0) << probe.err;
        const auto lines = lum::split_lines(probe.out);
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto json = nlohmann::json::parse(lines[i]);
            EXPECT_EQ(std::llround(json.at("start").get<double>() * 25), expected[i].start_ms / 40);
            EXPECT_EQ(std::llround(json.at("end").get<double>() * 25), expected[i].end_ms / 40);
            EXPECT_EQ(squeezed(json.at("text").get<std::string>()), squeezed(expected[i].text));
        }
    }
}

TEST_F(Op47Cues, SubtitlesSitWhereTtconvPlacesThem)
{
    // At the top when ttconv's region for the subtitle hangs from the top
    // (the cumulative sample's set is at rows 1 to 7), and, where the lines
    // differ enough in length to tell, justified as ttconv's lines are.
    ORV_REQUIRE_PYTHON_MODULE("ttconv.tt");
    bool top_seen = false, justified_seen = false;
    for (const char* name :
         {"stl/colours.stl", "stl/dialogue.stl", "stl/programme.stl", "stl/cumulative.stl"}) {
        SCOPED_TRACE(name);
        ORV_REQUIRE_SAMPLE(stl, name);
        const fs::path mxf = embedded(stl);
        const auto read = scanned(mxf);
        ASSERT_TRUE(read && !read->cues.empty());
        const std::map<int64_t, TtconvPlacement> placements = ttconv_placements(stl);
        for (size_t i = 0; i < read->cues.size(); ++i) {
            const Cue& cue = read->cues[i];
            const auto placement = placements.find(std::llround(cue.start * 25) * 40);
            ASSERT_NE(placement, placements.end()) << "cue " << i;
            const bool top = placement->second.display_align == "before";
            top_seen = top_seen || top;
            EXPECT_EQ(cue.vertical, uint8_t(top ? VerticalAlign::Top : VerticalAlign::Bottom)) << "cue " << i;
            if (cue.lines.size() >= 2 && line_spread(cue) >= 3) {
                const std::string& align = placement->second.text_align;
                justified_seen = justified_seen || align != "center";
                EXPECT_EQ(cue.alignment, align == "start" ? uint8_t(Align::Start)
                                         : align == "end" ? uint8_t(Align::End)
                                                          : uint8_t(Align::Centre))
                    << "cue " << i << ": " << cue_text(cue);
            }
        }
    }
    EXPECT_TRUE(top_seen);
    EXPECT_TRUE(justified_seen);
}

TEST_F(Op47Cues, ExportOfAnOp47SourceIsStillRefused)
{
    ORV_REQUIRE_SAMPLE(stl, "stl/colours.stl");
    const fs::path mxf = embedded(stl);
    const fs::path dir = test::temp_dir();
    exporting::ExportRequest request;
    request.source = exporting::MediaCaptions{mxf, "ch01"};
    request.output_path = dir / "out.srt";
    request.profile = "subRip";
    const auto result = exporting::run_export(request, exporting::test::write_converter(dir, {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "OP-47 teletext can't be exported yet");
    EXPECT_FALSE(fs::exists(dir / "out.srt"));
}

} // namespace
} // namespace orv::captions
