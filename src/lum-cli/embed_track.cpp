/*
 * Copies an MP4 or MOV file to a new output with a caption track added. A probe of the media gives
 * the frame count and rate; the captions are then read once for their CDP lengths, from which the
 * plan is laid out, and once more for the CDPs themselves, which go to the writer one at a time.
 * `write_and_verify_track` decides which error to report, finishes the output and optionally
 * checks it. `run_mp4_track` commits it after that and builds the report.
 */
#include "lum-cli/embed_track.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-cli/caption_input.h"
#include "lum-containers/mp4/embed/track_embed.h"
#include "lum-platform/files.h"

namespace lum::cli::embed {
namespace {

namespace mp4e = mp4::embed;

/// Everything `write_and_verify_track` works with.
struct TrackWrite {
    // The references point at objects of `run_mp4_track` and its caller, so the struct is only
    // good during that call. `captions` must be a reader from which nothing has been pulled yet.
    const EmbedArgs& args;
    CaptionInput& captions;
    io::BufferedReader& media;
    uint64_t media_size = 0;
    output::OutputFile& out;
    const std::vector<uint32_t>& sizes;
    output::Progress& progress;
};

/// Writes the planned file; failures are container errors.
ContainerResult<TrackWriteReport> write_planned(TrackWrite& w, mp4e::TrackEmbedPlan& plan_out)
{
    // Writing starts at 0 here, as the probe reports no progress; with verification it covers the
    // first half and the read-back the second.
    const double weight = w.args.verify ? 0.5 : 1.0;
    const mp4e::MoovPlan moov = TRY(mp4e::read_moov(w.media, w.media_size));
    // The plan goes out through the parameter, not the result, and is built from the lengths
    // alone. The CDPs pulled later must match `w.sizes` in number, order and length.
    plan_out = TRY(mp4e::embed_caption_track(moov, w.sizes, w.args.replace));
    // The CDPs pass through unchanged, so no conversion can fail here. A read error looks like the
    // end of the captions to the writer, and the caller finds it in `captions.error`.
    const mp4e::CdpSource source = [&w] { return w.captions.frames.next(); };
    output::Progress& sink = w.progress;
    const output::ProgressFn write_progress = [&sink, weight](uint64_t done, uint64_t total) {
        output::emit_progress(sink, "write", done, total, weight, 0.0);
    };
    const mp4e::TrackWriteResult written =
        TRY(mp4e::write_track_plan(plan_out, w.sizes, w.media, w.media_size, source, w.out, write_progress));
    TrackWriteReport report;
    report.replaced_track_ids = plan_out.replaced_track_ids;
    report.frames_written = written.samples_written;
    report.output_bytes = written.bytes_written;
    report.track_id = plan_out.track_id;
    report.old_moov_size = plan_out.old_moov_size;
    report.new_moov_size = plan_out.new_moov_size;
    report.largest_media_shift = plan_out.largest_media_shift;
    report.promoted_tables = plan_out.promoted_tables;
    report.moov_resized_in_place = plan_out.moov_resized_in_place;
    return report;
}

Result<void> verify(TrackWrite& w, TrackWriteReport& report)
{
    output::Reopened reopened = TRY(w.out.reopen());
    // The lambda gives both checks one container result, so that `TRY` leaves only the lambda and
    // either failure gets the same context below.
    const auto verified = [&]() -> ContainerResult<mp4e::VerifyReport> {
        mp4e::VerifyReport result =
            TRY(mp4e::verify_output(w.media, w.media_size, *reopened.reader, report.output_bytes,
                                    report.replaced_track_ids, output::verify_half(w.progress)));
        // Adds its findings to the list that `verify_output` began, so one error can name
        // differences in the copied media and in the new caption track together.
        TRY(mp4e::verify_caption_track(*reopened.reader, report.output_bytes, report.track_id, w.sizes,
                                       result.failures));
        return result;
    }();
    if (!verified)
        return fail(Error(verified.error()).context(std::string(context::kVerifyingOutput)));
    if (!verified->failures.empty())
        return fail(output_not_preserved(verified->failures));
    report.verification = *verified;
    return {};
}

Result<TrackWriteReport> write_and_verify_track(TrackWrite w)
{
    mp4e::TrackEmbedPlan plan;
    ContainerResult<TrackWriteReport> written = write_planned(w, plan);
    // Releases the plan's tables before the verification; the figures needed later are already in
    // the report.
    plan = {};
    // Comes before the check of `written`: captions that break off early can make the writer fail
    // too, and that second error would hide the cause.
    if (*w.captions.error)
        return fail(Error(**w.captions.error).context(context::conforming(w.args.captions)));
    if (!written)
        return fail(Error(written.error()).context(context::embedding_into(w.args.input)));
    TRY(w.out.finish());
    if (w.args.verify)
        TRY(verify(w, *written));
    return std::move(*written);
}

/// The first pass: one CDP length per video frame.
Result<std::vector<uint32_t>> measure(const EmbedArgs& args, CaptionInput& input, uint64_t frames,
                                      StartTimecode start)
{
    std::vector<uint32_t> sizes;
    sizes.reserve(frames);
    // Stores the plain CDP length, since the second pass hands over the same bytes. The loop also
    // ends on a read error, so the lengths are complete only if the check after it passes.
    while (std::optional<Bytes> cdp = input.frames.next())
        sizes.push_back(uint32_t(cdp->size()));
    if (*input.error)
        return fail(Error(**input.error).context(context::conforming(args.captions)));
    TRY(require_caption_data(args, *input.stats, frames, start.timecode));
    return sizes;
}

} // namespace

Result<Mp4TrackReport> run_mp4_track(const EmbedArgs& args, input::MediaInput media,
                                     output::Progress& progress, output::Clock::time_point started)
{
    io::BufferedReader& reader = *media.reader;
    const mp4e::Mp4Probe probe = TRY(
        with_context(mp4e::probe(reader, media.size), [&] { return context::embedding_into(args.input); }));
    // Stops before the captions are read. The message names the first caption track even if there
    // are several, while replacing covers whatever the plan lists in `replaced_track_ids`.
    if (!probe.caption_track_ids.empty() && !args.replace)
        return fail(Error::coded(
            ErrorCode::Usage,
            fmt::format("{} already has a caption track (track {}); pass --replace to replace it",
                        input::display_path(args.input), probe.caption_track_ids.front())));
    const StartTimecode start =
        choose_start(args, probe.start_timecode, TimecodeSource::TmcdTrack, probe.frame_rate);
    const uint64_t frames = probe.video_sample_count;

    CaptionInput first = TRY(open_caption_input(args, probe.frame_rate, start.timecode, frames));
    const std::vector<uint32_t> sizes = TRY(measure(args, first, frames, start));
    const CaptionTimingStats timing = *first.stats;
    // The first reader is used up by now. This one gets the same rate, start and frame count so
    // that it repeats the CDPs that were measured.
    CaptionInput second = TRY(open_caption_input(args, probe.frame_rate, start.timecode, frames));

    output::OutputFile out = TRY(output::OutputFile::create(args.output, progress));
    const TrackWriteReport written =
        TRY(write_and_verify_track(TrackWrite{args, second, reader, media.size, out, sizes, progress}));
    // Reached only when writing and any requested verification have succeeded, since `TRY` returns
    // early otherwise.
    TRY(out.commit());

    Mp4TrackReport report;
    report.input = input::display_path(args.input);
    report.captions = input::display_path(args.captions);
    report.output = lum::platform::utf8_path(args.output);
    report.replaced_tracks = probe.caption_track_ids;
    report.video_frames = frames;
    report.video = probe;
    report.writer = written;
    report.timecode_source = std::string(to_string(start.source));
    report.skipped_lines = *second.skipped_lines;
    report.timing = timing;
    report.start_timecode = start.timecode;
    report.captions_start = first.captions_start;
    // Counted from the samples written, not from the video frames. One sample ends on the start
    // label itself; zero samples do as well, as 0 - 1 would wrap around.
    report.end_timecode = Timecode::add_frames(
        start.timecode, written.frames_written ? written.frames_written - 1 : 0, probe.frame_rate);
    report.mcc_rate = first.mcc_rate;
    report.summary = RunSummary{.frames_written = written.frames_written,
                                .output_bytes = written.output_bytes,
                                .stats = *second.stats,
                                .start_timecode = start.timecode,
                                .start_source = start.source,
                                .verified = written.verification.has_value()};
    report.elapsed_ms = output::elapsed_ms(started);
    output::emit_done_with_track(progress, report.output, written.frames_written, written.output_bytes,
                                 report.elapsed_ms, written.track_id);
    return report;
}

} // namespace lum::cli::embed
