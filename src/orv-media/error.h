#pragma once
/// The one error of the media layer: a missing video stream, or an FFmpeg
/// failure carried as FFmpeg's own error code and shown with FFmpeg's text
/// for it ("FFmpeg: Invalid data found when processing input").

#include <string>
#include <variant>

#include "lum-base/format.h"

namespace orv::media {

struct NoVideoStream {
    bool operator==(const NoVideoStream&) const = default;
};

/// An FFmpeg error code (a negative AVERROR value; AVERROR(e) for a plain
/// system error number e).
struct FfmpegError {
    int code = 0;
    bool operator==(const FfmpegError&) const = default;
};

struct MediaError {
    std::variant<NoVideoStream, FfmpegError> kind;

    static MediaError no_video_stream() { return {NoVideoStream{}}; }
    static MediaError ffmpeg(int code) { return {FfmpegError{code}}; }

    /// The FFmpeg code, or 0 for `NoVideoStream`.
    int ffmpeg_code() const;
    bool operator==(const MediaError&) const = default;
};

/// "no video stream", or "FFmpeg: " and FFmpeg's description of the code.
std::string to_string(const MediaError& error);

/// Fills the table of FFmpeg's error texts once per process and sets
/// FFmpeg's log level to errors only. Call before any other thread uses
/// FFmpeg; calling it again does nothing.
void init();

} // namespace orv::media

LUM_FORMAT_AS_STRING(orv::media::MediaError);
