// Random seeks through the decoder state: the cost of one seek must not grow
// with the length of the track, because checkpoints bound the frames that a
// seek decodes.

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "bench/bench.h"
#include "bench/synth.h"
#include "orv-captions/decoder_state.h"
#include "orv-captions/track.h"

namespace orv::bench {

namespace {

using Clock = std::chrono::steady_clock;

/// Mean time of one random seek in a track of `frames` frames, after the
/// track has been played through once (as the player does while loading).
double mean_seek_seconds(uint64_t frames, int seeks, uint64_t seed)
{
    captions::CaptionTrack track = synthetic_608_track(frames);
    captions::DecoderState state;
    state.decode_until(track, frames - 1);

    std::mt19937_64 random(seed);
    std::uniform_int_distribution<uint64_t> pick(0, frames - 1);
    std::vector<uint64_t> targets(static_cast<size_t>(seeks));
    for (uint64_t& t : targets)
        t = pick(random);

    uint64_t checksum = 0;
    const auto start = Clock::now();
    for (uint64_t target : targets) {
        state.decode_until(track, target);
        checksum += state.channel_608(0).displayed[14][0].character;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    keep(checksum);
    return elapsed / seeks;
}

} // namespace

void bench_seek(Report& report)
{
    constexpr uint64_t kTenMinutes = 10 * 60 * 30000 / 1001;
    constexpr uint64_t kThreeHours = 3 * 3600 * 30000 / 1001;
    constexpr int kSeeks = 4000;
    // Alternate the two a few times and keep the best of each, so that a
    // momentary load on the machine does not decide the ratio.
    double short_best = 1e9, long_best = 1e9;
    for (int round = 0; round < 3; ++round) {
        short_best = std::min(short_best, mean_seek_seconds(kTenMinutes, kSeeks, 7 + round));
        long_best = std::min(long_best, mean_seek_seconds(kThreeHours, kSeeks, 7 + round));
    }
    report.figure("random seek, 3-hour track", long_best * 1e6, "µs", "random seek, 10-minute track",
                  short_best * 1e6, 1.5);
}

} // namespace orv::bench
