/*
 * Loads the captions of a media file or HLS variant on a worker thread and leaves the results in
 * shared records. The thread gets its own copy of the handle, opens the media, publishes the
 * source description, reads either teletext cues or caption frames, and stores the final status
 * last. Errors from opening and reading become a finished status. The cancel flag is tested before
 * such an error is reported, because setting it also makes reads fail.
 */
#include "orv-captions/loader.h"

#include <fmt/format.h>

#include "lum-containers/extract/driver.h"
#include "orv-captions/hls/variants.h"
#include "orv-captions/teletext_cues.h"

namespace orv::captions {

CaptionSourceInfo source_info(const lum::extract::CaptionExtraction& extraction)
{
    const lum::extract::ExtractionReport& report = extraction.report;
    CaptionSourceInfo info;
    info.kind = report.kind;
    info.container = report.kind.describe();
    info.carriage = std::string(lum::extract::to_string(report.carriage));
    info.carriage_kind = report.carriage;
    info.carriages = report.carriages;
    info.payload = report.payload;
    info.source = report.source;
    info.timecode_source = report.timecode_source;
    info.notes = report.notes;
    info.rate = report.rate;
    info.start = report.start;
    info.drop_frame = report.drop_frame;
    info.frames = report.frames;
    // Only the presence of a teletext reader is recorded; the reader itself stays in the
    // extraction, which the loader goes on to use.
    info.teletext = extraction.teletext != nullptr;
    return info;
}

namespace timeline {

namespace {

constexpr std::string_view kLoaderThread = "orv-captions-load";

bool is_variant(const MediaSource& source)
{
    return std::holds_alternative<hls::HlsVariant>(source);
}

} // namespace

JobStatus status_for_error(const lum::ContainerError& error)
{
    if (error.is<lum::ContainerError::NoCaptions>())
        return JobStatus::no_captions(error.display());
    // Either the container text or equality with the front end's own refusal marks a playlist.
    // Other unsupported containers keep their text in the message.
    if (const auto* unsupported = error.get_if<lum::ContainerError::UnsupportedContainer>()) {
        // A playlist handed over as the media: its captions come through the
        // variant the session plays.
        if (unsupported->text == "HLS playlist" || error == lum::extract::hls_playlist_refusal())
            return JobStatus::failed("An HLS playlist: captions are read from the variant being played");
        return JobStatus::failed(fmt::format("Captions can't be read from this file: {}", unsupported->text));
    }
    return JobStatus::failed(error.display());
}

std::variant<lum::extract::CaptionExtraction, JobStatus>
open_source(const MediaSource& source, const lum::extract::ExtractOptions& options,
            const std::atomic<bool>* stop)
{
    // Both kinds of source end here, so that a local file and a variant map extraction errors to
    // the same statuses.
    auto finish = [](lum::ContainerResult<lum::extract::CaptionExtraction> extraction)
        -> std::variant<lum::extract::CaptionExtraction, JobStatus> {
        if (extraction)
            return std::move(*extraction);
        return status_for_error(extraction.error());
    };
    if (const auto* path = std::get_if<std::filesystem::path>(&source))
        return finish(lum::extract::extract_from_path(*path, options, stop));

    const auto& variant = std::get<hls::HlsVariant>(source);
    // Opening checks the segment files, so one that can't be read is reported under the variant's
    // name before extraction starts.
    auto input = hls::open_variant_segments(variant);
    if (!input)
        return JobStatus::failed(fmt::format("{}: {}", hls::variant_name(variant), input.error().text));
    // Taken before the input is moved into the reader below, since the moved-from input can't be
    // asked for it any more.
    const auto length = input->length();
    if (!length)
        return JobStatus::failed(fmt::format("{}: {}", hls::variant_name(variant), length.error().text));
    std::unique_ptr<lum::io::Reader> segments = std::make_unique<lum::hls::Input>(std::move(*input));
    // The path branch passes the flag to the front end; here the wrapper adds the stop check to
    // the reads.
    if (stop)
        segments = std::make_unique<lum::io::StoppableReader>(std::move(segments), *stop);
    return finish(lum::extract::open_captions(std::move(segments), *length, options));
}

JobStatus scan_captions(const MediaSource& source, const lum::extract::ExtractOptions& options,
                        SharedTrack& track, SharedSourceInfo& info, const std::atomic<bool>& cancel,
                        SharedTeletext* teletext)
{
    // The cancel flag also stops the reads themselves: reading on to the
    // first caption of a long programme, before or between captions, may
    // take the whole file.
    auto opened = open_source(source, options, &cancel);
    // Tested before the result: a read stopped by the flag comes back as an opening error and
    // would otherwise be shown as a failure.
    if (cancel.load(std::memory_order_relaxed))
        return JobStatus::cancelled();
    if (auto* finished = std::get_if<JobStatus>(&opened))
        return std::move(*finished);
    lum::extract::CaptionExtraction& extraction = std::get<lum::extract::CaptionExtraction>(opened);

    // Published before any frame is read, so that the source can be described while the track is
    // still filling.
    info.store(std::make_shared<const CaptionSourceInfo>(source_info(extraction)));
    const std::string_view what = is_variant(source) ? "this HLS variant" : "this file";
    if (extraction.teletext)
        return read_teletext_cues(extraction, teletext, cancel, what);
    return read_frames(*extraction.source, track, cancel, what);
}

JobStatus read_teletext_cues(lum::extract::CaptionExtraction& extraction, SharedTeletext* teletext,
                             const std::atomic<bool>& cancel, std::string_view what)
{
    TeletextRead read = read_teletext(*extraction.teletext, extraction.report.rate, extraction.notes, cancel);
    // Noted now because the store below moves the cues away.
    const bool none = read.cues.cues.empty();
    // Stored ahead of the cancel and error checks, so a cancelled read leaves its cues behind too.
    if (teletext)
        teletext->store(std::make_shared<const TeletextCues>(std::move(read.cues)));
    if (read.cancelled || cancel.load(std::memory_order_relaxed))
        return JobStatus::cancelled();
    // An error outranks an empty result: a read that fails before its first cue is Failed, not
    // NoCaptions.
    if (read.error)
        return JobStatus::failed(read.error->display());
    if (none)
        return JobStatus::no_captions(fmt::format("No teletext subtitles in {}", what));
    return JobStatus::done();
}

JobStatus read_frames(lum::extract::CaptionSource& source, SharedTrack& track,
                      const std::atomic<bool>& cancel, std::string_view what)
{
    BatchWriter batch(track);
    for (;;) {
        lum::extract::CaptionItem item = source.next();
        // An item has two layers: no item means the end of the source, an item without a value is
        // an error, and otherwise it holds a frame.
        if (!item) {
            // Flushed before the emptiness test, or a short programme whose frames all still wait
            // in the batch would count as having no captions.
            batch.flush();
            if (track.read()->empty())
                return JobStatus::no_captions(fmt::format("No 608/708 captions in {}", what));
            return JobStatus::done();
        }
        if (!*item) {
            if (cancel.load(std::memory_order_relaxed)) {
                batch.discard();
                return JobStatus::cancelled();
            }
            // The batch goes in first so that the last stored frame is up to date. The track then
            // stops at the frame the source names as failed, else one past the last stored frame
            // (411 gives 412), else at 0 when nothing was stored.
            batch.flush();
            auto stored = track.write();
            const std::optional<uint64_t> last = stored->last_frame();
            stored->stop_at(source.failed_frame().value_or(last ? *last + 1 : 0));
            return JobStatus::failed(item->error().display());
        }
        if (cancel.load(std::memory_order_relaxed)) {
            batch.discard();
            return JobStatus::cancelled();
        }
        batch.add(std::move(**item));
    }
}

void captions_load_thread(CaptionLoaderContext context)
{
    JobStatus status =
        scan_captions(context.source, context.options, *context.shared.track, *context.shared.info,
                      *context.shared.cancel, context.shared.teletext.get());
    // This has to stay the last write to the shared records, so that a finished status means the
    // description, track and cues will not change any more.
    context.shared.status->store(std::move(status));
}

CaptionLoaderHandle spawn_loader(MediaSource source, lum::extract::ExtractOptions options)
{
    CaptionLoaderHandle handle;
    CaptionLoaderContext context{std::move(source), std::move(options), handle};
    // The closure is mutable because it moves the context out, which suits a body that runs once.
    // It travels as a std::function, so the context must stay copyable.
    jobs::spawn(std::string(kLoaderThread), "spawn caption loader",
                [context = std::move(context)]() mutable { captions_load_thread(std::move(context)); });
    return handle;
}

} // namespace timeline

} // namespace orv::captions
