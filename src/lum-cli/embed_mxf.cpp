/*
 * Embeds captions into an MXF file by drawing the same caption payloads twice: the first pass
 * records a size and a fingerprint for each edit unit, the second feeds the payloads to the
 * rewrap. The two passes must agree, because the rewrap is given the sizes in advance and the
 * verification is given the fingerprints; both are therefore opened with the same rate, start and
 * frame count. The steps in mxf_run do not depend on the kind of payload: they take the payloads
 * and any pending caption error as callbacks. The run that calls them owns the output and commits
 * it after they succeed.
 */
#include "lum-cli/embed_mxf.h"

#include <fmt/format.h>

#include "lum-cli/caption_input.h"
#include "lum-containers/mxf/embed/verify.h"
#include "lum-platform/files.h"

namespace lum::cli::embed {
namespace mxf_run {

namespace me = lum::mxf::embed;

MxfFacts facts_of(const me::Analysis& analysis)
{
    MxfFacts facts;
    facts.edit_unit_byte_count = analysis.edit_unit_byte_count;
    facts.content_packages = analysis.packages.size();
    facts.partitions = analysis.partitions.size();
    facts.kag_size = analysis.kag_size;
    facts.had_anc_track = analysis.has_anc_track;
    for (const me::PackageInfo& package : analysis.packages)
        facts.system_items = facts.system_items || package.system_pack.has_value();
    facts.mxf_timecode = analysis.start_timecode;
    facts.frame_rate = analysis.frame_rate;
    return facts;
}

io::Reader& analysis_input(io::BufferedReader& media)
{
    return media.inner();
}

// `kept` is set directly behind the word "packets", so a text that is not empty brings its own
// commas: ", such as 608/708," gives "(other ANC packets, such as 608/708, are kept)", and an
// empty one gives "(other ANC packets are kept)".
Result<me::Analysis> analyse_for_embed(const EmbedArgs& args, io::BufferedReader& media, uint64_t size,
                                       me::PayloadKind kind, std::string_view kept)
{
    auto analysed = me::analyse(analysis_input(media), size, args.replace, kind);
    if (!analysed)
        return fail(Error(std::move(analysed).error()).context(context::embedding_into(args.input)));
    if (analysed->has_anc_track && !args.replace)
        return fail(Error::coded(
            ErrorCode::Usage, fmt::format("{} already has an ST 436 ANC track; pass --replace to rebuild it "
                                          "(other ANC packets{} are kept)",
                                          input::display_path(args.input), kept)));
    return std::move(*analysed);
}

// The CDP run passes true for `drop_by_default`. The OP-47 run passes false, since it accepts 25
// fps alone, a rate without drop frame.
StartTimecode start_timecode(const EmbedArgs& args, const me::Analysis& analysis, bool drop_by_default)
{
    return choose_start(args, analysis.start_timecode, TimecodeSource::MxfTimecode, analysis.frame_rate,
                        drop_by_default);
}

Result<Written> write_and_verify(const WriteJob& job, const me::PayloadSource& payloads,
                                 const std::function<std::optional<Error>()>& payload_error)
{
    // Writing fills the whole bar when nothing follows it, and half of it when the verification is
    // to report the other half.
    const double write_weight = job.args.verify ? 0.5 : 1.0;
    Written written;
    {
        // The counting writer lives in a block of its own, so it is gone before finish() is called
        // on the output it writes to.
        output::CountingWriter writer(job.output);
        auto rewrapped = me::rewrap(job.media, job.analysis, writer, job.sizes, payloads, job.options,
                                    output::write_phase(job.progress, write_weight));
        // The payload callback can only say that nothing is left. The rewrap's own error would
        // then describe a short supply, so the stored caption error, which holds the cause, goes
        // first.
        if (std::optional<Error> stored = payload_error())
            return fail(std::move(*stored).context(context::conforming(job.args.captions)));
        if (!rewrapped)
            return fail(Error(std::move(rewrapped).error()).context(context::embedding_into(job.args.input)));
        written.rewrap = *rewrapped;
    }
    TRY(job.output.finish());
    if (!job.args.verify)
        return written;

    output::Reopened reopened = TRY(job.output.reopen());
    auto problems =
        me::verify_output(job.media, job.analysis.packages, *reopened.reader, reopened.length,
                          job.analysis.payload_kind, job.fingerprints, output::verify_half(job.progress));
    if (!problems)
        return fail(Error(std::move(problems).error()).context(std::string(context::kVerifyingOutput)));
    // The call succeeding means that the comparison could be made; the list says how it came out.
    // Any entry ends the run before the caller can commit.
    if (!problems->empty())
        return fail(Error::coded(ErrorCode::Internal,
                                 fmt::format("verification failed: {}", fmt::join(*problems, "; "))));
    // Set here alone, after an empty problem list, so summary_of can take the presence of the
    // value as proof of a passed verification.
    written.verification = MxfVerification{job.analysis.packages.size()};
    return written;
}

RunSummary summary_of(const Written& written, StartTimecode start)
{
    return RunSummary{.frames_written = written.rewrap.edit_units,
                      .output_bytes = written.rewrap.output_bytes,
                      .start_timecode = start.timecode,
                      .start_source = start.source,
                      .verified = written.verification.has_value()};
}

} // namespace mxf_run

namespace {

namespace me = lum::mxf::embed;

/// The CDP sizes and fingerprints of the first pass.
struct Measured {
    // Entry i of `sizes` and entry i of `fingerprints` belong to edit unit i, so the two lists
    // must grow together.
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> fingerprints;
    CaptionTimingStats stats;
    uint64_t skipped_lines = 0;
    FrameRate mcc_rate = FrameRate::Fps29_97;
    Timecode captions_start;
};

// Draws one whole pass and keeps numbers instead of the CDPs, so memory stays at two 32-bit values
// per edit unit. The pass is used up afterwards, and run_mxf opens another for the writing.
Result<Measured> measure(const EmbedArgs& args, FrameRate rate, Timecode start, uint64_t frames)
{
    CaptionInput pass = TRY(open_caption_input(args, rate, start, frames));
    Measured measured;
    measured.sizes.reserve(frames);
    measured.fingerprints.reserve(frames);
    while (std::optional<Bytes> cdp = pass.frames.next()) {
        measured.sizes.push_back(uint32_t(cdp->size()));
        // The fingerprint is taken over a list of byte views. An edit unit has a single CDP here,
        // so the list has one entry.
        const ByteView words[] = {*cdp};
        measured.fingerprints.push_back(me::caption_fingerprint(words));
    }
    // Tested before anything is copied out: a pass ended by an error leaves the lists shorter than
    // the number of edit units.
    if (*pass.error)
        return fail(Error(std::move(**pass.error)).context(context::conforming(args.captions)));
    measured.stats = *pass.stats;
    measured.skipped_lines = *pass.skipped_lines;
    measured.mcc_rate = pass.mcc_rate;
    measured.captions_start = pass.captions_start;
    return measured;
}

} // namespace

namespace {

MxfEmbedReport report_of(const EmbedArgs& args, const me::Analysis& analysis, const Measured& measured,
                         const mxf_run::Written& written, StartTimecode start)
{
    MxfEmbedReport report;
    report.facts = mxf_run::facts_of(analysis);
    report.input = input::display_path(args.input);
    report.captions = input::display_path(args.captions);
    report.output = lum::platform::utf8_path(args.output);
    report.verification = written.verification;
    report.rewrap = written.rewrap;
    report.skipped_lines = measured.skipped_lines;
    report.timing = measured.stats;
    report.captions_start = measured.captions_start;
    report.mcc_rate = measured.mcc_rate;
    const uint64_t units = written.rewrap.edit_units;
    // 250 units at 25 fps from 10:00:00:00 end at 10:00:09:24, the label of unit 249. With no
    // units the start is returned, which avoids an unsigned wrap.
    report.end_timecode = Timecode::add_frames(start.timecode, units ? units - 1 : 0, analysis.frame_rate);
    report.summary = mxf_run::summary_of(written, start);
    return report;
}

} // namespace

Result<MxfEmbedReport> run_mxf(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                               output::Clock::time_point started)
{
    io::BufferedReader& reader = *media.reader;
    const me::Analysis analysis =
        TRY(mxf_run::analyse_for_embed(args, reader, media.size, me::PayloadKind::Cdp, ""));
    const StartTimecode start = mxf_run::start_timecode(args, analysis, true);
    // Each content package takes one caption frame, so this count bounds both passes.
    const uint64_t frames = analysis.packages.size();
    const Measured measured = TRY(measure(args, analysis.frame_rate, start.timecode, frames));
    // Refuses captions that put no data on the video while there is still no output file. The
    // second pass is opened before the output is created for the same reason.
    TRY(require_caption_data(args, measured.stats, frames, start.timecode));

    CaptionInput second = TRY(open_caption_input(args, analysis.frame_rate, start.timecode, frames));
    output::OutputFile output = TRY(output::OutputFile::create(args.output, progress));
    // The job holds references to these locals, so they must stay alive and unmoved until
    // write_and_verify has returned.
    const mxf_run::WriteJob job{args,
                                reader,
                                analysis,
                                output,
                                measured.sizes,
                                measured.fingerprints,
                                me::RewrapOptions{mxf_run::kCdpLine, args.replace},
                                progress};
    const auto payloads = [&]() { return second.frames.next(); };
    // The error is moved out of the slot, so this is meant to be called once, after the rewrap has
    // stopped drawing.
    const auto stored = [&]() -> std::optional<Error> {
        if (!*second.error)
            return std::nullopt;
        return std::move(**second.error);
    };
    const mxf_run::Written written = TRY(mxf_run::write_and_verify(job, payloads, stored));
    TRY(output.commit());

    MxfEmbedReport report = report_of(args, analysis, measured, written, start);
    // The summary takes the statistics of the second pass, whose CDPs were written; `timing` keeps
    // those of the first.
    report.summary.stats = *second.stats;
    report.elapsed_ms = output::elapsed_ms(started);
    output::emit_done(progress, report.output, report.summary.frames_written, report.summary.output_bytes,
                      report.elapsed_ms);
    return report;
}

} // namespace lum::cli::embed
