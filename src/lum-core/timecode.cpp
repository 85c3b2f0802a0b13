/*
 * Converts timecodes between text, frame counts and frame rates. Parsing checks form and field
 * ranges first, and a failure hands back the whole input in its error. `add_frames` turns a label
 * into a running frame number, adds the offset and turns the sum back into a label, so its two
 * drop-frame corrections must stay inverses of each other. `convert_rate` works on the label
 * alone.
 */
#include "lum-core/timecode.h"

#include <optional>

#include "lum-base/text.h"

namespace lum {

namespace {

/// Two ASCII digits at `at`, or nothing.
std::optional<uint8_t> two_digits(std::string_view text, size_t at)
{
    // Reads without a bounds check: the caller has already made sure that `at + 1` lies inside the
    // text.
    const char hi = text[at];
    const char lo = text[at + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9')
        return std::nullopt;
    return uint8_t((hi - '0') * 10 + (lo - '0'));
}

std::optional<Timecode> parse_fields(std::string_view text)
{
    // The length test comes first because it makes every fixed index below valid.
    if (text.size() != 11 || text[2] != ':' || text[5] != ':')
        return std::nullopt;
    Timecode tc;
    switch (text[8]) {
    case ':': tc.drop_frame = false; break;
    case ';':
    case ',':
    case '.': tc.drop_frame = true; break;
    default: return std::nullopt;
    }
    const auto hours = two_digits(text, 0);
    const auto minutes = two_digits(text, 3);
    const auto seconds = two_digits(text, 6);
    const auto frames = two_digits(text, 9);
    if (!hours || *hours >= 24 || !minutes || *minutes >= 60 || !seconds || *seconds >= 60 || !frames ||
        *frames >= 60)
        return std::nullopt;
    tc.hours = *hours;
    tc.minutes = *minutes;
    tc.seconds = *seconds;
    tc.frames = *frames;
    return tc;
}

} // namespace

Result<Timecode, TimecodeParseError> Timecode::parse(std::string_view text)
{
    if (auto tc = parse_fields(text))
        return *tc;
    return fail(TimecodeParseError{std::string(text)});
}

Timecode Timecode::add_frames(Timecode start, uint64_t offset, FrameRate rate)
{
    const uint64_t fps = rate.nominal_fps();
    const uint64_t g = rate.drop_frame_labels();
    const bool drop = start.drop_frame && rate.supports_drop_frame();

    const uint64_t total_minutes = uint64_t(start.hours) * 60 + start.minutes;
    uint64_t count = (total_minutes * 60 + start.seconds) * fps + start.frames;
    // Labels become real frames: each minute but every tenth skipped g labels. With fps 30 and g
    // 2, 00:01:00;02 is label 1802, less 2 × 1, so frame 1800.
    if (drop)
        count -= g * (total_minutes - total_minutes / 10);
    count += offset;
    if (drop) {
        // Back from frames to labels: every ten minutes has 9 × g fewer
        // frames than labels, and each minute but the tenth skips g labels.
        const uint64_t block = fps * 600 - 9 * g;
        const uint64_t d = count / block;
        const uint64_t m = count % block;
        count += 9 * g * d;
        // The test keeps the unsigned `m - g` from wrapping. With fps 30 and g 2, frame 1800 gives
        // 1798 / 1798 = 1 skip and label 1802, 00:01:00;02; frame 1799 gives none and stays
        // 00:00:59;29.
        if (m > g)
            count += g * ((m - g) / (fps * 60 - g));
    }
    const uint64_t s = count / fps;
    Timecode out;
    out.drop_frame = drop;
    out.frames = uint8_t(count % fps);
    out.seconds = uint8_t(s % 60);
    out.minutes = uint8_t(s / 60 % 60);
    out.hours = uint8_t(s / 3600 % 24);
    return out;
}

Timecode Timecode::convert_rate(Timecode tc, FrameRate from, FrameRate to, bool drop_frame)
{
    const uint32_t fps_from = from.nominal_fps();
    const uint32_t fps_to = to.nominal_fps();
    Timecode out = tc;
    uint32_t frames = (uint32_t(tc.frames) * fps_to + fps_from / 2) / fps_from;
    // Rounding can reach the next second: frame 59 from 60 to 24 fps gives 1446 / 60 = 24, which
    // is held at 23.
    if (frames > fps_to - 1)
        frames = fps_to - 1;
    out.frames = uint8_t(frames);
    out.drop_frame = drop_frame && to.supports_drop_frame();
    if (out.drop_frame) {
        // Labels 0 .. g−1 do not exist in the first second of most minutes.
        const uint32_t g = to.drop_frame_labels();
        if (out.seconds == 0 && out.minutes % 10 != 0 && out.frames < g)
            out.frames = uint8_t(g);
    }
    return out;
}

std::string to_string(const Timecode& tc)
{
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", tc.hours, tc.minutes, tc.seconds,
                       tc.drop_frame ? ';' : ':', tc.frames);
}

std::string to_string(const TimecodeParseError& error)
{
    return fmt::format("invalid timecode {}: expected HH:MM:SS:FF, or HH:MM:SS;FF for drop frame",
                       quoted(error.input));
}

std::string debug_text(const TimecodeParseError& error)
{
    return fmt::format("TimecodeParseError({})", quoted(error.input));
}

} // namespace lum
