// The segment side of the HLS run: one caption timeline over the segments
// of every rendition, the captions checked against it, and each segment
// rewritten, verified and committed in turn.

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-cli/embed_hls.h"
#include "lum-cli/embed_mpeg.h"
#include "lum-cli/input.h"
#include "lum-containers/mpeg/embed/verify.h"
#include "lum-containers/mpeg/embed/write.h"
#include "lum-platform/files.h"

namespace lum::cli::embed::embed_hls {

namespace me = lum::mpeg::embed;

namespace {

/// Bytes of a segment looked at to recognise its container.
constexpr size_t kHeadBytes = 1024;

} // namespace

// Turns a segment-layer error into this command's error type. The visit moves the cause out,
// whichever alternative the variant holds, so the argument is spent afterwards;
// `compare_renditions` hands its error over by move.
Error from_segment_error(hls::SegmentError error)
{
    Error out = std::visit([](auto& cause) { return Error(std::move(cause)); }, error.cause);
    // An empty context is skipped, so the message does not gain a blank prefix.
    if (!error.context.empty())
        out.context(std::move(error.context));
    return out;
}

namespace {

// Opens a segment for buffered reading. The buffered reader owns the file reader, so the caller
// keeps a single pointer; the scan, the embed and the verification each open their own and share
// no read position.
Result<std::unique_ptr<io::BufferedReader>> open_segment(const std::filesystem::path& path)
{
    auto file = io::FileReader::open(path);
    if (!file)
        return fail(Error(std::move(file).error()).context(context::opening(path)));
    return std::make_unique<io::BufferedReader>(std::make_unique<io::FileReader>(std::move(*file)));
}

/// Bits per second, rounded up, saturating.
uint64_t bit_rate(double bits, double seconds)
{
    // Written as a negated comparison so that a NaN duration also returns 0, as zero and negative
    // ones do.
    if (!(seconds > 0))
        return 0;
    // Rounding up keeps the figure from understating the added rate: 12032 bits over 6 s is
    // 2005.33, reported as 2006.
    const double rate = std::ceil(bits / seconds);
    // The constant is 2^64. Converting a double that large to uint64_t is undefined, so the result
    // is capped before the cast; the negated comparison also catches infinity and NaN.
    if (!(rate < 18446744073709551616.0))
        return std::numeric_limits<uint64_t>::max();
    return rate > 0 ? uint64_t(rate) : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Scan pass

Result<me::VideoScan> scan_segment(const HlsSegment& segment, std::optional<uint64_t> anchor)
{
    // The container is judged by the first bytes of the content, not by the file extension. Both
    // the scan pass and the write pass come through here, so they apply the same check.
    std::unique_ptr<io::BufferedReader> reader = TRY(open_segment(segment.input));
    const Bytes head = TRY(io::read_at(*reader, 0, kHeadBytes));
    const ContainerKind kind = ContainerKind::detect(head);
    if (!kind.is<ContainerKind::MpegTs>())
        return fail(Error(ContainerError::unsupported(fmt::format(
            "HLS segment {} is {}; only MPEG-TS segments are supported", segment.uri, kind.describe()))));
    // The scan has to begin at the first byte, wherever the look at the head left the reader.
    TRY(reader->seek(0));
    // Runs without progress of its own; the callers report progress in whole segments.
    auto scan = me::scan_video(*reader, kind, segment.size, anchor, output::no_progress());
    if (!scan)
        return fail(Error(std::move(scan).error())
                        .context(fmt::format("reading segment {}", lum::platform::utf8_path(segment.input))));
    return std::move(*scan);
}

namespace {

/// Scans one segment onto the timeline and records what the scan found.
Result<void> scan_into(HlsRendition& rendition, HlsSegment& segment, std::optional<Timeline>& timeline)
{
    // There is no timeline yet for the very first segment of the first rendition, so it is scanned
    // without an anchor. Later segments, including those of other renditions, are placed relative
    // to its first PTS.
    const std::optional<uint64_t> anchor =
        timeline ? std::optional<uint64_t>(timeline->anchor) : std::nullopt;
    me::VideoScan scan = TRY(scan_segment(segment, anchor));
    segment.first_frame = scan.first_frame;
    segment.frame_count = scan.frames;
    segment.packet_size = scan.packet_size;
    // Pictures add up over the rendition's segments, while the codec below is overwritten by each
    // scan and ends up as that of the last segment.
    rendition.pictures += scan.picture_count;
    rendition.codec = std::string(scan.codec_name());
    if (!timeline) {
        // Without a PTS on every picture there is no common clock to place other segments and
        // variants on, so the run stops before a timeline exists.
        if (!scan.every_picture_has_pts || scan.order != me::TimelineOrder::Pts || !scan.base_pts)
            return fail(Error(ContainerError::unsupported(
                "HLS needs a PTS on every picture to share one caption timeline")));
        timeline.emplace();
        // This value is the origin for the whole run. `write_segment` passes it again when it
        // rescans, and expects to get the same frame numbers back.
        timeline->anchor = *scan.base_pts & me::kPtsMask;
        timeline->a53_pictures = scan.pictures_with_a53;
        // The scan is moved away here, so everything needed from it has to be read before this
        // line.
        timeline->reference = std::move(scan);
        return {};
    }
    timeline->a53_pictures += scan.pictures_with_a53;
    const FrameRate reference = timeline->reference.frame_rate;
    // Frame numbers are comparable between segments only at one rate. The first segment, which
    // made the timeline, is the reference and is not compared with itself.
    if (scan.frame_rate != reference)
        return fail(Error(ContainerError::unsupported(
            fmt::format("segment {} of {} is {} fps, the first segment {} fps", segment.uri, rendition.name,
                        scan.frame_rate.label(), reference.label()))));
    return {};
}

/// Segments follow each other on the timeline; returns the end frame and
/// the frames between them.
Result<std::pair<uint64_t, uint64_t>> check_order(const HlsRendition& rendition)
{
    uint64_t end = 0;
    uint64_t gaps = 0;
    for (size_t i = 0; i < rendition.segments.size(); ++i) {
        const HlsSegment& segment = rendition.segments[i];
        // Touching segments are fine, overlapping ones are not: if the previous segment ends at
        // 180, a start at 180 passes and 179 fails. The check also keeps the unsigned subtraction
        // below from wrapping.
        if (i > 0 && segment.first_frame < end)
            return fail(Error(ContainerError::unsupported(fmt::format(
                "segment {} of {} starts at frame {}, inside the previous segment (which ends at {})",
                segment.uri, rendition.name, segment.first_frame, end))));
        // For segments of (first frame, count) (0, 180), (180, 180) and (366, 174) the gaps add up
        // to 6 and the end is 540. A first segment that starts after frame 0 counts as a gap too.
        gaps += segment.first_frame - end;
        end = segment.first_frame + segment.frame_count;
    }
    return std::pair{end, gaps};
}

bool same_frames(const HlsRendition& a, const HlsRendition& b)
{
    // Has to come first, because the loop indexes both lists by the length of `a`.
    if (a.segments.size() != b.segments.size())
        return false;
    for (size_t i = 0; i < a.segments.size(); ++i) {
        if (a.segments[i].first_frame != b.segments[i].first_frame ||
            a.segments[i].frame_count != b.segments[i].frame_count)
            return false;
    }
    return true;
}

// Runs once all scans are in, since it needs the A/53 total over all renditions and every
// segment's final position.
Result<void> check_alignment(const std::vector<HlsRendition>& renditions, const EmbedArgs& args,
                             Timeline& timeline)
{
    if (timeline.a53_pictures != 0 && !args.replace)
        return fail(Error::coded(ErrorCode::Usage,
                                 fmt::format("{} already carries A/53 captions in {} pictures; pass "
                                             "--replace to replace them",
                                             input::display_path(args.input), timeline.a53_pictures)));
    // The first rendition sets the length and gaps of the timeline. The others must match it
    // segment by segment, which gives them the same length, so that is not compared separately.
    // Their own order is still checked first, so an overlap is reported as such and not as a
    // misalignment.
    for (size_t i = 0; i < renditions.size(); ++i) {
        const auto [end, gaps] = TRY(check_order(renditions[i]));
        if (i == 0) {
            timeline.length = end;
            timeline.gap_frames = gaps;
        } else if (!same_frames(renditions[i], renditions[0])) {
            return fail(Error(ContainerError::unsupported(fmt::format(
                "rendition {} is not frame-aligned with {}: their segments present different frames",
                renditions[i].name, renditions[0].name))));
        }
    }
    return {};
}

} // namespace

Result<Timeline> scan_renditions(std::vector<HlsRendition>& renditions, const EmbedArgs& args,
                                 output::Progress& progress, uint64_t total)
{
    // With verification the scan takes 20% of the progress bar and the write 40%, leaving the last
    // 40% to the comparison of renditions. Without it, 30% and 70% fill the bar.
    const double weight = args.verify ? 0.2 : 0.3;
    std::optional<Timeline> timeline;
    uint64_t scanned = 0;
    for (HlsRendition& rendition : renditions) {
        for (HlsSegment& segment : rendition.segments) {
            TRY(scan_into(rendition, segment, timeline));
            scanned += segment.size;
            output::emit_progress(progress, "scan", scanned, total, weight, 0);
        }
    }
    // No timeline means that no rendition had a segment; the lines below dereference it.
    if (!timeline)
        return fail(Error::plain("no segments"));
    timeline->scan_weight = weight;
    timeline->write_weight = args.verify ? 0.4 : 0.7;
    TRY(check_alignment(renditions, args, *timeline));
    // Settled only after the alignment check, from the GOP time code of the first segment and the
    // arguments. The caption input is opened with this start, so it must be fixed before the
    // caption pass.
    timeline->start = choose_start(args, timeline->reference.gop_timecode, TimecodeSource::GopHeader,
                                   timeline->reference.frame_rate);
    return std::move(*timeline);
}

// ---------------------------------------------------------------------------
// Caption pass

namespace {

// Opens the caption input anew on every call: once for the check and once per rendition. The rate,
// start and length are the same each time, so all renditions draw the same sequence, beginning at
// timeline frame 0.
Result<CaptionInput> open_captions(const EmbedArgs& args, const Timeline& timeline)
{
    return open_caption_input(args, timeline.reference.frame_rate, timeline.start.timecode, timeline.length);
}

} // namespace

Result<CaptionCheck> check_captions(const EmbedArgs& args, const Timeline& timeline)
{
    CaptionInput captions = TRY(open_captions(args, timeline));
    const embed_mpeg::A53Kind kind = embed_mpeg::a53_kind_of(timeline.reference.codec);
    // Must run before the statistics are read, as they describe the frames this pass has pulled
    // through.
    TRY(embed_mpeg::check_a53_units(args, captions, kind));
    const CaptionTimingStats& stats = *captions.stats;
    // Fails only when both field counts and the DTVCC count are all zero; data in a single one of
    // them is enough to go on.
    if (stats.first_field_pairs == 0 && stats.second_field_pairs == 0 && stats.dtvcc_triplets == 0)
        return fail(Error::coded(ErrorCode::NoCaptions,
                                 fmt::format("{} has no caption data within the stream ({} frames from {})",
                                             input::display_path(args.captions), timeline.length,
                                             timeline.start.timecode)));
    return CaptionCheck{stats, *captions.skipped_lines, captions.mcc_rate, captions.captions_start};
}

// ---------------------------------------------------------------------------
// Write pass

SegmentCaptions::SegmentCaptions(CaptionFrames& frames, uint64_t frame_count, uint64_t base,
                                 me::VideoCodec codec)
    : frames_(frames), frame_count_(frame_count), base_(base), codec_(codec)
{
}

std::optional<Bytes> SegmentCaptions::next()
{
    // The limit keeps a segment from pulling frames that belong to the next one, since all
    // segments of a rendition draw from one sequence.
    if (taken_ >= frame_count_)
        return std::nullopt;
    std::optional<Bytes> cdp = frames_.next();
    if (!cdp)
        return std::nullopt;
    // Counted as taken before the unit is built, because the frame has already left the shared
    // sequence. With `base_` 366, the first unit is built for timeline frame 366 and the second
    // for 367.
    const uint64_t k = taken_++;
    auto unit = embed_mpeg::a53_for_frame(embed_mpeg::a53_kind_of(codec_), *cdp, base_ + k);
    if (!unit) {
        // The caller sees just the end of the supply, so the error is parked here and `embed` must
        // look at it afterwards.
        error_ = std::move(unit).error();
        return std::nullopt;
    }
    return std::move(*unit);
}

namespace {

/// The video continuity of the previous segment of a rendition.
struct Continuity {
    /// The previous input carried the video PID with a payload.
    bool previous = false;
    /// The embed wrote that PID with a payload.
    bool written = false;
    // Last counter of the previous input segment; it has meaning only while `previous` is set.
    uint8_t input_last = 0;
    // Last counter the embed wrote for the previous segment. It can differ from `input_last`,
    // because added captions can take extra packets.
    uint8_t last_written = 0;
};

/// The per-rendition sums of the write pass.
struct Sums {
    uint64_t input_bytes = 0;
    uint64_t output_bytes = 0;
    uint64_t frames_written = 0;
    uint64_t a53_removed = 0;
    double added_bits = 0;
    double duration = 0;
    // A maximum over the segments, unlike the sums around it.
    uint64_t peak_rate = 0;
    uint64_t continuous = 0;
};

/// One rendition's write pass: the caption frames shared by its segments
/// and the state carried from one segment to the next.
struct RenditionWriter {
    // The writer borrows its first five members, which must outlive it, and owns the caption
    // input.
    const HlsRendition& rendition;
    const EmbedArgs& args;
    const Timeline& timeline;
    WrittenFiles& written;
    WriteProgress& progress;
    CaptionInput captions;
    // The timeline frame that the next pull from `captions.frames` stands for. Code that pulls a
    // frame has to advance this too, or every later caption lands on the wrong picture.
    uint64_t base = 0;
    Continuity continuity;
    Sums sums;

    // Drops the captions of frames that lie between segments. With `base` at 360 and a segment
    // starting at 366, six frames are discarded so that the next pull is frame 366. It cannot go
    // backwards, which `check_order` makes unnecessary.
    void skip_to(uint64_t frame)
    {
        while (base < frame) {
            captions.frames.next();
            ++base;
        }
    }

    Result<hls::CcScan> video_counters(const HlsSegment& segment, const me::VideoScan& scan) const
    {
        auto file = io::FileReader::open(segment.input);
        if (!file)
            return fail(Error(std::move(file).error()).context(context::opening(segment.input)));
        return TRY(
            hls::scan_continuity_counters(std::move(*file), segment.packet_size, scan.video_id.value_or(0)));
    }

    Result<me::ts::EmbedResult> embed(const HlsSegment& segment, const me::VideoScan& scan,
                                      output::OutputFile& out, const me::ts::EmbedOptions& options)
    {
        std::unique_ptr<io::BufferedReader> reader = TRY(open_segment(segment.input));
        SegmentCaptions supplier(captions.frames, segment.frame_count, base, scan.codec);
        const double write_base = timeline.scan_weight * 100;
        // Taken by value: `progress.done` moves on only after the segment is complete, and the
        // callback adds the bytes done within this segment to it.
        const uint64_t done_before = progress.done;
        output::Progress& sink = progress.sink;
        const uint64_t total = progress.total;
        const double weight = timeline.write_weight;
        auto result = me::ts::embed(
            *reader, scan, out, [&supplier] { return supplier.next(); }, options,
            [&sink, done_before, total, weight, write_base](uint64_t done, uint64_t) {
                output::emit_progress(sink, "write", done_before + done, total, weight, write_base);
            });
        // The error slots are read before `result`. A caption failure reaches the embed merely as
        // an early end of the supply, so the embed's own result may not show it, or may show a
        // consequence in place of the cause.
        if (*captions.error)
            return fail(Error(std::move(**captions.error)).context(context::conforming(args.captions)));
        if (supplier.error())
            return fail(Error(std::move(*supplier.error())).context(std::string(context::kBuildingA53)));
        if (!result)
            return fail(Error(std::move(result).error()).context(context::embedding_into(segment.input)));
        // The embed may stop before taking all units. The rest are pulled and dropped to keep the
        // shared sequence in step: if it took 178 of 180, two more are pulled here, and `base` can
        // then advance by the full 180.
        for (uint64_t k = supplier.frames_taken(); k < segment.frame_count; ++k)
            captions.frames.next();
        base += segment.frame_count;
        return std::move(*result);
    }

    Result<void> verify(const HlsSegment& segment, const me::VideoScan& scan,
                        const output::OutputFile& out) const
    {
        // Reads back the finished output before it is committed, so a segment that fails does not
        // get its final name.
        output::Reopened reopened = TRY(out.reopen());
        std::unique_ptr<io::BufferedReader> input = TRY(open_segment(segment.input));
        // The comparison scans the output on its own, without the timeline's
        // anchor: for pictures whose PTS lies off the frame grid it may place
        // a frame one off from the input's plan. Segments cut from one
        // encode keep the grid, which is what the HLS run needs anyway.
        auto report = me::verify(*input, scan, *reopened.reader, reopened.length, output::no_progress());
        // Two kinds of failure are kept apart: the comparison could not be carried out, or it ran
        // and found differences, which are joined into one message.
        if (!report)
            return fail(Error(std::move(report).error()).context(context::verifying(segment.output)));
        if (!report->problems.empty())
            return fail(Error::coded(ErrorCode::Internal,
                                     fmt::format("verification failed, {} does not preserve {}: {}",
                                                 lum::platform::utf8_path(segment.output),
                                                 lum::platform::utf8_path(segment.input),
                                                 fmt::join(report->problems, "; "))));
        return {};
    }

    void account(const HlsSegment& segment, const me::ts::EmbedResult& result)
    {
        // Replacing captions can make a segment smaller; that counts as nothing added, and the
        // test keeps the unsigned difference from wrapping. Growing from 1,000,000 to 1,001,504
        // bytes gives 1504 * 8 = 12032 bits.
        const double added =
            result.bytes_written > segment.size ? double(result.bytes_written - segment.size) * 8 : 0.0;
        if (segment.duration > 0)
            sums.peak_rate = std::max(sums.peak_rate, bit_rate(added, segment.duration));
        sums.added_bits += added;
        sums.duration += segment.duration;
        sums.input_bytes += segment.size;
        sums.output_bytes += result.bytes_written;
        sums.frames_written += result.stats.units_inserted;
        sums.a53_removed += result.stats.units_removed;
    }

    // Handles one segment from scan to commit. Segments must come in playlist order, because both
    // the caption position and the continuity counters carry over from one call to the next.
    Result<void> write_segment(const HlsSegment& segment)
    {
        me::VideoScan scan = TRY(scan_segment(segment, timeline.anchor));
        // The timeline was built from the first scan. If the file now yields other frames,
        // captions would be placed by an outdated plan, so the run stops before creating this
        // output.
        if (scan.first_frame != segment.first_frame || scan.frames != segment.frame_count)
            return fail(
                Error::format("segment {} changed between passes", lum::platform::utf8_path(segment.input)));
        skip_to(segment.first_frame);

        const hls::CcScan counters = TRY(video_counters(segment, scan));
        // The output carries on the counter only where the input did: the previous segment had
        // video packets, the embed wrote some, and this input's first counter follows the previous
        // input's last one modulo 16. After 15 comes (15 + 1) & 0x0F = 0. A break in the input is
        // thus not hidden.
        const bool keep_cc = counters.found && continuity.previous && continuity.written &&
                             counters.first == uint8_t((continuity.input_last + 1) & 0x0F);
        if (keep_cc)
            ++sums.continuous;

        TRY(ensure_parent(segment.output));
        output::OutputFile out = TRY(output::OutputFile::create(segment.output, progress.sink));
        me::ts::EmbedOptions options;
        options.replace = args.replace;
        options.continue_cc = keep_cc;
        // The last counter written, not the last one read: packets added to the previous output
        // may have moved its numbering ahead of the input's.
        options.cc = continuity.last_written;
        const me::ts::EmbedResult result = TRY(embed(segment, scan, out, options));
        // The output has to be finished before `verify` reopens it.
        TRY(out.finish());
        if (args.verify)
            TRY(verify(segment, scan, out));
        // Listed before the commit, so the file cannot stand under its final name without the
        // cleanup knowing about it.
        written.add(segment.output);
        TRY(out.commit());

        // A segment without video counters breaks the chain: the next one fails the `previous`
        // test, so the older values left in the other fields do not matter.
        continuity.previous = counters.found;
        if (counters.found) {
            continuity.input_last = counters.last;
            continuity.written = result.has_cc;
            continuity.last_written = result.cc;
        }
        account(segment, result);
        progress.done += segment.size;
        output::emit_progress(progress.sink, "write", progress.done, progress.total, timeline.write_weight,
                              timeline.scan_weight * 100);
        return {};
    }

    // The bandwidth changes stay empty here; `rewrite_master` records them later, from the two
    // rates set below.
    HlsRenditionReport report() const
    {
        HlsRenditionReport r;
        r.name = rendition.name;
        r.codec = rendition.codec;
        r.segments = rendition.segments.size();
        r.pictures = rendition.pictures;
        r.frames_written = sums.frames_written;
        r.input_bytes = sums.input_bytes;
        r.output_bytes = sums.output_bytes;
        r.a53_units_removed = sums.a53_removed;
        r.peak_added_bit_rate = sums.peak_rate;
        // Total bits over total duration, not a mean of the segment rates: 12032 bits in 6 s and
        // 8000 bits in 2 s average 20032 / 8 = 2504, while the peak is 4000.
        r.average_added_bit_rate = bit_rate(sums.added_bits, sums.duration);
        r.continuous_segments = sums.continuous;
        return r;
    }
};

} // namespace

Result<HlsRenditionReport> write_rendition(const HlsRendition& rendition, const EmbedArgs& args,
                                           const Timeline& timeline, WrittenFiles& written,
                                           WriteProgress& progress)
{
    // Caption position, continuity and sums start from their defaults for each rendition, so
    // nothing carries over from the previous one.
    RenditionWriter writer{rendition, args, timeline, written, progress, TRY(open_captions(args, timeline))};
    for (const HlsSegment& segment : rendition.segments)
        TRY(writer.write_segment(segment));
    return writer.report();
}

// ---------------------------------------------------------------------------
// Comparison of renditions

std::optional<size_t> check_renditions_agree(std::span<const hls::Fingerprint> prints)
{
    // Comparing with the first print suffices, since all that equal it equal one another. An empty
    // or single-entry list has nothing to compare and counts as agreeing.
    for (size_t i = 1; i < prints.size(); ++i) {
        if (prints[i] != prints[0])
            return i;
    }
    return std::nullopt;
}

Result<void> compare_renditions(std::span<const HlsRendition> renditions, output::Progress& progress)
{
    std::vector<hls::RenditionSegments> lists;
    lists.reserve(renditions.size());
    for (const HlsRendition& rendition : renditions)
        lists.push_back({rendition.name, rendition.segments});
    // Reads the segments back from disk, so every rendition must have been written and committed
    // by now.
    auto prints = hls::caption_fingerprints(lists);
    if (!prints)
        return fail(from_segment_error(std::move(prints).error()));
    // The index found is at least 1, so the message names two different renditions.
    if (const auto differs = check_renditions_agree(*prints))
        return fail(Error::coded(
            ErrorCode::Internal,
            fmt::format(
                "verification failed: rendition {} carries different captions from {} ({} vs {} frames)",
                renditions[*differs].name, renditions[0].name, (*prints)[*differs].frames,
                (*prints)[0].frames)));
    // Fills the bar from 60 to 100%, which matches the 0.2 and 0.4 that `scan_renditions` assigns
    // with `args.verify`. Changing one of these weights means changing the others.
    output::emit_progress(progress, "verify", 1, 1, 0.4, 60);
    return {};
}

} // namespace lum::cli::embed::embed_hls
