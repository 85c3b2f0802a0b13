// The audio decoder against ffmpeg's own decoding of the same files
// ("ffmpeg -i FILE -map 0:a:N -f f32le -"), sample for sample, from the
// start and after seeks.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-media/audio/decoder.h"
#include "orv-media/audio_fixtures.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

using namespace orv::media;
using namespace orv::media::audio;
using orv::test::audio::decode_all;
using orv::test::audio::ffmpeg_samples;
using orv::test::audio::make_media;
using orv::test::audio::tone;

/// Two different tones, left and right.
std::vector<std::string> stereo_source(double seconds, int rate = 48000)
{
    return {"-f", "lavfi", "-i",
            "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)+0.1*sin(2*PI*97*t):s=" +
                std::to_string(rate) + ":d=" + std::to_string(seconds)};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// Every channel of the file's `n`-th audio stream, in channel order.
AudioChoice stream_choice(const std::filesystem::path& path, size_t n)
{
    const auto all = open_track(path);
    EXPECT_TRUE(all && *all);
    AudioChoice choice{"stream", {}};
    if (!all || !*all)
        return choice;
    std::vector<int64_t> streams;
    for (const ChoiceChannel& channel : (*all)->channels) {
        if (streams.empty() || streams.back() != channel.stream_index)
            streams.push_back(channel.stream_index);
        if (streams.size() == n + 1 && streams.back() == channel.stream_index)
            choice.channels.push_back(channel);
    }
    return choice;
}

/// Where `ours` first differs from `theirs[offset...]` by more than
/// `tolerance`, or `ours.size()`.
size_t first_mismatch(const std::vector<float>& ours, const std::vector<float>& theirs, size_t offset = 0,
                      float tolerance = 0.0f)
{
    for (size_t i = 0; i < ours.size(); ++i)
        if (offset + i >= theirs.size() || !(std::fabs(ours[i] - theirs[offset + i]) <= tolerance))
            return i;
    return ours.size();
}

struct OracleCase {
    const char* name;
    const char* file;
    std::vector<std::string> args; ///< Between the inputs and the output name.
    bool stereo = true;
    size_t stream = 0; ///< Which audio stream is compared.
    /// After a seek: decoders that carry state from the very first frame
    /// (rounding carries, dither noise) cannot repeat an uninterrupted
    /// decode bit for bit.
    float seek_tolerance = 0.0f;
};

std::filesystem::path make_case(const OracleCase& c)
{
    auto inputs = c.stereo ? stereo_source(2.0) : tone(440, 2.0);
    return make_media(c.file, concat(inputs, c.args));
}

class AgainstFfmpeg : public testing::TestWithParam<OracleCase> {};

TEST_P(AgainstFfmpeg, DecodesTheSameSamples)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const OracleCase& c = GetParam();
    const auto path = make_case(c);
    const AudioChoice choice = stream_choice(path, c.stream);
    auto decoder = open_audio(path, choice);
    ASSERT_TRUE(decoder) << to_string(decoder.error());
    const size_t channels = decoder->channel_count();
    ASSERT_EQ(channels, c.stereo ? 2u : 1u);
    EXPECT_EQ(decoder->sample_rate(), 48000u);

    const auto decoded = decode_all(*decoder);
    const auto expected = ffmpeg_samples(path, int(c.stream));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(decoded.samples.size(), expected.size());
    EXPECT_EQ(first_mismatch(decoded.samples, expected), decoded.samples.size());

    // Chunks are whole frames and follow one another without a gap.
    ASSERT_FALSE(decoded.chunks.empty());
    for (size_t i = 0; i < decoded.chunks.size(); ++i) {
        EXPECT_EQ(decoded.chunks[i].samples % channels, 0u);
        if (i > 0) {
            const auto& before = decoded.chunks[i - 1];
            EXPECT_NEAR(decoded.chunks[i].start, before.start + double(before.samples / channels) / 48000.0,
                        1e-9)
                << "chunk " << i;
        }
    }
}

