/*
 * Puts captions into the pictures of an MPEG stream by scanning the video once and then reading
 * the captions twice, first to check them and then to write them. run_mpeg sets the order: the
 * scan gives the frame rate and frame count that both caption passes are opened with, and the
 * output file is created after the checking pass has succeeded. One reader serves the scan, the
 * rewrite and the verification, so it is moved back to the start before the first two. Failures
 * return as Result, except those met while the rewrite draws its units: they wait in shared slots
 * that are read after the rewrite.
 */
#include "lum-cli/embed_mpeg.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-cli/caption_input.h"
#include "lum-containers/essence/sei.h"
#include "lum-core/cdp.h"
#include "lum-platform/files.h"

namespace lum::cli::embed {

namespace me = lum::mpeg::embed;

namespace embed_mpeg {

// Every codec other than Mpeg2 falls to Sei, so a codec added to the enum gets SEI payloads unless
// it has a case of its own here.
A53Kind a53_kind_of(me::VideoCodec codec)
{
    return codec == me::VideoCodec::Mpeg2 ? A53Kind::UserData : A53Kind::Sei;
}

Result<Bytes> a53_for_frame(A53Kind kind, ByteView packet, uint64_t frame)
{
    auto parsed = cdp::parse_cdp(packet);
    if (!parsed)
        return fail(frame_error(frame, parsed.error()));
    // A CDP without caption data is passed on as an empty list, not as an error. The list is a
    // named local because `triplets` refers to it until the end of the function.
    const std::vector<CcTriplet> none;
    const std::vector<CcTriplet>& triplets = parsed->cc_data ? *parsed->cc_data : none;
    std::optional<Bytes> body =
        kind == A53Kind::Sei ? essence::sei::a53_sei_payload(triplets) : essence::a53_user_data(triplets);
    // The count field of A/53 caption data has five bits, so 31 triplets still fit and 32 do not.
    // The builders then return no value, and the message is made here, where the frame number is
    // known.
    if (!body)
        return fail(Error::format("frame {}: {} triplets", frame, triplets.size()));
    return std::move(*body);
}

// An empty return means either that the captions are at their end or that a unit failed to build.
// The caller has to look at error() afterwards to tell the two apart.
std::optional<Bytes> A53Frames::next()
{
    std::optional<Bytes> cdp = cdps_();
    if (!cdp)
        return std::nullopt;
    // Frames are numbered from 0, as in check_a53_units, so both passes name the same frame in
    // their messages.
    const uint64_t index = frame_++;
    auto body = a53_for_frame(kind_, *cdp, index);
    if (!body) {
        *error_ = std::move(body).error();
        return std::nullopt;
    }
    return std::move(*body);
}

// The built units are dropped, as only their success matters. On success the pass has been read to
// its end, which check_captions needs before it looks at the statistics.
Result<void> check_a53_units(const EmbedArgs& args, CaptionInput& captions, A53Kind kind)
{
    for (uint64_t frame = 0;; ++frame) {
        std::optional<Bytes> cdp = captions.frames.next();
        if (!cdp)
            break;
        TRY(a53_for_frame(kind, *cdp, frame));
    }
    // The loop ends in the same way after the last frame and after a read error, so the slot
    // decides. The first `*` reaches the shared slot, the second the error inside it.
    if (*captions.error)
        return fail(Error(std::move(**captions.error)).context(context::conforming(args.captions)));
    return {};
}

} // namespace embed_mpeg

namespace {

/// The shares of the progress bar: scan, write and verify, as base and
/// weight of each phase.
struct Weights {
    double scan, write_base, write, verify_base, verify;
};

// Weights are fractions of the bar, bases are percentages. With verification the shares are 0.2,
// 0.3 and 0.5, so writing starts at 20 and verifying at 20 + 30 = 50; without it, 0.4 and 0.6 put
// the start of writing at 40. Changing one weight means changing the bases after it.
Weights weights_for(bool verify)
{
    return verify ? Weights{0.2, 20, 0.3, 50, 0.5} : Weights{0.4, 40, 0.6, 0, 0};
}

// The callback keeps a reference to `sink` and a view of `name`, so both must outlive it. The
// callers pass string literals and the run's own progress object.
ProgressFn phase(output::Progress& sink, std::string_view name, double weight, double base)
{
    return [&sink, name, weight, base](uint64_t done, uint64_t total) {
        output::emit_progress(sink, name, done, total, weight, base);
    };
}

/// A cancelled command goes no further than the step it is in: its output
/// would never be committed anyway.
Result<void> stop_if_cancelled(const output::Progress& progress)
{
    if (progress.cancelled())
        return fail(Error::plain("cancelled"));
    return {};
}

/// Reads the whole video once; refuses captions already there unless they
/// are to be replaced.
Result<me::VideoScan> scan_media(const EmbedArgs& args, const input::MediaInput& media, ContainerKind kind,
                                 output::Progress& progress, const Weights& w)
{
    auto scanned =
        me::scan_video(*media.reader, kind, media.size, std::nullopt, phase(progress, "scan", w.scan, 0));
    if (!scanned)
        return fail(Error(std::move(scanned).error()).context(context::embedding_into(args.input)));
    // One captioned picture is enough for a refusal. The test comes after the full scan, so the
    // message can give the count.
    if (scanned->pictures_with_a53 > 0 && !args.replace)
        return fail(
            Error::coded(ErrorCode::Usage,
                         fmt::format("{} already carries A/53 captions in {} of {} pictures; pass --replace "
                                     "to replace them",
                                     input::display_path(args.input), scanned->pictures_with_a53,
                                     scanned->picture_count)));
    return std::move(*scanned);
}

/// The checking pass: every frame's unit must build, and some caption data
/// must land on the video's frames.
Result<void> check_captions(const EmbedArgs& args, const me::VideoScan& scan, Timecode start,
                            embed_mpeg::A53Kind kind)
{
    CaptionInput check = TRY(open_caption_input(args, scan.frame_rate, start, scan.frames));
    // The units are built before the caption data is judged, because the statistics hold for the
    // whole pass once every frame has been drawn.
    TRY(embed_mpeg::check_a53_units(args, check, kind));
    return require_caption_data(args, *check.stats, scan.frames, start);
}

/// What the writing pass leaves for the report.
struct Written {
    me::ts::EmbedResult result;
    CaptionTimingStats stats;
    std::optional<me::VerifyReport> verification;
};

/// The writing pass, the output's completion, the verification when asked
/// for, and the commit. Errors of the caption input come first, then those
/// of the A/53 data, then the rewrite's own.
Result<Written> write_and_verify(const EmbedArgs& args, const input::MediaInput& media,
                                 const me::VideoScan& scan, Timecode start, output::Progress& progress,
                                 const Weights& w)
{
    io::BufferedReader& reader = *media.reader;
    CaptionInput captions = TRY(open_caption_input(args, scan.frame_rate, start, scan.frames));
    // `units` draws from `captions` by reference, so `captions` is declared first and outlives it.
    embed_mpeg::A53Frames units([&captions] { return captions.frames.next(); },
                                embed_mpeg::a53_kind_of(scan.codec));
    output::OutputFile output = TRY(output::OutputFile::create(args.output, progress));
    // The scan has moved the reader, and the rewrite needs the stream from its first byte.
    TRY(input::seek(reader, 0));
    me::ts::EmbedOptions options;
    options.replace = args.replace;
    // The result is kept instead of returned through TRY. When a caption fails, the rewrite sees
    // just an early end of units, and its own error could hide the cause.
    auto written = me::ts::embed(
        reader, scan, output, [&units] { return units.next(); }, options,
        phase(progress, "write", w.write, w.write_base));
    // The rewrite stops drawing at the last frame a picture takes; the pass
    // publishes its statistics once it has been read to its end.
    while (captions.frames.next()) {
    }
    // Since the rest of the pass has been drained, an error behind the last drawn frame is
    // reported here too. The drain takes plain CDPs, as the checking pass has already built their
    // units.
    if (*captions.error)
        return fail(Error(std::move(**captions.error)).context(context::conforming(args.captions)));
    if (*units.error())
        return fail(Error(std::move(**units.error())).context(std::string(context::kBuildingA53)));
    if (!written)
        return fail(Error(std::move(written).error()).context(context::embedding_into(args.input)));
    TRY(output.finish());

    Written out{std::move(*written), *captions.stats, std::nullopt};
    TRY(stop_if_cancelled(progress));
    if (args.verify) {
        output::Reopened reopened = TRY(output.reopen());
        auto verified = me::verify(reader, scan, *reopened.reader, reopened.length,
                                   phase(progress, "verify", w.verify, w.verify_base));
        if (!verified)
            return fail(Error(std::move(verified).error()).context(std::string(context::kVerifyingOutput)));
        // A verification can run to its end and still list differences. A list with entries
        // returns here, ahead of the commit.
        if (!verified->problems.empty())
            return fail(output_not_preserved(verified->problems));
        out.verification = std::move(*verified);
    }
    TRY(output.commit());
    return out;
}

MpegEmbedReport make_report(const EmbedArgs& args, const me::VideoScan& scan, const StartTimecode& start,
                            Written written, output::Clock::time_point started)
{
    MpegEmbedReport report;
    report.input = input::display_path(args.input);
    report.captions = input::display_path(args.captions);
    report.output = lum::platform::utf8_path(args.output);
    report.container = scan.container();
    report.codec = scan.codec_name();
    report.order = scan.order_name();
    report.pictures = scan.picture_count;
    report.video_frames = scan.frames;
    report.frame_rate = scan.frame_rate;
    report.stats = written.result.stats;
    report.verification = std::move(written.verification);
    // The last frame is `frames - 1` after the start: 100 frames at 25 fps from 00:00:00:00 end at
    // 00:00:03:24. With no frames the label is the start itself, and the unsigned subtraction is
    // not reached.
    report.end_timecode =
        Timecode::add_frames(start.timecode, scan.frames ? scan.frames - 1 : 0, scan.frame_rate);
    report.summary.frames_written = written.result.stats.units_inserted;
    report.summary.output_bytes = written.result.bytes_written;
    report.summary.stats = written.stats;
    report.summary.start_timecode = start.timecode;
    report.summary.start_source = start.source;
    // A failed verification returns before a report is made, so a value here means that it passed.
    report.summary.verified = report.verification.has_value();
    report.elapsed_ms = output::elapsed_ms(started);
    return report;
}

} // namespace

Result<MpegEmbedReport> run_mpeg(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                                 output::Clock::time_point started, ContainerKind kind)
{
    TRY(input::seek(*media.reader, 0));
    const Weights w = weights_for(args.verify);
    const me::VideoScan scan = TRY(scan_media(args, media, kind, progress, w));
    TRY(stop_if_cancelled(progress));
    const StartTimecode start =
        choose_start(args, scan.gop_timecode, TimecodeSource::GopHeader, scan.frame_rate);
    // Bad captions stop the run at this point, before an output file has been created.
    TRY(check_captions(args, scan, start.timecode, embed_mpeg::a53_kind_of(scan.codec)));
    TRY(stop_if_cancelled(progress));
    Written written = TRY(write_and_verify(args, media, scan, start.timecode, progress, w));
    MpegEmbedReport report = make_report(args, scan, start, std::move(written), started);
    output::emit_done(progress, report.output, report.summary.frames_written, report.summary.output_bytes,
                      report.elapsed_ms);
    return report;
}

} // namespace lum::cli::embed
