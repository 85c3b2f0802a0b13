// The 48 kHz audio feed of a playing segment: slice boundaries, sample
// conversion, catching up, and a 44.1 kHz tone measured by FFmpeg after it
// went through the feed.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "frame_fixtures.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-media/audio/channels.h"
#include "orv-sdi/feed.h"
#include "orv-sdi/frame.h"

namespace {

using namespace orv::sdi;
namespace audio = orv::media::audio;

AudioFeed open_feed(const std::filesystem::path& path)
{
    auto choice = audio::open_track(path);
    EXPECT_TRUE(choice && *choice);
    auto decoder = audio::open_audio(path, **choice);
    EXPECT_TRUE(decoder);
    return AudioFeed(std::move(*decoder));
}

TEST(AudioSlices, FollowTheFrameCadenceWithoutDrift)
{
    struct Case {
        int64_t duration;
        int64_t scale;
        std::vector<uint64_t> lengths;
    };
    for (const Case& c : {Case{1001, 30000, {1601, 1602, 1601, 1602, 1602}}, Case{1, 25, {1920, 1920}},
                          Case{1001, 60000, {800, 801, 801, 801, 801}}, Case{1, 50, {960, 960}}}) {
        SCOPED_TRACE(c.scale);
        for (size_t b = 0; b < c.lengths.size(); ++b)
            EXPECT_EQ(feed::first_sample(b + 1, c.duration, c.scale) -
                          feed::first_sample(b, c.duration, c.scale),
                      c.lengths[b])
                << "frame " << b;
    }
    // Five 29.97 frames are exactly 8008 samples, and 30000 of them exactly
    // 1001 s, however far into the playout: no rounding accumulates and the
    // product does not overflow 64 bits.
    EXPECT_EQ(feed::first_sample(5, 1001, 30000), 8008u);
    const uint64_t k = 1'000'000'000;
    EXPECT_EQ(feed::first_sample(30000 * k, 1001, 30000), 48'048'000 * k);
    EXPECT_EQ(feed::first_sample(30000 * k + 1, 1001, 30000), 48'048'000 * k + 1601);
}

TEST(AudioSlices, SamplesBecomeSigned32Bit)
{
    struct Case {
        float in;
        int32_t out;
    };
    for (const Case c :
         {Case{1.0f, 2147483647}, Case{-1.0f, -2147483647}, Case{1.5f, 2147483647}, Case{-1.5f, -2147483647},
          Case{0.0f, 0}, Case{0.5f, 1073741824}, Case{-0.5f, -1073741824}, Case{std::nanf(""), 0}})
        EXPECT_EQ(feed::to_s32(c.in), c.out) << c.in;
}

TEST(AudioFeed, CatchesUpAndNeverGoesBack)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // 48 kHz float samples that name their own position: pass-through.
    const auto path = orv::test::sdi::make_media(
        "ramp.wav",
        {"-f", "lavfi", "-i", "aevalsrc=exprs=mod(n\\,4800)/8192:s=48000:d=1", "-c:a", "pcm_f32le"});
    ASSERT_FALSE(path.empty());
    AudioFeed feed = open_feed(path);
    ASSERT_TRUE(feed.resampler.pass_through());
    std::vector<int32_t> buffer;
    // The segment started at absolute sample 1000; sample 1500 is its 500th.
    feed::fill_from(feed, 1000, 1500, 3, 2, buffer);
    ASSERT_EQ(buffer.size(), 6u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(buffer[i * 2], feed::to_s32(float(500 + i) / 8192)) << i;
    EXPECT_EQ(buffer[1], 0); // a mono file leaves the second output channel silent
    // A request behind the position takes the next queued frames.
    buffer.clear();
    feed::fill_from(feed, 1000, 1200, 1, 1, buffer);
    EXPECT_EQ(buffer, std::vector<int32_t>{feed::to_s32(503.0f / 8192)});
    // Past the end of the file: silence.
    buffer.clear();
    feed::fill_from(feed, 0, 48000 * 3, 4, 1, buffer);
    EXPECT_EQ(buffer, std::vector<int32_t>(4, 0));
}

TEST(AudioFeed, DamagedPacketLeavesAHoleNotSilenceToTheEnd)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    // Two seconds of MPEG audio (1152-sample packets) whose 21st packet has
    // its header wiped: the decoder refuses that one packet.
    const auto path = orv::test::sdi::make_media(
        "tone.mkv", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-c:a", "mp2"});
    ASSERT_FALSE(path.empty());
    const auto probe = orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                                       "packet=pos", "-of", "csv=p=0", path.string()});
    std::istringstream lines(probe.out);
    std::vector<size_t> positions;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            positions.push_back(std::stoul(line));
    ASSERT_GT(positions.size(), 30u);
    auto bytes = lum::platform::read_file(path);
    ASSERT_TRUE(bytes);
    const lum::Bytes header = {0xFF, 0xFD}; // the packet's frame header
    const auto sync =
        std::search(bytes->begin() + ptrdiff_t(positions[20]), bytes->end(), header.begin(), header.end());
    ASSERT_NE(sync, bytes->end());
    std::fill_n(sync, 4, uint8_t(0));
    ASSERT_TRUE(lum::platform::write_file_atomic(path, *bytes));
    AudioFeed feed = open_feed(path);
    std::vector<int32_t> all;
    feed::fill_from(feed, 0, 0, 3 * 48000, 1, all);
    // The sound goes on after the damage and still ends at 2 s: the lost
    // packet became 24 ms of silence in its place.
    size_t last = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (std::abs(all[i]) > (1 << 20))
            last = i;
    EXPECT_NEAR(double(last), 96000.0, 600.0);
    size_t silent_run = 0, longest = 0;
    for (size_t i = 2000; i < 90000; ++i) {
        silent_run = all[i] == 0 ? silent_run + 1 : 0;
        longest = std::max(longest, silent_run);
    }
    EXPECT_GE(longest, 1000u); // the hole
    EXPECT_LE(longest, 2400u);
}

