#pragma once
/// An opened FFmpeg demuxer: the one way this layer opens media files.
///
/// The path goes to FFmpeg as UTF-8 and as a local file, so a colon in a
/// file name is never read as a protocol prefix. Owned by one thread at a
/// time; closing the `Input` closes the file.

#include <filesystem>
#include <memory>

#include "lum-base/result.h"

extern "C" {
struct AVFormatContext;
}

namespace orv::media {

struct InputCloser {
    void operator()(AVFormatContext* context) const;
};

/// An open and probed demuxer context.
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

/// Opens the file (`avformat_open_input`, no format, no options) and probes
/// it (`avformat_find_stream_info`). Fails with the FFmpeg error code of the
/// call that failed; the input is closed first when probing fails.
lum::Result<Input, int> open_input(const std::filesystem::path& path);

} // namespace orv::media
