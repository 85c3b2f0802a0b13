#pragma once
// Test media for the per-frame preparation, the audio feed and the burn-in
// tests, made with ffmpeg at test time, and the segments played from them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orv-media/error.h"
#include "orv-media/v210.h"
#include "orv-media/video.h"
#include "orv-sdi/frame.h"
#include "support/ffmpeg_media.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::test::sdi {

/// Runs ffmpeg to write `name` in a fresh folder; an empty path (and a
/// test failure) when it fails.
inline std::filesystem::path make_media(const std::string& name, const std::vector<std::string>& args)
{
    media::init();
    return make_ffmpeg_media(name, args);
}

/// `frames` pictures of `width` × `height` (lossless FFV1, 10-bit 4:2:2 by
/// default) at `rate`, each one different.
inline std::filesystem::path make_clip(uint32_t width, uint32_t height, const std::string& rate, int frames,
                                       const std::string& pixel_format = "yuv422p10le")
{
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     fmt::format("testsrc2=size={}x{}:rate={}", width, height, rate)};
    const std::vector<std::string> output = {
        "-frames:v", std::to_string(frames), "-pix_fmt", pixel_format, "-c:v", "ffv1"};
    args.insert(args.end(), output.begin(), output.end());
    return make_media(fmt::format("clip_{}x{}_{}_{}.mkv", width, height, rate, pixel_format), args);
}

/// A segment of `path` for an output raster of the clip's own size at
/// time_scale / frame_duration frames per second.
inline std::unique_ptr<orv::sdi::SegmentVideo>
open_segment(const std::filesystem::path& path, int64_t duration, int64_t scale, uint64_t first_frame = 0)
{
    auto input = media::open_video(path);
    if (!input) {
        ADD_FAILURE() << "cannot open " << path;
        return nullptr;
    }
    const auto w = uint32_t(input->info.width);
    const auto h = uint32_t(input->info.height);
    const double fps = double(input->info.frame_rate.num) / double(input->info.frame_rate.den);
    auto converter = media::v210::new_black_planes(w, h, {0, 0, w, h}, false);
    auto video = std::make_unique<orv::sdi::SegmentVideo>(std::move(*input), std::move(converter));
    video->frame_duration = duration;
    video->time_scale = scale;
    video->output_height = h;
    video->source_rate = fps;
    video->first_source_frame = first_frame;
    if (first_frame > 0) {
        auto seek = media::seek_video(video->decoder, first_frame);
        if (seek && *seek)
            orv::sdi::engine::adopt_picture(*video, **seek);
    }
    return video;
}

} // namespace orv::test::sdi
