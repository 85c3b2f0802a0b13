// The MPEG-TS/PS embed over files that FFmpeg made and reads back: the
// decoded video and audio are unchanged (framemd5, also after a seek), FFmpeg's
// own caption decoder finds every caption on the frame it was planned for,
// the transport stream keeps its PCRs, packet count and continuity, and the
// verification passes. Also the real samples, their captions replaced.

#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-platform/process.h"
#include "mpeg_embed_support.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace orv::test::mpeg_embed;
using lum::Bytes;
namespace embed = lum::mpeg::embed;

struct Made {
    std::string name;
    std::string extension;
    std::vector<std::string> codec_args;
    std::vector<std::string> format_args;
    lum::ContainerKind kind;
    embed::VideoCodec codec;
    /// FFmpeg leaves some pictures without a PTS: they are placed by their
    /// picture order count.
    bool some_without_pts = false;
};

const std::vector<Cue> kCues = {{12, "ONE"}, {31, "TWO 2"}, {47, "THREE"}, {66, "FOUR"}, {80, "LAST"}};
constexpr double kFps = 30000.0 / 1001.0;

std::filesystem::path make_media(const Made& made, const std::filesystem::path& dir,
                                 const std::vector<std::string>& extra = {})
{
    const auto path = dir / (made.name + made.extension);
    std::vector<std::string> args = orv::test::ffmpeg_test_clip_inputs("3.2");
    args.insert(args.end(), made.codec_args.begin(), made.codec_args.end());
    args.insert(args.end(), {"-c:a", "mp2", "-b:a", "128k"});
    args.insert(args.end(), made.format_args.begin(), made.format_args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path.string());
    const auto out = orv::test::run_tool("ffmpeg", args);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return path;
}

const std::vector<Made>& made_files()
{
    static const std::vector<Made> files = {
        {"mpeg2-ts188",
         ".ts",
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "15"},
         {"-f", "mpegts"},
         lum::ContainerKind::MpegTs{188},
         embed::VideoCodec::Mpeg2},
        {"h264-ts188",
         ".ts",
         {"-c:v", "libx264", "-bf", "2", "-g", "15", "-preset", "ultrafast", "-tune", "zerolatency",
          "-x264-params", "bframes=2:rc-lookahead=0"},
         {"-f", "mpegts"},
         lum::ContainerKind::MpegTs{188},
         embed::VideoCodec::H264},
        {"hevc-ts192",
         ".m2ts",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "bframes=2:keyint=15:log-level=error"},
         {"-f", "mpegts", "-mpegts_m2ts_mode", "1"},
         lum::ContainerKind::MpegTs{192},
         embed::VideoCodec::Hevc},
        {"h264-ts192",
         ".m2ts",
         {"-c:v", "libx264", "-bf", "2", "-g", "15", "-preset", "ultrafast", "-x264-params", "bframes=2"},
         {"-f", "mpegts", "-mpegts_m2ts_mode", "1"},
         lum::ContainerKind::MpegTs{192},
         embed::VideoCodec::H264},
        {"mpeg2-ps",
         ".mpg",
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "15"},
         {"-f", "vob"},
         lum::ContainerKind::MpegPs{},
         embed::VideoCodec::Mpeg2},
        {"mpeg2-ts192",
         ".m2ts",
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "15"},
         {"-f", "mpegts", "-mpegts_m2ts_mode", "1"},
         lum::ContainerKind::MpegTs{192},
         embed::VideoCodec::Mpeg2},
        {"hevc-ts188",
         ".ts",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "bframes=2:keyint=15:log-level=error"},
         {"-f", "mpegts"},
         lum::ContainerKind::MpegTs{188},
         embed::VideoCodec::Hevc},
        // Pictures large enough that each starts a PES of its own and so has
        // a PTS: FFmpeg's program-stream muxer gives one PTS per PES.
        {"h264-ps",
         ".mpg",
         {"-s", "320x240", "-c:v", "libx264", "-bf", "2", "-g", "15", "-preset", "ultrafast", "-x264-params",
          "bframes=2:qp=8"},
         {"-f", "mpeg"},
         lum::ContainerKind::MpegPs{},
         embed::VideoCodec::H264},
        // Small pictures at a low rate share PES packets, so most have no
        // PTS of their own, and B-pictures make decode order differ from
        // presentation order.
        {"h264-ps-no-pts",
         ".mpg",
         {"-s", "320x240", "-c:v", "libx264", "-bf", "2", "-g", "15", "-preset", "ultrafast", "-x264-params",
          "bframes=2", "-b:v", "100k"},
         {"-f", "vob"},
         lum::ContainerKind::MpegPs{},
         embed::VideoCodec::H264,
         true},
    };
    return files;
}

