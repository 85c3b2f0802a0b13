#pragma once
// Stand-ins for the two outside ends of the audio player: a block source
// that plays a known signal (and can be held at chosen points to stage
// races), and an output whose buffers the test pulls itself.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "orv-audio/lib/decode_thread.h"
#include "orv-audio/lib/output_device.h"
#include "orv-audio/lib/player.h"

namespace orv::audio::test {

/// The test signal: frame i of channel c. Exact in 32-bit float, never 0,
/// and different for every frame within 8192 frames, so that a sample tells
/// which source frame it came from.
inline float signal(uint64_t frame, size_t channel)
{
    return float((frame + 37 * channel) % 8192 + 1) / 16384.0f;
}

/// The frame whose channel-0 sample is `value` (modulo 8192).
inline uint64_t frame_of(float value)
{
    return uint64_t(value * 16384.0f) - 1;
}

/// A one-shot latch the source waits on at a chosen point.
class Gate {
public:
    /// Called by the source: marks arrival, then waits for `open`.
    void pass()
    {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return opened_; });
    }
    bool wait_arrival(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return arrived_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool opened_ = false;
};

struct SourceScript {
    uint32_t sample_rate = 48000;
    size_t width = 1;
    uint64_t total_frames = 48000;
    size_t block_frames = 1024;
    /// Waited on once, when the source is about to report the end.
    std::shared_ptr<Gate> gate_at_end;
    /// Waited on once, when the source is about to deliver its second block.
    std::shared_ptr<Gate> gate_at_second_block;
    bool fail_seeks = false;
    /// Blocks, numbered in file order from 0, that the decoder refuses as a
    /// damaged packet: an error in their place, and their frames are lost.
    std::vector<uint64_t> refused_blocks;
    /// Every block is refused.
    bool refuse_all = false;
};

/// What the source was asked to do, readable from the test thread.
struct SourceLog {
    std::atomic<uint64_t> seeks{0};
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> refusals{0};
    /// Set when the source is destroyed, i.e. the decoder thread let go of it.
    std::atomic<bool> released{false};
    std::mutex mutex;
    std::vector<double> seek_targets;
};

class ScriptedSource final : public BlockSource {
public:
    ScriptedSource(SourceScript script, std::shared_ptr<SourceLog> log)
        : script_(std::move(script)), log_(std::move(log))
    {
    }

    ~ScriptedSource() override { log_->released = true; }
    ScriptedSource(const ScriptedSource&) = delete;
    ScriptedSource& operator=(const ScriptedSource&) = delete;

    lum::Result<std::optional<media::audio::AudioChunk>, media::MediaError> next() override
    {
        if (next_frame_ >= script_.total_frames) {
            if (auto gate = std::exchange(script_.gate_at_end, nullptr))
                gate->pass();
            return std::optional<media::audio::AudioChunk>();
        }
        if (log_->blocks == 1)
            if (auto gate = std::exchange(script_.gate_at_second_block, nullptr))
                gate->pass();
        const uint64_t frames = std::min<uint64_t>(script_.block_frames, script_.total_frames - next_frame_);
        if (script_.refuse_all ||
            std::ranges::count(script_.refused_blocks, next_frame_ / script_.block_frames)) {
            next_frame_ += frames;
            log_->refusals += 1;
            return lum::fail(media::MediaError::ffmpeg(AVERROR_INVALIDDATA));
        }
        media::audio::AudioChunk chunk;
        chunk.start = double(next_frame_) / script_.sample_rate;
        chunk.samples.resize(frames * script_.width);
        for (uint64_t k = 0; k < frames; ++k)
            for (size_t c = 0; c < script_.width; ++c)
                chunk.samples[k * script_.width + c] = signal(next_frame_ + k, c);
        next_frame_ += frames;
        log_->blocks += 1;
        return std::optional(std::move(chunk));
    }

    lum::Result<void, media::MediaError> seek(double seconds) override
    {
        {
            std::lock_guard lock(log_->mutex);
            log_->seek_targets.push_back(seconds);
        }
        log_->seeks += 1;
        if (script_.fail_seeks)
            return lum::fail(media::MediaError::ffmpeg(-5));
        next_frame_ = uint64_t(std::llround(std::max(seconds, 0.0) * script_.sample_rate));
        return {};
    }

private:
    SourceScript script_;
    std::shared_ptr<SourceLog> log_;
    uint64_t next_frame_ = 0;
};

/// An output device that never calls back on its own: the test pulls.
class ManualOutput final : public OutputBackend {
public:
    explicit ManualOutput(OutputConfig config = {}) : config_(config) {}

    std::optional<std::string> refuse_config;
    std::optional<std::string> refuse_start;

    lum::Result<OutputConfig, std::string> default_config() override
    {
        if (refuse_config)
            return lum::fail(*refuse_config);
        return config_;
    }

    lum::Result<std::unique_ptr<OutputStream>, std::string>
    open_stream(const OutputConfig& config, DataCallback data, ErrorCallback) override
    {
        opened_with = config;
        data_ = std::move(data);
        return std::unique_ptr<OutputStream>(std::make_unique<Stream>(refuse_start));
    }

    /// Fills `buffer` as the device would.
    void pull(std::span<float> buffer) const { data_(buffer); }

    /// `frames` device frames, freshly allocated.
    std::vector<float> pull_frames(size_t frames) const
    {
        std::vector<float> buffer(frames * config_.channels);
        pull(buffer);
        return buffer;
    }

    std::optional<OutputConfig> opened_with;

private:
    class Stream final : public OutputStream {
    public:
        explicit Stream(std::optional<std::string> refuse) : refuse_(std::move(refuse)) {}
        lum::Result<void, std::string> start() override
        {
            if (refuse_)
                return lum::fail(*refuse_);
            return {};
        }

    private:
        std::optional<std::string> refuse_;
    };

    OutputConfig config_;
    DataCallback data_;
};

/// A channel list of `count` mono entries as the "All tracks" choice has them.
inline AudioChoice mono_channels(size_t count)
{
    AudioChoice choice{"All tracks", {}};
    for (size_t i = 0; i < count; ++i)
        choice.channels.push_back({"Track " + std::to_string(i + 1), int64_t(i), 0, ChannelRole::Mono});
    return choice;
}

/// Pulls buffers of `frames` device frames until one is not silent, for at
/// most `timeout`; returns it, or nothing.
inline std::optional<std::vector<float>>
pull_first_sound(const ManualOutput& output, size_t frames,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto buffer = output.pull_frames(frames);
        if (std::ranges::any_of(buffer, [](float s) { return s != 0.0f; }))
            return buffer;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

/// A player over a scripted source and a pulled output.
struct PlayerRig {
    PlayerRig(SourceScript script, AudioChoice channels, const AudioChoice& monitored,
              OutputConfig device = {})
        : output(device)
    {
        const uint32_t rate = script.sample_rate;
        auto started = AudioPlayer::start(std::make_unique<ScriptedSource>(std::move(script), log),
                                          std::move(channels), rate, monitored, output);
        if (started)
            player.emplace(std::move(*started));
        else
            error = started.error();
    }
    explicit PlayerRig(SourceScript script)
        : PlayerRig(script, mono_channels(script.width), mono_channels(script.width))
    {
    }

    std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
    ManualOutput output;
    std::optional<AudioPlayer> player;
    std::string error;
};

} // namespace orv::audio::test
