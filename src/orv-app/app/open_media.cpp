// Opening media (a plain file or an HLS playlist) as the App's session, the
// preferences applied to a newly opened file, and the preparation of the
// Export and Embed windows.

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "orv-app/app.h"
#include "orv-app/ui/embed/embed_window.h"
#include "orv-app/ui/export/export_window.h"
#include "orv-captions/embed/payload.h"
#include "orv-captions/export/formats.h"
#include "orv-captions/hls/playlists.h"
#include "orv-captions/hls/scan.h"
#include "orv-captions/hls/variants.h"

namespace orv::app {

namespace {

/// What to open: the session's paths and source, and the playlist with the
/// variant chosen for an HLS playlist.
struct OpenPlan {
    // The path as it was passed in. For a playlist it stays the playlist's path, while media_path
    // becomes the chosen variant's; for a plain file the two are equal.
    std::filesystem::path display_path;
    std::filesystem::path media_path;
    MediaSource source;
    // Set only for a playlist whose chosen variant lists at least one segment: the path of the
    // first one.
    std::optional<std::filesystem::path> mediainfo_alternate;
    std::optional<captions::hls::HlsSource> playlist;
    // Index into the playlist's variants; it stays 0 and has no meaning for a plain file.
    size_t variant = 0;
};

// The parser has three outcomes: nothing means a plain file, an error ends the plan, and a
// playlist yields its first variant, in list order, whose segments could be read. If variant 0
// failed and 1 and 2 are readable, variant 1 is chosen.
lum::Result<OpenPlan, std::string> plan_open(const std::filesystem::path& path)
{
    std::optional<lum::Result<captions::hls::HlsSource, std::string>> parsed =
        captions::hls::parse_master_playlist(path);
    if (!parsed)
        return OpenPlan{path, path, MediaSource(path), std::nullopt, std::nullopt, 0};
    if (!*parsed)
        return lum::fail(std::move(parsed->error()));

    captions::hls::HlsSource playlist = std::move(**parsed);
    const auto& variants = playlist.variants;
    const auto playable =
        std::find_if(variants.begin(), variants.end(),
                     [](const captions::hls::HlsVariant& v) { return v.segments.has_value(); });
    // Here no variant has segments, so reading error() on each is valid. A playlist without
    // variants also ends here, with nothing between the parentheses.
    if (playable == variants.end()) {
        std::string problems;
        for (const captions::hls::HlsVariant& variant : variants) {
            problems += problems.empty() ? "" : "; ";
            problems += captions::hls::variant_name(variant) + ": " + variant.segments.error();
        }
        return lum::fail(fmt::format("no variant of this playlist can be read ({})", problems));
    }
    // `playable` points into `playlist`, so the path, source, index and first segment are all
    // taken before the playlist is moved into the plan.
    OpenPlan plan{path,         playable->path, MediaSource(*playable),
                  std::nullopt, std::nullopt,   size_t(playable - variants.begin())};
    if (!playable->segments->empty())
        plan.mediainfo_alternate = playable->segments->front().path;
    plan.playlist = std::move(playlist);
    return plan;
}

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    // std::tolower is undefined for negative values other than EOF, which a non-ASCII char can be
    // where char is signed; hence the cast.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

// The new session is opened while the previous one still exists. Success swaps them; failure
// closes the previous file too and leaves only media_error.
void App::open_media(const std::filesystem::path& path)
{
    sync_prefs();
    // This also resets the texture key, so the new file's first picture is uploaded even if its
    // frame and generation numbers match the old ones.
    release_video_texture();
    timeline_view = timeline_view.reset();

    // The decoder opened at start serves the first open only, and only for
    // its own file; otherwise it is let go here.
    std::optional<EarlyDecoder> early = std::exchange(early_decoder_, std::nullopt);
    // The lambda gives TRY something to return from: a failed plan or open ends only the lambda,
    // and the failure branch below still runs.
    auto opened = [&]() -> lum::Result<Session, std::string> {
        OpenPlan plan = TRY(plan_open(path));
        auto opened_session =
            early && !plan.playlist && early->path == plan.media_path
                ? Session::open(plan.display_path, plan.media_path, std::move(plan.source),
                                std::move(plan.mediainfo_alternate), audio_output_, std::move(early->decoder))
                : Session::open(plan.display_path, plan.media_path, std::move(plan.source),
                                std::move(plan.mediainfo_alternate), audio_output_);
        Session fresh = TRY(std::move(opened_session));
        if (plan.playlist) {
            // The scan has to start before the next line moves the playlist out of the plan.
            captions::hls::HlsScan scan = captions::hls::spawn_scan(*plan.playlist, plan.variant);
            fresh.hls.emplace(HlsState{std::move(*plan.playlist), std::move(scan), plan.variant, false});
        }
        return fresh;
    }();

    if (!opened) {
        // The engine must not go on playing the file that is closed here.
        if (session)
            session->attach_sdi(std::nullopt, now());
        session.reset();
        media_error = fmt::format("{}: {}", captions::hls::lossy_text(path), opened.error());
        return;
    }
    apply_prefs_to_session(*opened);
    opened->attach_sdi(sdi_engine, now());
    // The previous session (its decoder, sound and jobs) ends only now,
    // once the new one runs.
    std::optional<Session> previous = std::exchange(session, std::move(*opened));
    // Must be read before the reset, which empties `previous`.
    const bool device_let_go = previous && previous->audio;
    previous.reset();
    media_error.reset();
    // Where the system offers one output at a time, the new sound could not
    // open while the previous file held the device; now it is free.
    if (device_let_go)
        retry_session_audio(true);
    // The picture plays without sound; say why once.
    if (session->audio_error)
        set_status(fmt::format("No sound: {}", *session->audio_error));
}

// Works on the session passed in, because App's own `session` still holds the previous file at
// this point. The deinterlace and field view setters are called only when the value differs.
void App::apply_prefs_to_session(Session& opened)
{
    const auto deinterlace = media::deinterlace_mode_from_byte(deinterlace_from_text(prefs.deinterlace));
    if (deinterlace != opened.player.deinterlace_mode())
        opened.set_deinterlace(deinterlace);
    const auto field_view = FieldView(field_view_from_text(prefs.field_view));
    if (field_view != opened.field_view)
        opened.set_field_view(field_view);
    // A session that has no sound yet gets its volume from retry_session_audio once an output
    // opens.
    if (opened.audio)
        opened.audio->set_volume(volume_to_apply(prefs.volume));
    // A preference text that gives no choice leaves the session's preferred_choice as it was.
    if (const std::optional<CaptionPreference> preferred = caption_preference_from_text(prefs.caption))
        opened.preferred_choice = preferred->choice;
    opened.scrub_audio = prefs.scrub_audio;
}

// Preselects the channel now being shown if it belongs to this track and is listed, otherwise the
// first listed channel, otherwise none.
void App::open_export_window(uint64_t track)
{
    if (!session)
        return;
    const std::vector<CaptionChoice> channels = caption_export::channels_for_track(*session, track);
    export_window.track = track;
    export_window.channel.reset();
    if (const std::optional<CaptionChoice>& current = session->caption_choice;
        current && current->track == track) {
        // The match goes by same_channel, and the listed entry is stored rather than the session's
        // own choice.
        const auto match = std::find_if(channels.begin(), channels.end(), [&](const CaptionChoice& c) {
            return caption_export::same_channel(c, *current);
        });
        if (match != channels.end())
            export_window.channel = *match;
    }
    if (!export_window.channel && !channels.empty())
        export_window.channel = channels.front();

    // The format is settled in three steps: the saved extension and profile together, then the
    // first format with that extension, then SubRip. Lower-casing lets a saved "SRT" match "srt".
    const std::string ext = ascii_lower(prefs.export_ext);
    std::optional<captions::exporting::ExportFormat> row =
        captions::exporting::find_format(ext, prefs.export_profile);
    if (!row) {
        for (const captions::exporting::ExportFormat& format : captions::exporting::export_formats()) {
            if (format.ext == ext) {
                row = format;
                break;
            }
        }
    }
    export_window.ext = row ? std::string(row->ext) : "srt";
    export_window.profile = row ? std::string(row->key) : "subRip";
    // Everything tied to the previous opening is reset, but not the job, so reopening the window
    // doesn't drop an export it still holds.
    export_window.values.stale = true;
    export_window.timing.reset();
    export_window.last_error.reset();
    export_window.converter_checked = false;
    export_window.open = true;
}

void App::open_embed_window(uint64_t track)
{
    if (!session)
        return;
    const std::vector<uint64_t> embeddable = caption_embed::embeddable_tracks(*session);
    // With embeddable tracks 2 and 3, a request for 3 keeps 3, a request for 1 falls back to 2;
    // with no embeddable track the result is 0.
    if (std::find(embeddable.begin(), embeddable.end(), track) != embeddable.end())
        embed_window.track = track;
    else
        embed_window.track = embeddable.empty() ? 0 : embeddable.front();

    // What the disk says is read again for this opening.
    embed_window.facts.reset();
    // While a job is held, the output path, report and error are kept, since they belong to that
    // job.
    if (!embed_window.job) {
        // A failed check isn't reported here; it only means the default output is worked out as
        // for media that isn't an HLS folder.
        const auto checked = caption_embed::check_media(*session);
        const bool folder = checked && checked->hls_folder;
        std::filesystem::path output =
            captions::embedding::default_output_path(caption_embed::media_path(*session), folder);
        // With an error_code, is_directory returns false instead of throwing, so a saved folder
        // that is missing or unreachable leaves the default path in place.
        std::error_code error;
        const std::filesystem::path saved = lum::platform::path_from_utf8(prefs.embed_dir);
        // Only the folder is replaced: a default of /a/x.mov with /b saved becomes /b/x.mov.
        if (!prefs.embed_dir.empty() && std::filesystem::is_directory(saved, error))
            output = saved / output.filename();
        embed_window.output = std::move(output);
        embed_window.report.reset();
        embed_window.last_error.reset();
    }
    embed_window.open = true;
}

} // namespace orv::app
