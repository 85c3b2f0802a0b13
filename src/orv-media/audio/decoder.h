#pragma once
/// Decodes the channels of one `AudioChoice` into blocks of interleaved
/// 32-bit float samples at the file's own rate, with sample-exact seeking.
/// Nothing is resampled or mixed here.
///
/// Threads: an `AudioDecoder` is used by one thread at a time; it may be
/// opened on one thread and moved to another. Every consumer (playback,
/// loudness scan, waveforms, SDI playout) opens its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "lum-base/result.h"
#include "orv-media/audio/channels.h"
#include "orv-media/error.h"

namespace orv::media::audio {

/// One decoded block: frame after frame, within a frame one sample per
/// channel of the choice in the choice's order; full scale is ±1.0.
struct AudioChunk {
    std::vector<float> samples;
    double start = 0.0; ///< Media time in seconds of the first frame.
};

/// One audio stream of the file: its container index and channel count.
struct StreamLayout {
    int64_t stream_index;
    uint16_t channels;
    bool operator==(const StreamLayout&) const = default;
};

class AudioDecoder {
public:
    AudioDecoder(AudioDecoder&&) noexcept;
    AudioDecoder& operator=(AudioDecoder&&) noexcept;
    ~AudioDecoder();

    /// Hz; of the last stream decoder opened, 0 when the choice has no channels.
    uint32_t sample_rate() const;
    /// The channel count of every chunk.
    size_t channel_count() const;
    const AudioChoice& choice() const;
    /// Every audio stream of the file, in stream order.
    const std::vector<StreamLayout>& streams() const;

    struct State;

private:
    explicit AudioDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;

    friend lum::Result<AudioDecoder, MediaError> open_audio(const std::filesystem::path&, const AudioChoice&);
    friend lum::Result<std::optional<AudioChunk>, MediaError> decode_packets(AudioDecoder&);
    friend lum::Result<void, MediaError> seek_audio(AudioDecoder&, double);
};

/// Opens the file and one decoder for each audio stream the choice uses. An
/// entry whose stream is not in the file fails with FFmpeg's
/// stream-not-found error.
lum::Result<AudioDecoder, MediaError> open_audio(const std::filesystem::path& path,
                                                 const AudioChoice& choice);

/// The next chunk; nothing at the end of the audio (and after that until a
/// seek). Streams that end early are completed with silence. A packet the
/// decoder refuses (damaged data) is returned as an error and dropped: the
/// next call goes on with the following packet, so a caller that wants the
/// rest of the audio keeps calling. Damaged input that the demuxer cannot
/// read is skipped, and ends the input once reads stop making progress.
lum::Result<std::optional<AudioChunk>, MediaError> decode_packets(AudioDecoder& decoder);

/// Seeks to max(seconds, 0); the first chunk after it starts at `seconds`
/// as closely as the sample rate allows, and its samples are those an
/// uninterrupted decode gives there: the demuxer is sought early enough for
/// the decoders to settle (none for PCM, two codec frames otherwise), and
/// again further back when it lands past that point. A failed seek changes
/// nothing.
lum::Result<void, MediaError> seek_audio(AudioDecoder& decoder, double seconds);

} // namespace orv::media::audio
