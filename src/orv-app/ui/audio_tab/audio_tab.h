#pragma once
/// The inspector's Audio tab: the programme being monitored, its volume,
/// mute and output, which channels are heard, and the meter strip of one
/// sample-peak meter per source channel with mute and solo toggles.
///
/// The meter strip only draws and reports clicks; the tab applies them to
/// the session's `AudioPlayer` after both sections are drawn. Meter
/// readings (`PeakMeter`) belong to the session and are updated by the App
/// every frame; levels are linear sample-peak amplitudes (1.0 full scale),
/// meter positions fractions of the bar's height from its bottom.
///
/// Main thread only, inside the inspector. Every player call takes the
/// player's lock for that call only.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-audio/lib/player.h"
#include "orv-ui/geometry.h"

namespace orv::ui {
class Ui;
}

namespace orv::app {
class Session;
struct PeakMeter;
} // namespace orv::app

namespace orv::app::audio_tab {

// Meter colours.
inline constexpr ui::Color kGreen = ui::Color::rgb(40, 200, 80);
inline constexpr ui::Color kAmber = ui::Color::rgb(235, 200, 40);
inline constexpr ui::Color kRed = ui::Color::rgb(235, 60, 50);
inline constexpr ui::Color kMuteRed = ui::Color::rgb(220, 70, 60);
inline constexpr ui::Color kSoloYellow = ui::Color::rgb(235, 190, 40);
inline constexpr ui::Color kReferenceLine = ui::Color::rgba(30, 30, 30, 30);
/// The bar of a channel the monitor does not hear.
inline constexpr float kInaudibleOpacity = 0.35f;

// Measures, points.
inline constexpr float kBarHeight = 260;
inline constexpr float kScaleWidth = 30;
inline constexpr float kMinMeterWidth = 34;
inline constexpr float kMaxMeterWidth = 58;

/// What the strip reports for one clicked channel in a frame.
struct MeterClick {
    size_t channel = 0; ///< Index into the descriptors of this frame.
    bool mute = false;
    bool solo = false;
    bool reset = false;
};

/// dBFS of an amplitude; minus infinity at about −90.5 dBFS and below.
float amplitude_db(float amplitude);
/// Where a dBFS value sits on a meter: −60 at 0, 0 at 1.
float meter_fraction(float db);

/// One coloured stretch of a meter bar, fractions of its height.
struct BarPiece {
    float from = 0;
    float to = 0;
    ui::Color colour;
};
/// The green, amber and red stretches of a level (linear), dimmed when the
/// channel is not heard.
std::vector<BarPiece> level_pieces(float level, bool audible);
/// The hold marker's height and colour; none at −60 dBFS and below.
std::optional<BarPiece> hold_marker(float hold);
/// "-3.2", or "−∞" for silence.
std::string highest_text(float highest);
/// Red from −0.05 dBFS, amber above −6 dBFS, else `weak`.
ui::Color highest_colour(float highest, ui::Color weak);
/// "L", "R", "C", "LFE", "Ls", "Rs", "M"; none when not routed.
std::optional<std::string_view> role_name(audio::ChannelRole role);

/// The meter width for `channels` columns in `available` points: 34 to 58.
float meter_width(float available, size_t channels);

/// The hearing line: "Hearing: nothing (all muted)", "Hearing: solo …"
/// with the ear for a single soloed channel, or "Hearing: programme …",
/// and whether it is drawn in amber (a channel is soloed and not muted).
struct Hearing {
    std::string text;
    bool amber = false;
};
Hearing hearing_line(std::span<const audio::ChannelInfo> channels, bool all_muted,
                     std::string_view programme);
/// "Muted: 1.1, 1.2", or none when no channel is muted.
std::optional<std::string> muted_line(std::span<const audio::ChannelInfo> channels);

// ---------------------------------------------------------------------------
// Widgets

/// The scale column and one meter column per descriptor, `column_width`
/// wide; clicks are appended to `clicks`. A channel without a reading shows
/// zeros.
void meter_strip(ui::Ui& ui, std::span<const audio::ChannelInfo> descriptors,
                 std::span<const PeakMeter> readings, float column_width, std::vector<MeterClick>& clicks);

/// A one-letter toggle box (width − 4) × 22 points; returns clicked.
bool meter_toggle(ui::Ui& ui, float width, std::string_view letter, bool on, ui::Color on_colour,
                  std::string_view hover_text);

/// The entries of a programme combo box: one selectable per label; a click
/// stores its index in `picked`.
void choice_list(ui::Ui& ui, std::span<const std::string> labels, size_t selected,
                 std::optional<size_t>& picked);

/// Draws the tab and applies the mute, solo, peak-reset and programme
/// requests collected while drawing it.
void show(ui::Ui& ui, Session& session);

} // namespace orv::app::audio_tab
