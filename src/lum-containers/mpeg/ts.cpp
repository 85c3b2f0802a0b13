/*
 * Finds the video of a transport stream in stages: PID 0 yields the PMT PID, that PMT yields the
 * video PID and codec, and from then on packets of that PID feed the splitter. Each stage waits
 * for the one before, so video packets that arrive ahead of the PMT are dropped. A next_unit call
 * pulls packets through next_packet and handle_packet, and the caller takes finished units from
 * state(). Packet pointers lead straight into the read buffer and hold only until ensure moves its
 * contents.
 */
#include "lum-containers/mpeg/ts.h"

#include <algorithm>
#include <cstring>

#include "lum-containers/mpeg/pes.h"

namespace lum::mpeg::ts {

namespace {

constexpr uint8_t kStuffing = 0xFF;
constexpr size_t kSectionHeader = 3; ///< table_id and section_length
constexpr size_t kCrcBytes = 4;

// The length is 12 bits wide, the low half of byte 1 and all of byte 2: bytes B0 12 give 18. At
// least three bytes must be present.
uint16_t section_length_of(ByteView section)
{
    return uint16_t((section[1] & 0x0F) << 8 | section[2]);
}

} // namespace

// ---------------------------------------------------------------------------
// Packets

// ---------------------------------------------------------------------------
// Sections

void SectionAssembler::drop()
{
    // Only the section under way is forgotten. last_cc_ stays, so repeats and counter jumps are
    // still recognised.
    buf_.clear();
    in_section_ = false;
}

std::vector<Bytes> SectionAssembler::push(bool pusi, uint8_t cc, ByteView payload)
{
    std::vector<Bytes> out;
    if (last_cc_ && *last_cc_ == cc)
        return out; // a repeated packet
    // The counter has four bits, so 15 is followed by 0. A jump costs nothing when no section is
    // open.
    if (last_cc_ && cc != ((*last_cc_ + 1) & 0x0F) && in_section_)
        drop();
    last_cc_ = cc;

    // Without a unit start there is no pointer to a new section, so the bytes can only continue an
    // open one.
    if (!pusi) {
        if (in_section_)
            feed(payload, out);
        return out;
    }
    if (payload.empty())
        return out;
    // The pointer counts the bytes that still belong to the old section: with 5, bytes 1 to 5
    // finish it and a new one starts at byte 6.
    const size_t pointer = payload[0];
    ByteView rest = payload.subspan(1);
    if (pointer > rest.size()) {
        drop();
        return out;
    }
    if (in_section_) {
        feed(rest.first(pointer), out);
        // Still open after its last bytes, the old section was cut short and must not run into the
        // next.
        if (in_section_)
            drop();
    }
    rest = rest.subspan(pointer);
    // One packet may hold several short sections; 0xFF in place of a table_id means stuffing up to
    // the end.
    while (!rest.empty() && rest[0] != kStuffing) {
        in_section_ = true;
        buf_.clear();
        rest = feed(rest, out);
        if (in_section_)
            break; // continues in the next packet of this PID
    }
    return out;
}

ByteView SectionAssembler::feed(ByteView bytes, std::vector<Bytes>& out)
{
    // Even the three header bytes may be split between packets, so they are gathered before the
    // length is read.
    if (buf_.size() < kSectionHeader) {
        const size_t take = std::min(kSectionHeader - buf_.size(), bytes.size());
        buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + ptrdiff_t(take));
        bytes = bytes.subspan(take);
        if (buf_.size() < kSectionHeader)
            return {};
    }
    const uint16_t length = section_length_of(buf_);
    if (length < kMinSectionLength || length > kMaxSectionLength) {
        // With an unusable length the next section cannot be located, so the rest of the packet is
        // given up as well.
        drop();
        return {};
    }
    const size_t total = size_t(length) + kSectionHeader;
    const size_t take = std::min(total - buf_.size(), bytes.size());
    buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + ptrdiff_t(take));
    bytes = bytes.subspan(take);
    if (buf_.size() == total) {
        in_section_ = false;
        Bytes section = std::move(buf_);
        buf_ = Bytes();
        const bool has_crc = (section[1] & 0x80) != 0;
        // A CRC run over a section together with its own CRC_32 comes to zero. Sections without
        // the syntax bit are passed on unchecked.
        if (!has_crc || crc32_mpeg2(section) == 0)
            out.push_back(std::move(section));
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// PAT and PMT

std::optional<uint16_t> first_pmt_pid(ByteView s)
{
    if (s.size() < kSectionHeader || s[0] != kPatTableId)
        return std::nullopt;
    const size_t length = section_length_of(s);
    // The length counts from byte 3, so it covers five header bytes and four CRC bytes besides the
    // entries: 13 means one entry.
    if (length < 9 || length - 1 > s.size())
        return std::nullopt;
    // ISO/IEC 13818-1, 2.4.4.3: program_number (16), reserved (3), PID (13).
    const size_t entries = (length - 9) / 4;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = &s[8 + 4 * i];
        // Program number 0 gives the network PID, not a PMT.
        if (load_u16be(e) != 0)
            return uint16_t(load_u16be(e + 2) & 0x1FFF);
    }
    return std::nullopt;
}

