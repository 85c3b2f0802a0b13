/*
 * Turns a path into captions, either from a caption file or from media. `read_caption_file` tries
 * the caption file kinds first and falls back to `load_media_captions`, which picks a source,
 * starts a loader and blocks until that loader has finished. Failures come back as error results
 * whose text is meant to be shown.
 */
#include "probe/caption_file.h"

#include <chrono>
#include <thread>

#include "orv-captions/sidecar/loader.h"
#include "orv-captions/track_loader.h"

namespace orv::probe {

namespace {

/// The media the session would open for `path`: an HLS playlist's first
/// variant whose segments were found, else the file itself.
lum::Result<captions::timeline::MediaSource> media_source(const std::filesystem::path& path)
{
    // Two layers of answer: an empty outer value means the path is no playlist and is opened as
    // media itself, while an inner error means a playlist that could not be read.
    auto playlist = captions::hls::parse_master_playlist(path);
    if (!playlist)
        return captions::timeline::MediaSource(path);
    if (!*playlist)
        return lum::fail(lum::Error(playlist->error()));
    for (captions::hls::HlsVariant& variant : (*playlist)->variants)
        if (variant.segments)
            return captions::timeline::MediaSource(std::move(variant));
    // Reached only when no variant had segments, so `front()` surely holds an error to report.
    if (!(*playlist)->variants.empty())
        return lum::fail(lum::Error((*playlist)->variants.front().segments.error()));
    return lum::fail(lum::Error("the playlist has no variant"));
}

} // namespace

lum::Result<MediaCaptions> load_media_captions(const std::filesystem::path& path)
{
    auto source = TRY(media_source(path));
    captions::timeline::CaptionLoaderHandle loader =
        captions::timeline::spawn_loader(std::move(source), lum::extract::ExtractOptions{});
    captions::JobStatus status;
    // The status is assigned within the condition, so the final one is still at hand for the
    // checks after the loop.
    while (!(status = captions::timeline::status(loader)).finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (status.kind != captions::JobStatus::Kind::Done)
        return lum::fail(lum::Error(status.message.empty() ? to_string(status) : status.message));
    // The track is moved out of the loader, which is acceptable only because the job is done and
    // the loader is dropped on return.
    MediaCaptions media{std::move(*loader.track->write()), {}, status, loader.teletext->copy()};
    if (const auto info = loader.info->copy())
        media.info = *info;
    return media;
}

lum::Result<ReadCaptions> read_caption_file(const std::filesystem::path& path)
{
    if (captions::sidecar::is_caption_file(path)) {
        auto loaded = captions::sidecar::load_sidecar(path);
        if (!loaded)
            return lum::fail(lum::Error(std::move(loaded).error()));
        if (auto* cues = std::get_if<captions::sidecar::CueContent>(&loaded->content))
            return ReadCaptions(std::move(cues->cues));
        auto& cc = std::get<captions::sidecar::CcDataContent>(loaded->content);
        return ReadCaptions(CaptionFile{std::move(cc.track), cc.frame_rate});
    }
    auto media = load_media_captions(path);
    if (!media) {
        // Neither kind of file: say both, so a mistyped caption file is clear.
        const std::string text = media.error().text();
        // Depends on the opening words of the loader's message; if that wording changes, the plain
        // media error is returned instead.
        if (text.starts_with("Captions can't be read from this file"))
            return lum::fail(
                lum::Error::format("{}: not an SCC or MCC caption file, nor media: {}", path.string(), text));
        return lum::fail(std::move(media).error());
    }
    // Teletext cues take precedence: when present, the track is not returned.
    if (media->teletext)
        return ReadCaptions(media->teletext->cues);
    return ReadCaptions(CaptionFile{std::move(media->track), media->info.rate});
}

} // namespace orv::probe
