// The session's side of SDI playout: handing the session to the engine,
// and per frame the engine's clock at normal speed, the end of a run, the
// release of SDI follow, the player command and the caption source.

#include <algorithm>

#include "orv-app/session/session.h"

namespace orv::app {

namespace {

/// Before the engine's first report of a run, the anchor frame is held this
/// long; then the wall clock takes over (an engine that stopped listening).
constexpr auto kSdiStartHold = std::chrono::seconds(3);

/// Whether `next` has to be sent after `last`: another kind, another frame,
/// or (play) another run. A hold is sent once.
bool needs_sending(const std::optional<SdiPlayerCommand>& last, const SdiPlayerCommand& next)
{
    if (!last || last->kind != next.kind)
        return true;
    if (next.kind == SdiPlayerCommand::Hold)
        return false;
    return last->frame != next.frame || (next.kind == SdiPlayerCommand::Play && last->stamp != next.stamp);
}

sdi::SdiCommand engine_command(const SdiPlayerCommand& c)
{
    switch (c.kind) {
    case SdiPlayerCommand::Play: return sdi::command::Play{c.frame, c.stamp};
    case SdiPlayerCommand::Hold: return sdi::command::Hold{};
    default: return sdi::command::Show{c.frame};
    }
}

} // namespace

sdi::PlayoutConfig Session::playout_config() const
{
    sdi::PlayoutConfig config;
    config.stream = video();
    config.media_path = media_path;
    config.captions = timeline.cells().track;
    config.audio_channels = audio ? audio->channel_count() : 0;
    return config;
}

void Session::attach_sdi(std::optional<sdi::SdiEngine> engine, Instant now)
{
    if (engine)
        engine->start(playout_config());
    else if (sdi)
        sdi->engine.stop();
    sdi.reset();
    if (engine)
        sdi = SdiAttachment{std::move(*engine), std::nullopt};

    sdi_status = sdi::SdiStatus{};
    sdi_caption_sent.reset();
    resume_sdi_follow = false;
    if (audio)
        audio->set_local_output(!sdi);

    // Picture, local sound and engine start together from a fresh anchor.
    if (playing()) {
        const double resumed = speed;
        pause();
        set_speed(resumed, now);
    }
}

uint64_t Session::run_stamp() const
{
    return play_anchor ? sdi::anchor_stamp(play_anchor->at, play_anchor->frame) : 0;
}

void Session::copy_sdi_status()
{
    if (sdi)
        sdi_status = sdi->engine.status();
}

double Session::sdi_position(Instant now, double wall) const
{
    const double anchor = double(play_anchor->frame);
    const sdi::SdiStatus& st = sdi_status;
    if (st.on_air && st.segment_id == run_stamp() && st.position_valid)
        return std::max(st.position, anchor);
    return now - play_anchor->at <= kSdiStartHold ? anchor : wall;
}

sdi::CaptionSourceChoice Session::sdi_caption_source() const
{
    using Source = sdi::CaptionSourceChoice;
    if (!caption_choice || caption_choice->track != 0)
        return Source{};
    switch (caption_choice->kind) {
    case CaptionChoice::Cea608: return Source{Source::Cea608, 0, caption_choice->index};
    case CaptionChoice::Cea708: {
        const uint64_t n = caption_choice->index;
        const size_t entry = size_t(std::clamp<uint64_t>(n == 0 ? 0 : n - 1, 0, 5));
        const bool wide = wide_708 && (*wide_708)[entry];
        return Source{Source::Cea708, uint8_t(wide ? 1 : 0), n};
    }
    default: return Source{};
    }
}

void Session::follow_sdi()
{
    if (!sdi)
        return;
    // The end of a run at normal speed: the engine played the last frame.
    if (playing() && speed == 1.0 && sdi_status.segment_id == run_stamp() && sdi_status.segment_ended)
        pause();
    // After such a stop the picture comes to rest where the output did.
    if (resume_sdi_follow && !playing() && !sdi_status.on_air && sdi_status.still_valid) {
        target = clamp_to_last(sdi_status.still_frame);
        resume_sdi_follow = false;
    }

    SdiPlayerCommand next;
    if (!playing())
        next = resume_sdi_follow ? SdiPlayerCommand{SdiPlayerCommand::Hold, 0, 0}
                                 : SdiPlayerCommand{SdiPlayerCommand::Show, target, 0};
    else if (speed == 1.0)
        next = SdiPlayerCommand{SdiPlayerCommand::Play, play_anchor->frame, run_stamp()};
    else
        next = SdiPlayerCommand{SdiPlayerCommand::Show, shown ? shown->index : target, 0};
    if (needs_sending(sdi->last_sent, next))
        sdi->engine.send(engine_command(next));
    sdi->last_sent = next;

    const sdi::CaptionSourceChoice source = sdi_caption_source();
    if (!sdi_caption_sent || !sdi::same_caption_source(*sdi_caption_sent, source)) {
        sdi->engine.set_caption_source(source);
        sdi_caption_sent = source;
    }
}

} // namespace orv::app
