// `orv-probe export` of captioned media to SubRip, through the conversion
// program found beside the probe, against FFmpeg's own 608 decode of the
// same media. Only the texts are compared: FFmpeg times its pop-on cues by
// its own buffering (the first one starts at 0). FFmpeg also repeats the
// rows of a roll-up window in every cue, where each new row is one cue of
// ours; its repeated rows are dropped before the comparison.

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export_converter.h"
#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-captions/export/job.h"
#include "orv-captions/scc.h"
#include "orv-captions/sidecar/converter.h"
#include "support/caption_sequence.h"
#include "support/caption_texts.h"
#include "support/coded_video.h"
#include "support/oracle.h"
#include "support/samples.h"
#include "support/ts_builder.h"

namespace orv::captions::exporting {
namespace {

namespace fs = std::filesystem;
namespace cs = orv::test::captions;

/// The conversion program the probe would use, or nothing.
std::optional<fs::path> conversion_program()
{
    const char* named = std::getenv(converter::kEnvironmentVariable);
    return converter::locate_in(named ? std::optional<std::string>(named) : std::nullopt,
                                orv::test::bin_dir());
}

#define REQUIRE_CONVERSION_PROGRAM()                                                                         \
    if (!conversion_program())                                                                               \
    GTEST_SKIP() << "no conversion program beside orv-probe"

/// The cue texts of a SubRip file, normalised as FFmpeg's are.
std::vector<std::string> srt_texts(const fs::path& srt)
{
    const std::string text = lum::platform::read_text_file(srt).value();
    std::vector<std::string> texts;
    std::optional<std::string> cue;
    for (std::string_view line : lum::split_lines(text)) {
        if (line.find(" --> ") != std::string_view::npos) {
            cue = std::string();
        } else if (cue && lum::trim(line).empty()) {
            texts.push_back(orv::test::normalise_cue_text(*cue));
            cue.reset();
        } else if (cue) {
            *cue += std::string(line) + "\n";
        }
    }
    if (cue)
        texts.push_back(orv::test::normalise_cue_text(*cue));
    return texts;
}

/// FFmpeg's cue texts with the rows that a roll-up cue repeats from the one
/// before it removed.
std::vector<std::string> without_repeated_rows(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::vector<std::string_view> rows = lum::split_lines(texts[i]);
        if (i > 0) {
            const std::vector<std::string_view> before = lum::split_lines(texts[i - 1]);
            for (size_t k = std::min(before.size(), rows.size() - 1); k > 0; --k) {
                if (std::equal(rows.begin(), rows.begin() + ptrdiff_t(k), before.end() - ptrdiff_t(k))) {
                    rows.erase(rows.begin(), rows.begin() + ptrdiff_t(k));
                    break;
                }
            }
        }
        std::string text;
        for (std::string_view row : rows)
            text += (text.empty() ? "" : "\n") + std::string(row);
        out.push_back(std::move(text));
    }
    return out;
}

void expect_export_matches_ffmpeg(const fs::path& media)
{
    const fs::path srt = orv::test::temp_dir() / (media.stem().string() + "-CC1.srt");
    const auto run = orv::test::run_probe(
        {"export", media.string(), "-o", srt.string(), "--profile", "subRip", "--channel", "CC1"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto theirs = orv::test::ffmpeg_608_texts(media);
    ASSERT_GE(theirs.size(), 2u) << media;
    EXPECT_EQ(srt_texts(srt), without_repeated_rows(theirs)) << media;
}

TEST(ExportEndToEnd, SubRipOfSamplesMatchesFfmpeg)
{
    REQUIRE_CONVERSION_PROGRAM();
    ORV_REQUIRE_PROGRAM("ffmpeg");
    for (const char* name : {"mp4/made-h264-sei.mp4", "ts/h264-608-708.ts", "ts/made-mpeg2-a53.ts"}) {
        ORV_REQUIRE_SAMPLE(media, name);
        expect_export_matches_ffmpeg(media);
    }
}

TEST(ExportEndToEnd, SubRipOfMediaMadeHereMatchesFfmpeg)
{
    // FFmpeg's own H.264 pictures with the test programme's captions, in a
    // transport stream with PTS and DTS.
    REQUIRE_CONVERSION_PROGRAM();
    ORV_REQUIRE_PROGRAM("ffmpeg");
    constexpr size_t kFrames = 300;
    constexpr uint16_t kVideoPid = 0x101; // the builder's PMT is on 0x100
    const lum::FrameRate rate = lum::FrameRate::Fps29_97;
    const fs::path dir = orv::test::temp_dir();
    const auto clip = orv::test::video::encode_clip(orv::test::video::Codec::H264, rate, kFrames, dir);
    ASSERT_TRUE(clip);
    const auto programme = cs::caption_programme(kFrames);
    auto ticks = [&](uint64_t frames) { return frames * 90000 * rate.den() / rate.num(); };
    orv::test::ts::Muxer mux;
    mux.tables({{0x1B, kVideoPid, {}}});
    for (size_t d = 0; d < clip->pictures.size(); ++d) {
        const size_t shown = clip->presentation[d];
        const auto picture = orv::test::video::with_captions(orv::test::video::Codec::H264, clip->pictures[d],
                                                             cs::padded(programme[shown], rate));
        const uint64_t pts = 90000 + ticks(shown + 1), dts = 90000 + ticks(d);
        mux.pes(kVideoPid, orv::test::ts::pes(0xE0, pts, picture, true, dts));
    }
    const fs::path media = dir / "made.ts";
    const auto bytes = mux.take();
    ASSERT_TRUE(lum::platform::write_file_atomic(media, lum::ByteView(bytes)));
    expect_export_matches_ffmpeg(media);
}

// An hour of media at the NTSC-family rates, exported to SubRip: every cue
// must land where the media presents it. The rate travels to the conversion
// program as the request's rate, and beside it in the MCC's Time Code Rate,
// which names only whole rates ("24" for 23.976, "30" and "60" for 29.97 and
// 59.94 counted without drop frame); taken at its word that would run 3.6 s
// early an hour.
struct HourCase {
    lum::FrameRate rate;
    bool drop_frame;
};

/// FFmpeg's presentation times of the video packets, from the first.
std::vector<double> ffprobe_picture_times(const fs::path& media)
{
    const auto run = orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                     "packet=pts_time", "-of", "csv=p=0", media.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<double> times;
    for (std::string_view line : lum::split_lines(run.out))
        if (!lum::trim(line).empty())
            times.push_back(std::stod(std::string(lum::trim(line))));
    std::sort(times.begin(), times.end());
    for (size_t i = times.size(); i-- > 0;)
        times[i] -= times.front();
    return times;
}

struct TimedCue {
    double start = 0;
    double end = 0;
};

std::vector<TimedCue> srt_times(const fs::path& srt)
{
    std::vector<TimedCue> cues;
    const std::regex arrow(R"((\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d))");
    const std::string text = lum::platform::read_text_file(srt).value();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), arrow); it != std::sregex_iterator();
         ++it) {
        const auto at = [&](int first) {
            return std::stod((*it)[first]) * 3600 + std::stod((*it)[first + 1]) * 60 +
                   std::stod((*it)[first + 2]) + std::stod((*it)[first + 3]) / 1000;
        };
        cues.push_back({at(1), at(5)});
    }
    return cues;
}

