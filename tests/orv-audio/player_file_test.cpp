// The player over real files made by ffmpeg, with ffmpeg's own decoding as
// the oracle: the choices of eight mono MXF tracks and their down-mix, exact
// seeks near the end, damaged packets, files without audio and files with
// too many channels.

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-media/audio_fixtures.h"
#include "player_support.h"

namespace orv::audio {
namespace {

using namespace std::chrono_literals;
using R = ChannelRole;
using orv::test::audio::ffmpeg_samples;
using orv::test::audio::make_media;
using orv::test::audio::tone;

constexpr size_t kTracks = 8;
constexpr int kRate = 48000;
constexpr double kSeconds = 2.0;

/// An MPEG-2 picture and eight mono 24-bit tracks, a different tone each.
std::filesystem::path eight_mono_mxf()
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2"};
    for (size_t k = 0; k < kTracks; ++k) {
        const auto input = tone(int(150 * (k + 1)), kSeconds, kRate);
        args.insert(args.end(), input.begin(), input.end());
    }
    args.insert(args.end(), {"-map", "0:v"});
    for (size_t k = 0; k < kTracks; ++k)
        args.insert(args.end(), {"-map", std::to_string(k + 1) + ":a"});
    args.insert(args.end(), {"-c:v", "mpeg2video", "-c:a", "pcm_s24le"});
    return make_media("eight.mxf", args);
}

/// The stereo gains of each role when several channels are heard together.
std::pair<double, double> fold_down(R role)
{
    constexpr double h = 0.70710677;
    switch (role) {
    case R::Left: return {1, 0};
    case R::Right: return {0, 1};
    case R::Centre: return {h, h};
    case R::Lfe: return {0, 0};
    case R::LeftSurround: return {h, 0};
    case R::RightSurround: return {0, h};
    default: return {1, 1};
    }
}

class EightMonoTracks : public testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_PROGRAM("ffmpeg");
        path_ = eight_mono_mxf();
        ASSERT_FALSE(path_.empty());
        for (size_t k = 0; k < kTracks; ++k) {
            tracks_.push_back(ffmpeg_samples(path_, int(k)));
            ASSERT_EQ(tracks_.back().size(), size_t(kRate * kSeconds));
        }
    }

    /// Opens the player on a pulled 48 kHz stereo output and gives the
    /// decoder time to fill the ring.
    void open(const std::optional<AudioChoice>& choice = std::nullopt)
    {
        auto opened = AudioPlayer::open(path_, choice, output_);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(*opened);
        player_.emplace(std::move(**opened));
        std::this_thread::sleep_for(300ms);
    }

    /// Pulls `frames` device frames in 10 ms buffers at about real time.
    std::vector<float> play(size_t frames)
    {
        std::vector<float> out;
        while (out.size() < 2 * frames) {
            const auto buffer = output_.pull_frames(480);
            out.insert(out.end(), buffer.begin(), buffer.end());
            std::this_thread::sleep_for(5ms);
        }
        return out;
    }

    /// Checks `out`, played from source frame `first`, against the oracle's
    /// tracks mixed by `choice`'s roles.
    void expect_mix(const std::vector<float>& out, size_t first, const AudioChoice& choice)
    {
        for (size_t f = 0; f < out.size() / 2; ++f) {
            double left = 0;
            double right = 0;
            for (const auto& channel : choice.channels) {
                const auto [gl, gr] = fold_down(channel.role);
                const float x = tracks_[size_t(channel.stream_index - 1)][first + f];
                left += gl * x;
                right += gr * x;
            }
            ASSERT_NEAR(out[2 * f], left, 2e-6) << choice.label << ", frame " << first + f;
            ASSERT_NEAR(out[2 * f + 1], right, 2e-6) << choice.label << ", frame " << first + f;
        }
    }

    std::filesystem::path path_;
    std::vector<std::vector<float>> tracks_;
    test::ManualOutput output_{OutputConfig{kRate, 2}};
    std::optional<AudioPlayer> player_;
};

