#pragma once
// What quilltool moves from one file to another: time-based cues with the
// document's language, and the timing that frame-based formats are read and
// written with.

#include <optional>
#include <string>
#include <vector>

#include "lum-core/frame_rate.h"
#include "orv-captions/cue.h"

namespace quill {

using orv::captions::Cue;
using orv::captions::CueLine;
using orv::captions::CueRun;

struct Captions {
    std::vector<Cue> cues; ///< Sorted by start; seconds.
    std::optional<std::string> language;
};

/// A frame rate with its drop-frame counting (only at 29.97 and 59.94).
struct Timing {
    lum::FrameRate rate = lum::FrameRate::Fps29_97;
    bool drop_frame = true;
};

/// Which caption channel of frame-based input is read: a 608 channel
/// (0 to 3 for CC1 to CC4) or a 708 service (1 to 6).
struct Channel {
    bool service = false;
    unsigned number = 0;
};

/// The plain text of a cue line (its runs joined).
std::string line_text(const CueLine& line);

} // namespace quill