const std::vector<std::string> kWithPicture = {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2"};

INSTANTIATE_TEST_SUITE_P(
    Formats, AgainstFfmpeg,
    testing::Values(OracleCase{"wav_u8", "u8.wav", {"-c:a", "pcm_u8"}},
                    OracleCase{"wav_s16", "s16.wav", {"-c:a", "pcm_s16le"}},
                    OracleCase{"wav_s32", "s32.wav", {"-c:a", "pcm_s32le"}},
                    OracleCase{"wav_f32", "f32.wav", {"-c:a", "pcm_f32le"}},
                    OracleCase{"wav_f64", "f64.wav", {"-c:a", "pcm_f64le"}},
                    OracleCase{"nut_s64", "s64.nut", {"-c:a", "pcm_s64le"}},
                    OracleCase{"mov_s24", "s24.mov", {"-c:a", "pcm_s24le"}},
                    OracleCase{"mxf_s24_mono", "s24.mxf",
                               concat(kWithPicture, {"-map", "1:v", "-map", "0:a", "-map", "0:a", "-c:v",
                                                     "mpeg2video", "-c:a", "pcm_s24le"}),
                               false, 1},
                    OracleCase{"mp4_aac", "aac.mp4", {"-c:a", "aac", "-b:a", "192k"}},
                    OracleCase{"ts_mp2", "mp2.ts", {"-c:a", "mp2", "-b:a", "256k"}},
                    OracleCase{"mkv_ac3", "ac3.mkv", {"-c:a", "ac3", "-b:a", "256k"}},
                    OracleCase{"mkv_fltp", "fltp.mkv", {"-c:a", "flac"}}),
    [](const testing::TestParamInfo<OracleCase>& param) { return std::string(param.param.name); });

class SeekAgainstFfmpeg : public testing::TestWithParam<OracleCase> {};

TEST_P(SeekAgainstFfmpeg, LandsOnTheExactSample)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const OracleCase& c = GetParam();
    const auto path = make_case(c);
    const AudioChoice choice = stream_choice(path, c.stream);
    const auto expected = ffmpeg_samples(path, int(c.stream));
    auto decoder = open_audio(path, choice);
    ASSERT_TRUE(decoder) << to_string(decoder.error());
    const size_t channels = decoder->channel_count();
    const double t0 = decode_all(*decoder).chunks.at(0).start;

    // Forward, backward and repeated, each between packet boundaries.
    for (const double offset_seconds : {1.2345, 0.3071, 0.3071, 1.9}) {
        const double target = t0 + offset_seconds;
        SCOPED_TRACE(target);
        ASSERT_TRUE(seek_audio(*decoder, target));
        const auto after = decode_all(*decoder);
        ASSERT_FALSE(after.chunks.empty());
        const double first = std::round((target - t0) * 48000.0);
        EXPECT_NEAR(after.chunks[0].start, t0 + first / 48000.0, 1e-9);
        EXPECT_NEAR(after.chunks[0].start, target, 0.5 / 48000.0);
        const size_t offset = size_t(first) * channels;
        ASSERT_LT(offset, expected.size());
        EXPECT_EQ(after.samples.size(), expected.size() - offset);
        const size_t mismatch = first_mismatch(after.samples, expected, offset, c.seek_tolerance);
        EXPECT_EQ(mismatch, after.samples.size()) << "first differing frame " << mismatch / channels;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SeekAgainstFfmpeg,
    testing::Values(OracleCase{"wav_s16", "s16.wav", {"-c:a", "pcm_s16le"}},
                    OracleCase{"mov_s24", "s24.mov", {"-c:a", "pcm_s24le"}},
                    OracleCase{"mxf_s24_mono", "s24.mxf",
                               concat(kWithPicture, {"-map", "1:v", "-map", "0:a", "-map", "0:a", "-c:v",
                                                     "mpeg2video", "-c:a", "pcm_s24le"}),
                               false, 1},
                    // Noise substitution draws random numbers, which no seek
                    // can reproduce.
                    OracleCase{"mp4_aac", "aac.mp4", {"-c:a", "aac", "-aac_pns", "0", "-b:a", "192k"}},
                    // The MP2 synthesis window carries its rounding from
                    // frame to frame; AC-3 fills empty mantissas with dither.
                    // Both stay within one 16-bit step of the uninterrupted
                    // decode.
                    OracleCase{"ts_mp2", "mp2.ts", {"-c:a", "mp2", "-b:a", "256k"}, true, 0, 0x1p-15f},
                    OracleCase{"mkv_ac3", "ac3.mkv", {"-c:a", "ac3", "-b:a", "256k"}, true, 0, 0x1p-14f}),
    [](const testing::TestParamInfo<OracleCase>& param) { return std::string(param.param.name); });

/// Channel `c` of interleaved samples with `channels` channels.
std::vector<float> channel_of(const std::vector<float>& samples, size_t channels, size_t c)
{
    std::vector<float> out;
    for (size_t i = c; i < samples.size(); i += channels)
        out.push_back(samples[i]);
    return out;
}

// Streams are paired by order of arrival: AAC frames of 1 024 samples and
// MP2 frames of 1 152 give equal counts in every chunk, and the stream that
// ends first is completed with silence.
TEST(AudioDecoder, PairsStreamsOfDifferentFrameSizesAndLengths)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path =
        make_media("mixed.mkv", concat(concat(tone(440, 1.0), tone(660, 1.5)),
                                       {"-map", "0:a", "-map", "1:a", "-c:a:0", "aac", "-c:a:1", "mp2"}));
    const auto all = open_track(path);
    ASSERT_TRUE(all && *all);
    auto decoder = open_audio(path, **all);
    ASSERT_TRUE(decoder) << to_string(decoder.error());
    ASSERT_EQ(decoder->channel_count(), 2u);
    EXPECT_EQ(decoder->streams(), (std::vector<StreamLayout>{{0, 1}, {1, 1}}));

    const auto decoded = decode_all(*decoder);
    const auto aac = ffmpeg_samples(path, 0);
    const auto mp2 = ffmpeg_samples(path, 1);
    ASSERT_LT(aac.size(), mp2.size());
    const auto left = channel_of(decoded.samples, 2, 0);
    const auto right = channel_of(decoded.samples, 2, 1);
    EXPECT_EQ(right, mp2);
    ASSERT_EQ(left.size(), mp2.size());
    EXPECT_EQ(std::vector<float>(left.begin(), left.begin() + long(aac.size())), aac);
    EXPECT_TRUE(std::all_of(left.begin() + long(aac.size()), left.end(), [](float x) { return x == 0.0f; }));
}

