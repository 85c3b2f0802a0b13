// QuickTime 'c608' caption tracks as FFmpeg's mov muxer writes them from an
// SCC file: one sample per SCC line, lasting until the next line (seconds),
// holding all of the line's byte pairs. The cues read from such a file must
// carry the texts that FFmpeg decodes from it, each starting when its pairs
// have arrived at the line 21 rate, as when the SCC file itself is read.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-containers/extract/timing.h"
#include "lum-core/timecode.h"
#include "support/ffmpeg_media.h"
#include "support/oracle.h"
#include "support/samples.h"
#include "support/srt_text.h"

namespace {

namespace fs = std::filesystem;
using orv::test::run_probe;
using orv::test::run_tool;

struct Cue {
    double start = 0;
    std::string text;
};

std::vector<Cue> probe_cues(const fs::path& file)
{
    const auto run = run_probe({"cues", file.string()});
    EXPECT_EQ(run.exit_code, 0) << file << ": " << run.err;
    std::vector<Cue> cues;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto json = nlohmann::json::parse(line);
        cues.push_back({json.at("start").get<double>(), json.at("text").get<std::string>()});
    }
    return cues;
}

/// The cue texts that FFmpeg's own 608 decoder reads from the MOV's caption
/// stream, rows joined by "\n", without markup, FFmpeg's hard spaces and its
/// typographic apostrophe.
std::vector<std::string> ffmpeg_texts(const fs::path& mov)
{
    const auto run = run_tool(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", mov.string(), "-map", "0:s:0", "-f", "srt", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> texts;
    std::istringstream lines(run.out);
    std::string line, text;
    bool in_text = false;
    auto flush = [&] {
        if (in_text)
            texts.push_back(text);
        text.clear();
        in_text = false;
    };
    while (std::getline(lines, line)) {
        if (line.find("-->") != std::string::npos) {
            flush();
            in_text = true;
            continue;
        }
        if (!in_text || line.empty()) {
            flush();
            continue;
        }
        std::string row = std::regex_replace(orv::test::without_markup(line), std::regex(R"(\\h)"), "");
        row = std::regex_replace(row, std::regex("\u2019"), "'");
        row = std::regex_replace(row, std::regex(R"(^\s+|\s+$)"), "");
        text += (text.empty() ? "" : "\n") + row;
    }
    flush();
    return texts;
}

/// The presentation times of the MOV's caption samples, in seconds. FFmpeg
/// leaves out a last sample that lies at the end of the track's edit (its
/// muxer gives the last sample a duration of 0): the times are read without
/// the edit list and shifted by the edit's offset, which the first sample
/// shows.
std::vector<double> sample_times(const fs::path& mov)
{
    auto read = [&](bool edits) {
        std::vector<std::string> args{"-v",  "error",         "-select_streams",
                                      "s",   "-show_entries", "packet=pts_time",
                                      "-of", "csv=p=0",       mov.string()};
        if (!edits)
            args.insert(args.begin(), {"-ignore_editlist", "1"});
        const auto run = run_tool("ffprobe", args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::vector<double> times;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            times.push_back(std::stod(line));
        return times;
    };
    const std::vector<double> edited = read(true);
    std::vector<double> times = read(false);
    if (edited.empty() || times.empty())
        return {};
    const double shift = edited.front() - times.front();
    for (double& t : times)
        t += shift;
    return times;
}

/// The time of each caption line's timecode, as the SCC reader places it.
std::vector<double> scc_line_times(const fs::path& scc)
{
    std::ifstream in(scc);
    std::vector<double> times;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 11 || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        const auto label = lum::Timecode::parse(line.substr(0, 11));
        EXPECT_TRUE(label) << line;
        if (label)
            times.push_back(double(lum::extract::label_to_count(*label, lum::FrameRate::Fps29_97)) * 1001.0 /
                            30000.0);
    }
    return times;
}

/// A rows-equal test that forgives the last column: once a row is full, CEA-608
/// has each further character replace the one in column 32, where FFmpeg's
/// decoder keeps the first (or none).
bool same_but_last_column(const std::string& ours, const std::string& theirs)
{
    std::istringstream a(ours), b(theirs);
    std::string x, y;
    while (true) {
        const bool more_a = bool(std::getline(a, x)), more_b = bool(std::getline(b, y));
        if (more_a != more_b)
            return false;
        if (!more_a)
            return true;
        const size_t common = std::min(x.size(), y.size());
        if (x.size() > y.size() + 1 || y.size() > x.size() + 1 ||
            x.compare(0, common ? common - 1 : 0, y, 0, common ? common - 1 : 0) != 0)
            return false;
    }
}

fs::path make_mov(const fs::path& dir, const std::string& rate, const std::string& seconds,
                  const fs::path& scc)
{
    const fs::path clip = orv::test::make_ffmpeg_file(
        dir / fmt::format("clip-{}.mov", std::regex_replace(rate, std::regex("/"), "-")), "clip",
        {"-f", "lavfi", "-i", fmt::format("testsrc=size=160x120:rate={}:duration={}", rate, seconds), "-c:v",
         "mpeg4"});
    if (clip.empty())
        return {};
    return orv::test::make_ffmpeg_file(
        dir / (clip.stem().string() + "-" + scc.stem().string() + "-c608.mov"), "c608 MOV",
        {"-i", clip.string(), "-i", scc.string(), "-map", "0:v", "-map", "1", "-c", "copy", "-f", "mov"});
}

/// Reads `scc` and the MOV that FFmpeg makes from it over video at `rate`,
/// and checks the MOV's cues against FFmpeg's texts and, for their start,
/// against the SCC reading: each cue comes the same time after its line's
/// sample as the SCC reading has it after the line's timecode, within one
/// video frame.
enum class Texts {
    Exact,       ///< FFmpeg's texts match ours as they stand.
    LastColumn,  ///< ... but for the last column of full rows.
    NotCompared, ///< Roll-up: FFmpeg's cues are whole screens, ours rows;
                 ///< or FFmpeg reads no cue (it ends none but the last).
};
void expect_mov_reads_like_scc(const fs::path& scc, const std::string& rate, const std::string& seconds,
                               Texts texts)
{
    SCOPED_TRACE(scc.filename().string() + " at " + rate);
    const fs::path mov = make_mov(orv::test::temp_dir(), rate, seconds, scc);
    ASSERT_FALSE(mov.empty());
    const std::vector<Cue> from_scc = probe_cues(scc);
    const std::vector<Cue> from_mov = probe_cues(mov);
    const std::vector<std::string> theirs = ffmpeg_texts(mov);
    const std::vector<double> samples = sample_times(mov);
    const std::vector<double> lines = scc_line_times(scc);
    // A last line that only clears may be left out by the muxer.
    ASSERT_FALSE(samples.empty());
    ASSERT_GE(lines.size(), samples.size());
    ASSERT_FALSE(from_scc.empty());

    // FFmpeg leaves out a caption that is still on screen at the end.
    ASSERT_EQ(from_mov.size(), from_scc.size());
    if (texts != Texts::NotCompared) {
        ASSERT_GE(from_mov.size(), theirs.size());
        ASSERT_LE(from_mov.size(), theirs.size() + 1);
    }
    for (size_t i = 0; i < theirs.size() && texts != Texts::NotCompared; ++i) {
        if (texts == Texts::Exact)
            EXPECT_EQ(from_mov[i].text, theirs[i]) << "cue " << i;
        else
            EXPECT_TRUE(same_but_last_column(from_mov[i].text, theirs[i]))
                << "cue " << i << ": " << from_mov[i].text << " | " << theirs[i];
    }

    const double frame =
        1.0 / std::stod(rate.substr(0, rate.find('/'))) *
        (rate.find('/') == std::string::npos ? 1.0 : std::stod(rate.substr(rate.find('/') + 1)));
    for (size_t i = 0; i < from_scc.size(); ++i) {
        EXPECT_EQ(from_mov[i].text, from_scc[i].text) << "cue " << i;
        const auto line =
            std::upper_bound(lines.begin(), lines.end(), from_scc[i].start + 1e-6) - lines.begin() - 1;
        ASSERT_GE(line, 0) << "cue " << i;
        ASSERT_LT(size_t(line), samples.size()) << "cue " << i;

        // In video frames: the sample's frame (its time rounded to the
        // nearest frame), then the caption's delay after its line.
        const double expected =
            std::round(samples[size_t(line)] / frame) + (from_scc[i].start - lines[size_t(line)]) / frame;
        EXPECT_LE(std::abs(std::round(from_mov[i].start / frame) - expected), 1.0 + 1e-6)
            << "cue " << i << " starts at " << from_mov[i].start << " s, frame "
            << std::round(from_mov[i].start / frame) << ", expected " << expected;
    }
}

/// A CEA-608 byte with its odd parity bit.
uint8_t with_parity(uint8_t byte)
{
    return std::popcount(unsigned(byte & 0x7F)) % 2 ? byte & 0x7F : byte | 0x80;
}

/// One SCC line of a pop-on caption: resume loading, erase the buffer, then
/// for each row its preamble (column 0) and text; end of caption. Every
/// control code is doubled, as SCC files send them.
std::string pop_on_line(const std::string& timecode,
                        const std::vector<std::pair<uint16_t, std::string>>& rows)
{
    std::string line = timecode + "\t94ae 94ae 942c 942c";
    for (const auto& [pac, text] : rows) {
        line += fmt::format(" {:04x} {:04x}", pac, pac);
        for (size_t i = 0; i < text.size(); i += 2) {
            const uint8_t a = with_parity(uint8_t(text[i]));
            const uint8_t b = i + 1 < text.size() ? with_parity(uint8_t(text[i + 1])) : 0x80;
            line += fmt::format(" {:02x}{:02x}", a, b);
        }
    }
    return line + " 942f 942f\n\n";
}

/// Row 14 and row 15 preambles, column 0, white.
constexpr uint16_t kRow14 = 0x94d0;
constexpr uint16_t kRow15 = 0x9470;

/// Three pop-on captions, one per line and each of more pairs than one 29.97
/// frame's cc_count of 20, the first coming late; then a clear.
std::string own_scc()
{
    return "Scenarist_SCC V1.0\n\n" + pop_on_line("00:00:04:00", {{kRow15, "Captions lasting seconds"}}) +
           pop_on_line("00:00:07:15", {{kRow14, "Every pair keeps"}, {kRow15, "its line 21 slot"}}) +
           pop_on_line("00:00:11:00", {{kRow15, "and the last one shows too."}}) + "00:00:14:00\t942c 942c\n";
}

/// Two pop-on captions, the last line of the file being the second (no
/// clear follows): FFmpeg's muxer gives that line's sample a duration of 0.
std::string own_scc_ending_on_a_caption()
{
    return "Scenarist_SCC V1.0\n\n" + pop_on_line("00:00:02:00", {{kRow15, "First of two"}}) +
           pop_on_line("00:00:05:00", {{kRow14, "The file ends on this one,"}, {kRow15, "which stays up"}});
}

TEST(MovC608Track, SamplesLastingSecondsGiveEveryCaption)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path scc = orv::test::temp_dir() / "own.scc";
    std::ofstream(scc) << own_scc();
    const fs::path ending = orv::test::temp_dir() / "own-ending.scc";
    std::ofstream(ending) << own_scc_ending_on_a_caption();
    for (const std::string rate : {"30000/1001", "25", "60000/1001"}) {
        expect_mov_reads_like_scc(scc, rate, "16", Texts::Exact);
        // FFmpeg leaves out the last sample, so it never sees the first
        // caption replaced and reads no cue at all.
        expect_mov_reads_like_scc(ending, rate, "9", Texts::NotCompared);
    }
}

TEST(MovC608Track, SamplesMadeFromSccFiles)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    ORV_REQUIRE_SAMPLE(short_film, "scc/short-film.scc");
    ORV_REQUIRE_SAMPLE(roll_up, "scc/roll-up.scc");
    for (const std::string rate : {"30000/1001", "25", "24000/1001"}) {
        expect_mov_reads_like_scc(short_film, rate, "570", Texts::LastColumn);
        expect_mov_reads_like_scc(roll_up, rate, "12", Texts::NotCompared);
    }
}

} // namespace