TEST(ExportEndToEnd, SubRipOfAnHourKeepsTheMediaTimes)
{
    REQUIRE_CONVERSION_PROGRAM();
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    constexpr size_t kFrames = 300;
    constexpr uint16_t kVideoPid = 0x101;
    const fs::path dir = orv::test::temp_dir();
    const auto programme = cs::caption_programme(kFrames);
    for (const HourCase c :
         {HourCase{lum::FrameRate::Fps23_976, false}, HourCase{lum::FrameRate::Fps29_97, true},
          HourCase{lum::FrameRate::Fps29_97, false}, HourCase{lum::FrameRate::Fps59_94, false}}) {
        const std::string label = fmt::format("{} {}", c.rate, c.drop_frame ? "DF" : "NDF");
        // The programme after a clip without captions (so that a 608
        // encoder has time to load the first caption before it shows) and
        // again an hour later: a clip of FFmpeg's pictures sent three times,
        // the gap before the last empty.
        const auto clip = orv::test::video::encode_clip(orv::test::video::Codec::H264, c.rate, kFrames, dir);
        ASSERT_TRUE(clip);
        const uint64_t hour = uint64_t(std::llround(3600.0 * c.rate.num() / c.rate.den()));
        auto ticks = [&](uint64_t frames) { return frames * 90000 * c.rate.den() / c.rate.num(); };
        orv::test::ts::Muxer mux;
        mux.tables({{0x1B, kVideoPid, {}}});
        for (const uint64_t first : {uint64_t(0), uint64_t(kFrames), hour})
            for (size_t d = 0; d < clip->pictures.size(); ++d) {
                const size_t shown = clip->presentation[d];
                const auto picture =
                    first == 0
                        ? clip->pictures[d]
                        : orv::test::video::with_captions(orv::test::video::Codec::H264, clip->pictures[d],
                                                          cs::padded(programme[shown], c.rate));
                const uint64_t pts = 90000 + ticks(first + shown + 1), dts = 90000 + ticks(first + d);
                mux.pes(kVideoPid, orv::test::ts::pes(0xE0, pts, picture, true, dts));
            }
        const fs::path media = dir / "hour.ts";
        const auto bytes = mux.take();
        ASSERT_TRUE(lum::platform::write_file_atomic(media, lum::ByteView(bytes)));

        // Straight to SubRip, and by way of an MCC file of the request's rate
        // loaded as a caption file: both must keep the media's times.
        ExportRequest request;
        request.source = MediaCaptions{captions::timeline::MediaSource(media), "ch01"};
        request.output_path = dir / "hour.srt";
        request.profile = "subRip";
        request.rate = c.rate;
        request.drop_frame = c.drop_frame;
        const auto size = run_export(request, conversion_program());
        ASSERT_TRUE(size) << label << ": " << size.error();
        ExportRequest to_mcc = request;
        to_mcc.output_path = dir / "hour.mcc";
        to_mcc.profile = "macCaption";
        ASSERT_TRUE(run_export(to_mcc, conversion_program())) << label;
        ExportRequest from_mcc = request;
        from_mcc.source = CaptionFile{to_mcc.output_path, "ch01"};
        from_mcc.output_path = dir / "hour-from-mcc.srt";
        ASSERT_TRUE(run_export(from_mcc, conversion_program())) << label;

        const auto probed_cues = [&](const fs::path& file) {
            const auto probe = orv::test::run_probe({"cues", file.string()});
            EXPECT_EQ(probe.exit_code, 0) << label << " " << file.filename().string() << ": " << probe.err;
            std::vector<TimedCue> found;
            for (std::string_view line : lum::split_lines(probe.out))
                if (!lum::trim(line).empty()) {
                    const auto cue = nlohmann::json::parse(line);
                    found.push_back({cue["start"].get<double>(), cue["end"].get<double>()});
                }
            return found;
        };
        const std::vector<TimedCue> cues = probed_cues(media);
        const std::vector<double> pictures = ffprobe_picture_times(media);
        ASSERT_GE(cues.size(), 4u) << label;
        ASSERT_GT(cues.back().start, 3600.0) << label;
        for (const fs::path& srt : {request.output_path, from_mcc.output_path}) {
            const std::vector<TimedCue> exported = srt_times(srt);
            const std::string what = fmt::format("{} {}", label, srt.filename().string());
            ASSERT_EQ(exported.size(), cues.size()) << what;
            for (size_t i = 0; i < cues.size(); ++i) {
                EXPECT_NEAR(exported[i].start, cues[i].start, 0.001) << what << " cue " << i;
                EXPECT_NEAR(exported[i].end, cues[i].end, 0.001) << what << " cue " << i;
                const auto nearest =
                    std::min_element(pictures.begin(), pictures.end(), [&](double a, double b) {
                        return std::fabs(a - exported[i].start) < std::fabs(b - exported[i].start);
                    });
                ASSERT_NE(nearest, pictures.end());
                EXPECT_NEAR(*nearest, exported[i].start, 0.001) << what << " cue " << i << " has no picture";
            }
        }

        // The MCC file opened on its own, with no request to name the
        // media's rate, shows its captions at the same times.
        const std::vector<TimedCue> opened = probed_cues(to_mcc.output_path);
        ASSERT_EQ(opened.size(), cues.size()) << label << " hour.mcc";
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_NEAR(opened[i].start, cues[i].start, 0.001) << label << " hour.mcc cue " << i;
            EXPECT_NEAR(opened[i].end, cues[i].end, 0.001) << label << " hour.mcc cue " << i;
        }
    }
}