TEST_F(EightMonoTracks, OfferStereoAndSurroundChoicesAndMixEachOfThem)
{
    auto offered = media::audio::list_tracks(path_);
    ASSERT_TRUE(offered);
    std::vector<std::string> labels;
    for (const auto& choice : *offered)
        labels.push_back(choice.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Stereo – tracks 1+2", "Stereo – tracks 3+4", "Stereo – tracks 5+6",
                                        "Stereo – tracks 7+8", "5.1 – tracks 1–6", "5.1 – tracks 3–8"}));
    open();
    AudioPlayer& player = *player_;
    ASSERT_EQ(player.channels().channels.size(), kTracks);
    EXPECT_EQ(player.sample_rate(), uint32_t(kRate));
    const auto info = player.channel_info();
    EXPECT_EQ(info[0], (ChannelInfo{"Track 1", false, false, true, R::Left}));
    EXPECT_EQ(info[1], (ChannelInfo{"Track 2", false, false, true, R::Right}));
    EXPECT_EQ(info[2], (ChannelInfo{"Track 3", false, false, false, R::NotMonitored}));

    // The first choice is monitored by default; then each in turn, and all tracks.
    player.set_playing(true);
    size_t at = 0;
    const auto out = play(960);
    expect_mix(out, at, offered->front());
    at += out.size() / 2;
    auto all_tracks = media::audio::open_track(path_);
    ASSERT_TRUE(all_tracks && *all_tracks);
    offered->push_back(**all_tracks);
    for (const auto& choice : *offered) {
        player.set_monitor_channels(choice);
        const auto mixed = play(960);
        expect_mix(mixed, at, choice);
        at += mixed.size() / 2;
    }

    // One soloed channel outside the monitored pair is heard alone, in both ears.
    player.set_monitor_channels(offered->front());
    player.set_channel_solo(4, true);
    const auto solo = play(480);
    for (size_t f = 0; f < solo.size() / 2; ++f) {
        ASSERT_EQ(solo[2 * f], tracks_[4][at + f]) << "frame " << at + f;
        ASSERT_EQ(solo[2 * f + 1], tracks_[4][at + f]) << "frame " << at + f;
    }
}

TEST_F(EightMonoTracks, AGivenChoiceIsMonitoredFromTheStart)
{
    auto offered = media::audio::list_tracks(path_);
    ASSERT_TRUE(offered && offered->size() == 6);
    const AudioChoice surround = (*offered)[5]; // 5.1 – tracks 3–8
    open(surround);
    player_->set_playing(true);
    expect_mix(play(960), 0, surround);
    EXPECT_EQ(player_->find_channels(surround), (std::vector<size_t>{2, 3, 4, 5, 6, 7}));
}

// An output device that refuses, at either step, hands the opened sound
// back untouched: on the device that comes later it plays from its first
// sample with the choice it was opened for.
TEST_F(EightMonoTracks, ARefusingDeviceGivesTheSoundBackToPlayOnTheNext)
{
    auto offered = media::audio::list_tracks(path_);
    ASSERT_TRUE(offered && offered->size() == 6);
    const AudioChoice surround = (*offered)[5];
    auto opened = AudioPlayer::open_source(path_, surround);
    ASSERT_TRUE(opened && *opened) << (opened ? "no sound" : opened.error());
    AudioSource source = std::move(**opened);
    for (const bool at_start : {false, true}) {
        SCOPED_TRACE(at_start ? "refused at the start" : "refused its configuration");
        (at_start ? output_.refuse_start : output_.refuse_config) = "the device is busy";
        auto refused = AudioPlayer::play(std::move(source), output_);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text, "the device is busy");
        source = std::move(refused.error().source);
        ASSERT_TRUE(source.blocks);
        EXPECT_EQ(source.channels.channels.size(), kTracks);
        output_.refuse_config.reset();
        output_.refuse_start.reset();
    }
    auto played = AudioPlayer::play(std::move(source), output_);
    ASSERT_TRUE(played) << played.error().text;
    player_.emplace(std::move(*played));
    std::this_thread::sleep_for(300ms);
    player_->set_playing(true);
    expect_mix(play(960), 0, surround);
}

/// Repeated seeks close to the end while playing: every one lands on its
/// exact sample and plays out to the end of the file.
class ThreadedEightMonoTracks : public EightMonoTracks {};

TEST_F(ThreadedEightMonoTracks, SeeksNearTheEndKeepPlaying)
{
    open();
    AudioPlayer& player = *player_;
    player.set_playing(true);
    const AudioChoice pair = media::audio::list_tracks(path_)->front();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const size_t target = size_t(kRate * kSeconds) - 2400 - 480 * size_t(i % 3);
        player.seek(double(target) / kRate);
        const auto first = test::pull_first_sound(output_, 240);
        ASSERT_TRUE(first);
        expect_mix(*first, target, pair);
        size_t heard = 240;
        const auto deadline = SteadyClock::now() + 10s;
        while (!player.is_finished() && SteadyClock::now() < deadline) {
            const auto buffer = output_.pull_frames(240);
            for (size_t f = 0; f < 240; ++f)
                heard += buffer[2 * f] != 0.0f || buffer[2 * f + 1] != 0.0f ? 1 : 0;
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(player.is_finished());
        // Tones cross zero now and then; nearly every frame to the end is heard.
        EXPECT_GT(heard, size_t(kRate * kSeconds) - target - 40);
    }
}

TEST(PlayerFile, FilesWithoutAudioGiveNoPlayerAndUnreadableOnesAText)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto video =
        make_media("video.mxf", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-c:v", "mpeg2video"});
    ASSERT_FALSE(video.empty());
    test::ManualOutput output;
    auto none = AudioPlayer::open(video, std::nullopt, output);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_FALSE(output.opened_with); // no stream was made

    auto missing = AudioPlayer::open(orv::test::temp_dir() / "absent.mxf", std::nullopt, output);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("FFmpeg: ")) << missing.error();
}

