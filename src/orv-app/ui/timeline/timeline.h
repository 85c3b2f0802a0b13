#pragma once
/// The audio timeline: the panel along the bottom of the main window with
/// one waveform lane per audio channel under a time ruler, the playhead and
/// the dropouts. It zooms and scrolls in time, seeks on a click, scrubs on
/// a drag and steps from dropout to dropout, and reads out the level and
/// timecode under the pointer.
///
/// Frames are 0-based video frames; x positions are window points. The
/// mapping between them (`frame_x`, `frame_at`) is the one every part of the
/// panel uses: the ruler, the markers, the playhead, the lanes and the
/// pointer.
///
/// Main thread only, once per drawn frame while the timeline is open, a
/// session exists and the window is not full screen. The waveform overview
/// is read under its read lock: once for a metadata snapshot, once for the
/// whole drawing of the lanes. Commands are only queued; the App applies
/// them after every panel is drawn.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-app/action.h"
#include "orv-app/app/state.h"
#include "orv-audio/waveform/detail.h"
#include "orv-audio/waveform/overview.h"
#include "orv-audio/waveform/overview_job.h"
#include "orv-media/video.h"
#include "orv-ui/geometry.h"

namespace orv::ui {
class Context;
class Ui;
struct Response;
} // namespace orv::ui

namespace orv::app {
class Session;
}

