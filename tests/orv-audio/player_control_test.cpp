// The player's control methods: seeks, scrub snippets, limits, channel
// lists, the clock's presence, the recorded samples and the end.

#include <thread>

#include <gtest/gtest.h>

#include "orv-audio/lib/state.h"
#include "player_support.h"

namespace orv::audio {
namespace {

using R = ChannelRole;
using namespace std::chrono_literals;

// One row of the snippet table: a file rate in Hz and a requested duration in seconds, with the
// snippet length and the fade length, both in frames, that arming must give for them.
struct SnippetCase {
    uint32_t sample_rate;
    double duration;
    uint64_t length;
    uint64_t fade;
};

class Snippet : public testing::TestWithParam<SnippetCase> {};

TEST_P(Snippet, LengthAndFadeFollowTheSampleRate)
{
    const SnippetCase c = GetParam();
    AudioState state;
    // The duration comes before the rate here, the other way round from the fields of SnippetCase.
    arm_snippet(state, c.duration, c.sample_rate);
    EXPECT_EQ(state.snippet_len, c.length);
    // A newly armed snippet has all of its frames still to play, so both counters start equal.
    EXPECT_EQ(state.snippet_left, c.length);
    EXPECT_EQ(state.fade_len, c.fade);
}

// The length is duration times rate, rounded, and at least 1: 44100 / 25 = 1764, while 48000 × 0
// still gives one frame. The fade works out at 2 ms of frames, also at least 1: 48000 gives 96 and
// 44100 gives 88.2, so 88. The cap of half the length plus 1 turns those 96 into 2 for a snippet
// of 3 frames, and into 1 for a snippet of one.
INSTANTIATE_TEST_SUITE_P(Control, Snippet,
                         testing::Values(SnippetCase{48000, 1.0 / 25, 1920, 96}, //
                                         SnippetCase{44100, 1.0 / 25, 1764, 88}, //
                                         SnippetCase{400, 1.0 / 25, 16, 1},      // 0.8 frames of fade
                                         SnippetCase{48000, 3.0 / 48000, 3, 2},  // fade at most half + 1
                                         SnippetCase{48000, 0.0, 1, 1},          //
                                         SnippetCase{48000, 2.5 / 48000, 3, 2},  // halves round away from 0
                                         SnippetCase{0, 0.4, 1, 1})); // an unknown rate counts as 1

// A request for a whole second leaves snippet_left at 0 while the player is running.
TEST(Control, SnippetIsNotArmedWhilePlaying)
{
    AudioState state;
    state.playing = true;
    arm_snippet(state, 1.0, 48000);
    EXPECT_EQ(state.snippet_left, 0u);
}

TEST(Control, SeekResetsTheReadHeadAndStartsAGeneration)
{
    // Each field that a seek must clear is first given a value other than its cleared one, so a
    // reset that gets lost shows up.
    AudioState state;
    state.ring.push_back({});
    state.frac = 0.5;
    state.clock_anchor = ClockAnchor{};
    state.finished = true;
    state.played = {1.0f, 2.0f};
    state.snippet_left = 9;
    // The value returned is the new seek_count. take_played() hands out the same count with its
    // samples, which lets a caller tell which seek they followed.
    EXPECT_EQ(apply_seek(state, 12.5), 1u);
    EXPECT_TRUE(state.ring.empty());
    EXPECT_EQ(state.frac, 0.0);
    EXPECT_EQ(state.position, 12.5);
    EXPECT_FALSE(state.clock_anchor);
    EXPECT_FALSE(state.finished);
    EXPECT_TRUE(state.played.empty());
    EXPECT_EQ(state.seek_count, 1u);
    EXPECT_EQ(state.snippet_left, 0u);
    // A second seek counts on to 2, even though its target is the start.
    EXPECT_EQ(apply_seek(state, 0.0), 2u);
}

// Rates are held between 0.1 and 4.0, zero and negative requests included, and a rate within the
// range is kept exactly.
TEST(Control, RateIsLimited)
{
    AudioState state;
    // The first entry is spelled std::pair so that the element type of the list can be deduced;
    // the bare braces after it convert to that type.
    for (const auto& [asked, got] : {std::pair{0.0, 0.1}, {10.0, 4.0}, {-3.0, 0.1}, {1.5, 1.5}}) {
        // The anchor is set again in every round because apply_rate() drops it, also when the rate
        // asked for needs no limiting. The clock runs on from its anchor at the current rate, so
        // an anchor kept across a change would give a wrong time.
        state.clock_anchor = ClockAnchor{};
        apply_rate(state, asked);
        EXPECT_EQ(state.rate, got);
        EXPECT_FALSE(state.clock_anchor);
    }
}

// The volume starts at 1 and is held between 0 and 1: -1 becomes 0, 2 becomes 1 and 0.25 stays as
// it is.
TEST(Player, VolumeAndMuteAreKept)
{
    test::PlayerRig rig({.total_frames = 100});
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;
    EXPECT_EQ(player.volume(), 1.0f);
    player.set_volume(-1.0f);
    EXPECT_EQ(player.volume(), 0.0f);
    player.set_volume(2.0f);
    EXPECT_EQ(player.volume(), 1.0f);
    player.set_volume(0.25f);
    EXPECT_EQ(player.volume(), 0.25f);
    EXPECT_FALSE(player.is_muted());
    player.set_muted(true);
    EXPECT_TRUE(player.is_muted());
}

// An output can refuse at two steps, when it is asked for its configuration and when the stream
// starts. At either one start() gives no player and passes on the output's own words.
TEST(Player, OutputFailuresAreReturnedAsText)
{
    {
        test::ManualOutput output;
        output.refuse_config = "no audio output device";
        auto player = AudioPlayer::start(
            std::make_unique<test::ScriptedSource>(test::SourceScript{}, std::make_shared<test::SourceLog>()),
            test::mono_channels(1), 48000, test::mono_channels(1), output);
        ASSERT_FALSE(player);
        EXPECT_EQ(player.error(), "no audio output device");
    }
    {
        test::ManualOutput output({44100, 6});
        output.refuse_start = "device busy";
        auto player = AudioPlayer::start(
            std::make_unique<test::ScriptedSource>(test::SourceScript{}, std::make_shared<test::SourceLog>()),
            test::mono_channels(1), 48000, test::mono_channels(1), output);
        ASSERT_FALSE(player);
        EXPECT_EQ(player.error(), "device busy");
        // The stream was opened before its start was refused, and with the device's 44100 Hz and
        // six channels rather than the source's 48000 Hz and one.
        EXPECT_EQ(output.opened_with, (OutputConfig{44100, 6}));
    }
}

// Twenty channels are asked for and the first sixteen are kept in their order, so index 15 is
// Track 16. The list, the channel info and the peaks must all agree on that size.
TEST(Player, ChannelListIsCutToSixteen)
{
    test::PlayerRig rig({.width = 16, .total_frames = 100}, test::mono_channels(20), test::mono_channels(20));
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;
    EXPECT_EQ(player.channel_count(), 16u);
    EXPECT_EQ(player.channels().channels.size(), 16u);
    const auto info = player.channel_info();
    ASSERT_EQ(info.size(), 16u);
    EXPECT_EQ(info[15], (ChannelInfo{"Track 16", false, false, true, R::Mono}));
    EXPECT_EQ(player.take_peaks().size(), 16u);
    // Track 17 was cut off, and one channel that cannot be found makes the whole lookup fail.
    EXPECT_FALSE(player.find_channels(test::mono_channels(17)));
}

TEST(Player, MuteSoloAndMonitoredChannelsShowInChannelInfo)
{
    const AudioChoice channels = test::mono_channels(8);
    // The pair holds copies of Tracks 3 and 4 with new roles. A different role does not stop a
    // channel from matching the player's list; the role shown is the one from the monitored
    // choice.
    AudioChoice pair{"Stereo – tracks 3+4", {channels.channels[2], channels.channels[3]}};
    pair.channels[0].role = R::Left;
    pair.channels[1].role = R::Right;
    test::PlayerRig rig({.width = 8, .total_frames = 100}, channels, pair);
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;

    auto info = player.channel_info();
    ASSERT_EQ(info.size(), 8u);
    EXPECT_EQ(info[2], (ChannelInfo{"Track 3", false, false, true, R::Left}));
    EXPECT_EQ(info[3], (ChannelInfo{"Track 4", false, false, true, R::Right}));
    EXPECT_EQ(info[0], (ChannelInfo{"Track 1", false, false, false, R::NotMonitored}));

    player.set_channel_mute(20, true); // beyond the channels: nothing
    player.set_channel_solo(20, true);
    EXPECT_EQ(player.channel_info(), info);

    // Track 1 is outside the monitored pair, yet its solo makes it audible.
    player.set_channel_solo(0, true);
    player.set_channel_mute(3, true);
    info = player.channel_info();
    EXPECT_TRUE(info[0].soloed && info[0].audible);
    EXPECT_FALSE(info[2].audible); // another channel is soloed
    EXPECT_TRUE(info[3].muted);

    player.set_monitor_channels(channels); // mute and solo stay
    info = player.channel_info();
    EXPECT_EQ(info[5].role, R::Mono);
    EXPECT_TRUE(info[0].soloed);
    EXPECT_TRUE(info[3].muted);

    player.clear_mute_solo();
    for (const auto& channel : player.channel_info())
        EXPECT_TRUE(channel.audible && !channel.muted && !channel.soloed);

    // With no solo set and nothing monitored, no channel is audible, neither the two muted ones
    // nor the six others.
    player.set_channel_mute(0, true);
    player.set_channel_mute(1, true);
    player.set_monitor_channels(AudioChoice{});
    for (const auto& channel : player.channel_info())
        EXPECT_FALSE(channel.audible);
}

// The indexes come in the order of the choice, not sorted: Track 4 then Track 2 gives 3, 1. An
// empty choice is found and gives an empty list, which differs from the absent result for a choice
// that does not match.
TEST(Player, FindChannelsMapsAChoiceOntoTheChannelList)
{
    test::PlayerRig rig({.width = 4, .total_frames = 100});
    ASSERT_TRUE(rig.player) << rig.error;
    const AudioChoice channels = test::mono_channels(4);
    const AudioChoice pair{"pair", {channels.channels[3], channels.channels[1]}};
    EXPECT_EQ(rig.player->find_channels(pair), (std::vector<size_t>{3, 1}));
    EXPECT_EQ(rig.player->find_channels(AudioChoice{}), std::vector<size_t>{});
    AudioChoice other = pair;
    other.channels[1].label = "Track 2 ch 1"; // another file's naming
    EXPECT_FALSE(rig.player->find_channels(other));
}

TEST(Player, ClockIsAbsentUntilABufferIsPlayed)
{
    auto gate = std::make_shared<test::Gate>();
    test::PlayerRig rig({.total_frames = 20000, .gate_at_end = gate});
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;
    // Waiting until the source has reached its end fills the ring first. A buffer pulled from an
    // empty ring would set no clock, and the checks below would depend on the decoder's speed.
    ASSERT_TRUE(gate->wait_arrival());
    gate->open();

    EXPECT_FALSE(player.clock());
    rig.output.pull_frames(256); // paused: silence, no clock
    EXPECT_FALSE(player.clock());
    player.set_playing(true);
    EXPECT_FALSE(player.clock());
    rig.output.pull_frames(480);
    ASSERT_TRUE(player.clock());
    // The clock reports the read head less one buffer, here 0 - 0.01 s, then runs up to the head
    // at 0 and stops. The tolerance of 0.011 covers that whole span, however long the test is held
    // up between the two calls.
    EXPECT_NEAR(*player.clock(), 0.0 - 0.01, 0.011);
    // A new rate removes the clock until the next buffer is played, and so does the seek below.
    player.set_rate(2.0);
    EXPECT_FALSE(player.clock());
    rig.output.pull_frames(480);
    ASSERT_TRUE(player.clock());
    player.seek(0.1);
    EXPECT_FALSE(player.clock());
}

TEST(Player, TakePlayedReturnsOnlyWhatFollowedTheLastSeek)
{
    test::PlayerRig rig({.width = 2, .total_frames = 48000});
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;
    player.set_playing(true);
    ASSERT_TRUE(test::pull_first_sound(rig.output, 64));
    EXPECT_FALSE(player.take_played().samples.empty());

    player.seek(0.5);
    ASSERT_TRUE(test::pull_first_sound(rig.output, 100));
    // The seek to 0.5 s lands on frame 24000. Samples are interleaved by channel, so the first two
    // are channels 0 and 1 of that frame.
    const PlayedSamples played = player.take_played();
    EXPECT_EQ(played.seek_count, 1u);
    ASSERT_GE(played.samples.size(), 2u);
    EXPECT_EQ(played.samples[0], test::signal(24000, 0));
    EXPECT_EQ(played.samples[1], test::signal(24000, 1));
    // Taking the samples empties the store. Taking the peaks likewise sets them back to 0 but
    // keeps one entry per channel.
    EXPECT_TRUE(player.take_played().samples.empty());
    const auto peaks = player.take_peaks();
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_GT(peaks[0], 0.0f);
    EXPECT_EQ(player.take_peaks(), (std::vector<float>{0.0f, 0.0f}));
}

TEST(Player, IsFinishedOnlyOnceTheLastFrameIsPlayed)
{
    auto gate = std::make_shared<test::Gate>();
    test::PlayerRig rig({.total_frames = 3000, .gate_at_end = gate});
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;
    ASSERT_TRUE(gate->wait_arrival()); // every block is in the ring
    gate->open();
    player.set_playing(true);
    // At rate 1 each device frame uses up one source frame, so one of the 3000 is left. The pause
    // then gives a premature end time to show.
    rig.output.pull_frames(2999);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(player.is_finished());
    rig.output.pull_frames(1);
    // The end may show a little after the last pull, so it is polled for, with a limit that keeps
    // a failure from hanging the test.
    const auto deadline = SteadyClock::now() + 10s;
    while (!player.is_finished() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(player.is_finished());
}

TEST(Player, ScrubWhilePausedPlaysOneSnippetFromTheTarget)
{
    test::PlayerRig rig({.total_frames = 48000});
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;
    player.set_rate(3.0); // snippets play at rate 1
    // At 48000 Hz this is a snippet of 480 frames from frame 12000 on.
    player.scrub(0.25, 0.01);
    std::vector<float> heard;
    const auto deadline = SteadyClock::now() + 10s;
    while (heard.size() < 479 && SteadyClock::now() < deadline) {
        const auto buffer = rig.output.pull_frames(64);
        // Only the left sample of each stereo frame is looked at. Zeros are skipped, since silence
        // comes out until the decoder has delivered the target.
        for (size_t f = 0; f < 64; ++f)
            if (buffer[2 * f] != 0.0f)
                heard.push_back(buffer[2 * f]);
        std::this_thread::sleep_for(1ms);
    }
    // The first frame is at gain 0; the 479 after it are heard, in order.
    ASSERT_EQ(heard.size(), 479u);
    // heard[0] is frame 12001, so heard[240] is frame 12241. It lies between the two 96-frame
    // fades, where the gain is 1 and the source sample comes through unchanged.
    EXPECT_NEAR(heard[240], test::signal(12000 + 241, 0), 1e-6);
    // Another 1280 silent frames show that the snippet neither repeats nor turns into playback.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(std::ranges::all_of(rig.output.pull_frames(64), [](float s) { return s == 0.0f; }));
}

} // namespace
} // namespace orv::audio
