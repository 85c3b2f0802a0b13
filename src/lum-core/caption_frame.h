#pragma once
/// One item of a caption source: the CDP of one video frame, with the frame's
/// index in presentation order and its timecode.

#include <cstdint>
#include <utility>

#include "lum-base/bytes.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum {

struct CaptionFrame {
    Bytes cdp;
    uint64_t frame_index = 0;
    Timecode timecode;
};

/// The record for frame `frame_index` of a source that starts at `start`.
inline CaptionFrame caption_frame_at(Bytes cdp, uint64_t frame_index, Timecode start, FrameRate rate)
{
    return CaptionFrame{std::move(cdp), frame_index, Timecode::add_frames(start, frame_index, rate)};
}

} // namespace lum
