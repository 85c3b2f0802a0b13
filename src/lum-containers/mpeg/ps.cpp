/*
 * Reads a program stream step by step and passes the payloads of one video stream to an access
 * unit splitter. Each `next_unit` call refills the buffer, skips bytes or consumes one unit at
 * `pos_`. Until the codec is recognised, payloads and their time stamps are held back; they are
 * then replayed into the new splitter, and later payloads go straight to it.
 */
#include "lum-containers/mpeg/ps.h"

#include <algorithm>
#include <cstring>

#include "lum-containers/mpeg/pes.h"

namespace lum::mpeg::ps {

namespace {

// ISO/IEC 13818-1, 2.5.3.3: pack header; ISO/IEC 11172-1, 2.4.3.2.
constexpr size_t kMpeg2PackHeader = 14;
constexpr size_t kMpeg1PackHeader = 12;

} // namespace

ContainerError no_video_error()
{
    return ContainerError::invalid("MPEG-PS", "no MPEG-2 or H.264 video stream found");
}

PsVideo::PsVideo(std::unique_ptr<io::Reader> input, PsVideoOptions options)
    : input_(std::move(input)), record_layout_(options.record_layout)
{
    // Room for the unread rest plus one block, so `refill` need not reallocate while that rest is
    // at most `kReadBlock`.
    buf_.reserve(2 * kReadBlock);
    if (options.keep_es)
        es_copy_.emplace();
}

// Moves the unread bytes to the front and appends up to one block, which invalidates views into
// `buf_`. After a failed read the unread bytes are still there.
ContainerResult<void> PsVideo::refill()
{
    const size_t keep = buf_.size() - pos_;
    std::memmove(buf_.data(), buf_.data() + pos_, keep);
    pos_ = 0;
    buf_.resize(keep + kReadBlock);
    for (;;) {
        auto got = input_->read(std::span<uint8_t>(buf_.data() + keep, kReadBlock));
        if (!got) {
            if (got.error().kind == IoErrorKind::Interrupted)
                continue;
            buf_.resize(keep);
            return fail(ContainerError(std::move(got).error()));
        }
        buf_.resize(keep + *got);
        if (*got == 0)
            eof_ = true;
        return {};
    }
}

// Returns false so that callers can end with `return finish()`. `ended_` keeps later calls from
// finishing the splitter twice.
bool PsVideo::finish()
{
    ended_ = true;
    if (splitter_)
        splitter_->finish();
    return false;
}

// True means only that another call is due, not that a picture came out.
ContainerResult<bool> PsVideo::next_unit()
{
    if (ended_)
        return false;
    // The steps below take a unit that exceeds the buffered bytes for a truncated end.
    // `kRefillBelow` must therefore cover the largest packet, 6 + 65535 bytes, or one that is
    // merely not loaded yet would end the stream.
    if (!eof_ && buf_.size() - pos_ < kRefillBelow) {
        TRY(refill());
        return true; // a refill is a step of its own
    }
    const size_t avail = buf_.size() - pos_;
    if (avail < 4)
        return finish();
    const ByteView rest(buf_.data() + pos_, avail);
    if (rest[0] != 0 || rest[1] != 0 || rest[2] != 1) {
        if (const auto k = find_start_code(rest.subspan(1))) {
            pos_ += 1 + *k;
            return true;
        }
        pos_ = buf_.size() - 2; // the last two bytes may begin a start code
        return eof_ ? finish() : true;
    }
    return step_at_start_code();
}

ContainerResult<bool> PsVideo::step_at_start_code()
{
    const size_t avail = buf_.size() - pos_;
    const uint8_t* p = buf_.data() + pos_;
    const uint8_t code = p[3];
    if (code < kProgramEndCode) { // a stray video start code or garbage
        // Only the 00 00 01 is skipped, because the code byte may itself begin the next start
        // code, as in 00 00 01 00 00 01 E0.
        pos_ += 3;
        return true;
    }
    if (code == kProgramEndCode) {
        pos_ += 4;
        return eof_ ? finish() : true;
    }
    if (code == kPackStartCode) {
        if (avail < kMpeg2PackHeader)
            return finish();
        // The low three bits of byte 13 count the stuffing bytes of an MPEG-2 pack header: 0xFB
        // gives 3, so 17 bytes in all.
        const size_t length = (p[4] & 0xC0) == 0x40 ? kMpeg2PackHeader + (p[13] & 7) : kMpeg1PackHeader;
        if (length > avail)
            return finish();
        pos_ += length;
        return true;
    }
    // A system header or a PES packet.
    if (avail < kPesFixedHeader)
        return finish();
    const size_t length = kPesFixedHeader + load_u16be(p + 4);
    if (length > avail)
        return finish();
    const ByteView packet(p, length);
    // `packet` still points into `buf_`, which stays put until the next refill.
    pos_ += length;
    const bool video = code >= kFirstVideoStreamId && code <= kLastVideoStreamId;
    if (!video || (video_stream_id_ && *video_stream_id_ != code))
        return true;
    video_stream_id_ = code; // the first video stream met wins
    TRY(take_video(packet));
    return true;
}

ContainerResult<void> PsVideo::take_video(ByteView packet)
{
    // A packet with an unreadable header is dropped without an error, and reading goes on.
    const auto header = parse_pes_header(packet);
    if (!header)
        return {};
    const ByteView payload = packet.subspan(std::min(header->header_len, packet.size()));
    if (es_copy_)
        es_copy_->insert(es_copy_->end(), payload.begin(), payload.end());
    if (splitter_) {
        splitter_->note_pts(header->pts);
        splitter_->push(payload);
        return {};
    }
    // The offset is taken before the payload is appended. Payloads of 2000 and 1500 bytes get
    // offsets 0 and 2000, and the replay below pushes 0 to 2000 and 2000 to 3500, each after its
    // own time stamp.
    pending_pts_.emplace_back(pending_es_.size(), header->pts);
    pending_es_.insert(pending_es_.end(), payload.begin(), payload.end());
    const CodecScan scan = scan_video_codec(pending_es_, scanned_);
    if (!scan.codec) {
        // The limit applies only while the codec is undecided, so a payload that crosses it and
        // settles the codec is still accepted.
        if (pending_es_.size() > kMaxPendingEs)
            return fail(ContainerError::unsupported("MPEG-PS: cannot identify the video codec"));
        scanned_ = scan.resume;
        return {};
    }
    splitter_.emplace(*scan.codec, record_layout_);
    for (size_t i = 0; i < pending_pts_.size(); ++i) {
        const size_t from = pending_pts_[i].first;
        const size_t to = i + 1 < pending_pts_.size() ? pending_pts_[i + 1].first : pending_es_.size();
        splitter_->note_pts(pending_pts_[i].second);
        splitter_->push(ByteView(pending_es_.data() + from, to - from));
    }
    // A fresh object gives the memory back, whereas `clear()` would keep the capacity.
    pending_es_ = Bytes();
    pending_pts_.clear();
    return {};
}

} // namespace lum::mpeg::ps
