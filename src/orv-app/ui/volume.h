#pragma once
/// The monitor volume as a compact horizontal slider, and the dB text of a
/// linear gain. The control bar and the inspector's Audio tab show the
/// slider; it edits a value the caller owns and keeps nothing itself.
///
/// The slider takes a click or a drag along its track, a double-click for
/// full volume, and wheel steps of 5 % that land on multiples of 5 %; its
/// hover text gives the volume in per cent and in dB. Main thread only.

#include <optional>
#include <string>

#include "orv-ui/geometry.h"

namespace orv::ui {
class Ui;
struct Response;
} // namespace orv::ui

namespace orv::app::widgets {

/// Height of the slider's area, points; the track is inset by
/// `kVolumeTrackInset` at both ends.
inline constexpr float kVolumeSliderHeight = 22;
inline constexpr float kVolumeTrackInset = 6;
/// One wheel step.
inline constexpr float kVolumeStep = 0.05f;

/// What the pointer did to the slider in one frame.
struct VolumeInput {
    /// The pointer's x while the slider is dragged or clicked with the
    /// primary button.
    std::optional<float> pointer_x;
    bool double_clicked = false;
    /// The sum of the horizontal and vertical wheel movement while hovered.
    float wheel = 0;
};

/// The volume after `input` on a track from `x0` to `x1`: the pointer sets
/// it, a double-click makes it 1, a wheel movement adds one step in its
/// direction and rounds the sum to the nearest step (0.72 goes to 0.75 up
/// and to 0.65 down); always within 0 to 1.
float volume_after(float volume, const VolumeInput& input, float x0, float x1);

/// "Volume 72% (−2.9 dB) · scroll to adjust · double-click for 100%".
std::string volume_hover_text(float volume);

/// The slider, `width` points wide, editing `volume` (0 to 1) in place; the
/// response reports `changed` when the value moved. `track_colour` fills
/// the part of the track above the volume, the accent colour the rest.
ui::Response volume_slider(ui::Ui& ui, float& volume, float width, ui::Color track_colour);

/// 20 × log10(gain) with a sign and one decimal, and " dB", with true minus
/// signs (U+2212): "+0.0 dB", "−6.0 dB"; "−∞ dB" for a gain of 0 or less.
std::string gain_db_text(float gain);

} // namespace orv::app::widgets
