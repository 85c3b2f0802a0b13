// End to end: orv-probe, running the application's caption loader over real
// files, against FFmpeg. The 608 texts must be FFmpeg's, and the frame rate
// and start timecode what ffprobe (or the FFmpeg muxer that wrote the file)
// says.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "support/caption_texts.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using orv::test::ffmpeg_608_texts;
using orv::test::probe_608_texts;
using orv::test::run_probe;
using orv::test::run_tool;

// On a failed scan the EXPECT records the exit code and stderr, and the caller gets an empty JSON
// object. It has to be an object, because value() throws on a null JSON. With an empty one,
// scan.value("container", "") gives "" and the caller's comparison fails under its own label, so
// the remaining checks still run.
nlohmann::json probe_scan(const fs::path& media)
{
    const auto out = run_probe({"scan", media.string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.exit_code == 0 ? nlohmann::json::parse(out.out) : nlohmann::json::object();
}

/// ffprobe's r_frame_rate of the first video stream, as our rate label.
std::string ffprobe_rate(const fs::path& media)
{
    const auto out = run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=r_frame_rate", "-of", "csv=p=0", media.string()});
    // ffprobe ends its output with a newline, which would otherwise stay in a rate that is
    // returned unmapped.
    const std::string rate(lum::trim(out.out));
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"24000/1001", "23.976"}, {"24/1", "24"}, {"25/1", "25"},          {"30000/1001", "29.97"},
        {"30/1", "30"},           {"50/1", "50"}, {"60000/1001", "59.94"}, {"60/1", "60"}};
    // rfind with position 0 tests for a prefix, so text after the first ratio doesn't prevent a
    // match. The slash keeps the entries apart: "24/1" is no prefix of "24000/1001".
    for (const auto& [ratio, label] : labels)
        if (rate.rfind(ratio, 0) == 0)
            return label;
    // A ratio outside the table comes back as ffprobe wrote it, so a mismatch shows the real
    // value.
    return rate;
}

// Writes a file with FFmpeg: args holds the inputs and the output options, and the output path is
// added last, where FFmpeg expects it. The -y option replaces a file of the same name without
// asking. The path is returned even if the run fails; the EXPECT then carries FFmpeg's stderr and
// the caller goes on.
fs::path ffmpeg_made(const std::string& name, const std::vector<std::string>& args)
{
    const fs::path out = orv::test::temp_dir() / name;
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(out.string());
    const auto run = run_tool("ffmpeg", all);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return out;
}

TEST(ExtractE2e, CueTextsMatchFfmpegOnTheSamples)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // FFmpeg reads 608 only from video side data: for a file whose captions
    // it cannot see (MXF ANC, a c708 track) the texts are those it decodes
    // from a sample made from the same 240 frames that it can read.
    struct Case {
        const char* name;
        // Null when FFmpeg can read the captions in the file itself, which then serves as its own
        // oracle.
        const char* made_from;
    };
    for (const Case& c : std::vector<Case>{{"ts/h264-608-24fps.ts", nullptr},
                                           {"ts/h264-608-60fps.ts", nullptr},
                                           {"ts/h264-608-708.ts", nullptr},
                                           {"ts/made-mpeg2-a53.ts", nullptr},
                                           {"ps/made-mpeg2-a53.mpg", nullptr},
                                           {"mp4/made-h264-sei.mp4", nullptr},
                                           {"hls/made/index.m3u8", nullptr},
                                           {"mov/made-c708.mov", "ts/made-mpeg2-a53.ts"},
                                           {"mxf/made-st436-ffmpeg.mxf", "ts/made-mpeg2-a53.ts"},
                                           {"mxf/made-st436-gst.mxf", "ts/made-mpeg2-a53.ts"}}) {
        const auto media = orv::test::sample(c.name);
        const auto oracle = orv::test::sample(c.made_from ? c.made_from : c.name);
        // One missing sample ends the whole test as skipped, so the rows after it aren't run.
        if (!media || !oracle)
            GTEST_SKIP() << "samples are not available";
        const auto expected = ffmpeg_608_texts(*oracle);
        // Without this, two empty lists would compare equal and the row would pass with no caption
        // decoded on either side.
        ASSERT_FALSE(expected.empty()) << c.name;
        EXPECT_EQ(probe_608_texts(*media), expected) << c.name;
    }
}

