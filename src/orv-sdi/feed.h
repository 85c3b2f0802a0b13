#pragma once
/// The 48 kHz audio of one played segment: the file's audio decoded from
/// the segment's start, resampled to 48 kHz and queued, then handed out as
/// the exact sample frames that belong to each output frame, as signed
/// 32-bit samples for the card.
///
/// Sample positions are absolute 48 kHz sample frames counted from output
/// frame 0 of the playout. A segment's audio starts at the first sample of
/// its start output frame, floor(start × duration × 48000 / scale), worked
/// out in 128-bit integers so that no slice ever drifts. The feed never
/// goes backwards; missing samples (end of file, no audio, still frames)
/// are silence.
///
/// Threads: a feed belongs to its segment and is used only by the playout
/// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv-media/audio/decoder.h"
#include "orv-sdi/resample.h"

namespace orv::sdi {

struct FrameState;

/// SDI embedded audio runs at this rate whatever the file's.
inline constexpr uint32_t kSdiAudioRate = 48000;

/// Interleaved samples waiting to be handed out, oldest first. Appending
/// and dropping from the front are cheap; the storage is reused.
class SampleQueue {
public:
    size_t size() const { return data_.size() - head_; }
    bool empty() const { return size() == 0; }
    float operator[](size_t i) const { return data_[head_ + i]; }
    void append(std::span<const float> samples);
    /// Drops min(count, size()) samples from the front; returns how many.
    size_t drop(size_t count);
    void clear();

private:
    std::vector<float> data_;
    size_t head_ = 0;
};

/// The audio of one `Playing` segment.
struct AudioFeed {
    /// The file's audio decoder, positioned at the segment's start; the
    /// feed has the decoder's channel count.
    explicit AudioFeed(media::audio::AudioDecoder decoder);

    media::audio::AudioDecoder decoder;
    resample::Resampler resampler;
    /// Interleaved 48 kHz samples not yet handed out.
    SampleQueue queue;
    /// Channels of the queued samples (the file's), at least 1.
    size_t channels = 1;
    /// 48 kHz sample frames consumed since the segment's start output frame.
    uint64_t position = 0;
    /// Reused for each decoded block.
    std::vector<float> scratch;
    /// Media time of the first decoded block, and the input frames given to
    /// the resampler since: where the next block should start.
    std::optional<double> origin;
    uint64_t input_frames = 0;
    /// Blocks the decoder refused in a row.
    uint32_t failures = 0;
    /// The decoder has ended or failed; the resampler has been flushed.
    bool ended = false;
};

namespace feed {

/// First 48 kHz sample of output frame `frame`: floor(frame × duration ×
/// 48000 / scale), in 128-bit arithmetic; 0 for a scale of 0 or less.
uint64_t first_sample(uint64_t frame, int64_t frame_duration, int64_t time_scale);

/// Most blocks the decoder may refuse in a row before the audio counts as
/// ended.
inline constexpr uint32_t kMaxDecodeFailures = 32;
/// Holes in the audio between these lengths (seconds) are filled with
/// silence. Shorter differences are timestamp rounding (Matroska counts
/// milliseconds), which must not add samples; a block further away is
/// taken as it comes.
inline constexpr double kMinGapSeconds = 0.005;
inline constexpr double kMaxGapSeconds = 10.0;

/// Decodes the next block into the queue (through `scratch`, which is
/// reused); at the end of the audio flushes the resampler and sets the end
/// flag. A damaged block the decoder refuses is dropped and the hole it
/// leaves is filled with silence when the next block arrives, so that one
/// bad packet neither silences the rest of the programme nor moves the
/// sound against the picture; 32 refusals in a row end the audio.
void refill(AudioFeed& feed, std::vector<float>& scratch);

/// Full scale to a signed 32-bit sample: clamped to ±1.0, × 2147483647,
/// rounded half away from zero; NaN gives 0.
int32_t to_s32(float value);

/// Appends `n` × `channels` samples of the segment for the absolute 48 kHz
/// frames s0 … s0 + n − 1, the segment having started at absolute sample
/// `segment_start`. File channel j goes to output channel j; output
/// channels beyond the file's are silent, file channels beyond the output
/// count are not sent. Requests behind the feed's position take the next
/// queued frames.
void fill_from(AudioFeed& feed, uint64_t segment_start, uint64_t s0, size_t n, size_t channels,
               std::vector<int32_t>& buffer);

/// Appends the audio of output sample frames s0 … s0 + n − 1 for the
/// current segment of `state`: its feed's samples while a `Playing`
/// segment with audio is showing its own pictures, otherwise n × channels
/// zeros.
void fill_audio(FrameState& state, uint64_t s0, size_t n, size_t channels, std::vector<int32_t>& buffer);

} // namespace feed
} // namespace orv::sdi