std::optional<std::vector<PmtStream>> parse_pmt(ByteView s)
{
    if (s.size() < kSectionHeader || s[0] != kPmtTableId)
        return std::nullopt;
    const size_t length = section_length_of(s);
    // 13 is the length of a PMT with no descriptors and no streams: nine fixed bytes after the
    // length field, then the CRC.
    if (length < 13 || length - 1 > s.size())
        return std::nullopt;
    // ISO/IEC 13818-1, 2.4.4.8: the section up to its CRC_32.
    const size_t end = length - 1; // bytes 0 ... length - 2
    const size_t program_info = load_u16be(&s[10]) & 0x0FFF;
    // Same as 12 + program_info > end: the program descriptors may not reach into the CRC.
    if (program_info + 4 > length - 9)
        return std::nullopt;
    std::vector<PmtStream> streams;
    size_t pos = 12 + program_info;
    while (pos + 5 <= end) {
        const size_t info_length = load_u16be(&s[pos + 3]) & 0x0FFF;
        if (pos + 5 + info_length > end)
            return std::nullopt;
        PmtStream stream;
        stream.stream_type = s[pos];
        stream.pid = load_u16be(&s[pos + 1]) & 0x1FFF;
        stream.descriptors.assign(s.begin() + ptrdiff_t(pos + 5),
                                  s.begin() + ptrdiff_t(pos + 5 + info_length));
        streams.push_back(std::move(stream));
        pos += 5 + info_length;
    }
    return streams;
}

std::optional<essence::VideoCodec> video_codec_of(uint8_t stream_type)
{
    // ISO/IEC 13818-1, Table 2-34: stream_type assignments.
    switch (stream_type) {
    case 0x01:
    case 0x02: return essence::VideoCodec::Mpeg2;
    case 0x1B: return essence::VideoCodec::H264;
    case 0x24: return essence::VideoCodec::Hevc;
    default: return std::nullopt;
    }
}

std::optional<VideoStream> pick_video_stream(const std::vector<PmtStream>& streams)
{
    for (const PmtStream& stream : streams)
        if (const auto codec = video_codec_of(stream.stream_type))
            return VideoStream{stream.pid, stream.stream_type, *codec};
    return std::nullopt;
}

std::optional<VideoStream> select_video_stream(ByteView section)
{
    const auto streams = parse_pmt(section);
    return streams ? pick_video_stream(*streams) : std::nullopt;
}

// ---------------------------------------------------------------------------
// The video reader

TsVideo::TsVideo(std::unique_ptr<io::Reader> input, TsVideoOptions options)
    : input_(std::move(input)), packet_len_(std::max<size_t>(options.packet_size, kPacketSize)),
      sync_offset_(options.packet_size > kPacketSize ? options.packet_size - kPacketSize : 0),
      record_layout_(options.record_layout)
{
    // ensure runs with less than one packet left over, so after compaction there is always room
    // for a full block.
    buf_.resize(kReadBlock + packet_len_);
    if (options.keep_es)
        es_copy_.emplace();
}

ContainerError TsVideo::no_video_error() const
{
    return ContainerError::unsupported("no supported video stream in the MPEG-TS PMT");
}

ContainerResult<bool> TsVideo::ensure(size_t n)
{
    if (end_ - pos_ >= n)
        return true;
    if (input_ended_)
        return false;
    // The previous video payload is compared with the next one: keep a copy
    // before the buffer is reused.
    if (video_last_ && video_last_ != video_last_copy_.data()) {
        std::memcpy(video_last_copy_.data(), video_last_, video_last_size_);
        video_last_ = video_last_copy_.data();
    }
    // Moves the unread tail to the front; the ranges may overlap, hence memmove. Pointers into the
    // buffer are stale from here on.
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < n) {
        auto got = input_->read(std::span<uint8_t>(buf_.data() + end_, buf_.size() - end_));
        if (!got) {
            if (got.error().kind == IoErrorKind::Interrupted)
                continue;
            return fail(ContainerError(std::move(got).error()));
        }
        // A partial packet at the end of the input is never handed out.
        if (*got == 0) {
            input_ended_ = true;
            return false;
        }
        end_ += *got;
    }
    return true;
}

