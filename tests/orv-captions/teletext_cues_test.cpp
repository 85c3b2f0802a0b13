// OP-47 teletext subtitles as cues: the pages of the teletext decoder made
// into cue lines, and the sample EBU STL files embedded as OP-47 into a
// 25 fps MXF by the embed command, read back by the caption loader and by
// `orv-probe cues`, against ttconv's reading of the same STL files.

#include "orv-captions/teletext_cues.h"

#include <atomic>
#include <cmath>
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

        std::atomic<bool> cancel = false;
        timeline::SharedTrack track;
        timeline::SharedSourceInfo info;
        timeline::SharedTeletext teletext;
        ASSERT_EQ(timeline::scan_captions(mxf, {}, track, info, cancel, &teletext), JobStatus::done());
        ASSERT_TRUE(info.copy() && info.copy()->teletext);
        const auto read = teletext.copy();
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
