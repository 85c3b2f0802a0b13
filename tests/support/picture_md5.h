#pragma once
// The MD5 of a decoded picture as FFmpeg's framemd5 computes it: its planes
// one after the other, rows without padding, in its own pixel format. For
// the test driver and the media tests, which link FFmpeg themselves.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace orv::test {

/// Lower-case hex; empty when the picture's format has no packed layout.
inline std::string picture_md5(const AVFrame& picture)
{
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const int size = av_image_get_buffer_size(format, picture.width, picture.height, 1);
    if (size < 0)
        return {};
    std::vector<uint8_t> image(static_cast<size_t>(size));
    av_image_copy_to_buffer(image.data(), size, picture.data, picture.linesize, format, picture.width,
                            picture.height, 1);
    uint8_t digest[16];
    av_md5_sum(digest, image.data(), size);
    std::string hex;
    for (uint8_t byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

} // namespace orv::test
