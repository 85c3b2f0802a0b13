#pragma once
/// SMPTE timecode with its text form and drop-frame arithmetic.
///
/// A timecode is five plain fields and is copied freely. Its text is
/// HH:MM:SS:FF, or HH:MM:SS;FF when drop-frame counting is on. Arithmetic
/// never fails: out-of-range fields are counted as they stand and the result
/// wraps at 24 hours.

#include <cstdint>
#include <string>
#include <string_view>

#include "lum-base/format.h"
#include "lum-base/result.h"
#include "lum-core/frame_rate.h"

namespace lum {

/// The rejected text of `Timecode::parse`, kept whole (empty when the input was).
struct TimecodeParseError {
    std::string input;
};

struct Timecode {
    bool drop_frame = false;
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;

    /// Parses exactly 11 bytes "HH:MM:SS:FF"; ';', ',' or '.' before the frames
    /// means drop frame. Hours below 24, minutes, seconds and frames below 60;
    /// the frame number is not checked against any rate.
    static Result<Timecode, TimecodeParseError> parse(std::string_view text);

    /// The timecode `offset` frames after `start` (wrapping 64-bit count). The
    /// drop flag is kept only at 29.97 and 59.94.
    static Timecode add_frames(Timecode start, uint64_t offset, FrameRate rate);

    /// The same second at another rate; frames are scaled, rounding halves up,
    /// and limited to the last frame of the second. The result counts drop
    /// frame only when `drop_frame` is asked and `to` supports it.
    static Timecode convert_rate(Timecode tc, FrameRate from, FrameRate to, bool drop_frame);

    friend bool operator==(const Timecode&, const Timecode&) = default;
};

std::string to_string(const Timecode& tc);
std::string to_string(const TimecodeParseError& error);
/// The error's structural form, `TimecodeParseError("<input>")`, which some
/// file readers' messages quote after their own text.
std::string debug_text(const TimecodeParseError& error);

} // namespace lum

LUM_FORMAT_AS_STRING(lum::Timecode);
LUM_FORMAT_AS_STRING(lum::TimecodeParseError);
