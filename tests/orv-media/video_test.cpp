// Video input and decoding: the frame-index rule and rate codes, AFD from
// ANC elements and decoder side data, and decoding and seeking checked
// picture for picture against ffmpeg's framemd5 of the same files.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-media/video.h"
#include "orv-media/video_fixtures.h"
#include "support/mutate.h"
#include "support/mxf_builder.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

using namespace orv::media;
using orv::test::video::ffmpeg_frame_md5s;
using orv::test::video::make_media;
using orv::test::video::moving_source;
using orv::test::video::picture_md5;

// Builds a description by hand, so the index and time rules can be tested without opening a file.
// The fields that are not set here keep the defaults of VideoInfo.
VideoInfo stream_info(Rational rate, Rational time_base, int64_t start = 0)
{
    VideoInfo info;
    info.frame_rate = rate;
    info.time_base = time_base;
    info.start_pts = start;
    return info;
}

TEST(FrameRateCode, NearestOfTheEightWithinTolerance)
{
    struct Case {
        int32_t num, den;
        uint8_t code;
    };
    // The near misses show that the closest rate wins: 23.99 lies 0.010 from 24 and 0.014 from
    // 24000/1001, so it gets code 1, and 29.98 gets 3 where 29.99 gets 4. A rate far from all
    // eight, such as 48 or 120, gives 255, and so does a zero or negative one or a zero
    // denominator.
    const Case cases[] = {
        {24000, 1001, 0}, {2399, 100, 1}, {24, 1, 1},  {25, 1, 2},     {30000, 1001, 3}, {2998, 100, 3},
        {2999, 100, 4},   {30, 1, 4},     {50, 1, 5},  {5996, 100, 6}, {60000, 1001, 6}, {60, 1, 7},
        {48, 1, 255},     {25, 0, 255},   {0, 1, 255}, {-25, 1, 255},  {120, 1, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_rate_code(c.num, c.den), c.code) << c.num << "/" << c.den;
}

TEST(FrameIndex, NearestFrameHalfRoundingUp)
{
    const int64_t start = 900000;
    // One frame lasts 90000 * 1001 / 30000 = 3003 ticks, so the midpoint between frames 0 and 1 is
    // 1501.5 ticks after the start: 1501 still belongs to frame 0 and 1502 to frame 1.
    const VideoInfo info = stream_info({30000, 1001}, {1, 90000}, start);
    EXPECT_EQ(frame_index(info, start + 3003), 1u);
    EXPECT_EQ(frame_index(info, start + 1501), 0u);
    EXPECT_EQ(frame_index(info, start + 1502), 1u);
    // A timestamp before the start counts as frame 0, since the unsigned index has no room for a
    // negative one.
    EXPECT_EQ(frame_index(info, start - 5000), 0u);
    // The smallest int64_t is FFmpeg's AV_NOPTS_VALUE, the mark for "no timestamp". Subtracting
    // the start from it would overflow, so it needs handling before the arithmetic.
    EXPECT_EQ(frame_index(info, std::numeric_limits<int64_t>::min()), 0u);
}

TEST(FrameIndex, FramePtsComeBackToTheirIndex)
{
    // Every frame's timestamp must index back to the frame, for the rates
    // and time bases containers use, far into a long programme.
    const VideoInfo infos[] = {
        stream_info({30000, 1001}, {1, 90000}, 126000),
        stream_info({25, 1}, {1, 25}),
        stream_info({24000, 1001}, {1, 24000}, -2002),
        stream_info({60000, 1001}, {1001, 60000}),
        stream_info({50, 1}, {1, 1000}, 40),
        stream_info({30000, 1001}, {1, 30000}),
    };
    // The fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937_64 random(11);
    for (const VideoInfo& info : infos) {
        for (int i = 0; i < 2000; ++i) {
            // The first hundred frames are taken in turn, the rest at random below ten million,
            // which is more than 46 hours even at 60000/1001.
            const uint64_t frame = i < 100 ? uint64_t(i) : random() % 10'000'000;
            EXPECT_EQ(frame_index(info, frame_to_pts(info, frame)), frame)
                << info.frame_rate.num << "/" << info.frame_rate.den << " tb " << info.time_base.num << "/"
                << info.time_base.den;
        }
    }
}

TEST(FrameSeconds, OnTheStreamsOwnTimeLine)
{
    const VideoInfo info = stream_info({25, 1}, {1, 90000}, 900000); // starts at 10 s
    EXPECT_DOUBLE_EQ(frame_to_seconds(info, 0), 10.0);
    EXPECT_DOUBLE_EQ(frame_to_seconds(info, 25), 11.0);
    // The result is a fraction of a frame, not a rounded index, hence the tolerance here and the
    // floor in the next check.
    EXPECT_NEAR(seconds_to_frame(info, 11.0), 25.0, 1e-5);
    // Callers that floor the result must get the same frame back, so the conversion may not land
    // just under the whole number: 1233.9999 would floor to 1233.
    EXPECT_EQ(std::floor(seconds_to_frame(info, frame_to_seconds(info, 1234))), 1234.0);
    // A time before the stream's start at 10 s is held at frame 0, and NaN gives 0 as well instead
    // of spreading into later arithmetic.
    EXPECT_EQ(seconds_to_frame(info, 3.0), 0.0);
    EXPECT_EQ(seconds_to_frame(info, std::nan("")), 0.0);
    const VideoInfo ntsc = stream_info({30000, 1001}, {1, 90000});
    // 30 frames * 1001 / 30000 = 1.001 s, where a nominal 30 frames a second would give 1.0.
    EXPECT_NEAR(frame_to_seconds(ntsc, 30), 1.001, 1e-9);
}

/// An AFD packet (SMPTE ST 2016-3) with `dc` user data words.
orv::test::MxfAncPacket afd_packet(uint8_t first_word, uint8_t dc)
{
    orv::test::MxfAncPacket packet;
    packet.did = 0x41;
    packet.sdid = 0x05;
    // Word i is 0x10 + i after the first, so a payload read from the wrong offset shows up in the
    // comparison: 0x54 with eight words gives 0x54, 0x11, 0x12 and so on to 0x17.
    for (uint8_t i = 0; i < dc; ++i)
        packet.words.push_back(i == 0 ? first_word : uint8_t(0x10 + i));
    return packet;
}

TEST(AfdFromAnc, FirstAfdPacketDecides)
{
    orv::test::MxfAncPacket cdp; // DID 0x61 SDID 0x01
    cdp.words = {0x96, 0x69, 0x10};
    orv::test::MxfAncPacket ten_bit = afd_packet(0x44, 8);
    ten_bit.coding = 7; // 10-bit samples: not read as bytes

    // The packet in front has another DID and SDID and is passed over; the search goes on to the
    // AFD packet behind it.
    const auto afd = afd_from_anc(orv::test::mxf_anc_element({cdp, afd_packet(0x54, 8)}));
    ASSERT_TRUE(afd.has_value());
    EXPECT_EQ(*afd, (AfdPayload{0x54, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));

    // Seven words cannot fill the eight-byte payload, so there is no result rather than one padded
    // with zeros.
    EXPECT_FALSE(afd_from_anc(orv::test::mxf_anc_element({afd_packet(0x54, 7)})).has_value());
    // The short packet decides even when a good one follows.
    EXPECT_FALSE(
        afd_from_anc(orv::test::mxf_anc_element({afd_packet(0x54, 7), afd_packet(0x50, 8)})).has_value());
    // Unlike the short packet, a packet in another sample coding does not end the search, although
    // its DID and SDID match: the answer is 0x50 from the second packet, not 0x44 from the first.
    EXPECT_EQ(afd_from_anc(orv::test::mxf_anc_element({ten_bit, afd_packet(0x50, 8)})).value()[0], 0x50);
    EXPECT_FALSE(afd_from_anc(orv::test::mxf_anc_element({cdp})).has_value());

    // An element that stops before its stated end must give no result, and so must an empty one,
    // without a read past the buffer.
    lum::Bytes cut = orv::test::mxf_anc_element({afd_packet(0x54, 8)});
    cut.erase(cut.end() - 6, cut.end());
    EXPECT_FALSE(afd_from_anc(cut).has_value());
    EXPECT_FALSE(afd_from_anc({}).has_value());
}

TEST(OpenVideo, DescribesTheStreamAsFfprobeDoes)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // Interlaced, top field first, with a drop-frame timecode: each of these has its own line in
    // the comparison with ffprobe below.
    auto source = moving_source("720x486", "30000/1001", 1);
    source.insert(source.end(), {"-vf", "setfield=tff", "-flags", "+ildct", "-c:v", "prores_ks", "-profile:v",
                                 "2", "-pix_fmt", "yuv422p10le", "-timecode", "01:00:00;00"});
    // The space and the colon in the name have to reach FFmpeg as part of a file path, though
    // FFmpeg also uses a colon to end a protocol name.
    const auto path = make_media("take 1: prores.mov", source);
    ASSERT_FALSE(path.empty());
    const auto probed = orv::test::run_tool(
        "ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,pix_fmt,time_base,avg_frame_rate,start_pts,nb_frames,field_order:stream_tags="
         "timecode",
         "-of", "default=nw=1", path.string()});
    ASSERT_EQ(probed.exit_code, 0) << probed.err;

    auto video = open_video(path);
    ASSERT_TRUE(video) << to_string(video.error());
    const VideoInfo& info = video->info;
    // Written in ffprobe's own key=value form so that the two texts can be compared line by line.
    // A missing frame count or timecode becomes 0 or an empty value and shows as a differing line.
    const std::string ours =
        fmt::format("width={}\nheight={}\npix_fmt={}\nfield_order={}\ntime_base={}/"
                    "{}\nstart_pts={}\navg_frame_rate={}/{}\n"
                    "nb_frames={}\nTAG:timecode={}\n",
                    info.width, info.height, info.pixel_format, info.field_order, info.time_base.num,
                    info.time_base.den, info.start_pts, info.frame_rate.num, info.frame_rate.den,
                    info.frame_count.value_or(0), info.timecode.value_or(""));
    std::string theirs = probed.out;
    // ffprobe's spellings are turned into ours before comparing. It reports interlaced top-first
    // material as tt or tb, depending on how the fields are stored, and both stand for "top field
    // first" here.
    for (auto [from, to] : {std::pair{"yuv422p10le", "YUV422P10LE"}, std::pair{"=tt", "=top field first"},
                            std::pair{"=tb", "=top field first"}})
        if (size_t at = theirs.find(from); at != std::string::npos)
            theirs.replace(at, std::string_view(from).size(), to);
    // ffprobe lists the fields in its own order.
    auto sorted_lines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sorted_lines(ours), sorted_lines(theirs));
    EXPECT_EQ(info.codec, "prores");
    // 30000/1001 is code 3, as in the rate table test above.
    EXPECT_EQ(info.rate_code, 3);
    EXPECT_TRUE(info.duration.has_value());
}