// A SubRip file exported to SCC and MCC as the Export window asks for it,
// read back by FFmpeg and ttconv: the same texts, each caption on the frame
// its start time falls on, moved by the request's offset.
constexpr double kNtsc = 30000.0 / 1001;

struct ShownCue {
    double start = 0;
    std::string text; ///< Rows joined by one space, markup removed.
};

std::vector<ShownCue> shown_cues(std::string_view srt)
{
    std::vector<ShownCue> cues;
    const std::vector<std::string_view> lines = lum::split_lines(srt);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view t = lines[i];
        if (t.find(" --> ") == std::string_view::npos)
            continue;
        const auto number = [&](size_t pos, size_t n) { return double(*lum::parse_u64(t.substr(pos, n))); };
        ShownCue cue{number(0, 2) * 3600 + number(3, 2) * 60 + number(6, 2) + number(9, 3) / 1000, {}};
        std::string text;
        while (++i < lines.size() && !lum::trim(lines[i]).empty())
            text += std::string(lines[i]) + " ";
        text = std::regex_replace(text, std::regex(R"(<[^>]*>|\{[^}]*\})"), "");
        cue.text = std::string(lum::trim(std::regex_replace(text, std::regex(R"(\s+)"), " ")));
        cues.push_back(std::move(cue));
    }
    return cues;
}

