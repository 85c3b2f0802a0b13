#pragma once
// Caption files read the way the application reads the files beside a media
// file, through the sidecar loader (which decides by extension: SCC and MCC
// into a caption track, everything else into cues). Media files (and HLS
// playlists, through their first usable variant) go through the
// application's caption loader thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "lum-base/result.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "orv-captions/cue.h"
#include "orv-captions/loader.h"
#include "orv-captions/teletext_cues.h"
#include "orv-captions/track.h"

namespace orv::probe {

struct CaptionFile {
    captions::CaptionTrack track;
    lum::FrameRate rate = lum::FrameRate::Fps29_97;
};

/// The caption track of a media file as the loader built it, with the
/// description of its source.
struct MediaCaptions {
    captions::CaptionTrack track;
    captions::CaptionSourceInfo info;
    captions::JobStatus status;
    /// The cues of OP-47 teletext subtitles, when those are the captions.
    std::shared_ptr<const captions::TeletextCues> teletext;
};

/// Runs the caption loader over a media file or HLS playlist and waits for
/// it. A load that ends without captions or fails is an error with the
/// loader's message.
lum::Result<MediaCaptions> load_media_captions(const std::filesystem::path& path);

/// A caption file's cues (or a media file's OP-47 teletext subtitles), or the
/// caption track of an SCC, MCC or media file.
using ReadCaptions = std::variant<std::vector<captions::Cue>, CaptionFile>;

/// Reads a caption file (by its extension) through the sidecar loader, or
/// the captions of any other (media) file.
lum::Result<ReadCaptions> read_caption_file(const std::filesystem::path& path);

} // namespace orv::probe