/// The sample aspect ratio that ffprobe reads from the file's video stream:
/// none when it reports it unknown.
std::optional<Rational> probed_sample_aspect(const std::filesystem::path& path)
{
    const auto run = orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                     "stream=sample_aspect_ratio", "-of", "csv=p=0",
                                                     path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    int num = 0, den = 0;
    // ffprobe prints N/A or 0:1 for an unknown aspect. The first does not parse as two numbers and
    // the second has a zero numerator, so both end up as no value.
    if (std::sscanf(run.out.c_str(), "%d:%d", &num, &den) != 2 || num <= 0 || den <= 0)
        return std::nullopt;
    return Rational{num, den};
}

// A MOV's pixel aspect box carries the sample aspect of codecs whose own
// bitstream has none (ProRes), and wins over the bitstream's where both are
// there (a file re-tagged without re-encoding), as ffprobe and the MediaInfo
// report read it; elsewhere the bitstream's or the MXF descriptor's serves.
TEST(OpenVideo, SampleAspectIsTheOneFfprobeReads)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const auto folder = orv::test::temp_dir();
    struct Case {
        const char* name;
        const char* size;
        std::vector<std::string> encode;
    };
    // The ratios are those of the samples, not of the picture: 720 * 64 / 45 = 1024 and 1024:576
    // is 16:9, while 1440 * 4 / 3 = 1920 gives the full HD width. The second case sets no ratio
    // and covers square samples.
    const Case cases[] = {
        {"prores-625-wide.mov", "720x576", {"-vf", "setsar=64/45", "-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"}},
        {"prores-625-square.mov", "720x576", {"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"}},
        {"mpeg2-625-wide.ts", "720x576", {"-vf", "setsar=64/45", "-c:v", "mpeg2video"}},
        {"mpeg2-hdv.mxf", "1440x1080", {"-vf", "setsar=4/3", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p"}},
        {"h264-525-wide.mp4", "720x480", {"-vf", "setsar=40/33", "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = moving_source(c.size, "25", 0.4);
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        const auto path = make_media(c.name, args, folder);
        ASSERT_FALSE(path.empty());
        auto video = open_video(path);
        ASSERT_TRUE(video) << to_string(video.error());
        const Rational ours = video->info.sample_aspect;
        const auto theirs = probed_sample_aspect(path);
        // Both sides count an unknown aspect as square and are compared as values, so an unset
        // ratio matches 1:1 and an unreduced fraction matches its reduced form.
        const double our_value = ours.num > 0 && ours.den > 0 ? double(ours.num) / ours.den : 1.0;
        EXPECT_DOUBLE_EQ(our_value, theirs ? double(theirs->num) / theirs->den : 1.0);
    }

    // An MP4 of square pixels re-tagged 16:9 by the muxer alone: its box
    // says 64:45, the H.264 stream inside still 1:1.
    auto args = moving_source("720x576", "25", 0.4);
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const auto square = make_media("square.mp4", args, folder);
    ASSERT_FALSE(square.empty());
    // With -c copy the H.264 stream keeps its own 1:1, and the muxer turns the picture aspect into
    // a sample aspect: 16/9 * 576/720 = 64/45.
    const auto tagged = make_media("tagged.mov", {"-i", square.string(), "-c", "copy", "-aspect", "16:9"}, folder);
    ASSERT_FALSE(tagged.empty());
    auto video = open_video(tagged);
    ASSERT_TRUE(video) << to_string(video.error());
    // Cross-multiplied, so the check holds whether or not the fraction is reduced.
    EXPECT_EQ(video->info.sample_aspect.num * 45, video->info.sample_aspect.den * 64);
    // Confirms that ffprobe reads the container's ratio too; otherwise this file would not set the
    // two sources against each other.
    ASSERT_TRUE(probed_sample_aspect(tagged));
    EXPECT_EQ(probed_sample_aspect(tagged)->num, 64);
}

TEST(OpenVideo, FailuresCarryTheirCause)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    auto missing = open_video(orv::test::temp_dir() / "absent.ts");
    ASSERT_FALSE(missing);
    // The operating system's error has to come through as FFmpeg's code, so that a caller can tell
    // a missing file from a damaged one.
    EXPECT_EQ(missing.error().ffmpeg_code(), AVERROR(ENOENT));

    // A valid file that opens well but holds sound alone, so the failure comes from the search for
    // a video stream and has its own text instead of an FFmpeg code.
    const auto sound = make_media("sound.wav", {"-f", "lavfi", "-i", "sine=d=0.2"});
    auto no_video = open_video(sound);
    ASSERT_FALSE(no_video);
    EXPECT_EQ(to_string(no_video.error()), "no video stream");
}

/// Long-GOP files with B-frames in each container the player seeks in.
struct Container {
    const char* name;
    std::vector<std::string> options;
};

// Later tests pick entries by position: 0 is the transport stream, 1 the program stream and 4 the
// HLS playlist. Add new containers at the end, or those tests will run on other files.
std::vector<Container> long_gop_containers()
{
    // The group lengths and B-frame counts make most pictures depend on others, so landing on an
    // exact frame means decoding from an earlier key picture and dropping what comes before the
    // target.
    const std::vector<std::string> mpeg2 = {"-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "3M"};
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-g", "30", "-bf", "3", "-pix_fmt", "yuv420p"};
    auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    return {
        {"long-gop.ts", mpeg2},
        {"long-gop.mpg", with(mpeg2, {"-f", "vob"})},
        {"long-gop.mxf", mpeg2},
        {"long-gop.mp4", h264},
        {"long-gop.m3u8", with(h264, {"-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod"})},
        {"h264.ts", h264},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Container. Without it a failing case would print the struct's raw bytes.
void PrintTo(const Container& container, std::ostream* out)
{
    *out << container.name;
}

class Seeking : public testing::TestWithParam<Container> {};

std::filesystem::path make_long_gop(const Container& container)
{
    // 12 s at 25 frames a second makes 300 pictures, the count that the fixed seek targets up to
    // 299 rely on.
    auto args = moving_source("320x240", "25", 12);
    args.insert(args.end(), container.options.begin(), container.options.end());
    return make_media(container.name, args);
}

// Takes the expected hash of every picture from one straight ffmpeg decode, hands a list of 64
// targets to the probe program, and compares each printed frame number and hash with the target at
// the same position.
TEST_P(Seeking, RandomBackwardAndRepeatedSeeksGiveExactlyFfmpegsPicture)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = make_long_gop(GetParam());
    ASSERT_FALSE(path.empty());
    const auto expected = ffmpeg_frame_md5s(path);
    ASSERT_EQ(expected.size(), 300u);

    std::vector<uint64_t> targets;
    // The seed is the sixth character of the file name, so names need at least six. The five
    // long-gop files share 'g' and get the same random targets; h264.ts gets 't' and another set.
    std::mt19937 random(GetParam().name[5]);
    for (int i = 0; i < 40; ++i)
        targets.push_back(random() % expected.size());
    for (uint64_t t : {299, 291, 283, 275, 200, 199, 198, 100, 45, 44, 10}) // backward, across GOPs
        targets.push_back(t);
    // Covers the same frame twice, one step back, the very first and last pictures, and 14, 15, 16
    // around the edge of a 15-picture group.
    targets.insert(targets.end(), {150, 150, 149, 150, 0, 0, 1, 14, 15, 16, 299, 298, 0});

    // One run gets the whole list, so each seek starts from where the one before it stopped, not
    // from a newly opened file.
    std::vector<std::string> args = {"frames", path.string()};
    for (uint64_t t : targets)
        args.push_back(std::to_string(t));
    const auto out = orv::test::run_probe(args);
    ASSERT_EQ(out.exit_code, 0) << out.err;

    std::istringstream lines(out.out);
    size_t checked = 0;
    for (uint64_t frame; lines >> frame;) {
        std::string hash;
        lines >> hash;
        // Must stop the test before targets is indexed, in case the probe prints more lines than
        // were asked for.
        ASSERT_LT(checked, targets.size());
        EXPECT_EQ(frame, targets[checked]);
        EXPECT_EQ(hash, expected.at(frame)) << "frame " << frame << " (seek " << checked << ")";
        ++checked;
    }
    // The loop ends at the first thing that is not a number, so a probe that stopped early would
    // pass the checks above; the count catches it.
    EXPECT_EQ(checked, targets.size());
}

// GoogleTest allows letters, digits and underscores in these names and needs them to be unique:
// "long-gop.ts" becomes "long_gop_ts", and the extension keeps the five long-gop files apart.
INSTANTIATE_TEST_SUITE_P(LongGop, Seeking, testing::ValuesIn(long_gop_containers()), [](const auto& param) {
    std::string name = param.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
});

TEST(DecodeNextVideo, EveryPictureInOrderThenTheEnd)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = make_long_gop(long_gop_containers()[0]);
    ASSERT_FALSE(path.empty());
    const auto expected = ffmpeg_frame_md5s(path);
    auto video = open_video(path);
    ASSERT_TRUE(video) << to_string(video.error());

    std::vector<std::string> ours;
    for (;;) {
        // The result has two layers: the outer one fails on an error, the inner one is empty at
        // the end of the stream. Both have to be checked before the picture is used.
        auto frame = decode_next_video(*video);
        ASSERT_TRUE(frame) << to_string(frame.error());
        if (!*frame)
            break;
        // Compared before the hash is added, so the size of the list is the index this picture
        // must have: no gap, no repeat, and display order despite B-frames.
        EXPECT_EQ((*frame)->index, ours.size());
        ours.push_back(picture_md5(*(*frame)->picture));
    }
    EXPECT_EQ(ours, expected);
    EXPECT_TRUE(video->drained);
    // Asking again after the end gives the end again, not an error, so a player may keep polling.
    auto after = decode_next_video(*video);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value());
}

TEST(SeekVideo, PastTheEndGivesTheLastPictureThenTheEnd)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = make_long_gop(long_gop_containers()[1]);
    ASSERT_FALSE(path.empty());
    const auto expected = ffmpeg_frame_md5s(path);
    auto video = open_video(path);
    ASSERT_TRUE(video);

    // The target lies far beyond the 300 pictures. The decoder has to be emptied to find the last
    // one, which is then returned in place of a failure.
    auto last = seek_video(*video, 100000);
    ASSERT_TRUE(last) << to_string(last.error());
    ASSERT_TRUE(last->has_value());
    EXPECT_EQ((*last)->index, expected.size() - 1);
    EXPECT_EQ(picture_md5(*(*last)->picture), expected.back());
    auto end = decode_next_video(*video);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());

    // A drained input seeks back like any other.
    auto first = seek_video(*video, 0);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ(picture_md5(*(*first)->picture), expected.front());
    // Sequential decoding goes on right behind the picture that the seek returned, with no picture
    // skipped or given twice.
    auto second = decode_next_video(*video);
    ASSERT_TRUE(second && second->has_value());
    EXPECT_EQ((*second)->index, 1u);
    EXPECT_EQ(picture_md5(*(*second)->picture), expected[1]);
}

