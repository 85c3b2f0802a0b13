// Switching an HLS session to another variant of its master playlist.

#include <cmath>

#include "lum-base/checked.h"
#include "orv-app/session/session.h"
#include "orv-captions/hls/variants.h"

namespace orv::app {

// Goes through time, as the variants may differ in rate, time base and start. Frame 100 at 25 fps
// in 1/90000 units is 360000 ticks; with both starts at 0 that is 4 s, or frame 200 at 50 fps.
uint64_t session::variant_frame(const media::VideoInfo& from, uint64_t frame, const media::VideoInfo& to)
{
    const lum::int128 divisor = lum::int128(from.frame_rate.num) * from.time_base.num;
    if (divisor == 0)
        return 0;
    const lum::int128 pts =
        lum::int128(frame) * from.frame_rate.den * from.time_base.den / divisor + from.start_pts;
    const double seconds = double(pts) * from.time_base.num / std::max(from.time_base.den, 1);
    const double to_start = double(to.start_pts) * to.time_base.num / std::max(to.time_base.den, 1);
    const double to_fps = double(to.frame_rate.num) / std::max(to.frame_rate.den, 1);
    // The small addend keeps a product just under a whole frame, through double rounding, from
    // dropping to the frame before. A time ahead of the new start gives frame 0.
    return lum::saturating_cast<uint64_t>(
        std::floor(std::max((seconds - to_start) * to_fps + 0.000001, 0.0)));
}

lum::Result<void, std::string> Session::switch_hls_variant(size_t index, Instant now)
{
    if (!hls)
        return lum::fail(std::string("not an HLS playlist"));
    if (index == hls->played)
        return {};
    if (index >= hls->master.variants.size())
        return lum::fail(std::string("no such variant"));
    const captions::hls::HlsVariant& variant = hls->master.variants[index];
    if (!variant.segments)
        return lum::fail(captions::hls::variant_name(variant) + ": " + variant.segments.error());
    std::optional<std::filesystem::path> alternate;
    if (!variant.segments->empty())
        alternate = variant.segments->front().path;
    // Every failure returns by here, before anything is moved out of this session, so a refused
    // switch leaves it as it was.
    Session next = TRY(open(display_path, variant.path, variant, std::move(alternate), audio_output_));

    next.hls = std::move(hls);
    hls.reset();
    next.hls->played = index;
    next.hls->reported = false;

    // Position, play state and speed are read before pause() ends the run.
    const uint64_t mapped = session::variant_frame(video(), current_frame(), next.video());
    const bool was_playing = playing();
    const double old_speed = speed;
    const media::DeinterlaceMode deinterlace = saved_deinterlace.value_or(player.deinterlace_mode());
    pause();

    next.tracks = std::move(tracks);
    next.caption_choice = caption_choice;
    next.choice_set_by_user = choice_set_by_user;
    next.preferred_choice = preferred_choice;
    next.scrub_audio = scrub_audio;
    next.loudness_standard = loudness_standard;
    if (mediainfo_complete)
        next.restart_mediainfo(true);
    if (audio && next.audio) {
        next.audio->set_volume(audio->volume());
        next.audio->set_muted(audio->is_muted());
    }
    // An index the new variant lacks is dropped, and the choice made on opening stays.
    if (audio_choice < next.audio_choices.size())
        next.select_audio_choice(audio_choice);
    next.set_deinterlace(deinterlace);
    next.set_field_view(field_view);
    // The engine plays the new variant from here on.
    std::optional<sdi::SdiEngine> engine;
    // Taken out before the reset, so the engine outlives its old attachment. Without one,
    // attach_sdi gets an empty optional and next plays without SDI.
    if (sdi)
        engine = std::move(sdi->engine);
    sdi.reset();
    next.attach_sdi(std::move(engine), now);

    next.target = next.clamp_to_last(mapped);
    next.second_field = false;
    // Left set, this would let follow_sdi replace the target with the engine's still frame.
    next.resume_sdi_follow = false;
    next.player.seek(next.target);
    if (next.playing()) {
        if (next.audio && next.speed > 0 && next.speed <= 2)
            next.audio->seek(next.frame_seconds(next.target));
        // advance_clock derives the target from the anchor, so an older anchor would pull playback
        // away from the mapped frame.
        next.play_anchor = PlayAnchor{now, next.target};
    }
    if (was_playing)
        next.set_speed(old_speed, now);
    *this = std::move(next);
    // The assignment comes last because the steps above still read this session's state.
    return {};
}

} // namespace orv::app