/// MPEG transport stream packets (ISO/IEC 13818-1, 2.4.3.2 and 2.4.3.7).
constexpr size_t kTsPacket = 188;
constexpr size_t kPesFixedHeader = 9;

/// Inverts the payload bytes of `count` packets of `pid` from the middle of
/// the stream on, keeping every packet and PES header intact: the demuxer
/// reads the stream as before and the decoder is handed damaged frames.
size_t damage_payloads(lum::Bytes& ts, uint16_t pid, size_t count)
{
    size_t damaged = 0;
    for (size_t at = ts.size() / kTsPacket / 2 * kTsPacket; at + kTsPacket <= ts.size() && damaged < count;
         at += kTsPacket) {
        const uint8_t* header = ts.data() + at;
        if (uint16_t((header[1] & 0x1f) << 8 | header[2]) != pid)
            continue;
        size_t payload = at + 4;
        if (header[3] & 0x20) // adaptation field
            payload += 1 + ts[payload];
        if ((header[1] & 0x40) && payload + kPesFixedHeader < at + kTsPacket) // a PES packet starts here
            payload += kPesFixedHeader + ts[payload + 8];
        for (size_t i = payload; i < at + kTsPacket; ++i)
            ts[i] ^= 0xa5;
        ++damaged;
    }
    return damaged;
}

/// Damaged audio in a transport stream: ffmpeg drops the frames it cannot
/// decode and goes on, and so does the player, which plays exactly ffmpeg's
/// decoding of the whole file instead of falling silent at the damage.
TEST(PlayerFile, DamagedPacketsCostOnlyTheirOwnFrames)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    auto args = tone(440, 4.0);
    args.insert(args.end(), {"-c:a", "mp2", "-b:a", "192k"});
    const auto clean = make_media("clean.ts", args);
    ASSERT_FALSE(clean.empty());
    auto bytes = lum::platform::read_file(clean);
    ASSERT_TRUE(bytes);
    constexpr uint16_t kAudioPid = 0x100; // the muxer's first elementary stream
    ASSERT_EQ(damage_payloads(*bytes, kAudioPid, 12), 12u);
    const auto damaged = clean.parent_path() / "damaged.ts";
    ASSERT_TRUE(lum::platform::write_file_atomic(damaged, *bytes));
    const auto expected = ffmpeg_samples(damaged, 0);
    ASSERT_LT(expected.size(), ffmpeg_samples(clean, 0).size()); // some frames were lost
    ASSERT_GT(expected.size(), size_t(kRate) * 3);               // and the rest decoded

    test::ManualOutput output(OutputConfig{kRate, 2});
    auto opened = AudioPlayer::open(damaged, std::nullopt, output);
    ASSERT_TRUE(opened && *opened) << (opened ? "no player" : opened.error());
    AudioPlayer& player = **opened;
    player.set_playing(true);
    std::vector<float> played;
    const auto deadline = SteadyClock::now() + 20s;
    while (!player.is_finished() && SteadyClock::now() < deadline) {
        output.pull_frames(2400);
        const auto taken = player.take_played();
        played.insert(played.end(), taken.samples.begin(), taken.samples.end());
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(player.is_finished());
    ASSERT_EQ(played.size(), expected.size());
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], expected[i]) << "frame " << i;
}

TEST(PlayerFile, OnlyTheFirstSixteenOfTwentyChannelsArePlayed)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    std::string exprs;
    for (int k = 1; k <= 20; ++k)
        exprs += (k > 1 ? "|" : "") + std::to_string(0.005 * k);
    const auto wav = make_media(
        "twenty.wav", {"-f", "lavfi", "-i", "aevalsrc=" + exprs + ":s=48000:d=1", "-c:a", "pcm_f32le"});
    ASSERT_FALSE(wav.empty());
    test::ManualOutput output;
    auto opened = AudioPlayer::open(wav, std::nullopt, output);
    ASSERT_TRUE(opened && *opened) << (opened ? "no player" : opened.error());
    AudioPlayer& player = **opened;
    EXPECT_EQ(player.channel_count(), 16u);
    const auto info = player.channel_info();
    ASSERT_EQ(info.size(), 16u);
    EXPECT_EQ(info[15].label, "Track 1 ch 16");
    // Stereo – Track 1 ch 1+2 is monitored by default.
    EXPECT_EQ(info[0].role, R::Left);
    EXPECT_EQ(info[2].role, R::NotMonitored);

    player.set_monitor_channels(player.channels()); // all sixteen, each in both ears
    player.set_playing(true);
    const auto sound = test::pull_first_sound(output, 64);
    ASSERT_TRUE(sound);
    double sum = 0;
    for (int k = 1; k <= 16; ++k)
        sum += double(float(0.005 * k));
    EXPECT_NEAR((*sound)[0], sum, 1e-5); // 0.68: channels 17 to 20 would pass 1
    EXPECT_EQ(player.take_peaks().size(), 16u);
}

} // namespace
} // namespace orv::audio