TEST(OpenVideo, HlsStartComesFromTheFirstVideoPackets)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = make_long_gop(long_gop_containers()[4]);
    ASSERT_FALSE(path.empty());
    const auto probed =
        orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts", "-of", "csv=p=0", path.string()});
    std::istringstream lines(probed.out);
    // With B-frames the packets come in decoding order, so the earliest timestamp is found as the
    // minimum over all of them and not taken from the first packet.
    int64_t smallest = std::numeric_limits<int64_t>::max();
    for (int64_t pts; lines >> pts;)
        smallest = std::min(smallest, pts);
    auto video = open_video(path);
    ASSERT_TRUE(video) << to_string(video.error());
    EXPECT_EQ(video->info.start_pts, smallest);
    auto first = decode_next_video(*video);
    ASSERT_TRUE(first && first->has_value());
    // Follows from the right start: had start_pts been too early, the first picture would have got
    // a higher index and every later one would be shifted with it.
    EXPECT_EQ((*first)->index, 0u);
}

/// Puts an ATSC A/53 "DTG1" AFD user data unit (active_format `afd`) in
/// front of the first slice of every picture of an MPEG-2 video stream.
lum::Bytes with_mpeg2_afd(const lum::Bytes& stream, uint8_t afd)
{
    // The four-bit format sits in the low half of the last byte with the upper bits set, so 0x0A
    // is written as 0xFA.
    const lum::Bytes unit = {0, 0, 1, 0xB2, 'D', 'T', 'G', '1', 0x41, uint8_t(0xF0 | afd)};
    lum::Bytes out;
    // True while the latest start code was a slice's. A picture has many slices, and this keeps
    // the unit to one per picture; the next picture header (code 0x00) clears it again.
    bool in_slices = false;
    for (size_t i = 0; i < stream.size(); ++i) {
        // The unit goes in before the start code's first byte is copied, so it stands whole in
        // front of the slice. The bound on i keeps the look at the fourth byte inside the stream.
        if (i + 3 < stream.size() && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            const uint8_t code = stream[i + 3];
            const bool slice = code >= 0x01 && code <= 0xAF;
            if (slice && !in_slices)
                out.insert(out.end(), unit.begin(), unit.end());
            in_slices = slice;
        }
        out.push_back(stream[i]);
    }
    return out;
}