// The rate is asked of ffprobe at run time, while container and timecode are fixed in the table. A
// semicolon before the frames is the drop-frame notation, so comparing strings also checks whether
// the scan chose drop-frame: the two TS rows differ only in that.
TEST(ExtractE2e, ScanGivesFfprobesRateAndTheWrittenTimecode)
{
    ORV_REQUIRE_PROGRAM("ffprobe");
    struct Case {
        const char* name;
        const char* container;
        const char* timecode;
    };
    for (const Case& c :
         std::vector<Case>{{"ts/h264-608-24fps.ts", "MPEG-TS (188-byte packets)", "00:00:00:00"},
                           {"ts/h264-608-708.ts", "MPEG-TS (188-byte packets)", "00:00:00;00"},
                           {"ps/made-mpeg2-a53.mpg", "MPEG-PS", "00:00:00:00"},
                           {"mp4/made-h264-sei.mp4", "MP4 (brand 'isom')", "01:00:00:00"},
                           {"mxf/made-st436-ffmpeg.mxf", "MXF", "00:00:00:00"}}) {
        const auto media = orv::test::sample(c.name);
        if (!media)
            GTEST_SKIP() << "samples are not available";
        const auto scan = probe_scan(*media);
        EXPECT_EQ(scan.value("container", ""), c.container) << c.name;
        EXPECT_EQ(scan.value("frame_rate", ""), ffprobe_rate(*media)) << c.name;
        EXPECT_EQ(scan.value("start_timecode", ""), c.timecode) << c.name;
    }
}

TEST(ExtractE2e, FilesWrittenByFfmpegKeepTheirCaptionsRateAndTimecode)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_SAMPLE(h264, "ts/h264-608-708.ts");
    ORV_REQUIRE_SAMPLE(hevc_mp4, "mp4/frag-hevc-sei.mp4");
    ORV_REQUIRE_SAMPLE(mpeg2, "ts/made-mpeg2-a53.ts");
    struct Case {
        std::string label;
        fs::path media;
        std::string container;
        std::string carriage;
        std::string timecode;
    };
    // All five FFmpeg runs happen here, before the first check. B-frames re-encodes eight seconds
    // so that coded order differs from display order, and captions must still come out in display
    // order. HEVC, 192-byte packets and PTS wrap copy the streams, which leaves the caption data
    // as it was. GOP timecode asks the MPEG-2 encoder to write both the captions and a start other
    // than zero.
    const std::vector<Case> cases = {
        {"B-frames",
         ffmpeg_made("bframes.ts",
                     {"-i", h264.string(), "-t", "8", "-an", "-c:v", "libx264", "-bf", "3", "-f", "mpegts"}),
         "MPEG-TS (188-byte packets)", "H.264 SEI (A/53)", "00:00:00;00"},
        {"HEVC", ffmpeg_made("hevc.ts", {"-i", hevc_mp4.string(), "-an", "-c", "copy", "-f", "mpegts"}),
         "MPEG-TS (188-byte packets)", "HEVC SEI (A/53)", "00:00:00;00"},
        {"192-byte packets",
         ffmpeg_made("m2ts.m2ts",
                     {"-i", h264.string(), "-c", "copy", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}),
         "MPEG-TS (192-byte packets)", "H.264 SEI (A/53)", "00:00:00;00"},
        // 2^33 / 90000 s is 95443.72 s: the PTS wraps about four seconds in.
        {"PTS wrap",
         ffmpeg_made("wrap.ts",
                     {"-i", h264.string(), "-c", "copy", "-output_ts_offset", "95440", "-f", "mpegts"}),
         "MPEG-TS (188-byte packets)", "H.264 SEI (A/53)", "00:00:00;00"},
        {"GOP timecode",
         ffmpeg_made("gop.ts", {"-i", mpeg2.string(), "-t", "4", "-an", "-c:v", "mpeg2video", "-a53cc", "1",
                                "-timecode", "10:00:00:00", "-f", "mpegts"}),
         "MPEG-TS (188-byte packets)", "MPEG-2 user data (A/53)", "10:00:00:00"},
    };
    // Each generated file is its own oracle for rate and texts. The field checks are EXPECTs, so
    // one case can report several mismatches, while an empty FFmpeg text list ends the test.
    for (const Case& c : cases) {
        const auto scan = probe_scan(c.media);
        EXPECT_EQ(scan.value("container", ""), c.container) << c.label;
        EXPECT_EQ(scan.value("carriage", ""), c.carriage) << c.label;
        EXPECT_EQ(scan.value("frame_rate", ""), ffprobe_rate(c.media)) << c.label;
        EXPECT_EQ(scan.value("start_timecode", ""), c.timecode) << c.label;
        const auto expected = ffmpeg_608_texts(c.media);
        ASSERT_FALSE(expected.empty()) << c.label;
        EXPECT_EQ(probe_608_texts(c.media), expected) << c.label;
    }
}

// A file without captions makes the scan fail with exit code 1 and the reason on stderr.
// probe_scan expects 0, so run_probe is called directly.
TEST(ExtractE2e, MediaWithoutCaptionsSaysSo)
{
    ORV_REQUIRE_SAMPLE(ts, "ts/mpeg2-no-captions.ts");
    const auto out = run_probe({"scan", ts.string()});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.err.find("no A/53 caption data in the video elementary stream"), std::string::npos);
}

} // namespace
