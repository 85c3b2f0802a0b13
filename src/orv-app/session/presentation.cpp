// The per-frame presentation: which frame the clock asks for, the pictures
// taken from the decoder's queue, the coalesced seeks and the ends of play.

#include <algorithm>
#include <cmath>

#include "lum-base/checked.h"
#include "orv-app/session/session.h"

namespace orv::app {

namespace {

/// A seek not answered within this time is given up.
constexpr auto kSeekGiveUp = std::chrono::milliseconds(500);
/// While the audio clock has not started, the anchor frame is held this long.
constexpr auto kAudioStartHold = std::chrono::seconds(1);
/// The shortest sound played for one picture of fast play.
constexpr double kMinFastScrubSeconds = 0.04;
constexpr double kMaxAudibleSpeed = 2.0;

bool follows_seeks(double speed)
{
    return speed < 0 || speed > kMaxAudibleSpeed;
}

/// A frame position as a frame index: negative and NaN as 0, saturating.
uint64_t floor_frame(double position)
{
    return lum::saturating_cast<uint64_t>(std::floor(std::max(position, 0.0)));
}

} // namespace

FrameUpdate Session::present(Instant now)
{
    advance_clock(now);
    const bool new_frame = pop_frames();
    service_seeks(now);
    stop_at_fast_play_ends(new_frame);
    follow_sdi();
    return {new_frame};
}

void Session::advance_clock(Instant now)
{
    if (!play_anchor)
        return;
    const std::chrono::duration<double> elapsed = now - play_anchor->at;
    const double e = elapsed.count();
    const double anchor = double(play_anchor->frame);
    const double wall = anchor + e * fps() * speed;

    if (follows_seeks(speed)) {
        const uint64_t f = clamp_to_last(floor_frame(wall));
        if (!pending_seek) {
            if (!(shown && shown->index == f)) {
                resume_sdi_follow = false;
                send_seek(f, now);
            }
        } else {
            requested_seek = f;
        }
        second_field = false;
        return;
    }

    double position = wall;
    if (speed == 1.0 && sdi) {
        position = sdi_position(now, wall);
    } else if (audio && !audio->is_finished()) {
        if (const auto heard = audio->clock())
            position = std::max(media::seconds_to_frame(video(), *heard), anchor);
        else if (now - play_anchor->at <= kAudioStartHold)
            position = anchor;
    }
    target = floor_frame(position);
    second_field = field_view == FieldView::Fields && position - std::trunc(position) >= 0.5;
}

bool Session::pop_frames()
{
    bool popped = false;
    bool ended = false;
    bool failed = false;
    {
        auto queue = player.queue().lock();
        const uint64_t generation = queue->generation;
        while (!queue->entries.empty()) {
            media::worker::QueuedFrame& entry = queue->entries.front();
            if (entry.generation == generation) {
                if (entry.index > target)
                    break;
                shown = ShownFrame{std::move(entry.frame), entry.index, entry.generation};
                popped = true;
            }
            queue->entries.pop_front();
        }
        if (queue->entries.empty() && queue->eof) {
            ended = !queue->failed;
            failed = queue->failed;
        }
    }
    const bool current = shown && shown->generation == player.generation();
    if (ended && current) {
        last_frame = shown->index;
        if (target > shown->index) {
            if (playing())
                pause();
            target = shown->index;
        }
    } else if (failed) {
        // The decoder gave up here, which is not the end of the file: stop
        // on the last good picture and leave the rest of the file reachable.
        const bool beyond = !current || target > shown->index;
        if (playing() && beyond)
            pause();
        if (current && target > shown->index)
            target = shown->index;
    }
    return popped;
}

void Session::service_seeks(Instant now)
{
    if (!pending_seek)
        return;
    const bool answered =
        shown && shown->index == pending_seek->frame && shown->generation == player.generation();
    if (answered) {
        pending_seek.reset();
        if (scrub_audio && !playing() && audio)
            audio->scrub(frame_seconds(shown->index), 1.0 / std::max(fps(), 1.0));
    } else if (now - pending_seek->sent > kSeekGiveUp) {
        pending_seek.reset();
    } else {
        return;
    }
    const auto next = std::exchange(requested_seek, std::nullopt);
    if (!next)
        return;
    const uint64_t f = clamp_to_last(*next);
    if (shown && shown->index == f)
        return;
    send_seek(f, now);
}

void Session::stop_at_fast_play_ends(bool new_frame)
{
    if (!playing() || !follows_seeks(speed))
        return;
    const bool current = shown && shown->generation == player.generation();
    if (new_frame && current && audio && scrub_audio)
        audio->scrub(frame_seconds(shown->index), std::max(1.0 / std::max(fps(), 1.0), kMinFastScrubSeconds));
    std::optional<uint64_t> end;
    if (speed < 0)
        end = 0;
    else
        end = last_frame;
    if (end && current && shown->index == *end && target == *end)
        pause();
}

DisplayPart Session::display_part() const
{
    switch (field_view) {
    case FieldView::Frame: return DisplayPart::Whole;
    case FieldView::Top: return DisplayPart::TopField;
    case FieldView::Bottom: return DisplayPart::BottomField;
    case FieldView::Fields: break;
    }
    const bool bottom_first = video().field_order == "bottom field first";
    return second_field != bottom_first ? DisplayPart::BottomField : DisplayPart::TopField;
}

} // namespace orv::app
