// Lip sync at 1×: a flash in the picture and a beep in the sound that start
// at the same media time reach the operator within one frame of each other,
// with the session's clock injected and the device buffers pulled in step.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lum-platform/process.h"
#include "session_support.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFps = 25;
constexpr int kSampleRate = 48000;
constexpr int kFrames = 100; // 4 s
/// The flashed frames; each one's beep starts on its first sample. Both
/// fall inside a device buffer (71040 and 144000 are not multiples of 512).
constexpr std::array<uint64_t, 2> kFlashes = {37, 75};
constexpr int kBeepSamples = kSampleRate / 10;
/// Silent device frames after which sound starts a new beep: the cosine
/// rounds to 0 now and then inside a burst.
constexpr size_t kQuietBeforeBeep = 960;

/// One device buffer of stereo at 48 kHz, about 10.7 ms.
constexpr size_t kBufferFrames = 512;
constexpr auto kFrameTime = 40ms;

/// Black pictures but for white `kFlashes`, and silence but for a 1 kHz
/// burst of 0.1 s from the first sample of each flashed frame. The burst is
/// a cosine, so that its first sample is at full level and not 0.
fs::path make_flash_clip(const fs::path& dir)
{
    std::string flashed;
    std::string beeping;
    for (const uint64_t frame : kFlashes) {
        const uint64_t first = frame * kSampleRate / kFps;
        flashed += fmt::format("{}eq(N,{})", flashed.empty() ? "" : "+", frame);
        beeping += fmt::format("{}between(n\\,{}\\,{})", beeping.empty() ? "" : "+", first,
                               first + kBeepSamples - 1);
    }
    const std::string level = fmt::format("255*({})", flashed);
    const std::string picture = fmt::format(
        "color=c=black:s=32x24:r={},format=rgb24,geq=r='{}':g='{}':b='{}'", kFps, level, level, level);
    const std::string sound =
        fmt::format("aevalsrc=exprs='if({}\\,0.5*cos(2*PI*1000*t)\\,0)':s={}", beeping, kSampleRate);
    const fs::path path = dir / "flash.mov";
    const bool made = test::run_ffmpeg({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound, "-t",
                                        std::to_string(kFrames / kFps), "-map", "0:v", "-map", "1:a", "-c:v",
                                        "png", "-c:a", "pcm_s16le", path.string()});
    return made ? path : fs::path();
}

bool is_white(const media::DecodedFrame& picture)
{
    return picture.rgba.size() >= 4 && picture.rgba[0] > 200 && picture.rgba[1] > 200 &&
           picture.rgba[2] > 200;
}

using Micros = std::chrono::duration<double, std::micro>;

/// When each flash was first on screen and each beep first heard, on the
/// injected clock.
struct Moments {
    std::vector<Instant> flashes;
    std::vector<Instant> beeps;
};

// While the sound plays the session's picture follows the audio clock (the
// media time being heard, which allows one device buffer of latency), not
// the wall clock: so this checks the whole chain from the audio player's
// clock through the time-to-frame mapping to the picture popped from the
// decoder queue against what a device plays.
class ThreadedSessionSync : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }

    /// Plays the clip at 1× from `t0`, one device buffer per tick of the
    /// injected clock. The device plays a buffer once the one before it has
    /// played out, so a buffer pulled at `now` is heard from now + its
    /// length. At each tick the decoder may catch up in real time (the
    /// clock stays at the tick): only the clock decides what is shown.
    Moments play(Session& s)
    {
        Moments found;
        EXPECT_TRUE(s.set_speed(1.0, t0));
        // Let the sound decoder fill its ring before the device asks.
        std::this_thread::sleep_for(50ms);
        bool was_white = false;
        size_t quiet = kQuietBeforeBeep;
        const int ticks = (kFrames + kFps) * kSampleRate / kFps / int(kBufferFrames);
        for (int tick = 0; tick < ticks && s.playing(); ++tick) {
            const Instant now = device_time(uint64_t(tick) * kBufferFrames);
            const std::vector<float> buffer = output.pull_frames(kBufferFrames);
            for (size_t i = 0; i < kBufferFrames; ++i) {
                const bool loud = std::abs(buffer[2 * i]) > 0.0f || std::abs(buffer[2 * i + 1]) > 0.0f;
                if (loud && quiet >= kQuietBeforeBeep)
                    found.beeps.push_back(device_time((uint64_t(tick) + 1) * kBufferFrames + i));
                quiet = loud ? 0 : quiet + 1;
            }
            EXPECT_TRUE(test::present_until(s, now,
                                            [&] {
                                                return !s.playing() ||
                                                       (s.shown && s.shown->index == s.target &&
                                                        s.shown->generation == s.player.generation());
                                            }))
                << "the decoder never delivered frame " << s.target;
            const bool white = s.shown && is_white(*s.shown->picture);
            if (white && !was_white) {
                found.flashes.push_back(now);
                EXPECT_TRUE(std::ranges::find(kFlashes, s.shown->index) != kFlashes.end())
                    << "frame " << s.shown->index << " is white";
            }
            was_white = white;
            std::this_thread::sleep_for(1ms); // the sound decoder refills in real time
        }
        return found;
    }

    /// The injected time at which the device has played `frames` frames
    /// since playback started at `t0`.
    Instant device_time(uint64_t frames) const
    {
        return t0 + std::chrono::duration_cast<Clock::duration>(Micros(1e6 * double(frames) / kSampleRate));
    }

    test::PulledOutput output;
    const Instant t0 = Clock::now();
};

TEST_F(ThreadedSessionSync, FlashAndBeepReachTheOperatorWithinOneFrame)
{
    const fs::path clip = make_flash_clip(orv::test::temp_dir());
    ASSERT_FALSE(clip.empty());
    auto opened = test::open_file(clip, output);
    ASSERT_TRUE(opened) << opened.error();
    Session& s = *opened;
    ASSERT_TRUE(s.audio) << s.audio_error.value_or("");
    ASSERT_EQ(s.fps(), double(kFps));
    ASSERT_TRUE(test::settle_on(s, t0, 0));
    ASSERT_FALSE(is_white(*s.shown->picture));

    const Moments moments = play(s);
    ASSERT_EQ(moments.flashes.size(), kFlashes.size());
    ASSERT_EQ(moments.beeps.size(), kFlashes.size());
    for (size_t i = 0; i < kFlashes.size(); ++i) {
        const Micros offset = moments.flashes[i] - moments.beeps[i];
        SCOPED_TRACE(fmt::format("frame {}: the picture {:.1f} ms after the sound", kFlashes[i],
                                 offset.count() / 1000));
        EXPECT_LE(std::chrono::abs(offset), Micros(kFrameTime));
    }
}

} // namespace
} // namespace orv::app