namespace orv::app::timeline {

// ---------------------------------------------------------------------------
// Measures and colours, points

inline constexpr float kLabelColumn = 64; ///< Left of the lanes: captions and badges.
inline constexpr float kRulerHeight = 22;
inline constexpr float kMinLaneHeight = 28;
inline constexpr float kMaxLaneHeight = 72;
inline constexpr float kMinLaneWidth = 40;
inline constexpr float kMajorTickSpacing = 96; ///< At least this between ruler labels.
inline constexpr float kMinorTickSpacing = 6;  ///< Minor ticks only when this far apart.
inline constexpr double kFitSnap = 0.999;      ///< A zoom this close to the fit is the fit.
inline constexpr ui::Color kDropoutRed = ui::Color::rgb(235, 60, 50);
inline constexpr ui::Color kMuteRed = ui::Color::rgb(220, 70, 60);
inline constexpr ui::Color kSoloYellow = ui::Color::rgb(235, 190, 40);

// ---------------------------------------------------------------------------
// Per-frame records

/// Where the lanes lie in this frame and at which zoom.
struct TimelineGeometry {
    double scroll = 0;           ///< Frame at the lanes' left edge.
    double frames_per_point = 1; ///< Zoom.
    uint64_t last_frame = 0;     ///< Index of the timeline's last frame.
    float lanes_left = 0;        ///< x where frame `scroll` lies.
    float lane_width = kMinLaneWidth;
};

/// The lane under the pointer, as the lanes report it for the readout.
/// Levels in dBFS; minus infinity for silence.
struct LaneHover {
    std::string label; ///< The channel's overview label.
    bool has_rms = false;
    float rms_db = 0;
    ui::Vec2 pointer;
    float peak_db = 0;
};

/// The x of a (fractional) frame.
float frame_x(const TimelineGeometry& geometry, double frame);
/// The frame under `x`: rounded down, at least 0, at most `last_frame`.
uint64_t frame_at(const TimelineGeometry& geometry, float x);

/// Frames per second of a rate, a denominator below 2 counting as 1; 0 for
/// a rate that is not positive.
double rate_fps(media::Rational rate);
/// The video stream's start time in seconds (time base × start timestamp).
double video_start_seconds(const media::VideoInfo& video);

/// The last frame the audio read so far reaches: ceil((offset + samples /
/// rate − start) × fps), at least 1, minus 1. An unknown rate gives 0.
uint64_t audio_last_frame(std::optional<double> offset, uint64_t samples, uint32_t rate,
                          const media::VideoInfo& video);

/// The fitted zoom and the closest one (one second over the lane width, or
/// the whole timeline when it is shorter), frames per point.
struct ZoomLimits {
    double fit = 1;
    double closest = 1;
};
ZoomLimits zoom_limits(uint64_t total_frames, float lane_width, double fps);

/// Sets the zoom to `frames_per_point` about the frame at the middle of the
/// lanes (the toolbar's controls): within 0.1 % of the fit it fits again.
/// `follow` becomes whether playback runs.
void set_zoom(TimelineView& view, const ZoomLimits& limits, float lane_width, double frames_per_point,
              bool playing);
/// The zoom the toolbar works from: the view's when zoomed, else the fit.
double current_zoom(const TimelineView& view, const ZoomLimits& limits);
/// The zoom slider's position (0 the fit, 1 the closest), equal steps being
/// equal ratios, and the zoom of a position.
float zoom_slider_position(double current, const ZoomLimits& limits);
double zoom_of_slider(float position, const ZoomLimits& limits);

/// Keeps the view's zoom within its limits and its scroll on the playhead:
/// a jump while paused centres it, playback with `follow` puts it 5 % from
/// the edge it moves away from, a scrub scrolls nothing. Then the scroll is
/// limited to the timeline. `playhead` is already limited to the last frame.
void follow_playhead(TimelineView& view, const ZoomLimits& limits, float lane_width, uint64_t total_frames,
                     uint64_t playhead, bool playing, double speed);

/// Ctrl+wheel or pinch (`zoom` ≠ 1) about `anchor_x`, else a scroll by
/// `delta` points while zoomed. Either stops following the playhead.
void wheel_view(TimelineView& view, const ZoomLimits& limits, const TimelineGeometry& geometry, float zoom,
                float anchor_x, float delta);

/// The ruler's steps, frames: labels every `major`, ticks every `minor`.
struct RulerSteps {
    uint64_t major = 1;
    uint64_t minor = 1;
};
/// The first step of 1, 2, 5, 10 frames and 1 s … 2 h that lies at least
/// 96 points apart; past two hours the step keeps doubling, so that a
/// timeline of any declared length draws a bounded number of ticks.
RulerSteps ruler_steps(double frames_per_point, double fps);

/// The dropout count's text: "1 dropout", "N dropouts", "No dropouts" once
/// the search has ended, else "Looking for dropouts…".
std::string dropout_count_text(size_t count, bool search_ended);

/// Whether the session's search for dropouts is over: its overview job has
/// ended, or none will run because the file has no sound or its sound could
/// not be read (the session holds the waveform message then).
bool dropout_search_ended(const Session& session);

/// The readout's level text: "peak −3.1 · RMS −12.0 dBFS", or without the
/// RMS part; "−∞" for a value that is not finite.
std::string level_text(const LaneHover& hover);

/// "Track 1 ch 2" → "1.2", "Track 3" → "3", anything else unchanged.
std::string short_channel_label(std::string_view label);

// ---------------------------------------------------------------------------
// Lanes

/// One filled column piece of a lane's waveform.
struct WaveRect {
    ui::Rect rect;
    ui::Color color;
};

/// The colours of one lane's waveform.
struct WaveColours {
    ui::Color wave; ///< RMS body (overview) and sample range (detail).
    ui::Color peak; ///< Peak envelope (overview).
    ui::Color clip = kDropoutRed;
};

/// The vertical extent a level takes, 0 to 1 of the half height: linear
/// amplitude, or on the dB scale −60 dBFS at 0 and 0 dBFS at 1.
float level_extent(float amplitude, bool db_scale);

/// The pieces of overview columns drawn at x = `left` + column: the peak
/// envelope (at least 1 point tall, red at full scale) and the RMS body
/// (when more than half a point), about `centre` with half height `half`.
void overview_wave(std::span<const audio::waveform::OverviewColumn> columns, float left, float centre,
                   float half, bool db_scale, const WaveColours& colours, std::vector<WaveRect>& out);
/// The pieces of detail columns: one segment from the highest to the lowest
/// sample, at least 1 point tall, red from 0.977 of full scale.
void detail_wave(std::span<const audio::waveform::DetailColumn> columns, float left, float centre, float half,
                 bool db_scale, const WaveColours& colours, std::vector<WaveRect>& out);

/// The overview level to draw from at `samples_per_column`: the coarsest
/// whose bins are no wider than a column and that holds data.
size_t overview_level(const audio::waveform::ChannelOverview& channel, double samples_per_column);

/// The sample window of the visible lanes, and whether it is fine enough
/// for single samples.
struct SampleWindow {
    double left = 0;
    double right = 0;
    double per_column = 1;
    size_t columns = 1;
};
SampleWindow sample_window(const TimelineGeometry& geometry, double fps, double start_time, double offset,
                           uint32_t rate);
/// The detail request for a window, none when the window is too coarse for
/// single samples or longer than one detail answer can hold.
std::optional<audio::waveform::DetailWindow> detail_request(const SampleWindow& window);

/// Draws the lanes: `count` lanes of `lane_h` points over `width`, with the
/// overview's read lock held throughout; fills `hover` when the pointer is
/// over a lane and hands the area's clicks and drags to `handle_pointer`.
void draw_tracks(ui::Ui& ui, float width, float lane_h, size_t count,
                 const audio::waveform::SharedOverview& overview, std::optional<LaneHover>& hover,
                 Session& session, const TimelineGeometry& geometry, TimelineView& view,
                 const std::optional<ScrubDrag>& scrub, std::vector<Action>& actions);

// ---------------------------------------------------------------------------
// The panel

/// Clicks and drags on the ruler or the lanes: a middle-button drag pans
/// while zoomed, a primary drag scrubs, a click seeks; nothing in the label
/// column.
void handle_pointer(ui::Context& ctx, const ui::Response& response, const TimelineGeometry& geometry,
                    TimelineView& view, const std::optional<ScrubDrag>& scrub, std::vector<Action>& actions);

/// Draws the panel's contents into `ui`. `view` is the App's timeline view;
/// `scrub` the drag in progress, if any; commands go to `actions`.
void show(ui::Ui& ui, Session& session, TimelineView& view, const std::optional<ScrubDrag>& scrub,
          std::vector<Action>& actions);

} // namespace orv::app::timeline
