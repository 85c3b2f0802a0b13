// orv-probe frames MEDIA N…: seeks to each frame in the order given and
// prints "N MD5" for each, MD5 being the hash of the decoded picture in its
// native pixel format with rows packed, as FFmpeg's framemd5 hashes it.

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "orv-media/video.h"
#include "probe/probe.h"
#include "support/picture_md5.h"

namespace orv::probe {
namespace {

std::optional<uint64_t> parse_frame(const std::string& text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

int frames(const Args& args)
{
    if (args.size() < 2) {
        fmt::print(stderr, "frames: usage: orv-probe frames MEDIA N…\n");
        return 1;
    }
    media::init();
    auto video = media::open_video(lum::platform::path_from_utf8(args[0]));
    if (!video) {
        fmt::print(stderr, "frames: {}\n", to_string(video.error()));
        return 1;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const auto target = parse_frame(args[i]);
        if (!target) {
            fmt::print(stderr, "frames: not a frame index: {}\n", args[i]);
            return 1;
        }
        auto frame = media::seek_video(*video, *target);
        if (!frame) {
            fmt::print(stderr, "frames: {}\n", to_string(frame.error()));
            return 1;
        }
        if (!*frame) {
            fmt::print(stderr, "frames: no picture at or after frame {}\n", *target);
            return 1;
        }
        fmt::print("{} {}\n", *target, orv::test::picture_md5(*(*frame)->picture));
    }
    std::fflush(stdout);
    return 0;
}

} // namespace orv::probe