TEST(AudioDecoder, ChoiceWithoutChannelsReadsToTheEnd)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = make_media("short.wav", tone(440, 0.5));
    auto decoder = open_audio(path, AudioChoice{"none", {}});
    ASSERT_TRUE(decoder) << to_string(decoder.error());
    EXPECT_EQ(decoder->sample_rate(), 0u);
    for (int i = 0; i < 2; ++i) {
        const auto chunk = decode_packets(*decoder);
        ASSERT_TRUE(chunk);
        EXPECT_FALSE(chunk->has_value());
    }
}

TEST(AudioDecoder, SeekBeforeTheStartDropsNothing)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = make_media("start.ts", concat(stereo_source(1.0), {"-c:a", "mp2"}));
    auto decoder = open_audio(path, stream_choice(path, 0));
    ASSERT_TRUE(decoder) << to_string(decoder.error());
    const auto whole = decode_all(*decoder);
    ASSERT_FALSE(whole.chunks.empty());
    EXPECT_GT(whole.chunks[0].start, 1.0); // MPEG-TS streams start late.
    ASSERT_TRUE(seek_audio(*decoder, -3.0));
    const auto again = decode_all(*decoder);
    ASSERT_FALSE(again.chunks.empty());
    EXPECT_EQ(again.chunks[0].start, whole.chunks[0].start);
    EXPECT_EQ(again.samples, whole.samples);
}

struct ThroughErrors {
    std::vector<float> samples;
    int errors = 0;
    bool ended = false; ///< The end was reported.
};

/// Decodes to the end as a caller that wants the rest of the audio does:
/// an error is counted and the next call goes on.
ThroughErrors decode_through_errors(AudioDecoder& decoder)
{
    ThroughErrors out;
    for (int calls = 0; calls < 100000; ++calls) {
        auto chunk = decode_packets(decoder);
        if (!chunk) {
            ++out.errors;
            continue;
        }
        if (!*chunk) {
            out.ended = true;
            break;
        }
        out.samples.insert(out.samples.end(), (*chunk)->samples.begin(), (*chunk)->samples.end());
    }
    return out;
}

/// `clean` with `runs` × 64 KiB of bytes without a sync byte inserted
/// between two transport packets in its middle: the MPEG-TS demuxer gives up
/// one failed read per run.
std::filesystem::path with_lost_sync(const std::filesystem::path& clean, const std::string& name, size_t runs)
{
    constexpr size_t kResyncBytes = 65536; // how far the demuxer looks for a sync byte
    auto bytes = lum::platform::read_text_file(clean);
    EXPECT_TRUE(bytes);
    if (!bytes)
        return {};
    const size_t middle = bytes->size() / 188 / 2 * 188;
    bytes->insert(middle, std::string(runs * kResyncBytes, '\x11'));
    const auto path = orv::test::temp_dir() / name;
    EXPECT_TRUE(lum::platform::write_file_atomic(path, std::string_view(*bytes)));
    return path;
}

