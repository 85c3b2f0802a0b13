/*
 * Turns a list of placed MP4 samples into caption frames, one per call to next(). A call first
 * serves the pairs a long caption sample still has queued, then visits samples until one yields a
 * packet, and at the end empties the cc_data backlog and pushes the notes. Caption-track samples
 * go through start_pairs and paced_cdp, video samples through scan_access_unit and
 * assemble_cc_data. Both ways share the sequence counter and last_, so packets have to be built in
 * the order in which they are handed out.
 */
#include "lum-containers/mp4/source.h"

#include <algorithm>

#include <fmt/format.h>

#include "lum-base/checked.h"
#include "lum-core/cadence.h"
#include "lum-core/cdp.h"
#include "lum-core/triplet.h"

namespace lum::mp4::sei {

namespace {

/// NAL unit types (ITU-T H.264 Table 7-1, ITU-T H.265 Table 7-1).
constexpr uint8_t kH264Sei = 6;
constexpr uint8_t kHevcPrefixSei = 39;
constexpr uint8_t kHevcSuffixSei = 40;

// Keeps only the displayed text of the inner error and puts the frame index in front of it; the
// result is an invalid-sample error whatever the inner kind was.
ContainerError sample_error(uint64_t frame, const ContainerError& inner)
{
    return ContainerError::invalid("sample", fmt::format("frame {}: {}", frame, inner.display()));
}

/// Reads up to `out.size()` bytes at `offset`; fewer at the end of the input.
ContainerResult<size_t> read_upto(io::Reader& reader, uint64_t offset, std::span<uint8_t> out)
{
    TRY(reader.seek(offset));
    size_t got = 0;
    while (got < out.size()) {
        auto n = reader.read(out.subspan(got));
        if (!n) {
            // An interrupted read leaves `got` as it was, so the same span is simply asked for
            // again.
            if (n.error().kind == IoErrorKind::Interrupted)
                continue;
            return fail(ContainerError(std::move(n).error()));
        }
        // A read of zero bytes is the end of the input. The short count is returned as a success,
        // so the caller has to look at it.
        if (*n == 0)
            break;
        got += *n;
    }
    return got;
}

} // namespace

Mp4Captions::Mp4Captions(Mp4CaptionsSetup setup)
    : input_(std::move(setup.input)), input_len_(setup.input_len), samples_(std::move(setup.samples)),
      kind_(setup.kind), nal_length_size_(setup.nal_length_size), rate_(setup.rate),
      notes_(std::move(setup.notes)), backlog_(setup.rate.cc_count()), field1_(setup.rate.cc_count()),
      field2_(setup.rate.cc_count())
{
}

extract::CaptionItem Mp4Captions::next()
{
    // Frames owed by the previous caption sample come before any new sample, because start_pairs
    // overwrites the paced range.
    if (auto paced = next_paced_frame())
        return paced;
    while (next_sample_ < samples_.size()) {
        // The index moves on before the visit. A failing sample is therefore not tried again, and
        // start_pairs finds the following sample at next_sample_.
        const SampleRef& sample = samples_[next_sample_++];
        if (sample.size == 0)
            continue;
        auto cdp = visit(sample);
        if (!cdp) {
            failed_frame_ = sample.frame;
            return ContainerResult<CaptionFrame>(fail(sample_error(sample.frame, cdp.error())));
        }
        // Neither a packet nor an error: the sample held no captions, and the loop goes on without
        // yielding a frame.
        if (!*cdp)
            continue;
        // last_ never moves back: for samples on frames 7, 9 and 8 it stays at 9, so that the
        // frames finish() adds come after the highest one.
        if (!last_ || sample.frame >= last_->first)
            last_ = {sample.frame, sample.timecode};
        return ContainerResult<CaptionFrame>(CaptionFrame{std::move(**cdp), sample.frame, sample.timecode});
    }
    return finish();
}

ContainerResult<std::optional<Bytes>> Mp4Captions::visit(const SampleRef& sample)
{
    // The sum is taken in 128 bits so that a huge offset cannot wrap around and pass the test.
    // With an unknown input length there is no check here, and a short file shows up in the reads.
    if (input_len_ && uint128(sample.offset) + sample.size > *input_len_)
        return fail(ContainerError::invalid(
            "file", fmt::format("cut short: this sample, at byte {}, is past its end (byte {})",
                                sample.offset, *input_len_)));
    if (kind_ == SampleKind::CaptionTrack)
        return read_caption_sample(sample);
    const auto cc_data = TRY(scan_access_unit(sample));
    // A sample without cc_data still gets a packet while the backlog holds triplets, since this
    // frame has room to carry them.
    if (!cc_data && backlog_.empty())
        return std::nullopt;
    return TRY(assemble_cc_data(cc_data));
}

ContainerResult<std::optional<Bytes>> Mp4Captions::read_caption_sample(const SampleRef& sample)
{
    // Tested before the resize, so that the size given by the file cannot make the buffer grow
    // past the limit.
    if (sample.size > kMaxCaptionSample)
        return fail(ContainerError::invalid("caption sample", fmt::format("{} bytes", sample.size)));
    sample_bytes_.resize(sample.size);
    TRY(io::read_exact_at(*input_, sample.offset, std::span<uint8_t>(sample_bytes_)));
    const captions::CaptionSample held = TRY(captions::read_caption_sample(sample_bytes_));
    // A sample that already holds a CDP is passed on byte for byte; the sequence counter and the
    // pair queues are not involved.
    if (held.cdp)
        return Bytes(held.cdp->begin(), held.cdp->end());
    if (held.field1.empty() && held.field2.empty())
        return std::nullopt;
    return TRY(start_pairs(sample, held));
}

ContainerResult<Bytes> Mp4Captions::start_pairs(const SampleRef& sample, const captions::CaptionSample& held)
{
    // The pairs keep the line 21 rate over the frames the sample lasts; what
    // is left on its last frame goes out up to the cc_count a frame until the
    // next sample's frame. A sample without a duration (muxers write the last
    // sample of a track so) keeps the line 21 rate up to the next sample, or
    // until its pairs are all out when it is the last.
    const uint64_t next = next_sample_ < samples_.size() ? samples_[next_sample_].frame : UINT64_MAX;
    paced_frame_ = sample.frame;
    paced_start_ = {sample.frame, sample.timecode};
    // The range covers at least one frame. If the next sample lies on the same frame 40, the end
    // becomes 41: frame 40 sends up to the cc_count and paced_cdp drops the rest.
    paced_end_ = std::max(next, sample.frame + 1);
    paced_rate_end_ = sample.frames != 0 ? std::min(sample.frame + sample.frames, paced_end_) : paced_end_;
    field1_.hold(held.field1);
    field2_.hold(held.field2);
    return paced_cdp();
}

extract::CaptionItem Mp4Captions::next_paced_frame()
{
    // Once both queues are empty, the remaining frames of the range yield no packet at all.
    if ((field1_.empty() && field2_.empty()) || paced_frame_ + 1 >= paced_end_)
        return std::nullopt;
    ++paced_frame_;
    // Counted from the sample's first frame, not from the frame before, so the label does not
    // depend on how many calls succeeded.
    const Timecode timecode =
        Timecode::add_frames(paced_start_.second, paced_frame_ - paced_start_.first, rate_);
    auto cdp = paced_cdp();
    if (!cdp) {
        // paced_frame_ has already advanced, so the next call goes on with the following frame.
        failed_frame_ = paced_frame_;
        return ContainerResult<CaptionFrame>(fail(sample_error(paced_frame_, cdp.error())));
    }
    if (!last_ || paced_frame_ >= last_->first)
        last_ = {paced_frame_, timecode};
    return ContainerResult<CaptionFrame>(CaptionFrame{std::move(*cdp), paced_frame_, timecode});
}

ContainerResult<Bytes> Mp4Captions::paced_cdp()
{
    const size_t limit = rate_.cc_count();
    size_t slots1 = 0, slots2 = 0;
    if (paced_frame_ + 1 >= paced_rate_end_) {
        slots1 = slots2 = limit;
    } else {
        // CEA-608 sends one byte pair per field every 1/29.97 s (line 21 of
        // NTSC video): the pairs keep that rate whatever the video's.
        const uint64_t frame_ticks = rate_.frame_ticks();
        for (const cadence::CaptionSlot& slot : cadence::caption_slots(
                 FrameRate::Fps29_97, paced_frame_ * frame_ticks, (paced_frame_ + 1) * frame_ticks))
            ++(slot.second_field ? slots2 : slots1);
    }
    // Field 1 goes first and field 2 gets the room that is left: with a limit of 20 and 12
    // triplets from field 1, at most 8 follow from field 2. release() must not return more than it
    // was asked for, or the subtraction would wrap.
    std::vector<CcTriplet> triplets = field1_.release(std::min(slots1, limit));
    const std::vector<CcTriplet> second = field2_.release(std::min(slots2, limit - triplets.size()));
    triplets.insert(triplets.end(), second.begin(), second.end());
    // On the last usable frame the pairs still queued have nowhere to go; they are dropped so that
    // they do not run into the next sample's captions. The sample counts once, however many pairs
    // it loses.
    if (paced_frame_ + 1 >= paced_end_ && !(field1_.empty() && field2_.empty())) {
        ++samples_over_;
        field1_.drop_pending();
        field2_.drop_pending();
    }
    auto bytes = cdp::next_frame_packet(rate_, sequence_, triplets);
    if (!bytes)
        return fail(ContainerError::invalid("608 caption sample", to_string(bytes.error())));
    return std::move(*bytes);
}

ContainerResult<void> Mp4Captions::fill_window(uint64_t offset, uint64_t len)
{
    // Cutting the window to `len` keeps the read inside the sample. The second resize removes the
    // part that was not filled, because window_holds takes window_.size() as the number of bytes
    // really present.
    window_.resize(size_t(std::min<uint64_t>(len, kNalWindow)));
    const size_t got = TRY(read_upto(*input_, offset, window_));
    window_.resize(got);
    window_offset_ = offset;
    return {};
}

ContainerResult<std::optional<essence::CcData>> Mp4Captions::scan_access_unit(const SampleRef& sample)
{
    const uint64_t length_size = nal_length_size_;
    // A length size of 0 would read every length as 0 and never move `pos`, so the walk would not
    // end.
    if (length_size < 1 || length_size > 4)
        return fail(ContainerError::invalid("access unit", fmt::format("NAL length size {}", length_size)));
    const bool hevc = kind_ == SampleKind::HevcSei;
    const uint64_t header = hevc ? 2 : 1;
    const uint64_t end = sample.offset + sample.size;
    auto window_holds = [&](uint64_t from, uint64_t to) {
        return from >= window_offset_ && to <= window_offset_ + window_.size();
    };

    std::optional<essence::CcData> found;
    TRY(fill_window(sample.offset, sample.size));
    uint64_t pos = sample.offset;
    // Trailing bytes too few for a length field and a NAL header end the walk without an error.
    while (pos + length_size + header <= end) {
        if (!window_holds(pos, pos + length_size + header)) {
            // The new window starts at `pos`, so the body of a large skipped NAL is jumped over
            // instead of read.
            TRY(fill_window(pos, end - pos));
            if (window_.size() < length_size + header)
                break;
        }
        const uint8_t* at = window_.data() + (pos - window_offset_);
        uint64_t len = 0;
        // The length is big-endian: at 1000, the four bytes 00 00 00 20 give 32, and the next NAL
        // starts at 1036.
        for (uint64_t i = 0; i < length_size; ++i)
            len = len << 8 | at[i];
        if (pos + length_size + len > end)
            return fail(ContainerError::invalid(
                "access unit", fmt::format("NAL at {} runs past the end of its sample", pos)));
        // An empty NAL has no header byte, so only its length field is skipped and what follows is
        // not taken for a type.
        if (len == 0) {
            pos += length_size;
            continue;
        }
        const uint8_t first = at[length_size];
        // HEVC keeps the type in bits 1 to 6, H.264 in the low five bits: 0x4E gives 39 and 0x06
        // gives 6.
        const uint8_t type = hevc ? (first >> 1) & 0x3F : first & 0x1F;
        if (essence::is_vcl(hevc, type))
            break;
        const bool is_sei = hevc ? (type == kHevcPrefixSei || type == kHevcSuffixSei) : type == kH264Sei;
        if (is_sei) {
            if (len > kMaxSeiNal)
                return fail(ContainerError::invalid("SEI", fmt::format("{}-byte NAL at {}", len, pos)));
            const uint64_t nal_at = pos + length_size;
            ByteView nal;
            // A unit wholly inside the window is parsed in place; that view holds only until the
            // next fill_window, so it must not be kept.
            if (window_holds(nal_at, nal_at + len)) {
                nal = ByteView(window_).subspan(size_t(nal_at - window_offset_), size_t(len));
            } else {
                sei_bytes_.resize(size_t(len));
                TRY(io::read_exact_at(*input_, nal_at, std::span<uint8_t>(sei_bytes_)));
                nal = sei_bytes_;
            }
            // The cc_data of several SEI units in one sample is joined in file order into a single
            // set for the frame.
            if (auto cc = essence::sei::cc_data_from_sei_nal(nal, hevc)) {
                if (found)
                    found->append(*cc);
                else
                    found = std::move(cc);
            }
        }
        pos += length_size + len;
    }
    return found;
}

ContainerResult<Bytes> Mp4Captions::assemble_cc_data(const std::optional<essence::CcData>& cc_data)
{
    const std::vector<CcTriplet> triplets = backlog_.take_frame(cc_data);
    auto bytes = cdp::next_frame_packet(rate_, sequence_, triplets);
    if (!bytes)
        return fail(ContainerError::invalid("A/53 cc_data", to_string(bytes.error())));
    return std::move(*bytes);
}

extract::CaptionItem Mp4Captions::finish()
{
    // Triplets still carried after the last sample go out on added frames, one per call: if the
    // highest frame was 500, they get 501, 502 and so on until the backlog is empty. Without any
    // frame produced there is no timecode to count from.
    if (!backlog_.empty() && last_) {
        last_ = {last_->first + 1, Timecode::add_frames(last_->second, 1, rate_)};
        auto cdp = assemble_cc_data(std::nullopt);
        if (!cdp)
            return ContainerResult<CaptionFrame>(fail(std::move(cdp).error()));
        return ContainerResult<CaptionFrame>(CaptionFrame{std::move(*cdp), last_->first, last_->second});
    }
    if (backlog_.overflow_frames() != 0) {
        extract::push_note(notes_,
                           fmt::format("{} frame(s) had more cc_data than {} fps allows ({} triplets); the "
                                       "excess was moved to the following frames, and {} triplet(s) were "
                                       "dropped",
                                       backlog_.overflow_frames(), rate_.label(), backlog_.limit(),
                                       backlog_.dropped_triplets()));
        // Cleared once reported, so that a further call at the end does not push the same note
        // again.
        backlog_.clear_overflow_frames();
    }
    if (samples_over_ != 0) {
        extract::push_note(notes_,
                           fmt::format("{} caption sample(s) held more 608 byte pairs than the frames "
                                       "before the next sample can carry at {} fps; {} pair(s) were dropped",
                                       samples_over_, rate_.label(),
                                       field1_.dropped_triplets() + field2_.dropped_triplets()));
        samples_over_ = 0;
    }
    return std::nullopt;
}

} // namespace lum::mp4::sei

namespace lum::mp4 {

ContainerError error_no_caption_track()
{
    return ContainerError::no_captions("--carriage track: the file has no caption track");
}

ContainerError error_no_avcc()
{
    return ContainerError::invalid("mp4", "video sample entry has no avcC/hvcC");
}

} // namespace lum::mp4