ContainerResult<const uint8_t*> TsVideo::next_packet()
{
    if (end_ - pos_ < packet_len_ && !TRY(ensure(packet_len_)))
        return nullptr;
    if (buf_[pos_ + sync_offset_] != kSyncByte) {
        uint32_t shifts = 0;
        do {
            // The count starts afresh with each call, so only one unbroken search can reach the
            // limit.
            if (shifts++ == kMaxResync)
                return fail(ContainerError::invalid("MPEG-TS", "no sync byte found in 1 MB"));
            ++pos_;
            if (!TRY(ensure(packet_len_)))
                return nullptr;
        } while (buf_[pos_ + sync_offset_] != kSyncByte);
    }
    const uint8_t* packet = buf_.data() + pos_;
    pos_ += packet_len_;
    return packet;
}

// True does not promise a unit: the packet limit may have been reached first, and the caller
// simply calls again. False comes only after the splitter has been finished.
ContainerResult<bool> TsVideo::next_unit()
{
    if (ended_)
        return false;
    // Packets until one completes an access unit or fails the splitter, so
    // that what it holds is taken before any later input error is reported.
    for (size_t n = 0; n < kPacketsPerCall; ++n) {
        const uint8_t* packet = TRY(next_packet());
        if (!packet) {
            finish();
            return false;
        }
        handle_packet(packet + sync_offset_);
        if (splitter_ && (splitter_->has_units() || splitter_->error()))
            break;
    }
    return true;
}

void TsVideo::handle_packet(const uint8_t* packet)
{
    const PacketHeader header = parse_packet_header(packet);
    const ByteView payload = packet_payload(packet, header);
    if (payload.empty())
        return;
    if (header.pid == kPatPid) {
        if (pmt_pid_)
            return; // the first program of the first usable PAT is followed
        for (const Bytes& section : pat_.push(header.payload_unit_start, header.continuity_counter, payload))
            if (!pmt_pid_)
                pmt_pid_ = first_pmt_pid(section);
        return;
    }
    // PMT sections are tried until one lists a supported video stream; the splitter's existence
    // then closes this branch.
    if (pmt_pid_ && header.pid == *pmt_pid_ && !splitter_) {
        for (const Bytes& section :
             pmt_.push(header.payload_unit_start, header.continuity_counter, payload)) {
            if (const auto video = select_video_stream(section)) {
                video_pid_ = video->pid;
                splitter_.emplace(video->codec, record_layout_);
                return; // later PMT versions are not followed
            }
        }
        return;
    }
    if (splitter_ && video_pid_ && header.pid == *video_pid_)
        handle_video(header, payload);
}

bool TsVideo::is_repeat(const PacketHeader& header, ByteView payload)
{
    // ISO/IEC 13818-1, 2.4.3.3: a packet may be sent twice in a row with the
    // same continuity_counter and the same bytes (the PCR aside).
    const bool repeat = video_last_cc_ && *video_last_cc_ == header.continuity_counter &&
                        video_last_size_ == payload.size() &&
                        std::memcmp(video_last_, payload.data(), payload.size()) == 0;
    // Updated for repeats too, and only after the comparison, which needs the previous values.
    video_last_cc_ = header.continuity_counter;
    video_last_size_ = payload.size();
    video_last_ = payload.data(); // in the read buffer until `ensure` moves it
    return repeat;
}

void TsVideo::handle_video(const PacketHeader& header, ByteView payload)
{
    if (is_repeat(header, payload)) {
        ++duplicates_;
        return;
    }
    if (header.payload_unit_start) {
        const auto pes = parse_pes_header(payload);
        if (!pes)
            return; // a header that does not fit in its packet: the packet is dropped
        // The PTS is noted before the payload it belongs to is pushed; continuation packets carry
        // none.
        splitter_->note_pts(pes->pts);
        payload = payload.subspan(pes->header_len);
    }
    splitter_->push(payload);
    if (es_copy_)
        es_copy_->insert(es_copy_->end(), payload.begin(), payload.end());
}

void TsVideo::finish()
{
    // Makes later next_unit calls return at once, so the splitter is finished only once.
    ended_ = true;
    if (splitter_)
        splitter_->finish();
}

} // namespace lum::mpeg::ts
