// The decoder thread against the output and the controls: seek
// generations, queued commands, the end of the audio, and bursts of seeks
// and rate changes while a device thread pulls buffers.

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "orv-audio/lib/decode_thread.h"
#include "player_support.h"

namespace orv::audio {
namespace {

using namespace std::chrono_literals;

/// Plays in real time, 10 ms a buffer, until the player is finished;
/// returns the channel-0 samples that carried sound.
std::vector<float> play_to_end(test::PlayerRig& rig)
{
    std::vector<float> heard;
    const auto deadline = SteadyClock::now() + 20s;
    while (!rig.player->is_finished() && SteadyClock::now() < deadline) {
        const auto buffer = rig.output.pull_frames(480);
        for (size_t f = 0; f < 480; ++f)
            if (buffer[2 * f] != 0.0f)
                heard.push_back(buffer[2 * f]);
        std::this_thread::sleep_for(10ms);
    }
    return heard;
}

void expect_run(const std::vector<float>& heard, uint64_t first, uint64_t count)
{
    ASSERT_EQ(heard.size(), count);
    for (uint64_t k = 0; k < count; ++k)
        ASSERT_EQ(heard[k], test::signal(first + k, 0)) << "frame " << first + k;
}

TEST(ThreadedDecode, EndFoundForAnOlderSeekDoesNotStopTheNewOne)
{
    auto gate = std::make_shared<test::Gate>();
    test::PlayerRig rig({.total_frames = 12000, .gate_at_end = gate});
    ASSERT_TRUE(rig.player) << rig.error;
    // The thread has read to the end and is about to say so: seek back now.
    ASSERT_TRUE(gate->wait_arrival());
    rig.player->seek(0.05);
    gate->open();
    rig.player->set_playing(true);
    expect_run(play_to_end(rig), 2400, 12000 - 2400);
}

TEST(ThreadedDecode, QueuedSeeksRunOnlyTheLastAndDropTheBlockInFlight)
{
    auto gate = std::make_shared<test::Gate>();
    test::PlayerRig rig({.total_frames = 20000, .gate_at_second_block = gate});
    ASSERT_TRUE(rig.player) << rig.error;
    ASSERT_TRUE(gate->wait_arrival()); // decoding the second block from 0
    for (const double seconds : {0.1, 0.2, 0.3})
        rig.player->seek(seconds);
    gate->open();
    rig.player->set_playing(true);
    expect_run(play_to_end(rig), 14400, 20000 - 14400);
    std::lock_guard lock(rig.log->mutex);
    EXPECT_EQ(rig.log->seek_targets, std::vector<double>{0.3});
}

TEST(ThreadedDecode, StopQueuedBehindASeekEndsWithoutSeeking)
{
    auto log = std::make_shared<test::SourceLog>();
    test::ScriptedSource source({}, log);
    auto [commands, receiver] = lum::make_channel<DecodeCommand>();
    SharedAudio shared;
    commands.send(SeekCommand{1.0, 1});
    commands.send(StopCommand{});
    std::thread thread([&] { run_decode_thread(source, receiver, shared, {48000, 1}); });
    thread.join();
    EXPECT_EQ(log->seeks, 0u);
}

TEST(ThreadedDecode, ClosedChannelEndsTheThreadOnceTheRingIsFull)
{
    auto log = std::make_shared<test::SourceLog>();
    test::ScriptedSource source({.total_frames = 480000}, log);
    auto [commands, receiver] = lum::make_channel<DecodeCommand>();
    SharedAudio shared;
    {
        const CommandSender gone = std::move(commands); // the player has been dropped
    }
    std::thread thread([&] { run_decode_thread(source, receiver, shared, {48000, 1}); });
    thread.join();
    EXPECT_GE(shared.state.ring.size(), decode_target(48000));
    EXPECT_LT(shared.state.ring.size(), decode_target(48000) + 1024);
}

/// A damaged packet costs its own frames, not the rest of the programme.
TEST(ThreadedDecode, RefusedPacketsAreSkippedAndPlaybackGoesOn)
{
    test::PlayerRig rig({.total_frames = 12000, .refused_blocks = {3, 4, 9}});
    ASSERT_TRUE(rig.player) << rig.error;
    rig.player->set_playing(true);
    std::vector<float> expected;
    for (uint64_t frame = 0; frame < 12000; ++frame)
        if (const uint64_t block = frame / 1024; block != 3 && block != 4 && block != 9)
            expected.push_back(test::signal(frame, 0));
    EXPECT_EQ(play_to_end(rig), expected);
    EXPECT_EQ(rig.log->refusals, 3u);
}

TEST(ThreadedDecode, AudioThatRefusesEveryPacketEndsUntilTheNextSeek)
{
    test::PlayerRig rig({.total_frames = 48000 * 600, .refuse_all = true});
    ASSERT_TRUE(rig.player) << rig.error;
    const auto wait_finished = [&] {
        const auto deadline = SteadyClock::now() + 10s;
        while (!rig.player->is_finished() && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return rig.player->is_finished();
    };
    ASSERT_TRUE(wait_finished());
    const uint64_t tried = rig.log->refusals;
    EXPECT_GT(tried, 1u);                  // it went on after the first refusal
    EXPECT_LT(tried, 48000u * 600 / 1024); // but gave up long before the end
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(rig.log->refusals, tried);

    rig.player->seek(60.0); // clears `finished`: the thread tries again
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(rig.log->refusals, 2 * tried);
}

TEST(ThreadedDecode, SeekPastTheEndFinishesAtOnce)
{
    test::PlayerRig rig({.total_frames = 4800});
    ASSERT_TRUE(rig.player) << rig.error;
    rig.player->seek(5.0);
    const auto deadline = SteadyClock::now() + 10s;
    while (!rig.player->is_finished() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(rig.player->is_finished());
    EXPECT_EQ(rig.log->seeks, 1u);
}

/// A source of one odd-sized block, then the end.
class OddBlock final : public BlockSource {
public:
    lum::Result<std::optional<media::audio::AudioChunk>, media::MediaError> next() override
    {
        if (std::exchange(done_, true))
            return std::optional<media::audio::AudioChunk>();
        return std::optional(media::audio::AudioChunk{{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, 2.5});
    }
    lum::Result<void, media::MediaError> seek(double) override { return {}; }

private:
    bool done_ = false;
};

TEST(ThreadedDecode, NarrowBlocksFillTheRestOfEachFrameWithZeros)
{
    OddBlock source;
    auto [commands, receiver] = lum::make_channel<DecodeCommand>();
    SharedAudio shared;
    std::thread thread([&] { run_decode_thread(source, receiver, shared, {48000, 2}); });
    const auto deadline = SteadyClock::now() + 10s;
    for (bool finished = false; !finished && SteadyClock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(shared.mutex);
        finished = shared.state.finished;
    }
    commands.send(StopCommand{});
    thread.join();
    const AudioState& state = shared.state;
    EXPECT_TRUE(state.finished);
    EXPECT_EQ(state.position, 2.5);
    ASSERT_EQ(state.ring.size(), 3u); // the seventh sample is no whole frame
    EXPECT_EQ(state.ring[2], (AudioFrame{0.5f, 0.6f}));
    EXPECT_EQ(state.ring[0], (AudioFrame{0.1f, 0.2f}));
}

TEST(ThreadedDecode, FailedSeekFinishesWithAnEmptyRing)
{
    test::PlayerRig rig({.total_frames = 48000, .fail_seeks = true});
    ASSERT_TRUE(rig.player) << rig.error;
    rig.player->seek(0.5);
    const auto deadline = SteadyClock::now() + 10s;
    while (!rig.player->is_finished() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(rig.player->is_finished());
    rig.player->set_playing(true);
    EXPECT_TRUE(std::ranges::all_of(rig.output.pull_frames(512), [](float s) { return s == 0.0f; }));
}

TEST(ThreadedDecode, DroppingThePlayerWaitsForTheThreadToLetGo)
{
    test::PlayerRig rig({.total_frames = 480000});
    ASSERT_TRUE(rig.player) << rig.error;
    // 24 blocks of 1024 frames reach the half-second target; then the thread waits.
    const auto deadline = SteadyClock::now() + 10s;
    while (rig.log->blocks < 24 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(rig.log->blocks, 24u);
    rig.player.reset();
    EXPECT_TRUE(rig.log->released);
}

/// The user-interface thread seeks, scrubs and changes the rate and the
/// mix while a device thread pulls buffers as fast as it can; afterwards a
/// seek still lands exactly, with nothing of the old places mixed in.
TEST(ThreadedBurst, SeeksAndRateChangesWhileTheDevicePulls)
{
    test::PlayerRig rig({.sample_rate = 48000, .width = 2, .total_frames = 48000 * 20, .block_frames = 700},
                        test::mono_channels(2), test::mono_channels(2));
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;
    player.set_channel_mute(1, true); // the output is channel 0 alone

    std::atomic<bool> stop{false};
    std::thread device([&] {
        std::vector<float> buffer(256 * 2);
        while (!stop) {
            rig.output.pull(buffer);
            std::this_thread::yield();
        }
    });
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> when(-1.0, 21.0);
    std::uniform_real_distribution<double> speed(0.0, 5.0);
    uint64_t seeks = 0;
    for (int i = 0; i < 600; ++i) {
        switch (random() % 8) {
        case 0:
        case 1:
            player.seek(when(random));
            ++seeks;
            break;
        case 2:
            player.scrub(when(random), 0.04);
            ++seeks;
            break;
        case 3: player.set_rate(speed(random)); break;
        case 4: player.set_playing(random() % 2 == 0); break;
        case 5: player.set_channel_solo(random() % 3, random() % 2 == 0); break;
        case 6:
            (void)player.take_played();
            (void)player.take_peaks();
            break;
        case 7:
            (void)player.clock();
            (void)player.is_finished();
            break;
        }
        if (i % 50 == 0)
            std::this_thread::sleep_for(1ms);
    }
    stop = true;
    device.join();
    EXPECT_LE(rig.log->seeks, seeks);

    player.clear_mute_solo();
    player.set_channel_mute(1, true);
    player.set_rate(1.0);
    player.set_playing(true);
    player.seek(7.0);
    const auto sound = test::pull_first_sound(rig.output, 256);
    ASSERT_TRUE(sound);
    for (size_t f = 0; f < 256; ++f)
        ASSERT_EQ((*sound)[2 * f], test::signal(7 * 48000 + f, 0)) << "frame " << f;
    EXPECT_EQ(player.take_played().seek_count, seeks + 1);
}

/// The real output stream on SDL's dummy driver (unless the environment
/// names another): the device thread calls back on its own and plays the
/// ring from the start, in order.
TEST(ThreadedSdl, TheStreamCallsBackAndPlaysTheRing)
{
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    auto output = sdl_output();
    auto log = std::make_shared<test::SourceLog>();
    auto started = AudioPlayer::start(std::make_unique<test::ScriptedSource>(test::SourceScript{}, log),
                                      test::mono_channels(1), 48000, test::mono_channels(1), *output);
    ASSERT_TRUE(started) << started.error();
    AudioPlayer& player = *started;
    std::this_thread::sleep_for(100ms);
    player.set_playing(true);
    std::vector<float> played;
    const auto deadline = SteadyClock::now() + 10s;
    while (played.size() < 9600 && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        const auto taken = player.take_played();
        played.insert(played.end(), taken.samples.begin(), taken.samples.end());
    }
    ASSERT_GE(played.size(), 9600u);
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], test::signal(i, 0)) << "frame " << i;
    EXPECT_TRUE(player.clock());
}

/// Sound is set up from several threads at once: a session's file opens
/// its sound on a thread while a try at the device for the file before is
/// still running on another. Each backend holds SDL's audio while it lives,
/// and SDL's own start and stop of its audio are not safe from two threads
/// at once (seen as a crash, or as every device refused from then on).
TEST(ThreadedSdl, BackendsMadeAndDroppedOnSeveralThreadsAtOnceEachFindTheDevice)
{
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::atomic<int> found{0};
    std::mutex refusals_mutex;
    std::vector<std::string> refusals;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                const auto output = sdl_output();
                auto config = output->default_config();
                if (config && config->sample_rate > 0 && config->channels > 0) {
                    ++found;
                } else {
                    std::lock_guard lock(refusals_mutex);
                    refusals.push_back(config ? "an empty configuration" : config.error());
                }
            }
            release_thread_audio_state();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(found.load(), kThreads * kRounds) << "first refusal: " << (refusals.empty() ? "" : refusals.front());
}

} // namespace
} // namespace orv::audio
