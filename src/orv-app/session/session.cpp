// Opening a session, what it owns, and how it ends.

#include "orv-app/session/session.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "lum-base/checked.h"
#include "orv-captions/sidecar/kinds.h"
#include "orv-media/audio/channels.h"

namespace orv::app {

namespace {

/// The path whose loader a caption track already has, compared component
/// by component so that separators and a trailing one do not matter.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    auto strip = [](const std::filesystem::path& p) {
        std::filesystem::path out;
        for (const auto& part : p.lexically_normal())
            if (!part.empty())
                out /= part;
        return out;
    };
    return strip(a) == strip(b);
}

/// The media's sound tracks and the player of the first one, or why there
/// is no sound: the media layer's text, or the device's, with the opened
/// sound kept for trying the device again.
struct OpenedAudio {
    std::vector<media::audio::AudioChoice> choices;
    std::optional<audio::AudioPlayer> player;
    std::optional<std::string> error;
    std::optional<session::DeviceRetry> retry;
};

OpenedAudio open_audio(const std::filesystem::path& media_path, audio::OutputBackend* output)
{
    OpenedAudio opened;
    if (auto listed = media::audio::list_tracks(media_path))
        opened.choices = std::move(*listed);
    const std::optional<media::audio::AudioChoice> first =
        opened.choices.empty() ? std::nullopt : std::optional(opened.choices.front());
    auto source = audio::AudioPlayer::open_source(media_path, first);
    if (!source) {
        opened.error = std::move(source.error());
        return opened;
    }
    if (!*source)
        return opened;
    {
        const auto system = output ? nullptr : audio::sdl_output();
        auto player = audio::AudioPlayer::play(std::move(**source), output ? *output : *system);
        if (player) {
            opened.player.emplace(std::move(*player));
        } else {
            opened.error = player.error().text;
            opened.retry.emplace(std::move(player.error()));
        }
    }
    // Usually on a thread of its own that ends now (see Session::open).
    audio::release_thread_audio_state();
    return opened;
}

} // namespace