struct Exported {
    std::string text;
    double start_seconds; ///< In the SubRip source.
};

const std::vector<Exported> kExported = {
    {"First caption here", 2.0},
    {"Second one \xE2\x99\xAA caf\xC3\xA9", 5.5},
    {"Third follows at once", 7.0},
    {"A last caption that is long enough to wrap onto two rows", 12.345}};

fs::path exported_source(const fs::path& dir)
{
    std::string srt;
    for (size_t i = 0; i < kExported.size(); ++i) {
        const auto at = [](double s) {
            const auto ms = int64_t(std::llround(s * 1000));
            return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                               ms % 1000);
        };
        srt += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, at(kExported[i].start_seconds),
                           at(kExported[i].start_seconds + 1.2), kExported[i].text);
    }
    const fs::path path = dir / "source.srt";
    EXPECT_TRUE(lum::platform::write_file_atomic(path, srt));
    return path;
}

lum::Result<uint64_t, std::string> export_file(const fs::path& source, const fs::path& output,
                                               std::string_view profile, bool drop_frame, int64_t offset)
{
    ExportRequest request;
    request.source = CaptionFile{source, std::nullopt};
    request.output_path = output;
    request.profile = std::string(profile);
    request.rate = lum::FrameRate::Fps29_97;
    request.drop_frame = drop_frame;
    request.offset_frames = offset;
    return run_export(request, conversion_program());
}