// A stretch without a sync byte in the middle of a transport stream: the
// demuxer gives up on it, the decoder refuses the broken frame (an error
// that the next call goes past), and decoding goes on after the damage
// exactly as ffmpeg's does.
TEST(AudioDecoder, DecodesPastDamagedInput)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto clean = make_media("clean.ts", concat(stereo_source(4.0), {"-c:a", "mp2"}));
    const auto damaged = with_lost_sync(clean, "damaged.ts", 3);
    auto decoder = open_audio(damaged, stream_choice(damaged, 0));
    ASSERT_TRUE(decoder) << to_string(decoder.error());
    const ThroughErrors decoded = decode_through_errors(*decoder);
    EXPECT_TRUE(decoded.ended);
    EXPECT_GT(decoded.errors, 0);
    const auto expected = ffmpeg_samples(damaged, 0);
    EXPECT_LT(expected.size(), ffmpeg_samples(clean, 0).size());
    EXPECT_EQ(decoded.samples.size(), expected.size());
    EXPECT_EQ(first_mismatch(decoded.samples, expected), decoded.samples.size());
}

// Failed reads of damaged input are retried for as long as the read
// position moves, however many there are. Where it cannot show progress (a
// list of files read through a demuxer of its own, as with playlists),
// 1 000 failed reads in a row end the input instead of spinning: what came
// before the damage is delivered and the end reported.
TEST(AudioDecoder, FailedReadsEndTheInputOnlyWithoutProgress)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto clean = make_media("clean.ts", concat(stereo_source(4.0), {"-c:a", "mp2"}));
    const auto few = with_lost_sync(clean, "few.ts", 10);
    const auto many = with_lost_sync(clean, "many.ts", 1100);
    const auto list = [](const std::string& name, const std::filesystem::path& file) {
        const auto path = file.parent_path() / name;
        EXPECT_TRUE(lum::platform::write_file_atomic(
            path, std::string_view("ffconcat version 1.0\nfile " + file.filename().string() + "\n")));
        return path;
    };
    // The damage is lost the same way however long it is; ffmpeg sleeps on
    // every failed read, so it decodes the short one.
    const auto expected = ffmpeg_samples(few, 0);
    ASSERT_FALSE(expected.empty());

    const struct {
        std::filesystem::path path;
        bool whole;
    } cases[] = {
        {many, true},
        {list("few.ffconcat", few), true},
        {list("many.ffconcat", many), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto decoder = open_audio(c.path, stream_choice(c.path, 0));
        ASSERT_TRUE(decoder) << to_string(decoder.error());
        const ThroughErrors decoded = decode_through_errors(*decoder);
        EXPECT_TRUE(decoded.ended);
        EXPECT_EQ(first_mismatch(decoded.samples, expected), decoded.samples.size());
        if (c.whole) {
            EXPECT_EQ(decoded.samples.size(), expected.size());
        } else {
            EXPECT_GT(decoded.samples.size(), expected.size() / 3);
            EXPECT_LT(decoded.samples.size(), expected.size() * 2 / 3);
        }
    }
    std::filesystem::remove(many);
}

TEST(AudioDecoder, OpenFailures)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = make_media(
        "pic.mkv", concat(concat(tone(440, 0.3), {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.3"}),
                          {"-map", "1:v", "-map", "0:a", "-c:v", "mpeg2video"}));
    const struct {
        const char* what;
        std::filesystem::path path;
        int64_t stream;
        int code;
    } cases[] = {
        {"stream not in the file", path, 9, AVERROR_STREAM_NOT_FOUND},
        {"negative stream", path, -1, AVERROR_STREAM_NOT_FOUND},
        {"not an audio stream", path, 0, AVERROR_INVALIDDATA},
        {"no such file", orv::test::temp_dir() / "missing.wav", 0, AVERROR(ENOENT)},
    };
    for (const auto& c : cases) {
        const auto decoder =
            open_audio(c.path, AudioChoice{"x", {{"Track 1", c.stream, 0, ChannelRole::Mono}}});
        ASSERT_FALSE(decoder) << c.what;
        EXPECT_EQ(decoder.error(), MediaError::ffmpeg(c.code))
            << c.what << ": " << to_string(decoder.error());
    }
}

} // namespace
