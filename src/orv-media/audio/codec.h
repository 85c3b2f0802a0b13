#pragma once
/// Opening the FFmpeg decoder of one audio stream, shared by the channel
/// listing and the audio decoder. Internal to the audio module.

#include "lum-base/result.h"
#include "orv-media/av_handles.h"

extern "C" {
struct AVStream;
}

namespace orv::media::audio {

/// Creates a decoder context from the stream's codec parameters, finds the
/// decoder for its codec id and opens it without options. Fails with the
/// FFmpeg code of the step that failed (`AVERROR_DECODER_NOT_FOUND` when no
/// decoder exists, `AVERROR_INVALIDDATA` when the opened codec is not audio).
lum::Result<av::CodecContext, int> open_audio_codec(const AVStream& stream);

} // namespace orv::media::audio
