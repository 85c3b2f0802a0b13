// orv-probe scan MEDIA: loads the whole caption track of a media file
// through the application's caption loader and prints one JSON object: the
// container, the carriage in use, the frame rate, the start timecode, the
// number of captioned frames and the last frame index the source reached.

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-platform/files.h"
#include "probe/caption_file.h"
#include "probe/probe.h"

namespace orv::probe {

int scan(const Args& args)
{
    if (args.size() != 1) {
        fmt::print(stderr, "scan: usage: orv-probe scan MEDIA\n");
        return 1;
    }
    auto media = load_media_captions(lum::platform::path_from_utf8(args[0]));
    if (!media) {
        fmt::print(stderr, "scan: {}\n", media.error().text());
        return 1;
    }
    const captions::CaptionSourceInfo& info = media->info;
    nlohmann::ordered_json out;
    out["container"] = info.container;
    out["carriage"] = info.carriage;
    out["frame_rate"] = std::string(info.rate.label());
    out["start_timecode"] = to_string(info.start);
    out["frames"] = media->track.captioned_frames();
    const auto last = media->track.last_frame();
    out["last_frame"] = last ? nlohmann::ordered_json(*last) : nullptr;
    out["timecode_source"] = info.timecode_source;
    out["notes"] = info.notes;
    fmt::print("{}\n", out.dump());
    return 0;
}

} // namespace orv::probe
