// The per-frame glue between the session and the window: the live loudness
// feed and the peak meters, the playback clock and the background jobs of
// the session, the repaint rule, and the picture's texture.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "orv-app/app.h"
#include "orv-app/app/frame_logic.h"
#include "orv-captions/hls/variants.h"

namespace orv::app {

namespace {

constexpr std::chrono::milliseconds kSlowJobRepaint{250};
constexpr std::string_view kNoAudio = "No audio in this file";

} // namespace

void App::feed_live_meter()
{
    if (!session || !session->audio || !session->live_meter)
        return;
    Session& s = *session;
    audio::PlayedSamples played = s.audio->take_played();
    // Only normal play is metered: fast, slow and reverse play, and the
    // snippets of sound that steps play while paused, would distort it.
    if (!s.playing() || s.speed != 1.0 || played.samples.empty())
        return;
    if (s.audio_choice >= s.audio_choices.size())
        return;
    const std::optional<std::vector<size_t>> found = s.audio->find_channels(s.audio_choices[s.audio_choice]);
    if (!found)
        return;
    const std::optional<std::vector<float>> picked =
        pick_channels(played.samples, std::max<uint64_t>(s.audio->channel_count(), 1), *found);
    if (picked)
        s.live_meter->push(*picked, played.seek_count);
}

void App::update_peak_meters()
{
    if (!session || !session->audio)
        return;
    Session& s = *session;
    const std::vector<float> peaks = s.audio->take_peaks();
    const Instant t = now();
    const double elapsed =
        s.peaks_updated ? std::chrono::duration<double>(t - *s.peaks_updated).count() : 0.0;
    s.peaks_updated = t;
    s.peak_meters.resize(peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i)
        update_peak_meter(s.peak_meters[i], peaks[i], std::clamp(elapsed, 0.0, 0.1), t);
}

void App::retry_session_audio(bool at_once)
{
    if (!session)
        return;
    const bool opened = at_once ? session->retry_audio_now(now()) : session->retry_audio(now());
    if (opened)
        session->audio->set_volume(volume_to_apply(prefs.volume));
}

void App::advance_playback()
{
    if (!session)
        return;
    session->present(now());
    poll_hls_scan();
    if (session->hls && !session->hls->scan.is_finished())
        shell_->request_repaint_after(kSlowJobRepaint);
    if (timeline_open)
        drive_waveform_jobs();
    request_playback_repaint();
}

void App::poll_hls_scan()
{
    if (!session->hls || session->hls->reported)
        return;
    HlsState& hls = *session->hls;
    const captions::hls::VariantScan played = hls.scan.state_at(hls.played);
    if (!std::holds_alternative<captions::hls::VariantScan::NoCaptions>(played.value))
        return;
    std::vector<std::string> names;
    const std::vector<captions::hls::VariantScan> states = hls.scan.states();
    for (size_t i = 0; i < states.size() && i < hls.master.variants.size(); ++i) {
        if (std::holds_alternative<captions::hls::VariantScan::Captions>(states[i].value))
            names.push_back(captions::hls::variant_name(hls.master.variants[i]));
    }
    if (!names.empty()) {
        hls.reported = true;
        std::string text = "Captions are only in ";
        for (size_t i = 0; i < names.size(); ++i)
            text += (i ? ", " : "") + names[i];
        set_status(std::move(text));
    } else if (hls.scan.is_finished()) {
        hls.reported = true;
    }
}

void App::drive_waveform_jobs()
{
    Session& s = *session;
    if (!s.waveform && !s.waveform_message) {
        // The shortest dropout worth reporting lasts two frames.
        const double min_quiet = 2.0 / std::max(s.fps(), 1.0);
        auto started = audio::waveform::start_overview(s.media_path, s.video().duration, min_quiet);
        if (!started)
            s.waveform_message = started.error();
        else if (!*started)
            s.waveform_message = std::string(kNoAudio);
        else
            s.waveform = std::move(**started);
    }
    if (!s.waveform)
        return;
    std::optional<double> start_time;
    uint32_t rate = 1;
    bool running = false;
    {
        const auto overview = s.waveform->state()->read();
        start_time = overview->start_time;
        rate = overview->rate;
        running = overview->status.kind == audio::waveform::OverviewStatus::Kind::Running;
    }
    if (!s.wave_detail && start_time)
        s.wave_detail =
            audio::waveform::start_detail(s.waveform->path(), s.waveform->choice(), *start_time, rate);
    // The detail job is waited for by the lanes, and only while they have
    // asked it for samples: zoomed out they never do.
    if (running)
        shell_->request_repaint_after(kSlowJobRepaint);
}

bool App::loaders_idle() const
{
    const Session& s = *session;
    if (std::holds_alternative<captions::dvb_ttml::TtmlLoading>(captions::dvb_ttml::poll_loader(s.dvb_ttml)))
        return false;
    if (s.timeline.status().kind == captions::JobStatus::Kind::Running)
        return false;
    // A caption file that finishes loading changes what is drawn over a
    // paused picture, so its loader keeps the frames coming too.
    for (const CaptionFileTrack& track : s.tracks) {
        if (std::holds_alternative<captions::sidecar::SidecarState::Loading>(
                captions::sidecar::poll_loader(track.loader).value))
            return false;
    }
    return true;
}

void App::request_playback_repaint()
{
    if (!session)
        return;
    const Session& s = *session;
    // Paused on the target picture with every loader finished and the peak
    // meters fallen silent, nothing on screen can change by itself: the
    // window then waits for input. A seek in flight is waited for too,
    // since its picture is still to come.
    const bool at_rest = !s.playing() && !s.pending_seek && !s.requested_seek && s.shown &&
                         s.shown->index == s.target && loaders_idle() && peak_meters_resting(s.peak_meters);
    if (!at_rest)
        shell_->request_repaint();
}

lum::Result<void> App::upload_video_texture(ui::TextureAllocator& textures)
{
    if (!session || !session->shown || !session->shown->picture)
        return {};
    const ShownFrame& shown = *session->shown;
    const DisplayPart part = session->display_part();
    const TextureKey key{shown.index, shown.generation, uint8_t(part)};
    if (video_texture && key == texture_key)
        return {};

    const media::DecodedFrame& picture = *shown.picture;
    session::FieldImage field;
    std::span<const uint8_t> pixels(picture.rgba.data(), picture.rgba.size());
    uint32_t width = picture.width;
    uint32_t height = picture.height;
    ui::Sampling sampling = ui::Sampling::Linear;
    if (part != DisplayPart::Whole) {
        field = session::field_image(picture, uint8_t(part));
        pixels = field.rgba;
        width = field.width;
        height = field.height;
        // A field is shown at twice its height: nearest sampling keeps its
        // lines visible as they are.
        sampling = ui::Sampling::Nearest;
    }
    if (width == 0 || height == 0 || pixels.size() < size_t(width) * 4 * height)
        return {};
    const uint32_t stride = width * 4;
    if (video_texture && video_texture->sampling() == sampling) {
        TRY(video_texture->set_image(width, height, pixels, stride));
    } else {
        video_texture.reset();
        video_texture = TRY(textures.create_with(width, height, sampling, pixels, stride));
    }
    texture_key = key;
    return {};
}

void App::release_video_texture()
{
    video_texture.reset();
    texture_key = TextureKey{};
}

} // namespace orv::app
