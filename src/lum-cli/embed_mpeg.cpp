#include "lum-cli/embed_mpeg.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-cli/caption_input.h"
#include "lum-containers/essence/sei.h"
#include "lum-core/cdp.h"

namespace lum::cli::embed {

namespace me = lum::mpeg::embed;

namespace embed_mpeg {

A53Kind a53_kind_of(me::VideoCodec codec)
{
    return codec == me::VideoCodec::Mpeg2 ? A53Kind::UserData : A53Kind::Sei;
}

Result<Bytes> a53_for_frame(A53Kind kind, ByteView packet, uint64_t frame)
{
    auto parsed = cdp::parse_cdp(packet);
    if (!parsed)
        return fail(frame_error(frame, parsed.error()));
    const std::vector<CcTriplet> none;
    const std::vector<CcTriplet>& triplets = parsed->cc_data ? *parsed->cc_data : none;
    std::optional<Bytes> body =
        kind == A53Kind::Sei ? essence::sei::a53_sei_payload(triplets) : essence::a53_user_data(triplets);
    if (!body)
        return fail(Error::format("frame {}: {} triplets", frame, triplets.size()));
    return std::move(*body);
}

std::optional<Bytes> A53Frames::next()
{
    std::optional<Bytes> cdp = cdps_();
    if (!cdp)
        return std::nullopt;
    const uint64_t index = frame_++;
    auto body = a53_for_frame(kind_, *cdp, index);
    if (!body) {
        *error_ = std::move(body).error();
        return std::nullopt;
    }
    return std::move(*body);
}

} // namespace embed_mpeg

namespace {

struct Weights {
    double scan, write_base, write, verify_base, verify;
};

Weights weights_for(bool verify)
{
    return verify ? Weights{0.2, 20, 0.3, 50, 0.5} : Weights{0.4, 40, 0.6, 0, 0};
}

ProgressFn phase(output::Progress& sink, std::string_view name, double weight, double base)
{
    return [&sink, name, weight, base](uint64_t done, uint64_t total) {
        output::emit_progress(sink, name, done, total, weight, base);
    };
}

} // namespace

Result<MpegEmbedReport> run_mpeg(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                                 output::Clock::time_point started, ContainerKind kind)
{
    io::BufferedReader& reader = *media.reader;
    TRY(input::seek(reader, 0));
    const Weights w = weights_for(args.verify);

    auto scanned = me::scan_video(reader, kind, media.size, std::nullopt, phase(progress, "scan", w.scan, 0));
    if (!scanned)
        return fail(Error(std::move(scanned).error()).context(context::embedding_into(args.input)));
    const me::VideoScan& scan = *scanned;
    if (scan.pictures_with_a53 > 0 && !args.replace)
        return fail(Error::coded(
            ErrorCode::Usage,
            fmt::format("{} already carries A/53 captions in {} of {} pictures; pass --replace "
                        "to replace them",
                        input::display_path(args.input), scan.pictures_with_a53, scan.picture_count)));

    const auto [start, source] =
        choose_start(args, scan.gop_timecode, TimecodeSource::GopHeader, scan.frame_rate);
    const FrameRate rate = scan.frame_rate;
    const embed_mpeg::A53Kind a53_kind = embed_mpeg::a53_kind_of(scan.codec);

    // Checking pass: every frame's unit must build.
    {
        CaptionInput check = TRY(open_caption_input(args, rate, start, scan.frames));
        for (uint64_t frame = 0;; ++frame) {
            std::optional<Bytes> cdp = check.frames.next();
            if (!cdp)
                break;
            TRY(embed_mpeg::a53_for_frame(a53_kind, *cdp, frame));
        }
        if (*check.error)
            return fail(Error(std::move(**check.error)).context(context::conforming(args.captions)));
        TRY(require_caption_data(args, *check.stats, scan.frames, start));
    }

    // Writing pass.
    CaptionInput second = TRY(open_caption_input(args, rate, start, scan.frames));
    embed_mpeg::A53Frames units([&second] { return second.frames.next(); }, a53_kind);
    output::OutputFile output = TRY(output::OutputFile::create(args.output, progress));
    TRY(input::seek(reader, 0));
    me::ts::EmbedOptions options;
    options.replace = args.replace;
    auto written = me::ts::embed(
        reader, scan, output, [&units] { return units.next(); }, options,
        phase(progress, "write", w.write, w.write_base));
    // The rewrite stops drawing at the last frame a picture takes; the pass
    // publishes its statistics once it has been read to its end.
    while (second.frames.next()) {
    }
    if (*second.error)
        return fail(Error(std::move(**second.error)).context(context::conforming(args.captions)));
    if (*units.error())
        return fail(Error(std::move(**units.error())).context(std::string(context::kBuildingA53)));
    if (!written)
        return fail(Error(std::move(written).error()).context(context::embedding_into(args.input)));
    TRY(output.finish());

    MpegEmbedReport report;
    if (args.verify) {
        output::Reopened reopened = TRY(output.reopen());
        auto verified = me::verify(reader, scan, *reopened.reader, reopened.length,
                                   phase(progress, "verify", w.verify, w.verify_base));
        if (!verified)
            return fail(Error(std::move(verified).error()).context(std::string(context::kVerifyingOutput)));
        if (!verified->problems.empty())
            return fail(output_not_preserved(verified->problems));
        report.verification = std::move(*verified);
    }
    TRY(output.commit());

    report.input = input::display_path(args.input);
    report.captions = input::display_path(args.captions);
    report.output = args.output.string();
    report.container = scan.container();
    report.codec = scan.codec_name();
    report.order = scan.order_name();
    report.pictures = scan.picture_count;
    report.video_frames = scan.frames;
    report.frame_rate = rate;
    report.stats = written->stats;
    report.end_timecode = Timecode::add_frames(start, scan.frames ? scan.frames - 1 : 0, rate);
    report.summary.frames_written = written->stats.units_inserted;
    report.summary.output_bytes = written->bytes_written;
    report.summary.stats = *second.stats;
    report.summary.start_timecode = start;
    report.summary.start_source = source;
    report.summary.verified = report.verification.has_value();
    report.elapsed_ms = output::elapsed_ms(started);
    output::emit_done(progress, report.output, report.summary.frames_written, report.summary.output_bytes,
                      report.elapsed_ms);
    return report;
}

} // namespace lum::cli::embed