/// MediaInfo, a reader of its own, finds the 608 service muxed in the video
/// of `output`, and none in `input`. (Its time of the first
/// caption command follows decode order for MPEG-2 and HEVC, so the frames
/// are checked with FFmpeg's decoder instead.)
void expect_mediainfo_finds_the_services(const std::filesystem::path& input,
                                         const std::filesystem::path& output)
{
    if (!lum::platform::find_program("mediainfo"))
        return;
    const auto services = [](const std::filesystem::path& media) {
        std::string out = orv::test::run_tool("mediainfo", {"--Inform=Text;%Format%|%MuxingMode_MoreInfo%\\n",
                                                            media.string()})
                              .out;
        while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
            out.pop_back();
        return out;
    };
    EXPECT_EQ(services(input), "");
    EXPECT_EQ(services(output), "EIA-608|Muxed in Video #1");
}

/// The video of `media` decoded by FFmpeg, each picture timed by its place
/// in FFmpeg's presentation order, and coded again with its caption data:
/// FFmpeg's decoder leaves pictures without a PTS untimed, and its caption
/// decoder drops what they carry.
std::filesystem::path retimed(const std::filesystem::path& media)
{
    auto path = media;
    path.replace_extension(".retimed.mkv");
    const auto out = orv::test::run_tool("ffmpeg", {"-v", "error", "-y", "-i", media.string(), "-map", "0:v",
                                                    "-vf", "setpts=N*1001/30000/TB", "-c:v", "libx264",
                                                    "-preset", "ultrafast", "-a53cc", "1", path.string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return path;
}

class FfmpegMade : public ::testing::TestWithParam<Made> {};

TEST_P(FfmpegMade, MediaUnchangedAndCaptionsOnTheirFrames)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const Made& made = GetParam();
    const auto dir = orv::test::temp_dir();
    const auto input_path = make_media(made, dir);
    const lum::Bytes input = read_all(input_path);
    ASSERT_FALSE(input.empty());

    auto embedded = embed_bytes(input, made.kind, kCues);
    ASSERT_TRUE(embedded) << embedded.error().display();
    const embed::VideoScan& scan = embedded->scan;
    EXPECT_EQ(scan.codec, made.codec);
    EXPECT_TRUE(scan.reordered) << "the clip has B-pictures";
    EXPECT_EQ(scan.frame_rate, lum::FrameRate::Fps29_97);
    EXPECT_EQ(embedded->result.stats.units_inserted, scan.picture_count - scan.pictures_without_captions);
    if (made.some_without_pts) {
        // FFmpeg's own demuxer sees the missing time stamps too.
        const auto packets =
            orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                            "packet=pts", "-of", "csv", input_path.string()});
        ASSERT_EQ(packets.exit_code, 0) << packets.err;
        ASSERT_NE(packets.out.find("packet,N/A"), std::string::npos) << "every picture has a PTS";
        EXPECT_FALSE(scan.every_picture_has_pts);
        // Frame pictures only: each takes a frame of its own.
        EXPECT_EQ(scan.pictures_without_captions, 0u);
        EXPECT_EQ(scan.frames, scan.picture_count);
    }

    const auto report = verify_bytes(input, scan, embedded->output);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->problems.empty()) << fmt::format("{}", fmt::join(report->problems, "; "));
    EXPECT_EQ(report->pictures_compared, scan.picture_count);

    const auto output_path = dir / ("out-" + made.name + made.extension);
    write_all(output_path, embedded->output);

    // FFmpeg decodes the same pictures and sound, from the start and after a seek.
    EXPECT_EQ(framemd5(input_path, "v"), framemd5(output_path, "v"));
    EXPECT_EQ(framemd5(input_path, "a"), framemd5(output_path, "a"));
    EXPECT_EQ(framemd5(input_path, "v", 1.5), framemd5(output_path, "v", 1.5));
    EXPECT_EQ(framemd5(input_path, "a", 1.5), framemd5(output_path, "a", 1.5));

    // FFmpeg's caption decoder shows each caption from its EOC frame on.
    const auto cues = ffmpeg_cues(made.some_without_pts ? retimed(output_path) : output_path);
    ASSERT_EQ(cues.size(), kCues.size());
    // Times count from the first picture shown (FFmpeg starts the stream at 0).
    const double first = 0;
    for (size_t i = 0; i < kCues.size(); ++i) {
        EXPECT_EQ(cues[i].second, kCues[i].text);
        EXPECT_EQ(std::lround((cues[i].first - first) * kFps), long(kCues[i].frame)) << kCues[i].text;
    }
    EXPECT_TRUE(ffmpeg_cues(input_path).empty());
    expect_mediainfo_finds_the_services(input_path, output_path);

    // Our own reader finds each caption on the frame it was planned for,
    // whether its picture has a PTS or not.
    const auto ours = orv::test::run_probe({"cues", output_path.string()});
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    std::vector<std::string_view> lines = lum::split_lines(ours.out);
    std::erase_if(lines, [](std::string_view line) { return lum::trim(line).empty(); });
    ASSERT_EQ(lines.size(), kCues.size()) << ours.out;
    for (size_t i = 0; i < kCues.size(); ++i) {
        const auto cue = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(cue["text"].get<std::string>(), kCues[i].text);
        EXPECT_EQ(std::lround(cue["start"].get<double>() * kFps), long(kCues[i].frame)) << kCues[i].text;
    }

    if (made.kind.is<lum::ContainerKind::MpegTs>()) {
        const size_t size = made.kind.get_if<lum::ContainerKind::MpegTs>()->packet_size;
        const TsWalk before = walk_ts(input, size);
        const TsWalk after = walk_ts(embedded->output, size);
        EXPECT_TRUE(after.cc_breaks.empty());
        for (const auto& [pid, pcrs] : before.pcrs) {
            ASSERT_EQ(after.pcrs.count(pid), 1u);
            ASSERT_EQ(after.pcrs.at(pid).size(), pcrs.size());
            for (size_t i = 0; i < pcrs.size(); ++i)
                EXPECT_EQ(after.pcrs.at(pid)[i].first, pcrs[i].first);
        }
        for (const auto& [pid, count] : before.packets_per_pid) {
            if (pid != scan.video_id && pid != 0x1FFF) {
                EXPECT_EQ(after.packets_per_pid.at(pid), count) << "PID " << pid;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MpegEmbed, FfmpegMade, ::testing::ValuesIn(made_files()),
                         [](const ::testing::TestParamInfo<Made>& param) {
                             std::string n = param.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(MpegEmbedCbr, ConstantRateStreamKeepsPacketCountPcrsAndContinuity)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto dir = orv::test::temp_dir();
    const Made made = made_files()[0];
    const auto path = make_media(made, dir, {"-muxrate", "3000000"});
    const lum::Bytes input = read_all(path);
    auto embedded = embed_bytes(input, made.kind, kCues);
    ASSERT_TRUE(embedded) << embedded.error().display();
    EXPECT_GT(embedded->result.stats.nulls_absorbed, 0u);
    EXPECT_EQ(embedded->output.size(), input.size()) << "added packets take the places of null packets";

    const TsWalk before = walk_ts(input, 188);
    const TsWalk after = walk_ts(embedded->output, 188);
    EXPECT_EQ(after.packets, before.packets);
    EXPECT_TRUE(after.cc_breaks.empty());
    ASSERT_FALSE(before.pcrs.empty());
    for (const auto& [pid, pcrs] : before.pcrs) {
        const auto& out = after.pcrs.at(pid);
        ASSERT_EQ(out.size(), pcrs.size());
        size_t moved = 0;
        for (size_t i = 0; i < pcrs.size(); ++i) {
            EXPECT_EQ(out[i].first, pcrs[i].first);
            moved = std::max(moved, size_t(std::abs(long(out[i].second) - long(pcrs[i].second))));
        }
        // A PCR may move by the packets added since the last null packet.
        EXPECT_LE(moved, 8u) << "PID " << pid;
    }
    const auto report = verify_bytes(input, embedded->scan, embedded->output);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->problems.empty()) << fmt::format("{}", fmt::join(report->problems, "; "));
    EXPECT_GT(report->pcrs_compared, 0u);
}

TEST(MpegEmbedRepeat, RepeatedVideoPacketWithPcrKeepsThePcrAndNoDataIsDoubled)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto dir = orv::test::temp_dir();
    const Made made = made_files()[0];
    const auto original_path = make_media(made, dir);
    Bytes input = read_all(original_path);
    // Repeat a video packet that carries a PCR and payload, as ISO/IEC
    // 13818-1 allows once: same continuity_counter, same bytes.
    const uint16_t video_pid = 0x100;
    size_t at = 0;
    for (size_t p = 188 * 20; p + 188 <= input.size(); p += 188) {
        const uint8_t* q = input.data() + p;
        const uint16_t pid = uint16_t((q[1] & 0x1F) << 8 | q[2]);
        if (pid == video_pid && (q[3] & 0x30) == 0x30 && q[4] >= 7 && (q[5] & 0x10)) {
            at = p;
            break;
        }
    }
    if (at == 0)
        GTEST_SKIP() << "FFmpeg put no PCR on the video";
    input.insert(input.begin() + ptrdiff_t(at + 188), input.begin() + ptrdiff_t(at),
                 input.begin() + ptrdiff_t(at + 188));
    const auto input_path = dir / "repeat.ts";
    write_all(input_path, input);

    auto embedded = embed_bytes(input, made.kind, kCues);
    ASSERT_TRUE(embedded) << embedded.error().display();
    ASSERT_EQ(embedded->scan.video_id, video_pid);
    const auto report = verify_bytes(input, embedded->scan, embedded->output);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->problems.empty()) << fmt::format("{}", fmt::join(report->problems, "; "));
    const TsWalk before = walk_ts(input, 188);
    const TsWalk after = walk_ts(embedded->output, 188);
    EXPECT_EQ(after.pcrs.at(video_pid).size(), before.pcrs.at(video_pid).size());
    EXPECT_TRUE(after.cc_breaks.empty());
    const auto output_path = dir / "repeat-out.ts";
    write_all(output_path, embedded->output);
    // The repeat carried nothing new: the output decodes as the stream did
    // before the packet was repeated.
    EXPECT_EQ(framemd5(original_path, "v"), framemd5(output_path, "v"));
}

