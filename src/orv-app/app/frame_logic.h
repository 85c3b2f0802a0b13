#pragma once
/// The rules of the per-frame update and the dispatcher that need no
/// application object: splitting dropped files, picking the monitored
/// channels out of the played samples, the peak meters' ballistics, the
/// window's resize zones, the on-screen controls' fade, and the texts of a
/// few status messages. Pure functions.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-app/session/session.h"
#include "orv-ui/context.h"
#include "orv-ui/geometry.h"

namespace orv::app {

/// Dropped files: the media list (only its first entry is opened) and the
/// caption files to add to the open session.
struct DroppedFiles {
    std::vector<std::filesystem::path> media;
    std::vector<std::filesystem::path> captions;
};

/// A path is a caption file when its extension is one and a session is
/// open; everything else is media. Order is kept.
DroppedFiles split_dropped_files(std::span<const std::filesystem::path> paths, bool session_open);

/// From `samples` interleaved by `channel_count` (at least 1), the samples
/// of the channels at `indexes`, in that order, frame by frame; a trailing
/// partial frame is dropped. None when an index is out of range.
std::optional<std::vector<float>> pick_channels(std::span<const float> samples, uint64_t channel_count,
                                                std::span<const size_t> indexes);

/// How long a peak meter holds its peak before following the level down.
inline constexpr std::chrono::milliseconds kPeakHold{1500};
/// −60 dBFS, the bottom of the meters' scale: below it a meter shows nothing.
inline constexpr float kPeakMeterFloor = 0.001f;

/// Whether every meter's bar and held peak are at or below the floor, so
/// that nothing of them changes on screen any more.
bool peak_meters_resting(std::span<const PeakMeter> meters);

/// One meter's update with the new peak `peak` after `elapsed` seconds (at
/// most 0.1): the level falls 20 dB a second and jumps up to a new peak;
/// the held peak stays for 1.5 s unless a higher peak arrives.
void update_peak_meter(PeakMeter& meter, float peak, double elapsed, Instant now);

/// The edge or corner of `window` that a pointer at `pointer` resizes from
/// (within `zone` points of it; corners first), or none.
std::optional<ui::ResizeDirection> resize_direction(ui::Rect window, ui::Vec2 pointer, float zone);
/// The pointer's shape over a resize zone.
ui::CursorShape resize_cursor(ui::ResizeDirection direction);

/// The opacity moved linearly towards 1 (`visible`) or 0 by `dt` seconds of
/// a `fade`-long fade.
float ease_opacity(float opacity, bool visible, float dt, std::chrono::nanoseconds fade);

/// "Safe area: " texts: "Off", "SMPTE ST 2046-1 (93% / 90%)", "Legacy (90% / 80%)".
std::string_view safe_area_name(uint8_t style);
/// "Off (weave)", "Auto (flagged frames)", "On (every frame)".
std::string_view deinterlace_name(media::DeinterlaceMode mode);
/// "Frame", "Fields (field step)", "Top field only", "Bottom field only".
std::string_view field_view_name(FieldView mode);
/// "+10 s", "−10 s" (with the minus sign U+2212).
std::string skip_text(int32_t seconds);
/// The size of an exported file: "10 KB" above 9999 bytes (rounded up),
/// else "9999 bytes".
std::string file_size_text(uint64_t bytes);

/// The choice after `current` in `choices` (wrapping), or the second entry
/// when `current` is not listed (the first is captions off).
std::optional<CaptionChoice> next_caption_choice(std::span<const std::optional<CaptionChoice>> choices,
                                                 const std::optional<CaptionChoice>& current);
/// The mode after `current` in the order auto → on → off → auto.
media::DeinterlaceMode next_deinterlace(media::DeinterlaceMode current);
/// The view after `current` in the order frame → fields → top → bottom.
FieldView next_field_view(FieldView current);

} // namespace orv::app
