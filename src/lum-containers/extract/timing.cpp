/*
 * Converts between media times, frame counts and timecode labels, and picks the start timecode of
 * a stream. Calculations on a timecode go through a plain frame count: a label is turned into a
 * count, changed there, and turned back, so drop-frame gaps are handled only in the two conversion
 * functions. The functions keep no state; choices worth reporting are appended to the caller's
 * note list.
 */
#include "lum-containers/extract/timing.h"

#include <fmt/format.h>

#include "lum-base/checked.h"

namespace lum::extract {

namespace {

/// Floor division of 128-bit values, towards −∞.
int128 floor_div(int128 a, int128 b)
{
    // C++ division truncates towards zero, so a negative inexact quotient is one too high: -7 / 2
    // gives -3 with a remainder, and the correction makes it -4. The divisor must not be 0.
    int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

/// The rate a timecode base implies (SMPTE 12-1: 30 and 60 with drop frame
/// are 29.97 and 59.94).
std::optional<FrameRate> rate_of_base(uint16_t base, bool drop_frame)
{
    switch (base) {
    case 24: return FrameRate::Fps24;
    case 25: return FrameRate::Fps25;
    case 30: return drop_frame ? FrameRate::Fps29_97 : FrameRate::Fps30;
    case 50: return FrameRate::Fps50;
    case 60: return drop_frame ? FrameRate::Fps59_94 : FrameRate::Fps60;
    default: return std::nullopt;
    }
}

} // namespace

int64_t time_to_frame(int64_t time, uint64_t timescale, FrameRate rate)
{
    const int128 ts = timescale == 0 ? 1 : int128(timescale);
    const int128 num = rate.num();
    const int128 den = rate.den();
    // Adds one half before flooring, with everything doubled to stay in integers. At 25 fps and
    // timescale 90000, time 1800 is frame 0.5 and gives 1; -1800 gives 0 and -1801 gives -1.
    return int64_t(floor_div(2 * int128(time) * num + den * ts, 2 * den * ts));
}

uint64_t label_to_count(const Timecode& tc, FrameRate rate)
{
    const uint64_t n = rate.nominal_fps();
    const uint64_t minutes = uint64_t(tc.hours) * 60 + tc.minutes;
    uint64_t count = (minutes * 60 + tc.seconds) * n + tc.frames;
    const uint64_t d = rate.drop_frame_labels();
    if (tc.drop_frame && d != 0) {
        // Labels are skipped in every minute except each tenth. At 29.97, 00:01:00;02 is 1802 by
        // plain counting, less 2 x (1 - 0), which is frame 1800.
        const uint64_t dropped = d * (minutes - minutes / 10);
        count = count >= dropped ? count - dropped : 0;
    }
    return count;
}

Timecode count_to_label(uint64_t c, bool drop, FrameRate rate)
{
    const uint64_t n = rate.nominal_fps();
    const uint64_t d = rate.drop_frame_labels();
    Timecode tc;
    if (drop && d != 0) {
        // SMPTE 12-1: d labels skipped each minute but every tenth.
        const uint64_t per_ten_minutes = n * 600 - 9 * d;
        // Turns the frame count into a plain label number by adding back the skipped labels, 9 x d
        // for each full ten minutes. At 29.97 such a block has 17982 frames, so count 17982
        // becomes 18000, shown as 00:10:00;00.
        const uint64_t q = c / per_ten_minutes;
        const uint64_t r = c % per_ten_minutes;
        c += 9 * d * q;
        // The first minute of a block skips nothing and is d frames longer than the rest, hence r
        // - d. At 29.97, 1799 stays 00:00:59;29 while 1800 gains 2 and becomes 00:01:00;02.
        if (r > d)
            c += d * ((r - d) / (n * 60 - d));
        tc.drop_frame = true;
    }
    tc.frames = uint8_t(c % n);
    tc.seconds = uint8_t(c / n % 60);
    tc.minutes = uint8_t(c / (60 * n) % 60);
    // Hours wrap at 24, so a count of a full day or more starts again from 00.
    tc.hours = uint8_t(c / (3600 * n) % 24);
    return tc;
}

std::optional<Timecode> match_timecode_rate(FrameRate rate, std::vector<std::string>& notes,
                                            const TimecodeComponent& component)
{
    // Comparing nominal rates lets base 30 match a 29.97 picture rate without a note, and accepts
    // a matching base that rate_of_base does not list.
    if (component.rounded_base == rate.nominal_fps())
        return count_to_label(component.start_timecode, component.drop_frame, rate);
    const auto implied = rate_of_base(component.rounded_base, component.drop_frame);
    if (!implied)
        return std::nullopt;
    if (*implied != rate)
        notes.push_back(fmt::format("timecode base {} differs from the {} fps picture rate",
                                    component.rounded_base, rate.label()));
    // The start counts frames of the component's own base, so it is read at that rate: 90000 at
    // base 25 is 01:00:00:00 even when the pictures run at 29.97.
    return count_to_label(component.start_timecode, component.drop_frame, *implied);
}

Timecode rewind_timecode(FrameRate rate, uint64_t frames_back, const Timecode& timecode)
{
    const uint64_t count = label_to_count(timecode, rate);
    // The subtraction is unsigned and would wrap below zero, so it stops at frame 0. At 25 fps,
    // 01:00:00:00 rewound by 10 frames is 00:59:59:15.
    return count_to_label(count >= frames_back ? count - frames_back : 0, timecode.drop_frame, rate);
}

ContainerError unknown_frame_rate()
{
    return ContainerError::invalid("mxf", "cannot determine the video frame rate");
}

std::string element_label(const uint8_t (&number)[4])
{
    return fmt::format("element {:02x}{:02x}{:02x}{:02x}", number[0], number[1], number[2], number[3]);
}

Timecode default_start(FrameRate rate)
{
    Timecode start;
    start.drop_frame = rate.supports_drop_frame();
    return start;
}

StartChoice choose_mpeg_start(const ExtractOptions& options, const std::optional<Timecode>& gop_timecode,
                              FrameRate rate, std::vector<std::string>& notes)
{
    if (options.start)
        return {*options.start, "user option"};
    if (gop_timecode) {
        Timecode start = *gop_timecode;
        // Only the flag is cleared when the rate has no drop frame; the hours, minutes, seconds
        // and frames stay as the header gave them.
        start.drop_frame = gop_timecode->drop_frame && rate.supports_drop_frame();
        return {start, "MPEG-2 GOP header"};
    }
    notes.push_back("no timecode in the stream; starting at 00:00:00:00");
    return {default_start(rate), "default"};
}

} // namespace lum::extract
