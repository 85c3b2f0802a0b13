/*
 * Forwards each block request and seek to one owned media decoder, whose read position therefore
 * carries over from call to call, and passes results and errors back unchanged.
 */
#include "orv-audio/lib/decode_thread.h"

namespace orv::audio {

namespace {

class DecoderSource final : public BlockSource {
public:
    explicit DecoderSource(media::audio::AudioDecoder decoder) : decoder_(std::move(decoder)) {}

    lum::Result<std::optional<media::audio::AudioChunk>, media::MediaError> next() override
    {
        return media::audio::decode_packets(decoder_);
    }
    lum::Result<void, media::MediaError> seek(double seconds) override
    {
        return media::audio::seek_audio(decoder_, seconds);
    }

private:
    // No lock guards it, so one thread at a time may call.
    media::audio::AudioDecoder decoder_;
};

} // namespace

std::unique_ptr<BlockSource> decoder_source(media::audio::AudioDecoder decoder)
{
    return std::make_unique<DecoderSource>(std::move(decoder));
}

} // namespace orv::audio