TEST(ExportEndToEnd, SubRipToSccReadsBackOnTheStartFramesWithTheOffset)
{
    REQUIRE_CONVERSION_PROGRAM();
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PYTHON_MODULE("ttconv");
    const fs::path dir = orv::test::temp_dir();
    // Media timing from a start timecode of 01:00:00;00 at 29.97 drop frame.
    constexpr int64_t kHour = 107892;
    for (const int64_t offset : {int64_t(0), kHour}) {
        const fs::path scc = dir / fmt::format("out-{}.scc", offset);
        const auto size = export_file(exported_source(dir), scc, "scenerist", true, offset);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(*size, fs::file_size(scc));

        const auto ffmpeg =
            orv::test::run_tool("ffmpeg", {"-v", "error", "-i", scc.string(), "-f", "srt", "-"});
        ASSERT_EQ(ffmpeg.exit_code, 0) << ffmpeg.err;
        const fs::path ttconv_srt = dir / "ttconv.srt";
        const auto ttconv =
            orv::test::run_tool(orv::test::python(), {"-m", "ttconv.tt", "convert", "-i", scc.string(), "-o",
                                                      ttconv_srt.string()});
        ASSERT_EQ(ttconv.exit_code, 0) << ttconv.err;
        const auto by_ffmpeg = shown_cues(ffmpeg.out);
        const auto by_ttconv = shown_cues(*lum::platform::read_text_file(ttconv_srt));
        ASSERT_EQ(by_ffmpeg.size(), kExported.size()) << ffmpeg.out;
        ASSERT_EQ(by_ttconv.size(), kExported.size());
        for (size_t i = 0; i < kExported.size(); ++i) {
            EXPECT_EQ(by_ffmpeg[i].text, kExported[i].text);
            EXPECT_EQ(by_ttconv[i].text, kExported[i].text);
            const int64_t frame = std::llround(kExported[i].start_seconds * kNtsc) + offset;
            // FFmpeg reads a drop-frame label as HH:MM:SS plus 33 ms a frame;
            // ttconv times a code at the end of the frame that carries it.
            const auto label = orv::captions::sidecar::scc_timecode(uint64_t(frame), true);
            const double label_time =
                label.hours * 3600.0 + label.minutes * 60.0 + label.seconds + label.frames * 0.033;
            EXPECT_NEAR(by_ffmpeg[i].start, label_time, 0.0011) << offset << " " << kExported[i].text;
            EXPECT_NEAR(by_ttconv[i].start, double(frame + 1) / kNtsc, 0.0011)
                << offset << " " << kExported[i].text;
        }
    }
}

TEST(ExportEndToEnd, SubRipToMccReadsBackOnTheStartFrames)
{
    REQUIRE_CONVERSION_PROGRAM();
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = orv::test::temp_dir();
    // FFmpeg 5.1 reads MCC data lines only with ":" before the frames.
    constexpr int64_t kOffset = 90; // three seconds of labels
    for (const int64_t offset : {int64_t(0), kOffset}) {
        const fs::path mcc = dir / fmt::format("out-{}.mcc", offset);
        const auto size = export_file(exported_source(dir), mcc, "macCaption", false, offset);
        ASSERT_TRUE(size) << size.error();
        const auto ffmpeg =
            orv::test::run_tool("ffmpeg", {"-v", "error", "-i", mcc.string(), "-f", "srt", "-"});
        ASSERT_EQ(ffmpeg.exit_code, 0) << ffmpeg.err;
        const auto by_ffmpeg = shown_cues(ffmpeg.out);
        ASSERT_EQ(by_ffmpeg.size(), kExported.size()) << ffmpeg.out;
        for (size_t i = 0; i < kExported.size(); ++i) {
            EXPECT_EQ(by_ffmpeg[i].text, kExported[i].text);
            // Time Code Rate "30": FFmpeg counts the labels at 30 frames a second.
            const int64_t frame = std::llround(kExported[i].start_seconds * kNtsc) + offset;
            EXPECT_NEAR(by_ffmpeg[i].start, double(frame) / 30, 0.0011) << offset << " " << kExported[i].text;
        }
    }
}

