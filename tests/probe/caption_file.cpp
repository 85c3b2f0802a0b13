#include "probe/caption_file.h"

#include <chrono>
#include <thread>

#include "lum-base/text.h"
#include "lum-core/caption_frame.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "orv-captions/scc.h"
#include "orv-captions/track_loader.h"

namespace orv::probe {

namespace {

// SMPTE 334-1: the ANC packet of a CDP.
constexpr uint8_t kCdpDid = 0x61;
constexpr uint8_t kCdpSdid = 0x01;

lum::Result<CaptionFile> read_scc(const std::filesystem::path& path)
{
    auto text = lum::platform::read_text_file(path);
    if (!text)
        return lum::fail(lum::Error(text.error().text));
    auto scc = TRY(captions::sidecar::read_scc(*text));
    return CaptionFile{std::move(scc.track), captions::sidecar::kSccFrameRate};
}

lum::Result<CaptionFile> read_mcc(const std::filesystem::path& path)
{
    auto bytes = lum::platform::read_file(path);
    if (!bytes)
        return lum::fail(lum::Error(bytes.error().text));
    auto file = lum::mcc::read_mcc(lum::ByteView(*bytes));
    if (!file)
        return lum::fail(lum::Error(to_string(file.error())));
    const std::optional<lum::FrameRate> rate = file->header.frame_rate();
    if (!rate)
        return lum::fail(lum::Error("MCC header has no Time Code Rate"));

    captions::timeline::SharedTrack shared;
    captions::timeline::BatchWriter batch(shared);
    for (lum::mcc::MccLine& line : file->lines) {
        if (line.did != kCdpDid || line.sdid != kCdpSdid)
            continue;
        batch.add(
            lum::CaptionFrame{std::move(line.data), mcc_frame_index(line.timecode, *rate), line.timecode});
    }
    batch.flush();
    return CaptionFile{std::move(*shared.write()), *rate};
}

/// The media the session would open for `path`: an HLS playlist's first
/// variant whose segments were found, else the file itself.
lum::Result<captions::timeline::MediaSource> media_source(const std::filesystem::path& path)
{
    auto playlist = captions::hls::parse_master_playlist(path);
    if (!playlist)
        return captions::timeline::MediaSource(path);
    if (!*playlist)
        return lum::fail(lum::Error(playlist->error()));
    for (captions::hls::HlsVariant& variant : (*playlist)->variants)
        if (variant.segments)
            return captions::timeline::MediaSource(std::move(variant));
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
    while (!(status = captions::timeline::status(loader)).finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (status.kind != captions::JobStatus::Kind::Done)
        return lum::fail(lum::Error(status.message.empty() ? to_string(status) : status.message));
    MediaCaptions media{std::move(*loader.track->write()), {}, status};
    if (const auto info = loader.info->copy())
        media.info = *info;
    return media;
}

uint64_t mcc_frame_index(const lum::Timecode& tc, lum::FrameRate rate)
{
    const uint64_t minutes = 60 * uint64_t(tc.hours) + tc.minutes;
    const uint64_t seconds = 60 * minutes + tc.seconds;
    uint64_t frame = seconds * rate.nominal_fps() + tc.frames;
    if (tc.drop_frame)
        frame -= rate.drop_frame_labels() * (minutes - minutes / 10);
    return frame;
}

lum::Result<CaptionFile> read_caption_file(const std::filesystem::path& path)
{
    const std::string extension = lum::to_lower_ascii(path.extension().string());
    if (extension == ".scc")
        return read_scc(path);
    if (extension == ".mcc")
        return read_mcc(path);
    auto media = load_media_captions(path);
    if (!media) {
        // Neither kind of file: say both, so a mistyped caption file is clear.
        const std::string text = media.error().text();
        if (text.starts_with("Captions can't be read from this file"))
            return lum::fail(
                lum::Error::format("{}: not an SCC or MCC caption file, nor media: {}", path.string(), text));
        return lum::fail(std::move(media).error());
    }
    return CaptionFile{std::move(media->track), media->info.rate};
}

} // namespace orv::probe