TEST(DecodeNextVideo, AfdFromDecoderSideDataCarriesTheAspectFlag)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        const char* aspect;
        uint8_t byte0;
    };
    // Format 0x0A shifted up by three bits is 0x50, and a 16:9 picture adds the aspect flag 0x04,
    // giving 0x54. The decoder's side data has no bar data, so the other seven bytes are zero.
    for (const Case& c : {Case{"16:9", 0x54}, Case{"4:3", 0x50}}) {
        auto args = moving_source("720x576", "25", 0.4);
        // A bare elementary stream has no packet lengths or index tables, so bytes can be inserted
        // without repairing anything around them.
        args.insert(args.end(), {"-c:v", "mpeg2video", "-aspect", c.aspect, "-f", "mpeg2video"});
        const auto plain = make_media("plain.m2v", args);
        ASSERT_FALSE(plain.empty());
        const auto bytes = lum::platform::read_file(plain);
        ASSERT_TRUE(bytes);
        const auto marked = plain.parent_path() / "afd.m2v";
        ASSERT_TRUE(lum::platform::write_file_atomic(marked, with_mpeg2_afd(*bytes, 0x0A)));

        auto video = open_video(marked);
        ASSERT_TRUE(video) << to_string(video.error());
        int pictures = 0;
        for (;; ++pictures) {
            auto frame = decode_next_video(*video);
            ASSERT_TRUE(frame);
            if (!*frame)
                break;
            ASSERT_TRUE((*frame)->afd.has_value()) << c.aspect << " picture " << pictures;
            EXPECT_EQ(*(*frame)->afd, (AfdPayload{c.byte0, 0, 0, 0, 0, 0, 0, 0})) << c.aspect;
        }
        EXPECT_EQ(pictures, 10);
    }
}

