#pragma once
/// The seek bar and the transport row under the picture.
///
/// The seek bar shows where the frame on screen lies in the file; a click
/// seeks, a drag scrubs, and the timecode under the pointer floats above it.
/// The transport row beneath holds, left to right, Play/Pause, the two step
/// buttons, the go-to-timecode field, a speed badge while playing at other
/// than normal speed, the frame readout, a field badge in field view and, at
/// the right edge, the control bar.
///
/// The row is responsive: each frame it measures its texts and decides from
/// the width available which optional elements have room (the width budget),
/// in a fixed order of priority; once one is refused, no later one is shown.
///
/// Nothing here changes the session: the controls append actions. The pure
/// parts (position mapping, the budget, the texts) are free functions, so
/// they are tested without a window. Lengths in points, frames are 0-based
/// indexes. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv-app/action.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/osd/grants.h"
#include "orv-ui/theme.h"

namespace orv::ui {
class Ui;
} // namespace orv::ui

namespace orv::app {
class App;
} // namespace orv::app

namespace orv::app::osd {

// ---------------------------------------------------------------------------
// Position on the bar

/// What the bar shows: the position and the extent it is measured against.
struct BarPosition {
    uint64_t position = 0; ///< Never above `extent`.
    uint64_t extent = 1;   ///< The last frame, or the frame reached; at least 1.
    friend bool operator==(const BarPosition&, const BarPosition&) = default;
};

/// The transport facts that place the knob.
struct TransportFacts {
    std::optional<uint64_t> scrub_frame; ///< While a drag is in progress.
    bool playing = false;
    std::optional<uint64_t> shown; ///< The index of the picture on screen.
    uint64_t target = 0;
    std::optional<uint64_t> last_frame; ///< When the file's length is known.
};

/// The knob's position: the scrub frame while scrubbing, the frame on screen
/// while playing (the target until one is shown), the target while paused;
/// against the last frame, or where the transport is when the length is
/// unknown (the bar is then full).
BarPosition bar_position(const TransportFacts& facts);

/// The frame under the pointer at `x` over a bar from `left` to `right`:
/// the pointer's fraction of the bar, limited to 0…1, times `extent`, rounded
/// half away from zero. A bar of no width gives frame 0.
uint64_t frame_at(float x, float left, float right, uint64_t extent);

/// The fraction of the bar that is played, 0 to 1.
float played_fraction(const BarPosition& position);

/// The left edge of the hover label of width `w` centred on the pointer `x`
/// and kept within the bar; a bar narrower than the label takes its left
/// edge.
float hover_label_left(float x, float w, float left, float right);

// ---------------------------------------------------------------------------
// The width budget

/// What the budget needs to know, measured this frame.
struct BudgetInput {
    float available_width = 0; ///< The whole row.
    float readout_width = 0;   ///< The frame readout at 11.5 points, monospace.
    float field_width = 0;     ///< The field badge, its margins included; 0 without one.
    float quality_width = 0;   ///< The quality button; 0 without an HLS variant list.
    bool sdi_eligible = false; ///< SDI output runs, or a playout device exists.
    bool has_audio = false;    ///< The session has an audio player.
    /// The speed badge with its margins and the space before it; 0 while it
    /// is not shown. It is always drawn, so it narrows the room of all the rest.
    float speed_width = 0;
};

/// The grants of one frame: the nine of the control bar, and the three the
/// row uses itself.
struct WidthBudget {
    ControlBarGrants bar;
    bool step_buttons = false;
    bool field_badge = false;
    bool readout = false;
    friend bool operator==(const WidthBudget&, const WidthBudget&) = default;
};

/// Room taken by what the row always shows: Play/Pause, the timecode field
/// and their spacing.
inline constexpr float kFixedRowWidth = 239;

/// Grants the optional elements in priority order: full screen, captions,
/// quality, SDI, mute, step buttons, field badge, picture, inspector,
/// timeline, volume, then the readout with what is left. An element whose
/// content is absent is skipped without cost; the first that does not fit
/// stops every later one.
WidthBudget plan_width_budget(const BudgetInput& input);

// ---------------------------------------------------------------------------
// Texts

/// "frame N", and "  /  " with the end timecode when the length is known.
std::string readout_text(uint64_t frame, const std::optional<std::string>& end_timecode);

/// The field badge in field view: "FIELD 1 · top" … (the first field is the
/// bottom one on a "bottom field first" stream), "top FIELD", "bottom
/// FIELD"; none when the whole frame is shown.
std::optional<std::string> field_text(FieldView view, bool second_field, std::string_view field_order);

/// "720p" with the picture height of the variant played, "Auto" when it has
/// none; none for a session not opened from an HLS master playlist.
std::optional<std::string> quality_label(const Session& session);

/// The width of `text` on one row in `font`, points.
float text_width(ui::Ui& ui, std::string_view text, const ui::FontId& font);

// ---------------------------------------------------------------------------
// Drawing

/// Draws the seek bar and the transport row in `area` (the bottom band's
/// inner area) and sets `in_use` while the timecode field is open.
void seek_bar(ui::Ui& area, Session& session, App& app, std::vector<Action>& actions, bool& in_use);

/// The row's own texts and the grants handed to it by `seek_bar`.
struct TransportRow {
    WidthBudget budget;
    uint64_t frame = 0; ///< The frame on screen.
    std::string readout;
    std::optional<std::string> field;
    std::optional<std::string> quality;
    float quality_width = 0;
};

/// Draws the transport row, left to right, in a row as wide as `area`; sets
/// `in_use` while the timecode field is open.
void transport_bar(ui::Ui& area, Session& session, App& app, std::vector<Action>& actions,
                   const TransportRow& row, bool& in_use);

} // namespace orv::app::osd
