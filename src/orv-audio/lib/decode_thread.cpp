#include "orv-audio/lib/decode_thread.h"

#include <algorithm>
#include <chrono>

#include "lum-base/checked.h"

namespace orv::audio {

namespace {

/// Longest wait for a command while the ring is full or the audio finished.
constexpr auto kIdleWait = std::chrono::milliseconds(5);

/// How much audio the thread keeps ahead of the read head, seconds.
constexpr double kDecodeAhead = 0.5;

/// Packets refused in a row after which the audio is taken as undecodable
/// and ends: about a second in the common codecs (a frame is 21 ms of AAC,
/// 24 ms of MPEG audio, 32 ms of AC-3 at 48 kHz).
constexpr int kMaxRefusedInARow = 48;

struct Look {
    uint64_t ring_frames = 0;
    bool finished = false;
};

class DecodeLoop {
public:
    DecodeLoop(BlockSource& source, CommandReceiver& commands, SharedAudio& shared,
               const DecodeConfig& config)
        : source_(source), commands_(commands), shared_(shared), target_(decode_target(config.sample_rate)),
          width_(std::clamp<size_t>(config.width, 1, kMaxChannels))
    {
    }

    void run()
    {
        for (;;) {
            const Look look = this->look();
            const bool wants_blocks = look.ring_frames < target_ && !look.finished;
            // A poll that finds the channel closed counts as no command: the
            // ring is filled first, and the thread ends at its next wait.
            const auto command = wants_blocks ? commands_.try_recv() : commands_.recv_for(kIdleWait);
            if (!command && !wants_blocks && commands_.disconnected())
                return;
            if (command) {
                if (std::holds_alternative<StopCommand>(*command))
                    return;
                if (!seek(std::get<SeekCommand>(*command)))
                    return;
                continue;
            }
            if (wants_blocks)
                decode_block();
        }
    }

private:
    Look look()
    {
        std::lock_guard lock(shared_.mutex);
        return {shared_.state.ring.size(), shared_.state.finished};
    }

    /// Carries out the newest of the queued seeks; false when a `Stop` was
    /// queued behind them.
    bool seek(SeekCommand pending)
    {
        while (auto command = commands_.try_recv()) {
            if (std::holds_alternative<StopCommand>(*command))
                return false;
            pending = std::get<SeekCommand>(*command);
        }
        generation_ = pending.generation;
        refused_in_a_row_ = 0;
        if (!source_.seek(pending.seconds)) {
            finish();
            return true;
        }
        want_position_ = true;
        // The seek emptied the ring and cleared `finished`: decode at once.
        decode_block();
        return true;
    }

    void decode_block()
    {
        auto block = source_.next();
        if (!block) {
            // A damaged packet is dropped by the decoder, which goes on with
            // the next one: a glitch must not silence the rest of the
            // programme. Only a stream that refuses everything ends.
            if (++refused_in_a_row_ >= kMaxRefusedInARow)
                finish();
            return;
        }
        refused_in_a_row_ = 0;
        if (!*block) {
            finish();
            return;
        }
        append(**block);
    }

    /// The end of the audio (or a failure) for the current generation. A
    /// seek made meanwhile has cleared `finished` and is on its way, so the
    /// end of the old place must not stop the new one.
    void finish()
    {
        std::lock_guard lock(shared_.mutex);
        if (shared_.state.generation == generation_)
            shared_.state.finished = true;
    }

    void append(const media::audio::AudioChunk& block)
    {
        const size_t frames = block.samples.size() / width_;
        std::lock_guard lock(shared_.mutex);
        AudioState& state = shared_.state;
        if (state.generation != generation_)
            return;
        if (want_position_ && state.ring.empty()) {
            state.position = block.start;
            state.frac = 0.0;
        }
        for (size_t k = 0; k < frames; ++k) {
            AudioFrame frame{};
            std::copy_n(block.samples.begin() + ptrdiff_t(k * width_), width_, frame.begin());
            state.ring.push_back(frame);
        }
        want_position_ = false;
    }

    BlockSource& source_;
    CommandReceiver& commands_;
    SharedAudio& shared_;
    const uint64_t target_;
    const size_t width_;
    uint64_t generation_ = 0;
    bool want_position_ = true;
    int refused_in_a_row_ = 0;
};

} // namespace

uint64_t decode_target(uint32_t sample_rate)
{
    return lum::saturating_cast<uint64_t>(double(sample_rate) * kDecodeAhead);
}

void run_decode_thread(BlockSource& source, CommandReceiver& commands, SharedAudio& shared,
                       const DecodeConfig& config)
{
    DecodeLoop(source, commands, shared, config).run();
}

} // namespace orv::audio