TEST(DecodeNextVideo, AfdFromTheAncStreamBelongsToItsFrame)
{
    // A real MXF file whose ANC elements FFmpeg exposes as a data stream;
    // the first packet of every element is relabelled as AFD and bar data
    // (DID 0x41, SDID 0x05), so its first 8 words, which include the CDP's
    // sequence counter, are different in every frame.
    ORV_REQUIRE_SAMPLE(sample, "mxf/made-st436-ffmpeg.mxf");
    auto bytes = lum::platform::read_file(sample).value();
    // The ANC data element's key (SMPTE ST 436), up to its element number.
    const uint8_t anc_key[] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                               0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02};
    constexpr size_t kFirstDid = 2 + 14; // packet count, then the first packet's header
    std::vector<AfdPayload> expected;
    // Walks the file for each ANC element, rewrites the identifiers of its first packet in place
    // and notes the payload that the frame must later report. No length changes, so the rest of
    // the file stays valid.
    for (size_t i = 0; i + 17 < bytes.size(); ++i) {
        if (!std::equal(std::begin(anc_key), std::end(anc_key), bytes.begin() + ptrdiff_t(i)))
            continue;
        // The key is 16 bytes, the 15 compared and the element number, so the length field starts
        // here.
        size_t value = i + 16;
        size_t length = bytes[value];
        // A first byte below 0x80 is the length itself; otherwise its low seven bits count the
        // bytes that follow. For example 83 00 01 20 has three and gives 0x120 = 288.
        if (length & 0x80) { // BER long form
            const size_t count = length & 0x7F;
            length = 0;
            for (size_t k = 1; k <= count; ++k)
                length = length << 8 | bytes[value + k];
            value += count;
        }
        ++value;
        // From here byte 0 is the DID, byte 1 the SDID, byte 2 the word count and byte 3 the first
        // data word, which is why the count is checked before eight words are copied.
        uint8_t* packet = bytes.data() + value + kFirstDid;
        ASSERT_GE(packet[2], 8) << "element " << expected.size();
        packet[0] = 0x41;
        packet[1] = 0x05;
        AfdPayload afd;
        std::copy_n(packet + 3, afd.size(), afd.begin());
        expected.push_back(afd);
        // Continues right behind this element once the loop adds one, so bytes inside the element
        // cannot be taken for another key.
        i = value + length - 1;
    }
    // The seek at the end of this test reads expected[100], so there must be at least 101
    // elements.
    ASSERT_GT(expected.size(), 100u);
    ASSERT_NE(expected[0], expected[1]) << "every frame's payload must tell which frame it came from";
    const auto path = orv::test::temp_dir() / "afd.mxf";
    ASSERT_TRUE(lum::platform::write_file_atomic(path, bytes));

    auto video = open_video(path);
    ASSERT_TRUE(video) << to_string(video.error());
    ASSERT_TRUE(video->anc_stream.has_value());
    size_t pictures = 0;
    for (;; ++pictures) {
        auto frame = decode_next_video(*video);
        ASSERT_TRUE(frame);
        if (!*frame)
            break;
        const uint64_t index = (*frame)->index;
        ASSERT_LT(index, expected.size());
        ASSERT_TRUE((*frame)->afd.has_value()) << "frame " << index;
        // Pictures and ANC elements arrive as separate packets, so a pairing that is off by even
        // one frame gives a different payload here.
        EXPECT_EQ(*(*frame)->afd, expected[index]) << "frame " << index;
        // Checked at every picture: entries waiting for their frame must stay within the limit
        // however long the file is.
        EXPECT_LE(video->afd_map.size(), kMaxAfdEntries);
    }
    EXPECT_EQ(pictures, expected.size());

    // After a seek the map fills again from the new position.
    auto later = seek_video(*video, 100);
    ASSERT_TRUE(later && later->has_value());
    ASSERT_TRUE((*later)->afd.has_value());
    EXPECT_EQ(*(*later)->afd, expected[100]);
}

