#pragma once
/// The QuickTime timecode track ('tmcd' sample entry): the frame counters of
/// its samples placed on the video's frames, and the SMPTE timecode of any
/// video frame read from them. A file's start timecode is that of frame 0.

#include <cstdint>
#include <optional>
#include <vector>

#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/boxes.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mp4::tmcd {

/// Only the first samples of a timecode track are read.
inline constexpr size_t kMaxTimecodeSamples = 10'000;

struct TimecodeEntry {
    /// The video frame at which the sample starts.
    int64_t frame = 0;
    /// The frame counter the sample holds.
    uint64_t number = 0;

    friend bool operator==(const TimecodeEntry&, const TimecodeEntry&) = default;
};

struct TimecodeTrack {
    /// Sorted by `frame`; never empty.
    std::vector<TimecodeEntry> entries;
    bool drop_frame = false;
    /// The timecode's own rate, from its sample entry.
    FrameRate frame_rate = FrameRate::Fps25;

    /// Absent when the track cannot be interpreted: no tmcd entry, a zero
    /// frame duration, a rate none of the eight, no usable sample. `video`
    /// is the rate on which the samples are placed.
    static ContainerResult<std::optional<TimecodeTrack>> read(io::Reader& input, const boxes::Track& track,
                                                              uint32_t movie_timescale, FrameRate video,
                                                              uint64_t file_size);

    /// The label of video frame `frame`, counted from the nearest entry at or
    /// before it (or back from the first entry, stopping at 00:00:00:00).
    Timecode timecode_at(int64_t frame) const;
    Timecode start_timecode() const { return timecode_at(0); }
};

/// The timecode rate of a tmcd entry: the first of the eight rates, in code
/// order, within 0.05 fps of timescale / frame_duration. (Deliberately not
/// the nearest: an entry between two rates takes the lower code.)
std::optional<FrameRate> timecode_rate(uint32_t timescale, uint32_t frame_duration);

} // namespace lum::mp4::tmcd