struct Level {
    double rms_db = 0;
    double zero_crossing_rate = 0;
};

/// FFmpeg's astats of each channel of interleaved s32 samples at 48 kHz.
std::vector<Level> ffmpeg_levels(const std::vector<int32_t>& samples, size_t channels)
{
    const auto raw = orv::test::temp_dir() / "slices.s32";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 4));
    }
    const auto run = orv::test::run_tool("ffmpeg", {"-v", "info", "-nostdin", "-f", "s32le", "-ar", "48000",
                                                    "-ac", std::to_string(channels), "-i", raw.string(),
                                                    "-af", "astats=measure_overall=none", "-f", "null", "-"});
    std::vector<Level> levels;
    const std::regex rms(R"(RMS level dB: (-?[0-9.]+|-inf))");
    const std::regex zcr(R"(Zero crossings rate: ([0-9.]+))");
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), rms); it != std::sregex_iterator();
         ++it)
        levels.push_back({(*it)[1] == "-inf" ? -INFINITY : std::stod((*it)[1]), 0});
    size_t i = 0;
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), zcr);
         it != std::sregex_iterator() && i < levels.size(); ++it)
        levels[i++].zero_crossing_rate = std::stod((*it)[1]);
    return levels;
}

TEST(AudioFeed, ToneAt44100KeepsPitchAndLevelInTheCadence)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // Picture and a 1 kHz stereo tone at 44.1 kHz, −6 dBFS and −12 dBFS peak.
    const auto path = orv::test::sdi::make_media(
        "tone.mkv", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30000/1001", "-f", "lavfi", "-i",
                     "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*1000*t):s=44100:d=3", "-frames:v",
                     "80", "-c:v", "ffv1", "-c:a", "pcm_f32le"});
    ASSERT_FALSE(path.empty());
    auto video = orv::test::sdi::open_segment(path, 1001, 30000);
    ASSERT_TRUE(video);
    video->audio.emplace(open_feed(path));
    FrameState state(64, 48);
    PlayoutControl control;
    // Playout started 10 frames earlier on black; the segment starts at frame 10.
    for (uint64_t b = 0; b < 10; ++b)
        engine::prepare_frame(state, control, b);
    control.post_command(PlayCommand{1, std::move(video), kNoStillCdp, false});

    constexpr size_t kChannels = 8;
    std::vector<int32_t> all;
    std::vector<int32_t> buffer;
    std::vector<uint64_t> lengths;
    for (uint64_t b = 10; b < 70; ++b) {
        engine::prepare_frame(state, control, b);
        const uint64_t s0 = feed::first_sample(b, 1001, 30000);
        const uint64_t n = feed::first_sample(b + 1, 1001, 30000) - s0;
        buffer.clear();
        feed::fill_audio(state, s0, n, kChannels, buffer);
        ASSERT_EQ(buffer.size(), n * kChannels);
        lengths.push_back(n);
        all.insert(all.end(), buffer.begin(), buffer.end());
    }
    // The slices alternate 1601/1602 in the 29.97 pattern and add up exactly.
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), uint64_t(0)),
              feed::first_sample(70, 1001, 30000) - feed::first_sample(10, 1001, 30000));
    for (size_t i = 0; i + 5 <= lengths.size(); i += 5)
        EXPECT_EQ(lengths[i] + lengths[i + 1] + lengths[i + 2] + lengths[i + 3] + lengths[i + 4], 8008u);
    for (size_t f = 0; f < all.size() / kChannels; ++f)
        for (size_t j = 2; j < kChannels; ++j)
            ASSERT_EQ(all[f * kChannels + j], 0) << "channel " << j + 1 << " frame " << f;

    // Measured by FFmpeg: −6 dBFS peak is −9.03 dB RMS, −12 dBFS peak
    // −15.05 dB; 1 kHz crosses zero 2000 times a second.
    const auto levels = ffmpeg_levels(all, kChannels);
    ASSERT_EQ(levels.size(), kChannels);
    EXPECT_NEAR(levels[0].rms_db, -9.03, 0.05);
    EXPECT_NEAR(levels[1].rms_db, -15.05, 0.05);
    for (size_t j = 0; j < 2; ++j)
        EXPECT_NEAR(levels[j].zero_crossing_rate, 2000.0 / 48000.0, 0.0005) << j;

    // Held: the picture stays, the audio is silence.
    control.post_command(HoldCommand{});
    engine::prepare_frame(state, control, 70);
    buffer.clear();
    feed::fill_audio(state, feed::first_sample(70, 1001, 30000), 1602, 2, buffer);
    EXPECT_EQ(buffer, std::vector<int32_t>(1602 * 2, 0));
}

} // namespace