TEST(DecodeNextVideo, DamagedFilesEndOrFailWithoutHanging)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto folder = orv::test::temp_dir();
    for (const char* name : {"small.ts", "small.mpg", "small.mxf", "small.mp4"}) {
        auto args = moving_source("160x120", "25", 1.2);
        args.insert(args.end(), {"-c:v", "mpeg2video", "-g", "6", "-bf", "2"});
        if (std::string_view(name) == "small.mpg")
            args.insert(args.end(), {"-f", "vob"});
        const auto path = make_media(name, args, folder);
        ASSERT_FALSE(path.empty());
        const auto bytes = lum::platform::read_file(path);
        ASSERT_TRUE(bytes);
        const auto damaged = folder / (std::string("damaged-") + name);
        // An ASSERT or return inside this lambda ends the current variant, not the whole test. The
        // damaged file is overwritten each time, so one variant at a time is on disk.
        orv::test::for_each_mutation(*bytes, 0x5EED, 24, [&](const orv::test::MutationBytes& variant) {
            ASSERT_TRUE(lum::platform::write_file_atomic(damaged, variant));
            auto video = open_video(damaged);
            if (!video)
                return; // refused at opening: a clean result
            // The intact file has 1.2 * 25 = 30 pictures, so 1000 steps is far more than decoding
            // needs, and an endless loop becomes a failed check instead of a stuck test.
            int steps = 0;
            for (; steps < 1000; ++steps) {
                auto frame = decode_next_video(*video);
                if (!frame || !*frame)
                    break;
            }
            EXPECT_LT(steps, 1000) << name << ": decoding does not end";
            // Runs on the same input after it has ended or failed: a target inside the file, one
            // further back, and one past the end.
            for (uint64_t target : {20u, 3u, 1000u}) {
                auto frame = seek_video(*video, target);
                if (frame && *frame && (*frame)->index < target) {
                    // A picture before the target is acceptable as the last one there is, so
                    // nothing may follow it. A decoding error counts as nothing too, because
                    // value_or turns it into an empty result.
                    EXPECT_EQ(decode_next_video(*video).value_or(std::nullopt).has_value(), false)
                        << name << ": a picture before the target came although later ones follow";
                }
            }
        });
    }
}

} // namespace
