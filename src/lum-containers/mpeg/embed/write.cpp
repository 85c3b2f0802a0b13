/*
 * Plans the A/53 edits of a scanned video and applies them while the stream is copied. `embed`
 * turns the scan into a list of edits and gives it to an `InsertState`, which the TS or PS
 * rewriter works with. The position in that list and the rest of an unfinished removal carry over
 * from one payload to the next, so payloads must come once each and in ES order. The closing check
 * tells a complete rewrite from one that missed edits.
 */
#include "lum-containers/mpeg/embed/write.h"

#include <fmt/format.h>

#include "lum-containers/mpeg/embed/ps_rewrite.h"
#include "lum-containers/mpeg/embed/ts_rewrite.h"

namespace lum::mpeg::embed {

namespace {

constexpr std::string_view kEsWhat = "video elementary stream";

} // namespace

// Keeps references to `scan.wanted_frames` and `stats`, so both must outlive the state.
InsertState::InsertState(std::vector<Edit> edits, const VideoScan& scan, FrameSource source,
                         EmbedStats& stats)
    : edits_(std::move(edits)), source_(std::move(source)), wanted_(scan.wanted_frames), frames_(scan.frames),
      codec_(scan.codec), stats_(stats)
{
}

// Draws from the source until the asked frame turns up and caches wanted frames met on the way.
// For requests 0, 2, 1, the call for 2 caches frame 1 and returns 2; the call for 1 is then served
// from the cache.
ContainerResult<Bytes> InsertState::take_frame(uint32_t frame)
{
    if (const auto hit = cache_.find(frame); hit != cache_.end()) {
        Bytes body = std::move(hit->second);
        cache_.erase(hit);
        return body;
    }
    while (next_frame_ <= frame) {
        std::optional<Bytes> body = source_ ? source_() : std::nullopt;
        if (!body)
            return fail(ContainerError::invalid(
                "caption frames", fmt::format("ended after {} of {} frames", next_frame_, frames_)));
        const uint64_t index = next_frame_++;
        if (index == frame)
            return std::move(*body);
        // The bound is tested first so that `wanted_` is not indexed at or beyond `frames_`.
        // Unwanted frames are dropped, as nothing would take them out of the cache again.
        if (index < frames_ && wanted_[size_t(index)])
            cache_[uint32_t(index)] = std::move(*body);
    }
    // Frames are planned once each, so this means the plan was broken.
    return fail(
        ContainerError::invalid("caption frames", fmt::format("frame {} was asked for twice", frame)));
}

ContainerResult<void> InsertState::write_a53(const A53Insert& insert, Bytes& out)
{
    // Fetched before `out` is touched, so a missing frame leaves no half-written unit behind.
    const Bytes body = TRY(take_frame(insert.frame));
    const size_t before = out.size();
    if (insert.zero_byte)
        out.push_back(0x00);
    out.insert(out.end(), {0x00, 0x00, 0x01});
    switch (codec_) {
    case VideoCodec::Mpeg2: out.push_back(0xB2); break;
    case VideoCodec::H264: out.push_back(insert.nal_header[0]); break;
    case VideoCodec::Hevc: out.insert(out.end(), insert.nal_header.begin(), insert.nal_header.end()); break;
    }
    out.insert(out.end(), body.begin(), body.end());
    ++stats_.units_inserted;
    stats_.bytes_inserted += out.size() - before;
    return {};
}

// With `at` 100, 50 payload bytes and an edit at 140 that removes 20, bytes 100 to 139 are copied,
// the inserts follow, `resume` becomes 150 and `pending_skip_` 10. The next payload, at 150, then
// loses its first 10 bytes.
ContainerResult<void> InsertState::insert_a53(uint64_t at, ByteView payload, Bytes& out)
{
    const uint64_t n = payload.size();
    const uint64_t skip = std::min(n, pending_skip_);
    pending_skip_ -= skip;
    uint64_t resume = at + skip;
    while (next_edit_ < edits_.size() && edits_[next_edit_].at < at + n) {
        const Edit& edit = edits_[next_edit_];
        // `resume` is the first byte neither copied nor removed yet. An edit before it lies ahead
        // of this payload or inside a removed range, and the copy below would get a reversed
        // range.
        if (edit.at < resume)
            return fail(ContainerError::invalid(
                kEsWhat, fmt::format("an edit at ES byte {} falls outside the video PES packets", edit.at)));
        out.insert(out.end(), payload.begin() + ptrdiff_t(resume - at),
                   payload.begin() + ptrdiff_t(edit.at - at));
        for (const Insert& insert : edit.inserts) {
            if (const auto* a53 = std::get_if<A53Insert>(&insert)) {
                TRY(write_a53(*a53, out));
            } else {
                const Bytes& bytes = std::get<BytesInsert>(insert).bytes;
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
        }
        const uint64_t removed = std::min(edit.remove, at + n - edit.at);
        resume = edit.at + removed;
        // Overwriting loses nothing: an older skip still open here would have covered the whole
        // payload, and the edit would have failed the test above.
        pending_skip_ = edit.remove - removed;
        ++next_edit_;
    }
    if (resume < at + n)
        out.insert(out.end(), payload.begin() + ptrdiff_t(resume - at), payload.end());
    return {};
}

ContainerResult<void> InsertState::check_edits_applied() const
{
    // An edit exactly at the end of the last payload is also left over, since `insert_a53` takes
    // only positions below that end. A remaining skip means a removal ran past it.
    if (next_edit_ < edits_.size() || pending_skip_ != 0)
        return fail(ContainerError::invalid(
            kEsWhat, fmt::format("{} edit(s) were not reached (the stream ended or changed between passes)",
                                 edits_.size() - next_edit_)));
    return {};
}

} // namespace lum::mpeg::embed

namespace lum::mpeg::embed::ts {

ContainerResult<EmbedResult> embed(io::Reader& input, const VideoScan& scan, ByteSink& output,
                                   FrameSource source, const EmbedOptions& options,
                                   const ProgressFn& progress)
{
    if (scan.pictures_with_a53 > 0 && !options.replace)
        return fail(ContainerError::unsupported(
            fmt::format("the video already carries A/53 captions in {} pictures; replace them instead",
                        scan.pictures_with_a53)));
    if (options.replace && scan.unparseable_units > 0)
        return fail(ContainerError::unsupported(fmt::format(
            "{} SEI NAL units hold A/53 captions among messages that can't be parsed, so they can't "
            "be removed",
            scan.unparseable_units)));

    EmbedResult result;
    std::vector<Edit> edits = TRY(plan_access_units(scan, options.replace, result.stats));
    // Planner and state count into the same `result.stats`, so `result` has to stay in place until
    // the rewrite is done.
    InsertState state(std::move(edits), scan, std::move(source), result.stats);
    TRY(input.seek(0));

    TsWriter writer{.output = output};
    if (scan.is_ts) {
        writer.prefix = size_t(scan.packet_size) - kPacket;
        writer.has_cc = options.continue_cc;
        // The continuity_counter is a 4-bit field.
        writer.cc = options.cc & 0x0F;
        TRY(rewrite_stream(input, scan, state, writer, progress));
    } else {
        TRY(ps::rewrite_stream(input, scan, state, writer, progress));
    }
    TRY(state.check_edits_applied());
    if (auto flushed = output.flush(); !flushed)
        return fail(ContainerError::output(flushed.error()));
    result.bytes_written = writer.written;
    result.has_cc = scan.is_ts && writer.has_cc;
    result.cc = writer.cc;
    return result;
}

} // namespace lum::mpeg::embed::ts
