// The timeline's arithmetic: frames and points, its length, the zoom
// limits and rules, the scroll that follows the playhead, the ruler's
// steps and the texts of the toolbar and readout.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lum-base/checked.h"
#include "orv-app/ui/timeline/timeline.h"

namespace orv::app::timeline {

namespace {

/// The smallest zoom, frames per point, so that nothing divides by zero.
constexpr double kFloorZoom = 0.000001;
/// Where the playhead sits while following playback, as a share of the span
/// from the edge it moves away from.
constexpr double kFollowLead = 0.05;

double denominator(int64_t den)
{
    // Zero and negative denominators also become 1, so the divisions by this value stay defined.
    return den < 2 ? 1.0 : double(den);
}

} // namespace

float frame_x(const TimelineGeometry& geometry, double frame)
{
    // The scroll is subtracted in double before narrowing to float, so large frame numbers keep
    // their precision. The result is not limited: a frame outside the view gets an x outside the
    // lanes.
    return float(double(geometry.lanes_left) + (frame - geometry.scroll) / geometry.frames_per_point);
}

uint64_t frame_at(const TimelineGeometry& geometry, float x)
{
    const double f =
        std::floor(double(x - geometry.lanes_left) * geometry.frames_per_point + geometry.scroll);
    // Written as a negation so that NaN also gives 0 and never reaches the cast.
    if (!(f > 0))
        return 0;
    return std::min(lum::saturating_cast<uint64_t>(f), geometry.last_frame);
}

double rate_fps(media::Rational rate)
{
    if (rate.num <= 0)
        return 0;
    return double(rate.num) / denominator(rate.den);
}

double video_start_seconds(const media::VideoInfo& video)
{
    return double(video.time_base.num) * double(video.start_pts) / denominator(video.time_base.den);
}

uint64_t audio_last_frame(std::optional<double> offset, uint64_t samples, uint32_t rate,
                          const media::VideoInfo& video)
{
    const double fps = rate_fps(video.frame_rate);
    // For example, 48000 samples at 48000 Hz with no offset or start time last 1 s; at 25 fps that
    // is 25 frames, so the last is 24. One more sample rounds up to 26 frames and gives 25.
    const double seconds = offset.value_or(0) + double(samples) / double(std::max<uint32_t>(rate, 1)) -
                           video_start_seconds(video);
    const double count = std::ceil(seconds * fps);
    if (!(count > 1))
        return 0;
    return lum::saturating_cast<uint64_t>(count) - 1;
}

ZoomLimits zoom_limits(uint64_t total_frames, float lane_width, double fps)
{
    ZoomLimits limits;
    limits.fit = std::max(double(total_frames) / double(lane_width), kFloorZoom);
    // Capping at the fit keeps `closest` <= `fit`, which the clamps elsewhere need. With 500
    // points and 25 fps, 1500 frames give a fit of 3 and a closest zoom of 0.05; 10 frames give
    // 0.02 for both.
    limits.closest = std::min(std::max(fps, 1.0) / double(lane_width), limits.fit);
    return limits;
}

double current_zoom(const TimelineView& view, const ZoomLimits& limits)
{
    return view.zoomed ? view.frames_per_point : limits.fit;
}

void set_zoom(TimelineView& view, const ZoomLimits& limits, float lane_width, double frames_per_point,
              bool playing)
{
    // Must be taken before the zoom changes. Scroll 100 at zoom 2 over 500 points has frame 600 in
    // the middle; zoom 1 then needs scroll 350.
    const double centre = std::max(view.scroll + current_zoom(view, limits) * lane_width * 0.5, 0.0);
    frames_per_point = std::clamp(frames_per_point, limits.closest, limits.fit);
    if (frames_per_point >= kFitSnap * limits.fit) {
        // The stored zoom and scroll stay stale here; `follow_playhead` resets them to the fit and
        // 0.
        view.zoomed = false;
    } else {
        view.frames_per_point = frames_per_point;
        view.scroll = centre - double(lane_width) * frames_per_point * 0.5;
        view.zoomed = true;
    }
    view.follow = playing;
}

float zoom_slider_position(double current, const ZoomLimits& limits)
{
    if (limits.closest >= limits.fit)
        return 0;
    // With fit 4 and closest 0.04, a zoom of 0.4 gives log 0.1 / log 0.01 = 0.5. Equal limits
    // returned above, as they would make this divide by log 1 = 0.
    const double s = std::log(current / limits.fit) / std::log(limits.closest / limits.fit);
    return float(std::clamp(s, 0.0, 1.0));
}

double zoom_of_slider(float position, const ZoomLimits& limits)
{
    if (limits.closest >= limits.fit)
        return limits.fit;
    const double zoom = limits.fit * std::pow(limits.closest / limits.fit, double(position));
    return std::clamp(zoom, limits.closest, limits.fit);
}

void follow_playhead(TimelineView& view, const ZoomLimits& limits, float lane_width, uint64_t total_frames,
                     uint64_t playhead, bool playing, double speed)
{
    // Only the change from paused to playing turns following back on, so a scroll during playback
    // keeps it off until the next start.
    if (playing && !view.was_playing)
        view.follow = true;
    view.was_playing = playing;
    if (view.zoomed)
        view.frames_per_point = std::clamp(view.frames_per_point, limits.closest, limits.fit);
    else
        view.frames_per_point = limits.fit;

    const double span = double(lane_width) * view.frames_per_point;
    const double p = double(playhead);
    if (!view.zoomed) {
        view.scroll = 0;
    } else if (!view.scrubbing && (p < view.scroll || p >= view.scroll + span)) {
        // A paused playhead that has not moved is left out of view, so the user can scroll away
        // from it.
        if (!playing && playhead != view.last_playhead)
            view.scroll = p - 0.5 * span;
        else if (playing && view.follow)
            view.scroll = speed >= 0 ? p - kFollowLead * span : p - (1 - kFollowLead) * span;
    }
    // Updated during a scrub too, so its end does not count as a jump.
    view.last_playhead = playhead;
    // The inner max keeps the upper bound from falling below 0 when the span exceeds the timeline.
    view.scroll = std::clamp(view.scroll, 0.0, std::max(double(total_frames) - span, 0.0));
}

void wheel_view(TimelineView& view, const ZoomLimits& limits, const TimelineGeometry& geometry, float zoom,
                float anchor_x, float delta)
{
    if (zoom != 1) {
        // Reads the stored zoom even when not zoomed, relying on `follow_playhead` having put the
        // fit there.
        const double fresh = std::clamp(view.frames_per_point / double(zoom), limits.closest, limits.fit);
        if (fresh >= kFitSnap * limits.fit) {
            view.zoomed = false;
            return;
        }
        // Keeps the frame under the anchor in place, so it needs the old zoom, before the next
        // line replaces it. At scroll 100, 200 points in, going from zoom 2 to 1 gives scroll 300:
        // frame 500 both times.
        view.scroll += double(anchor_x - geometry.lanes_left) * (view.frames_per_point - fresh);
        view.frames_per_point = fresh;
        view.follow = false;
        view.zoomed = true;
        return;
    }
    if (view.zoomed && delta != 0) {
        // May leave the timeline's range; `follow_playhead` limits it.
        view.scroll -= double(delta) * view.frames_per_point;
        view.follow = false;
    }
}

RulerSteps ruler_steps(double frames_per_point, double fps)
{
    static constexpr std::array<uint64_t, 4> kFrameSteps{1, 2, 5, 10};
    static constexpr std::array<uint64_t, 14> kSecondSteps{1,   2,   5,   10,  15,   30,   60,
                                                           120, 300, 600, 900, 1800, 3600, 7200};
    // At least 1, so that no second step becomes 0 frames when the rate is unknown.
    const uint64_t rounded_fps = std::max<uint64_t>(lum::saturating_cast<uint64_t>(std::round(fps)), 1);
    auto wide_enough = [&](uint64_t step) { return double(step) / frames_per_point >= kMajorTickSpacing; };

    std::optional<uint64_t> major;
    // The first fit wins, so the tables must stay ascending. At 1 frame per point and 25 fps, 10
    // frames, 1 s and 2 s are too narrow; 5 s gives 125.
    for (uint64_t step : kFrameSteps)
        if (!major && wide_enough(step))
            major = step;
    for (uint64_t seconds : kSecondSteps)
        if (!major && wide_enough(seconds * rounded_fps))
            major = seconds * rounded_fps;
    if (!major) {
        // Longer than any step of the table (a file that declares an absurd
        // length): keep doubling, so the ticks stay bounded.
        uint64_t step = kSecondSteps.back() * rounded_fps;
        // The second condition stops before doubling would overflow.
        while (!wide_enough(step) && step <= std::numeric_limits<uint64_t>::max() / 2)
            step *= 2;
        major = step;
    }
    RulerSteps steps;
    steps.major = *major;
    // The minor step divides the major one exactly, so each label falls on a tick: 125 gives 25,
    // 24 gives 12, 1 stays 1.
    if (steps.major >= 5 && steps.major % 5 == 0)
        steps.minor = steps.major / 5;
    else if (steps.major % 2 == 0)
        steps.minor = steps.major / 2;
    else
        steps.minor = steps.major;
    return steps;
}

std::string dropout_count_text(size_t count, bool search_ended)
{
    // A count above zero is shown even while the search still runs.
    if (count == 1)
        return "1 dropout";
    if (count > 1)
        return fmt::format("{} dropouts", count);
    return search_ended ? "No dropouts" : "Looking for dropouts…";
}

namespace {

std::string db_value(float db)
{
    if (!std::isfinite(db))
        return "−∞";
    return fmt::format("{:.1f}", db);
}

} // namespace

std::string level_text(const LaneHover& hover)
{
    if (hover.has_rms)
        return fmt::format("peak {} · RMS {} dBFS", db_value(hover.peak_db), db_value(hover.rms_db));
    return fmt::format("peak {} dBFS", db_value(hover.peak_db));
}

std::string short_channel_label(std::string_view label)
{
    constexpr std::string_view kTrack = "Track ";
    constexpr std::string_view kChannel = " ch ";
    while (label.starts_with(kTrack))
        label.remove_prefix(kTrack.size());
    // "Track 1 ch 2" is "1 ch 2" by now and splits into "1" and "2".
    const size_t at = label.find(kChannel);
    if (at == std::string_view::npos)
        return std::string(label);
    return fmt::format("{}.{}", label.substr(0, at), label.substr(at + kChannel.size()));
}

} // namespace orv::app::timeline
