#pragma once
// Caption files read into a caption track the way the application reads the
// files beside a media file: SCC through its reader, MCC as one CDP per data
// line at the frame its timecode names, stored through the loader's batches.
// Media files (and HLS playlists, through their first usable variant) go
// through the application's caption loader thread.

#include <filesystem>

#include "lum-base/result.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "orv-captions/loader.h"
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
};

/// Runs the caption loader over a media file or HLS playlist and waits for
/// it. A load that ends without captions or fails is an error with the
/// loader's message.
lum::Result<MediaCaptions> load_media_captions(const std::filesystem::path& path);

/// Reads an SCC or MCC file, or the captions of any other (media) file.
lum::Result<CaptionFile> read_caption_file(const std::filesystem::path& path);

/// The frame that an MCC line's timecode names, counted from 00:00:00:00 at
/// the file's rate (drop-frame labels skipped at 29.97 and 59.94).
uint64_t mcc_frame_index(const lum::Timecode& timecode, lum::FrameRate rate);

} // namespace orv::probe
