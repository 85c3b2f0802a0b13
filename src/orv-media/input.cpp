#include "orv-media/input.h"

#include <string>

#include "lum-platform/files.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orv::media {

void InputCloser::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

lum::Result<Input, int> open_input(const std::filesystem::path& path)
{
    // "file:" makes FFmpeg take the whole text as a local path, so that a
    // name such as "take 2: final.mxf" or "http:x.ts" is not read as a
    // protocol.
    const std::string url = "file:" + lum::platform::utf8_path(path);
    AVFormatContext* raw = nullptr;
    if (int code = avformat_open_input(&raw, url.c_str(), nullptr, nullptr); code < 0)
        return lum::fail(code);
    Input input(raw);
    if (int code = avformat_find_stream_info(input.get(), nullptr); code < 0)
        return lum::fail(code);
    return input;
}

} // namespace orv::media