struct RealSample {
    const char* path;
    lum::ContainerKind kind;
    bool has_captions;
};

class RealSamples : public ::testing::TestWithParam<RealSample> {};

TEST_P(RealSamples, CaptionsReplacedAndMediaUnchanged)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_SAMPLE(path, GetParam().path);
    const lum::Bytes input = read_all(path);
    const lum::ContainerKind kind = GetParam().kind;
    if (GetParam().has_captions) {
        const auto refused = embed_bytes(input, kind, kCues, false);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().display().find("already carries A/53 captions"), std::string::npos);
    }
    auto embedded = embed_bytes(input, kind, kCues, true);
    ASSERT_TRUE(embedded) << embedded.error().display();
    EXPECT_EQ(embedded->result.stats.units_removed + embedded->result.stats.units_rebuilt,
              embedded->scan.a53_units.size());
    const auto report = verify_bytes(input, embedded->scan, embedded->output);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->problems.empty()) << fmt::format("{}", fmt::join(report->problems, "; "));

    const auto out_path = orv::test::temp_dir() / ("out-" + path.filename().string());
    write_all(out_path, embedded->output);
    EXPECT_EQ(framemd5(path, "v"), framemd5(out_path, "v"));
    // Only the new captions are left, whole.
    std::vector<std::string> texts;
    for (const auto& cue : ffmpeg_cues(out_path))
        texts.push_back(cue.second);
    std::vector<std::string> wanted;
    for (const Cue& cue : kCues)
        if (double(cue.frame) < double(embedded->scan.frames))
            wanted.push_back(cue.text);
    EXPECT_EQ(texts, wanted);
}

INSTANTIATE_TEST_SUITE_P(
    MpegEmbed, RealSamples,
    ::testing::Values(RealSample{"ts/h264-608-708.ts", lum::ContainerKind::MpegTs{188}, true},
                      RealSample{"ts/made-mpeg2-a53.ts", lum::ContainerKind::MpegTs{188}, true},
                      RealSample{"ts/h264-608-24fps.ts", lum::ContainerKind::MpegTs{188}, true},
                      RealSample{"ts/h264-608-60fps.ts", lum::ContainerKind::MpegTs{188}, true},
                      RealSample{"hls/cc1/sd-hls0000000000.ts", lum::ContainerKind::MpegTs{188}, true},
                      RealSample{"ts/mpeg2-no-captions.ts", lum::ContainerKind::MpegTs{188}, false},
                      RealSample{"ps/made-mpeg2-a53.mpg", lum::ContainerKind::MpegPs{}, true},
                      RealSample{"ps/mpeg2-no-captions.mpg", lum::ContainerKind::MpegPs{}, false}));

} // namespace
