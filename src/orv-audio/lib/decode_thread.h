#pragma once
/// The player's decoder thread: keeps about half a second of decoded audio
/// ahead of the read head in the shared ring and carries out the player's
/// seeks. It decodes outside the state mutex and takes it only to read the
/// ring's length or to append a block, so the output is never held up by
/// decoding.
///
/// Commands reach it over an unbounded channel: only the player sends, only
/// the thread receives. A block decoded for an older seek generation is
/// dropped, never mixed into the new ring; the end of the audio found for an
/// older generation is ignored, so a seek made while the end was being read
/// still plays. A packet the decoder refuses (damaged data) is skipped and
/// decoding goes on; the audio ends, like at its end, after a failed seek or
/// once a long run of packets in a row has been refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "lum-base/channel.h"
#include "lum-base/result.h"
#include "orv-audio/lib/state.h"
#include "orv-media/audio/decoder.h"

namespace orv::audio {

struct SeekCommand {
    double seconds = 0.0; ///< Media time.
    uint64_t generation = 0;
};
struct StopCommand {};
using DecodeCommand = std::variant<SeekCommand, StopCommand>;

/// The player keeps the sending end; dropping it closes the channel.
using CommandSender = lum::Sender<DecodeCommand>;
using CommandReceiver = lum::Receiver<DecodeCommand>;

/// Where the thread's blocks come from: the file's audio decoder, or a
/// scripted source in tests.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    /// The next block (interleaved in channel-list order); nothing at the
    /// end; an error for a refused packet, after which the next call goes on
    /// with the following one.
    virtual lum::Result<std::optional<media::audio::AudioChunk>, media::MediaError> next() = 0;
    virtual lum::Result<void, media::MediaError> seek(double seconds) = 0;
};

/// The media layer's decoder as a block source.
std::unique_ptr<BlockSource> decoder_source(media::audio::AudioDecoder decoder);

struct DecodeConfig {
    uint32_t sample_rate = 48000; ///< Hz, of the decoder.
    size_t width = 1;             ///< Samples a decoded frame: the decoder's channels, 1 to 16.
};

/// The ring length at which the thread stops decoding: half a second.
uint64_t decode_target(uint32_t sample_rate);

/// The thread's body; returns on `Stop`, or once it finds the channel
/// closed while waiting.
void run_decode_thread(BlockSource& source, CommandReceiver& commands, SharedAudio& shared,
                       const DecodeConfig& config);

} // namespace orv::audio