std::optional<uint64_t> session::last_frame_of(const media::VideoInfo& info)
{
    if (info.frame_count) {
        const int64_t count = *info.frame_count;
        return count > 0 ? uint64_t(count - 1) : 0;
    }
    const double fps = double(info.frame_rate.num) / double(std::max(info.frame_rate.den, 1));
    if (info.duration && *info.duration > 0 && fps > 0) {
        const uint64_t count = lum::saturating_round<uint64_t>(*info.duration * fps);
        return count > 0 ? count - 1 : 0;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// TimelineJob

TimelineJob::TimelineJob(std::filesystem::path source_path, captions::timeline::CaptionLoaderHandle cells)
    : source_path_(std::move(source_path)), cells_(std::move(cells))
{
}

TimelineJob& TimelineJob::operator=(TimelineJob&& other) noexcept
{
    if (this != &other) {
        cancel();
        source_path_ = std::move(other.source_path_);
        cells_ = std::move(other.cells_);
    }
    return *this;
}

TimelineJob::~TimelineJob()
{
    cancel();
}

void TimelineJob::cancel()
{
    if (cells_.cancel)
        cells_.cancel->store(true);
}

std::shared_ptr<const captions::CaptionSourceInfo> TimelineJob::description() const
{
    return cells_.info->copy();
}

captions::JobStatus TimelineJob::status() const
{
    return captions::timeline::status(cells_);
}

std::shared_ptr<const captions::TeletextCues> TimelineJob::teletext() const
{
    return cells_.teletext->copy();
}

// ---------------------------------------------------------------------------
// Session

Session::Session(media::worker::Player player_, TimelineJob timeline_,
                 captions::dvb_ttml::DvbTtmlLoader dvb_ttml_, session::MediaInfoJob mediainfo_)
    : player(std::move(player_)), timeline(std::move(timeline_)), dvb_ttml(std::move(dvb_ttml_)),
      mediainfo(std::move(mediainfo_))
{
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
// Members go in reverse order: the transport, the jobs, the audio player
// (which waits for its decoder thread), the caption cells (cancelling the
// loader) and last the video worker (which is waited for).
Session::~Session() = default;

lum::Result<Session, std::string> Session::open(const std::filesystem::path& display_path_,
                                                const std::filesystem::path& media_path_, MediaSource source,
                                                std::optional<std::filesystem::path> mediainfo_alternate,
                                                audio::OutputBackend* audio_output)
{
    return open(display_path_, media_path_, std::move(source), std::move(mediainfo_alternate), audio_output,
                std::async(std::launch::deferred, media::worker::spawn_decoder, media_path_));
}

lum::Result<Session, std::string>
Session::open(const std::filesystem::path& display_path_, const std::filesystem::path& media_path_,
              MediaSource source, std::optional<std::filesystem::path> mediainfo_alternate,
              audio::OutputBackend* audio_output,
              std::future<lum::Result<media::worker::Player, media::MediaError>> decoder)
{
    // Opening the sound device takes about as long as opening the picture's
    // decoder: both run at once, so the first picture is not kept waiting.
    // (Where no thread can be started, the sound opens here, after the
    // picture's decoder.)
    std::future<OpenedAudio> sound =
        std::async(std::launch::async | std::launch::deferred, open_audio, media_path_, audio_output);
    // A caller without a decoder under way (an empty future) gets one here.
    auto spawned = decoder.valid() ? decoder.get() : media::worker::spawn_decoder(media_path_);
    if (!spawned)
        return lum::fail(media::to_string(spawned.error()));

    const bool hls_source = std::holds_alternative<captions::hls::HlsVariant>(source);
    auto ttml = hls_source ? captions::dvb_ttml::DvbTtmlLoader::none(media_path_)
                           : captions::dvb_ttml::spawn_loader(media_path_);

    std::filesystem::path source_path = hls_source ? std::get<captions::hls::HlsVariant>(source).path
                                                   : std::get<std::filesystem::path>(source);
    auto cells = captions::timeline::spawn_loader(std::move(source), {});
    TimelineJob loader(std::move(source_path), std::move(cells));

    Session session(std::move(*spawned), std::move(loader), std::move(ttml),
                    session::spawn_mediainfo(media_path_, std::move(mediainfo_alternate), false));
    session.audio_output_ = audio_output;
    session.last_frame = session::last_frame_of(session.video());
    session.display_path = display_path_;
    session.media_path = media_path_;

    OpenedAudio sound_opened = sound.get();
    session.audio_choices = std::move(sound_opened.choices);
    const std::optional<media::audio::AudioChoice> first =
        session.audio_choices.empty() ? std::nullopt : std::optional(session.audio_choices.front());
    session.audio = std::move(sound_opened.player);
    session.audio_error = std::move(sound_opened.error);
    session.device_retry_ = std::move(sound_opened.retry);
    if (session.audio && first)
        session.live_meter.emplace(first->channels, session.audio->sample_rate());

    for (const auto& path : captions::sidecar::find_sidecars(display_path_))
        session.add_caption_file(path);
    return session;
}

double Session::fps() const
{
    const media::Rational rate = video().frame_rate;
    const double fps = double(rate.num) / double(std::max(rate.den, 1));
    return fps > 0 ? fps : 0.0;
}

double Session::frame_seconds(uint64_t frame) const
{
    return media::frame_to_seconds(video(), frame);
}

uint64_t Session::current_frame() const
{
    if (shown && shown->generation == player.generation())
        return shown->index;
    return target;
}

uint64_t Session::displayed_frame() const
{
    return shown ? shown->index : target;
}

uint64_t Session::clamp_to_last(uint64_t frame) const
{
    return last_frame ? std::min(frame, *last_frame) : frame;
}

void Session::add_caption_file(const std::filesystem::path& path)
{
    for (const CaptionFileTrack& track : tracks)
        if (same_path(track.loader.path, path))
            return;
    CaptionFileTrack track;
    track.loader = captions::sidecar::spawn_loader(path);
    tracks.push_back(std::move(track));
}

void Session::remove_caption_file(size_t track)
{
    if (track < 1 || track > tracks.size())
        return;
    tracks.erase(tracks.begin() + std::ptrdiff_t(track - 1));
    if (caption_choice && caption_choice->track >= track)
        caption_choice = CaptionChoice{};
    // Entries are keyed by track number: those of the later tracks would now
    // answer for their neighbours.
    cue_cache.clear();
}

} // namespace orv::app
