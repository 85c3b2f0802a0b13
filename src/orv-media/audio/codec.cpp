/*
 * Turns a stream's codec parameters into an opened decoder context, step by step; the context
 * belongs to a handle, so a failed step frees it on return.
 */
#include "orv-media/audio/codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace orv::media::audio {

lum::Result<av::CodecContext, int> open_audio_codec(const AVStream& stream)
{
    av::CodecContext context(avcodec_alloc_context3(nullptr));
    if (!context)
        return lum::fail(AVERROR(ENOMEM));
    if (int code = avcodec_parameters_to_context(context.get(), stream.codecpar); code < 0)
        return lum::fail(code);
    // Reads the codec id that the step before copied into the context.
    const AVCodec* codec = avcodec_find_decoder(context->codec_id);
    if (!codec)
        return lum::fail(AVERROR_DECODER_NOT_FOUND);
    if (int code = avcodec_open2(context.get(), codec, nullptr); code < 0)
        return lum::fail(code);
    if (context->codec_type != AVMEDIA_TYPE_AUDIO)
        return lum::fail(AVERROR_INVALIDDATA);
    return context;
}

} // namespace orv::media::audio
