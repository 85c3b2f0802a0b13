// The transport: play, pause, speeds, steps, seeks, skips, field view and
// deinterlacing. These only set the anchor, speed and target and move the
// decoder and the audio; `present` makes the picture follow.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "lum-base/checked.h"
#include "orv-app/session/session.h"

namespace orv::app {

namespace {

/// Playback speeds of the jog ring's positions 1 to 7.
constexpr std::array<double, 7> kRingSpeeds = {0.25, 0.5, 1, 2, 4, 8, 16};
/// The fastest speed at which sound plays and the picture follows it.
constexpr double kMaxAudibleSpeed = 2.0;

/// Fast forward and reverse play reach their target through seeks.
bool follows_seeks(double speed)
{
    // True for -1, 4 or 16, false for 0.25 to 2. For the speeds that `set_speed` accepts this is
    // the exact opposite of `audible`, so the two must change together.
    return speed < 0 || speed > kMaxAudibleSpeed;
}

bool audible(double speed)
{
    return speed > 0 && speed <= kMaxAudibleSpeed;
}

media::DeinterlaceMode saved_mode(media::DeinterlaceMode mode)
{
    switch (mode) {
    case media::DeinterlaceMode::Off:
    case media::DeinterlaceMode::On: return mode;
    default: return media::DeinterlaceMode::Auto;
    }
}

} // namespace

void Session::pause()
{
    const bool was_playing = playing();
    // Read before the speed and the anchor are cleared below. Only a pause out of 1x play with SDI
    // present arms the flag; a pause while already paused clears it.
    resume_sdi_follow = was_playing && sdi.has_value() && speed == 1.0;
    if (audio) {
        audio->set_playing(false);
        audio->set_rate(1.0);
    }
    // Play that runs on seeks keeps its target, the place it had last asked for, and drops the
    // request still waiting. Other play, and a pause while already paused, settle on the current
    // frame.
    if (was_playing && follows_seeks(speed))
        requested_seek.reset();
    else
        target = current_frame();
    play_anchor.reset();
    speed = 1.0;
}

void Session::toggle_play(Instant now)
{
    if (playing())
        pause();
    else
        set_speed(1.0, now);
}

bool Session::set_speed(double x, Instant now)
{
    if (x == 0.0 || std::isnan(x))
        return false;
    // Pausing first settles `target`, the new starting point, and it has to come before the flag
    // is cleared below because `pause` may set it. It also means that a refused reverse start at
    // frame 0 leaves the session paused.
    if (playing())
        pause();
    resume_sdi_follow = false;
    uint64_t from = target;
    if (x > 0) {
        // Forward play from the last frame starts over at 0. `shuttle` turns this case down itself
        // when paused.
        if (last_frame && from >= *last_frame) {
            target = 0;
            second_field = false;
            player.seek(0);
            from = 0;
        }
        speed = x;
        second_field = false;
        if (audio) {
            if (audible(x)) {
                audio->set_rate(x);
                audio->seek(frame_seconds(from));
                audio->set_playing(true);
            } else {
                audio->set_playing(false);
            }
        }
    } else {
        if (from == 0)
            return false;
        speed = x;
        second_field = false;
        if (audio)
            audio->set_playing(false);
    }
    play_anchor = PlayAnchor{now, from};
    return true;
}

SpeedChange Session::slow_motion(int8_t direction, Instant now)
{
    // Asking again at half speed drops to a quarter, and once more returns to half: 0.5, 0.25,
    // 0.5. A change of direction starts at half. Direction 0 asks for speed 0, which `set_speed`
    // refuses.
    const double sign = direction > 0 ? 1.0 : direction < 0 ? -1.0 : 0.0;
    const double asked = playing() && speed == sign * 0.5 ? sign * 0.25 : sign * 0.5;
    return {set_speed(asked, now), asked};
}

SpeedChange Session::shuttle(int8_t ring, Instant now)
{
    if (ring == 0) {
        if (!playing())
            return {false, 0.0};
        const double before = speed;
        pause();
        return {false, before};
    }
    // Widened to int before abs so that -128 gives 128, which is then capped at 7. Ring 3 gives
    // 1x, ring -5 gives -4x.
    const size_t magnitude = std::min<size_t>(size_t(std::abs(int(ring))), kRingSpeeds.size());
    const double asked = ring > 0 ? kRingSpeeds[magnitude - 1] : -kRingSpeeds[magnitude - 1];
    if (playing() && speed == asked)
        return {true, asked};
    if (asked > 0 && !playing() && last_frame && target >= *last_frame)
        return {false, asked};
    return {set_speed(asked, now), asked};
}

// Restarts the clock at the new target after a seek during play; without it the position would
// still be counted from the old anchor. It does nothing when paused.
void Session::start_play_clock(Instant now)
{
    if (!playing())
        return;
    if (audio && audible(speed))
        audio->seek(frame_seconds(target));
    play_anchor = PlayAnchor{now, target};
}

void Session::full_seek(uint64_t frame, Instant now)
{
    target = frame;
    second_field = false;
    resume_sdi_follow = false;
    player.seek(frame);
    start_play_clock(now);
}

void Session::send_seek(uint64_t frame, Instant now)
{
    target = frame;
    second_field = false;
    resume_sdi_follow = false;
    player.seek(frame);
    pending_seek = PendingSeek{frame, now};
}

void Session::seek(uint64_t frame, Instant now)
{
    full_seek(clamp_to_last(frame), now);
}

void Session::go_to_frame(uint64_t frame, Instant now)
{
    requested_seek.reset();
    const uint64_t f = clamp_to_last(frame);
    if (pending_seek && pending_seek->frame == f)
        return;
    pending_seek.reset();
    if (f == target && f == current_frame())
        return;
    full_seek(f, now);
}

void Session::seek_coalesced(uint64_t frame, Instant now)
{
    const uint64_t f = clamp_to_last(frame);
    // At most one request waits behind the pending seek, and a newer one overwrites it: 20 and 30
    // asked for while 10 is pending leave only 30.
    if (pending_seek) {
        requested_seek = f;
        return;
    }
    if (shown && shown->index == f)
        return;
    send_seek(f, now);
}

void Session::step(int64_t count)
{
    const uint64_t old_target = target;
    const bool old_second_field = second_field;
    pause();
    const uint64_t c = current_frame();
    // Seeks from a step re-anchor nothing: the session is paused now.
    const Instant unused{};

    if (field_view == FieldView::Fields) {
        // Positions count fields, two per frame, in 128 bits because doubling a 64-bit frame can
        // overflow. From frame 10, first field, a step of -1 gives 19, which is the second field
        // of frame 9. Positions before 0 become 0.
        const lum::int128 position = lum::int128(c) * 2 + count + (second_field ? 1 : 0);
        const lum::uint128 p = position < 0 ? 0 : lum::uint128(position);
        const lum::uint128 wide_frame = p / 2;
        const bool field = p % 2 == 1;
        if (last_frame && wide_frame > *last_frame)
            return;
        const uint64_t frame = wide_frame > UINT64_MAX ? UINT64_MAX : uint64_t(wide_frame);
        if (frame > c) {
            second_field = field;
            target = frame;
        } else if (frame < c) {
            full_seek(clamp_to_last(frame), unused);
            // Set after the seek, since `full_seek` clears it.
            second_field = field;
        } else {
            second_field = field;
        }
    } else if (count >= 1) {
        const auto next = lum::checked_add(c, uint64_t(count));
        if (!next || (last_frame && *next > *last_frame))
            return;
        target = *next;
    } else {
        // Negating INT64_MIN would overflow, so its magnitude is written out. A step past the
        // start stops at frame 0.
        const uint64_t back = count == INT64_MIN ? uint64_t(INT64_MAX) + 1 : uint64_t(-count);
        full_seek(clamp_to_last(c > back ? c - back : 0), unused);
    }
    scrub_step(old_target, old_second_field);
}

void Session::scrub_step(uint64_t old_target, bool old_second_field)
{
    if ((target == old_target && second_field == old_second_field) || !scrub_audio || !audio)
        return;
    const double t = frame_seconds(target);
    // The max keeps a rate of 0 from dividing by zero. At 25 fps a frame lasts 0.04 s; in field
    // view the second field starts 0.02 s later and sounds for 0.02 s.
    const double frame_duration = 1.0 / std::max(fps(), 1.0);
    if (field_view == FieldView::Fields)
        audio->scrub(second_field ? t + frame_duration / 2 : t, frame_duration / 2);
    else
        audio->scrub(t, frame_duration);
}

void Session::skip_seconds(int32_t seconds, Instant now)
{
    const int64_t k = lum::saturating_round<int64_t>(double(seconds) * fps());
    // When paused the target is the base, so quick repeated skips add up even if the picture has
    // not caught up.
    const uint64_t base = playing() ? current_frame() : target;
    uint64_t f = 0;
    if (k >= 0)
        f = lum::saturating_add(base, uint64_t(k));
    else {
        const uint64_t back = k == INT64_MIN ? uint64_t(INT64_MAX) + 1 : uint64_t(-k);
        f = base > back ? base - back : 0;
    }
    full_seek(clamp_to_last(f), now);
}

uint64_t Session::redecode_frame() const
{
    return playing() ? target : current_frame();
}

void Session::set_field_view(FieldView mode)
{
    if (field_view == mode)
        return;
    const FieldView before = field_view;
    field_view = mode;
    second_field = false;
    // Stays empty for a change between two modes other than Frame, so nothing is decoded again;
    // only entering or leaving Frame changes the deinterlacing.
    std::optional<media::DeinterlaceMode> apply;
    if (before == FieldView::Frame) {
        saved_deinterlace = saved_mode(player.deinterlace_mode());
        apply = media::DeinterlaceMode::Off;
    } else if (mode == FieldView::Frame) {
        apply = std::exchange(saved_deinterlace, std::nullopt);
    }
    if (apply)
        redecode_with(*apply);
}

void Session::set_deinterlace(media::DeinterlaceMode mode)
{
    // Outside Frame the decoder has to stay at Off, so the choice is only stored and takes effect
    // on the return to Frame.
    if (field_view != FieldView::Frame)
        saved_deinterlace = mode;
    else
        redecode_with(mode);
}

void Session::redecode_with(media::DeinterlaceMode mode)
{
    const uint64_t frame = redecode_frame();
    player.set_deinterlace(mode, frame);
    if (!playing())
        target = frame;
}

void Session::toggle_mute()
{
    if (audio)
        audio->set_muted(!audio->is_muted());
}

} // namespace orv::app
