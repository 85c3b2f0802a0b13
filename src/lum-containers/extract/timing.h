#pragma once
/// The timing rules of caption extraction: which video frame a media time
/// falls on, the conversion between timecode labels and frame counts with
/// drop-frame counting (SMPTE 12-1), reading a timecode component at the
/// picture rate, rewinding a timecode found later in the file to frame 0, and
/// the start-timecode choice of MPEG streams.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lum-containers/extract/types.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::extract {

/// The frame of `rate` that media time `time` (units of `timescale`, 0 taken
/// as 1) falls on: time × rate / timescale, rounded to nearest with halves
/// up, exact in 128 bits; negative times floor towards −∞.
int64_t time_to_frame(int64_t time, uint64_t timescale, FrameRate rate);

/// Frames from 00:00:00:00 to `timecode` at `rate`; drop-frame labels are
/// skipped when the label says drop frame and the rate has it.
uint64_t label_to_count(const Timecode& timecode, FrameRate rate);

/// The label of frame count `count` at `rate`, counting drop frame when
/// `drop` is asked and the rate has it (the flag is set only then).
Timecode count_to_label(uint64_t count, bool drop, FrameRate rate);

/// A timecode component: start as a frame count, its rounded base (nominal
/// frames per second) and drop-frame flag.
struct TimecodeComponent {
    uint64_t start_timecode = 0;
    uint16_t rounded_base = 0;
    bool drop_frame = false;
};

/// The component's start read at the picture rate, or at the rate its base
/// implies (with the note "timecode base {} differs from the {} fps picture
/// rate"); nothing for a base other than 24, 25, 30, 50 or 60 that differs
/// from the picture's nominal rate.
std::optional<Timecode> match_timecode_rate(FrameRate rate, std::vector<std::string>& notes,
                                            const TimecodeComponent& component);

/// The label of frame 0 when `timecode` was read `frames_back` frames into
/// the file; never earlier than 00:00:00:00.
Timecode rewind_timecode(FrameRate rate, uint64_t frames_back, const Timecode& timecode);

/// Invalid mxf: "cannot determine the video frame rate".
ContainerError unknown_frame_rate();

/// "element " and the four bytes of an MXF essence element number as eight
/// lower-case hex digits.
std::string element_label(const uint8_t (&number)[4]);

/// 00:00:00:00, drop frame exactly at 29.97 and 59.94.
Timecode default_start(FrameRate rate);

/// Where the start timecode came from, and its value.
struct StartChoice {
    Timecode start;
    std::string source; ///< the report's `timecode_source`
};

/// The start of an MPEG stream: the user's, else the first GOP header's
/// (drop frame only when the header says so and the rate has it), else the
/// default with the note "no timecode in the stream; starting at 00:00:00:00".
StartChoice choose_mpeg_start(const ExtractOptions& options, const std::optional<Timecode>& gop_timecode,
                              FrameRate rate, std::vector<std::string>& notes);

} // namespace lum::extract
