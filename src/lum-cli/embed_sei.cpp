/*
 * Embeds captions as A/53 SEI payloads in the video samples of an MP4 or MOV input. A scan of the
 * media gives the frame count and frame rate, with which the caption input is opened twice. The
 * first reading yields the payload length of each frame, from which the edit plan is laid out; the
 * second yields the payloads that the writer fills in, so both must give the same lengths in the
 * same order. The output is committed only after writing and, if asked for, verification have
 * succeeded.
 */
#include "lum-cli/embed_sei.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-cli/caption_input.h"
#include "lum-containers/essence/sei.h"
#include "lum-containers/mp4/embed/sei_embed.h"
#include "lum-core/cdp.h"
#include "lum-platform/files.h"

namespace lum::cli::embed {
namespace {

namespace sei = mp4::sei_embed;

/// cc_count has five bits.
constexpr size_t kMaxSeiTriplets = 31;
constexpr double kScanWeight = 0.05;
constexpr std::string_view kBuildingSei = "building the SEI";

// Apart from the media size it holds references to the caller's objects, so it must not outlive
// `run_mp4_sei`, and a copy still advances the same caption reader and output.
struct SeiWrite {
    const EmbedArgs& args;
    CaptionInput& captions;
    io::BufferedReader& media;
    uint64_t media_size = 0;
    const sei::SeiScan& scan;
    output::OutputFile& out;
    const std::vector<uint32_t>& sizes;
    output::Progress& progress;
};

struct Written {
    SeiLayout layout;
    std::optional<sei::SeiVerifyReport> verification;
};

// Reads the output back through a reader of its own and compares it with the media. Only a report
// without failures is stored in `result`.
Result<void> verify(SeiWrite& w, uint64_t output_bytes, Written& result)
{
    output::Reopened reopened = TRY(w.out.reopen());
    auto verified =
        sei::verify_output(w.media, w.scan, *reopened.reader, output_bytes, output::verify_late(w.progress));
    if (!verified)
        return fail(Error(verified.error()).context(std::string(context::kVerifyingOutput)));
    if (!verified->failures.empty())
        return fail(output_not_preserved(verified->failures));
    result.verification = std::move(*verified);
    return {};
}

Result<Written> write_and_verify(SeiWrite w)
{
    // Without verification the scan's 5 percent and the write stage's 95 make up the whole; with
    // it, writing ends at 55 and the read-back has the rest.
    const double weight = w.args.verify ? 0.5 : 0.95;
    // The plan rests on the lengths alone and is fixed before the second reading starts, so
    // payload k must come out exactly `sizes[k]` bytes long.
    const sei::SeiEmbedPlan plan = TRY(with_context(sei::embed_a53_sei(w.scan, w.sizes, w.args.replace),
                                                    [&] { return context::embedding_into(w.args.input); }));
    // A payload source can only hand over bytes or end, so a conversion error is kept here and
    // looked at once the writer has returned.
    std::optional<Error> payload_error;
    uint64_t pulled = 0;
    const sei::PayloadSource payloads = [&]() -> std::optional<Bytes> {
        std::optional<Bytes> cdp = w.captions.frames.next();
        if (!cdp)
            return std::nullopt;
        Result<Bytes> payload = sei_payload(*cdp, pulled++);
        if (!payload) {
            payload_error = std::move(payload).error();
            return std::nullopt;
        }
        return std::move(*payload);
    };
    output::Progress& sink = w.progress;
    const output::ProgressFn progress = [&sink, weight](uint64_t done, uint64_t total) {
        output::emit_progress(sink, "write", done, total, weight, 5.0);
    };
    const ContainerResult<uint64_t> written =
        sei::write_sei_plan(plan, w.sizes, w.media, w.media_size, payloads, w.out, progress);
    // An error in the captions or in a payload ends the source early, which the writer may in turn
    // report as a failure of its own. The causes are checked before `written` so that the message
    // names the real reason.
    if (*w.captions.error)
        return fail(Error(**w.captions.error).context(context::conforming(w.args.captions)));
    if (payload_error)
        return fail(std::move(*payload_error).context(std::string(kBuildingSei)));
    if (!written)
        return fail(Error(written.error()).context(context::embedding_into(w.args.input)));
    // Has to precede `verify`, which reopens the file; the commit is left to the caller.
    TRY(w.out.finish());
    Written result;
    result.layout = SeiLayout{.inserted_bytes = plan.inserted_bytes,
                              .removed_seis = plan.removed_seis,
                              .rebuilt_seis = plan.rebuilt_seis,
                              .old_moov_size = plan.old_moov_size,
                              .new_moov_size = plan.new_moov_size,
                              .header_edits = plan.header_edits,
                              .promoted_headers = plan.promoted_headers,
                              .promoted_tables = plan.promoted_tables,
                              .output_bytes = *written};
    if (w.args.verify)
        TRY(verify(w, *written, result));
    return result;
}

/// The first pass: one payload length per frame in presentation order.
Result<std::vector<uint32_t>> measure(const EmbedArgs& args, CaptionInput& input, uint64_t frames,
                                      StartTimecode start)
{
    std::vector<uint32_t> sizes;
    sizes.reserve(frames);
    // The loop ends the same way at the last frame and after a read error, so `input.error` must
    // be checked after it. The index passed on is the number of lengths already stored: with two
    // stored, an error names frame 2, the third frame.
    while (std::optional<Bytes> cdp = input.frames.next())
        sizes.push_back(uint32_t(TRY(sei_payload(*cdp, sizes.size())).size()));
    if (*input.error)
        return fail(Error(**input.error).context(context::conforming(args.captions)));
    TRY(require_caption_data(args, *input.stats, frames, start.timecode));
    return sizes;
}

/// The run's report, once the output is committed.
SeiEmbedReport build_report(const EmbedArgs& args, const sei::SeiScan& scan, Written written,
                            const StartTimecode& start, const CaptionInput& first,
                            const CaptionTimingStats& timing, const CaptionInput& second)
{
    const uint64_t frames = scan.samples.size();
    SeiEmbedReport report;
    report.input = input::display_path(args.input);
    report.captions = input::display_path(args.captions);
    report.output = lum::platform::utf8_path(args.output);
    report.verification = std::move(written.verification);
    report.codec = scan.hevc ? "hevc" : "h264";
    report.samples = frames;
    report.captioned_units = scan.access_units_with_a53;
    report.track_id = scan.video_track_id;
    report.nal_length_size = scan.nal_length_size;
    report.frame_rate = scan.frame_rate;
    report.tmcd_timecode = scan.tmcd_timecode;
    report.quicktime = scan.quicktime;
    report.moov_after_mdat = scan.moov_after_media;
    report.reordered = scan.reordered;
    report.frames_written = frames;
    report.layout = written.layout;
    report.timecode_source = std::string(to_string(start.source));
    report.skipped_lines = *second.skipped_lines;
    report.timing = timing;
    report.start_timecode = start.timecode;
    report.captions_start = first.captions_start;
    report.first_frame_timecode = start.timecode;
    // The label of the last frame, not the one after it: 250 frames at 25 fps from 10:00:00:00 end
    // at 10:00:09:24. Without frames the subtraction would wrap around, so the start itself is
    // used.
    report.end_timecode = Timecode::add_frames(start.timecode, frames ? frames - 1 : 0, scan.frame_rate);
    report.mcc_rate = first.mcc_rate;
    report.summary = RunSummary{.frames_written = frames,
                                .output_bytes = written.layout.output_bytes,
                                .stats = *second.stats,
                                .start_timecode = start.timecode,
                                .start_source = start.source,
                                .verified = report.verification.has_value()};
    return report;
}

} // namespace

// Both passes call this, one for the length and one for the bytes, so the result must depend on
// the CDP alone; `frame` only enters the error texts.
Result<Bytes> sei_payload(ByteView cdp_bytes, uint64_t frame)
{
    const auto parsed = cdp::parse_cdp(cdp_bytes);
    if (!parsed)
        return fail(frame_error(frame, parsed.error()));
    // A CDP without cc_data counts as one with zero triplets and not as an error.
    const std::vector<CcTriplet> triplets = parsed->cc_data.value_or(std::vector<CcTriplet>{});
    if (triplets.size() > kMaxSeiTriplets)
        return fail(Error::format("frame {}: {} triplets", frame, triplets.size()));
    std::optional<Bytes> payload = essence::sei::a53_sei_payload(triplets);
    if (!payload)
        return fail(Error::format("frame {}: {} triplets", frame, triplets.size()));
    return std::move(*payload);
}

Result<SeiEmbedReport> run_mp4_sei(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                                   output::Clock::time_point started)
{
    io::BufferedReader& reader = *media.reader;
    const output::ProgressFn scan_progress = [&progress](uint64_t done, uint64_t total) {
        output::emit_progress(progress, "scan", done, total, kScanWeight, 0.0);
    };
    const sei::SeiScan scan = TRY(with_context(sei::analyse(reader, media.size, scan_progress),
                                               [&] { return context::embedding_into(args.input); }));
    const uint64_t frames = scan.samples.size();
    // Refused before the captions are opened or an output is created, so a missing --replace costs
    // no more than the scan.
    if (scan.access_units_with_a53 > 0 && !args.replace)
        return fail(Error::coded(
            ErrorCode::Usage,
            fmt::format("{} already carries A/53 captions in {} of {} access units; pass --replace "
                        "to replace them",
                        input::display_path(args.input), scan.access_units_with_a53, frames)));
    const StartTimecode start =
        choose_start(args, scan.tmcd_timecode, TimecodeSource::TmcdTrack, scan.frame_rate);

    // Measuring uses this reader up, so a second one is opened below. Rate, start and frame count
    // must be the same for both, or the measured lengths would not fit the payloads.
    CaptionInput first = TRY(open_caption_input(args, scan.frame_rate, start.timecode, frames));
    const std::vector<uint32_t> sizes = TRY(measure(args, first, frames, start));
    const CaptionTimingStats timing = *first.stats;
    CaptionInput second = TRY(open_caption_input(args, scan.frame_rate, start.timecode, frames));

    // Created only once the captions have been read through without error, so bad captions never
    // get as far as an output file.
    output::OutputFile out = TRY(output::OutputFile::create(args.output, progress));
    Written written =
        TRY(write_and_verify(SeiWrite{args, second, reader, media.size, scan, out, sizes, progress}));
    TRY(out.commit());

    SeiEmbedReport report = build_report(args, scan, std::move(written), start, first, timing, second);
    report.elapsed_ms = output::elapsed_ms(started);
    output::emit_done(progress, report.output, frames, report.layout.output_bytes, report.elapsed_ms);
    return report;
}

} // namespace lum::cli::embed
