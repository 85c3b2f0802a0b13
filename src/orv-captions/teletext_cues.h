#pragma once
/// OP-47 teletext subtitles of an MXF file as cues: the pages that the
/// teletext page decoder closes, read to the end of the essence, each made
/// into a cue that the overlay, the cue table and the Captions tab show like
/// the cues of a subtitle file, with what the decoder counted on the way.
///
/// Times are seconds from the first frame of the essence at the video's
/// frame rate. The loader reads them on its own thread and publishes the
/// result once; everything here is a plain value.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "lum-containers/mxf/captions.h"
#include "lum-core/frame_rate.h"
#include "lum-core/teletext/decoder.h"
#include "orv-captions/cue.h"

namespace orv::captions {

/// The subtitles of one OP-47 source and what its reading counted.
struct TeletextCues {
    /// In start order.
    std::vector<Cue> cues;
    lum::mxf::captions::SubtitleStats stats;
    /// The source's notes from the end of the essence (page numbers and
    /// counts, as texts), in order.
    std::vector<std::string> notes;
};

/// The cue of one page: each shown row a line, top row first, its
/// characters in runs by the teletext foreground colour (each row starts
/// white; an alphanumeric colour attribute changes it), spacing attributes
/// and mosaics as spaces, and the line trimmed of spaces at both ends. A
/// page row of nothing but spaces gives no line. Start and end are the
/// page's frames at `rate`. The block is centred, at the top of the caption
/// area when its first row is in the upper third of the page (rows 1 to 7),
/// else at the bottom, as the same subtitle read from an EBU STL file; its
/// lines are left- or right-justified when the rows begin (or end) in one
/// column and end (or begin) raggedly, else centred.
Cue page_cue(const lum::teletext::decoder::TeletextPage& page, lum::FrameRate rate);

/// Reads every page of `source` to its end into cues. At an error the cues
/// read so far are kept and the error is returned with them; `cancel` is
/// checked before each page. The notes are taken from `notes`, the
/// extraction's shared list, once the source has ended.
struct TeletextRead {
    TeletextCues cues;
    std::optional<lum::ContainerError> error;
    bool cancelled = false;
};
TeletextRead read_teletext(lum::mxf::captions::SubtitlePages& source, lum::FrameRate rate,
                           const lum::extract::NoteList& notes, const std::atomic<bool>& cancel);

} // namespace orv::captions