TEST(ExportEndToEnd, SubRipOfEbuStlInEachCodeTableMatchesTtconv)
{
    REQUIRE_CONVERSION_PROGRAM();
    ORV_REQUIRE_PYTHON_MODULE("ttconv.tt");
    const fs::path dir = orv::test::temp_dir();
    // One subtitle from 1 to 3 s in each table of EBU Tech 3264, as a word of
    // its script, after a GSI block that names the table.
    const std::pair<std::string_view, std::string> tables[] = {
        {"00", "Caf\xC2"
               "e"},
        {"01", "\xBF\xE0\xD8\xD2\xD5\xE2"},
        {"02", "\xE5\xD1\xCD\xC8\xC7"},
        {"03", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1"},
        {"04", "\xF9\xEC\xE5\xED"},
    };
    for (const auto& [cct, text] : tables) {
        SCOPED_TRACE(std::string(cct));
        std::string stl(1024, ' ');
        stl.replace(0, 16, fmt::format("850STL25.011{}09", cct));
        std::string tti(128, char(0x8F));
        const char head[] = {0, 1, 0, char(0xFF), 0, 0, 0, 1, 0, 0, 0, 3, 0, 20, 2, 0};
        tti.replace(0, sizeof head, head, sizeof head);
        tti.replace(16, text.size(), text);
        const fs::path path = dir / fmt::format("table{}.stl", cct);
        ASSERT_TRUE(lum::platform::write_file_atomic(path, stl + tti));

        const fs::path ours = dir / "ours.srt";
        const auto exported =
            orv::test::run_probe({"export", path.string(), "-o", ours.string(), "--profile", "subRip"});
        ASSERT_EQ(exported.exit_code, 0) << exported.err;
        const fs::path theirs = dir / "theirs.srt";
        const auto read =
            orv::test::run_tool(orv::test::python(), {"-m", "ttconv.tt", "convert", "-i", path.string(), "-o",
                                                      theirs.string(), "--otype", "SRT"});
        ASSERT_EQ(read.exit_code, 0) << read.err;
        EXPECT_EQ(srt_texts(ours), srt_texts(theirs));
        EXPECT_EQ(srt_texts(ours).size(), 1u);
    }
}

TEST(ExportEndToEnd, ProbeReportsFailures)
{
    const fs::path dir = orv::test::temp_dir();
    const auto usage = orv::test::run_probe({"export", "x.srt"});
    EXPECT_EQ(usage.exit_code, 1);
    EXPECT_NE(usage.err.find("usage"), std::string::npos) << usage.err;

    // A program that writes nothing: the job's message, and no output.
    const fs::path program = test::write_converter(dir / "bin", {test::complain("no licence\n")});
    const fs::path srt = dir / "in.srt";
    ASSERT_TRUE(
        lum::platform::write_file_atomic(srt, std::string_view("1\n00:00:01,000 --> 00:00:02,000\nHi\n")));
    ::setenv(converter::kEnvironmentVariable, program.c_str(), 1);
    const auto failed =
        orv::test::run_probe({"export", lum::platform::utf8_path(srt), "-o",
                              lum::platform::utf8_path(dir / "out.scc"), "--profile", "scenerist"});
    ::unsetenv(converter::kEnvironmentVariable);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "export: quilltool failed: no licence\n");
    EXPECT_FALSE(fs::exists(dir / "out.scc"));
}

} // namespace
} // namespace orv::captions::exporting
