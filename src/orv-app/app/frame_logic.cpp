/*
 * Stateless helpers that turn plain values into decisions, meter updates and display texts. Apart
 * from update_peak_meter, which rewrites the meter it is given, they report only through their
 * return value. Time comes in as an argument instead of being read from a clock, so the same
 * inputs give the same result. The enum switches are followed by a fallback return for values
 * outside the named enumerators.
 */
#include "orv-app/app/frame_logic.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orv-captions/sidecar/kinds.h"

namespace orv::app {

// Without an open session even caption files go to the media list, since there is nothing to
// attach them to.
DroppedFiles split_dropped_files(std::span<const std::filesystem::path> paths, bool session_open)
{
    DroppedFiles split;
    for (const std::filesystem::path& path : paths) {
        if (session_open && captions::sidecar::is_caption_file(path))
            split.captions.push_back(path);
        else
            split.media.push_back(path);
    }
    return split;
}

// With 7 samples, 2 channels and indexes {1, 0}, three frames are read, the seventh sample is
// ignored, and each pair comes out swapped. A repeated index repeats its channel; empty indexes
// give an empty vector, not none.
std::optional<std::vector<float>> pick_channels(std::span<const float> samples, uint64_t channel_count,
                                                std::span<const size_t> indexes)
{
    // A channel count of 0 is treated as 1, which keeps the division below defined.
    const uint64_t n = std::max<uint64_t>(channel_count, 1);
    // Checking the indexes up front is what keeps the unchecked row[index] reads below inside
    // their frame.
    for (const size_t index : indexes) {
        if (index >= n)
            return std::nullopt;
    }
    const size_t frames = samples.size() / n;
    std::vector<float> picked;
    picked.reserve(frames * indexes.size());
    for (size_t frame = 0; frame < frames; ++frame) {
        const float* row = samples.data() + frame * n;
        for (const size_t index : indexes)
            picked.push_back(row[index]);
    }
    return picked;
}

void update_peak_meter(PeakMeter& meter, float peak, double elapsed, Instant now)
{
    // 10^(−t) a second is a fall of 20 dB a second in amplitude.
    meter.level = std::max(float(double(meter.level) * std::pow(10.0, -elapsed)), peak);
    meter.highest = std::max(meter.highest, peak);
    // The comparison is strict, so a peak equal to the held one restarts the hold time. An expired
    // hold drops to the current level and is then held anew.
    const bool holding = meter.hold > peak && meter.hold_since && now - *meter.hold_since <= kPeakHold;
    if (!holding) {
        meter.hold = meter.level;
        meter.hold_since = now;
    }
}

// The highest peak is not considered, and an empty span counts as resting.
bool peak_meters_resting(std::span<const PeakMeter> meters)
{
    return std::ranges::all_of(meters, [](const PeakMeter& meter) {
        return meter.level <= kPeakMeterFloor && meter.hold <= kPeakMeterFloor;
    });
}

// Left is tested before right and top before bottom, so the earlier edge wins where zones overlap
// in a small window. With a zone of 5 in a window 100 wide, offsets below 5 are left and those
// from 95 are right.
std::optional<ui::ResizeDirection> resize_direction(ui::Rect window, ui::Vec2 pointer, float zone)
{
    if (!window.contains(pointer))
        return std::nullopt;
    const bool left = pointer.x - window.left() < zone;
    const bool right = window.right() - pointer.x <= zone;
    const bool top = pointer.y - window.top() < zone;
    const bool bottom = window.bottom() - pointer.y <= zone;
    using ui::ResizeDirection;
    if (left)
        return top ? ResizeDirection::NorthWest : bottom ? ResizeDirection::SouthWest : ResizeDirection::West;
    if (right)
        return top ? ResizeDirection::NorthEast : bottom ? ResizeDirection::SouthEast : ResizeDirection::East;
    if (top)
        return ResizeDirection::North;
    if (bottom)
        return ResizeDirection::South;
    return std::nullopt;
}

ui::CursorShape resize_cursor(ui::ResizeDirection direction)
{
    using ui::CursorShape;
    using ui::ResizeDirection;
    switch (direction) {
    case ResizeDirection::West:
    case ResizeDirection::East: return CursorShape::ResizeHorizontal;
    case ResizeDirection::North:
    case ResizeDirection::South: return CursorShape::ResizeVertical;
    case ResizeDirection::NorthWest:
    case ResizeDirection::SouthEast: return CursorShape::ResizeNwSe;
    case ResizeDirection::NorthEast:
    case ResizeDirection::SouthWest: return CursorShape::ResizeNeSw;
    }
    return CursorShape::Default;
}

// A 200 ms fade with dt 0.05 moves the opacity by 0.25; the clamp stops it at either end.
float ease_opacity(float opacity, bool visible, float dt, std::chrono::nanoseconds fade)
{
    const float step = dt / std::chrono::duration<float>(fade).count();
    return std::clamp(visible ? opacity + step : opacity - step, 0.0f, 1.0f);
}

std::string_view safe_area_name(uint8_t style)
{
    switch (style) {
    case 1: return "SMPTE ST 2046-1 (93% / 90%)";
    case 2: return "Legacy (90% / 80%)";
    default: return "Off";
    }
}

std::string_view deinterlace_name(media::DeinterlaceMode mode)
{
    switch (mode) {
    case media::DeinterlaceMode::Off: return "Off (weave)";
    case media::DeinterlaceMode::Auto: return "Auto (flagged frames)";
    case media::DeinterlaceMode::On: return "On (every frame)";
    }
    return "Auto (flagged frames)";
}

std::string_view field_view_name(FieldView mode)
{
    switch (mode) {
    case FieldView::Frame: return "Frame";
    case FieldView::Fields: return "Fields (field step)";
    case FieldView::Top: return "Top field only";
    case FieldView::Bottom: return "Bottom field only";
    }
    return "Frame";
}

std::string skip_text(int32_t seconds)
{
    // Widened before negating, because the lowest int32_t has no positive counterpart in 32 bits.
    const int64_t magnitude = seconds < 0 ? -int64_t(seconds) : int64_t(seconds);
    return fmt::format("{}{} s", seconds < 0 ? "\u2212" : "+", magnitude);
}

std::string file_size_text(uint64_t bytes)
{
    if (bytes > 9999)
        return fmt::format("{} KB", bytes / 1000 + (bytes % 1000 ? 1 : 0));
    return fmt::format("{} bytes", bytes);
}

// An empty result means either an empty list or that the chosen entry is itself empty, which is
// captions off.
std::optional<CaptionChoice> next_caption_choice(std::span<const std::optional<CaptionChoice>> choices,
                                                 const std::optional<CaptionChoice>& current)
{
    if (choices.empty())
        return std::nullopt;
    const auto found = std::find(choices.begin(), choices.end(), current);
    // A single-entry list has no second entry to offer, so its only one is returned.
    if (found == choices.end())
        return choices.size() > 1 ? choices[1] : choices[0];
    const auto next = found + 1;
    return next == choices.end() ? choices.front() : *next;
}

media::DeinterlaceMode next_deinterlace(media::DeinterlaceMode current)
{
    switch (current) {
    case media::DeinterlaceMode::Auto: return media::DeinterlaceMode::On;
    case media::DeinterlaceMode::On: return media::DeinterlaceMode::Off;
    case media::DeinterlaceMode::Off: return media::DeinterlaceMode::Auto;
    }
    return media::DeinterlaceMode::On;
}

FieldView next_field_view(FieldView current)
{
    switch (current) {
    case FieldView::Frame: return FieldView::Fields;
    case FieldView::Fields: return FieldView::Top;
    case FieldView::Top: return FieldView::Bottom;
    case FieldView::Bottom: return FieldView::Frame;
    }
    return FieldView::Frame;
}

} // namespace orv::app
