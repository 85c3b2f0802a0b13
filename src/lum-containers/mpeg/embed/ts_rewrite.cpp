/*
 * Rewrites a transport stream packet by packet, putting the planned edits into the video
 * elementary stream. Packets from one video PES start to the next, other PIDs included, are
 * gathered into a group. When the next start or the end of input arrives, the PES is joined,
 * edited and laid back over the group's packets in their old order. A grown PES adds packets, and
 * the writer's `owed` count lets later null packets be dropped in exchange; a shrunk one fills its
 * spare places with stuffing or null packets. The continuity counter and that debt live in the
 * writer, so they carry on from group to group.
 */
#include "lum-containers/mpeg/embed/ts_rewrite.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "lum-containers/mpeg/pes.h"
#include "lum-containers/mpeg/ts.h"

namespace lum::mpeg::embed::ts {

namespace {

constexpr std::string_view kTsWhat = "MPEG-TS";
constexpr size_t kReadBlock = size_t(1) << 20;
constexpr size_t kStageBytes = size_t(1) << 20;
constexpr uint8_t kPcrFlag = 0x10;
constexpr uint8_t kOpcrFlag = 0x08;
constexpr uint8_t kSplicingFlag = 0x04;
constexpr uint8_t kPrivateDataFlag = 0x02;
constexpr uint8_t kExtensionFlag = 0x01;
// A 188-byte packet less its 4 header bytes and the length byte of the adaptation field.
constexpr uint8_t kMaxAdaptationField = 183;

/// Reads the input one packet at a time through a 1 MiB buffer.
class PacketReader {
public:
    PacketReader(io::Reader& input, size_t packet_size) : input_(input), size_(packet_size), buf_(kReadBlock)
    {
    }

    /// The next packet, or the bytes of an incomplete last one (`size() <
    /// packet size`, empty at the end).
    ContainerResult<ByteView> next()
    {
        // The unread tail moves to the front before the buffer is filled again, so a packet is
        // contiguous even when it straddles two reads. This also invalidates the view returned
        // before.
        if (end_ - pos_ < size_ && !ended_) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
            while (end_ < buf_.size() && !ended_) {
                auto got = input_.read(std::span<uint8_t>(buf_.data() + end_, buf_.size() - end_));
                if (!got) {
                    if (got.error().kind == IoErrorKind::Interrupted)
                        continue;
                    return fail(ContainerError(got.error()));
                }
                if (*got == 0)
                    ended_ = true;
                end_ += *got;
            }
        }
        // Less than a full packet can remain only once the input has ended, which is how the
        // caller recognises the end.
        const size_t n = std::min(size_, end_ - pos_);
        const ByteView packet(buf_.data() + pos_, n);
        pos_ += n;
        offset_ += n;
        return packet;
    }
    uint64_t offset() const { return offset_; }

private:
    io::Reader& input_;
    size_t size_;
    Bytes buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
    uint64_t offset_ = 0;
};

/// One packet of an open group.
struct GroupPacket {
    enum class Kind : uint8_t {
        Payload,   ///< A video packet with payload.
        NoPayload, ///< A video packet with an adaptation field only.
        Repeat,    ///< A repeated video packet: its payload was already given.
        Other,     ///< A packet of another PID.
    };
    Kind kind = Kind::Other;
    size_t at = 0;            ///< In the group's packet bytes (prefix first).
    uint8_t payload_from = 0; ///< From the sync byte.
    size_t kept_at = 0;       ///< In the group's kept adaptation bytes.
    uint8_t kept_len = 0;
};

// Drives one pass over the input. Video packets count as video only once a PMT has confirmed their
// PID; from the first PES start on, a group is then open nearly without a break, since the next
// start closes one and opens another.
class Rewriter {
public:
    Rewriter(io::Reader& input, const VideoScan& scan, InsertState& state, TsWriter& writer,
             const ProgressFn& progress)
        : reader_(input, scan.packet_size), scan_(scan), state_(state), writer_(writer), progress_(progress),
          packet_size_(scan.packet_size)
    {
    }

    ContainerResult<void> run();

private:
    ContainerResult<void> handle_other(const uint8_t* packet, const PacketHeader& header);
    ContainerResult<void> handle_video(const uint8_t* packet, const PacketHeader& header, uint64_t at);
    bool is_repeat(const uint8_t* sync, const PacketHeader& header);
    ContainerResult<void> write_ungrouped_video(const uint8_t* packet, const PacketHeader& header,
                                                bool repeat);
    void join(GroupPacket::Kind kind, const uint8_t* packet, uint8_t payload_from, ByteView kept);
    ContainerResult<void> check_group_size() const;

    /// Where the rebuilt PES stands while its group's packets are written.
    struct Placement {
        uint8_t cc = 0;    ///< The last continuity_counter written.
        size_t placed = 0; ///< Bytes of the new PES written so far.
        bool first = true; ///< The next payload packet starts the PES.
    };
    /// Writes the group's PES again with the planned edits applied.
    ContainerResult<void> rewrite_group();
    /// The new PES in `pes_`: the header (its length corrected) and the
    /// edited payload.
    ContainerResult<void> rebuild_pes();
    /// One packet of the group in its place: a payload packet with the next
    /// new bytes, or what keeps its place once they are all written.
    void place_packet(const GroupPacket& p, Placement& place);
    /// The packets a grown PES needs after its last payload packet.
    void place_remainder(const GroupPacket& last, Placement& place);
    // Progress is capped at the planned input size, so it does not run past the total.
    void report() const;

    PacketReader reader_;
    const VideoScan& scan_;
    InsertState& state_;
    TsWriter& writer_;
    const ProgressFn& progress_;
    size_t packet_size_;

    mpeg::ts::SectionAssembler pat_;
    mpeg::ts::SectionAssembler pmt_;
    std::optional<uint16_t> pmt_pid_;
    bool video_confirmed_ = false;

    // Position in the input's elementary stream of the next video payload byte. Repeated packets
    // do not advance it, and neither do inserted or removed bytes.
    uint64_t es_pos_ = 0;
    // The open group.
    bool group_open_ = false;
    // Value of `es_pos_` at the first payload byte of the group's PES; insert_a53 needs it to find
    // the edits that fall into this PES.
    uint64_t group_es_ = 0;
    // Whole packets, prefixes included, back to back; the entries of `group_` refer to them by
    // offset.
    Bytes group_bytes_;
    Bytes group_kept_;
    std::vector<GroupPacket> group_;
    // Rebuilding.
    Bytes joined_;
    Bytes pes_;
    Bytes out_;
    // The last video payload, to recognise its repeat.
    std::optional<uint8_t> last_cc_;
    std::array<uint8_t, kPacket> last_payload_{};
    size_t last_len_ = 0;
};

// Ends at the first read shorter than a packet. The open group is written before those trailing
// bytes to keep the input order, and the stage is flushed last.
ContainerResult<void> Rewriter::run()
{
    const uint16_t video_pid = scan_.video_id.value_or(0);
    const size_t prefix = writer_.prefix;
    for (;;) {
        const uint64_t at = reader_.offset();
        const ByteView bytes = TRY(reader_.next());
        if (bytes.size() < packet_size_) {
            if (group_open_)
                TRY(rewrite_group());
            TRY(writer_.write(bytes));
            TRY(writer_.finish());
            report();
            return {};
        }
        // Packets may have bytes in front of the sync byte; the writer's `prefix` says how many,
        // and they are copied along with the packet.
        const uint8_t* sync = bytes.data() + prefix;
        if (sync[0] != mpeg::ts::kSyncByte)
            return fail(ContainerError::unsupported(
                fmt::format("MPEG-TS loses sync at byte {}; rewriting needs an intact stream", at)));
        const PacketHeader header = parse_packet_header(sync);
        if (video_confirmed_ && header.pid == video_pid)
            TRY(handle_video(bytes.data(), header, at));
        else
            TRY(handle_other(bytes.data(), header));
        // The remainder is smaller than a packet just after the offset reaches or passes a
        // multiple of the interval.
        if (reader_.offset() % kProgressEvery < packet_size_)
            report();
    }
}

void Rewriter::report() const
{
    if (progress_)
        progress_(std::min(reader_.offset(), scan_.input_size), scan_.input_size);
}

ContainerResult<void> Rewriter::handle_other(const uint8_t* packet, const PacketHeader& header)
{
    const uint8_t* sync = packet + writer_.prefix;
    const mpeg::ts::PacketHeader h = mpeg::ts::parse_packet_header(sync);
    // The sections are followed as the reader follows them.
    if (const ByteView payload = mpeg::ts::packet_payload(sync, h); !payload.empty()) {
        // The PAT is followed only until it names a PMT PID; after that, packets of that PID feed
        // the PMT assembler for the rest of the stream.
        if (!pmt_pid_ && header.pid == mpeg::ts::kPatPid) {
            for (const Bytes& section : pat_.push(h.payload_unit_start, h.continuity_counter, payload))
                if (!pmt_pid_)
                    pmt_pid_ = mpeg::ts::first_pmt_pid(section);
        } else if (pmt_pid_ && header.pid == *pmt_pid_) {
            for (const Bytes& section : pmt_.push(h.payload_unit_start, h.continuity_counter, payload)) {
                const auto video = mpeg::ts::select_video_stream(section);
                if (!video)
                    continue;
                // The edits were planned for the PID found by the scan, so a different choice here
                // would apply them to the wrong stream.
                if (video->pid != scan_.video_id.value_or(0))
                    return fail(ContainerError::invalid(kTsWhat, "the video PID changed between passes"));
                video_confirmed_ = true;
            }
        }
    }
    // While a group is open, other packets wait in it, because writing them now would put them
    // ahead of video packets that came earlier.
    if (group_open_) {
        join(GroupPacket::Kind::Other, packet, 0, {});
        return check_group_size();
    }
    // Outside a group, a null packet can be dropped at once to pay for a packet added earlier.
    // Inside one, place_packet does the same.
    if (header.pid == kNullPid && writer_.owed > 0) {
        --writer_.owed;
        ++state_.stats().nulls_absorbed;
        return {};
    }
    return writer_.write(ByteView(packet, packet_size_));
}

bool Rewriter::is_repeat(const uint8_t* sync, const PacketHeader& header)
{
    // ISO/IEC 13818-1, 2.4.3.3: a packet may be sent twice in a row with the
    // same continuity_counter and payload; the reader skips the second, so
    // its payload is not part of the elementary stream.
    if (!header.has_payload())
        return false;
    const uint8_t cc = sync[3] & 0x0F;
    const size_t len = kPacket - header.payload_offset;
    // Counter, length and content must all match. The first video packet is never a repeat, as
    // `last_cc_` is still empty and compares unequal to any counter.
    const bool repeat = last_cc_ == cc && last_len_ == len &&
                        std::memcmp(last_payload_.data(), sync + header.payload_offset, len) == 0;
    last_cc_ = cc;
    last_len_ = len;
    std::memcpy(last_payload_.data(), sync + header.payload_offset, len);
    return repeat;
}

// Refuses packets whose payload cannot be read or edited, then sorts the rest into repeats, PES
// starts, continuations and packets without payload.
ContainerResult<void> Rewriter::handle_video(const uint8_t* packet, const PacketHeader& header, uint64_t at)
{
    const uint8_t* sync = packet + writer_.prefix;
    if (header.transport_error)
        return fail(ContainerError::unsupported("transport errors on the video PID"));
    if ((sync[3] >> 6) != 0)
        return fail(ContainerError::unsupported("scrambled video"));
    if (header.adaptation_field_control == 0)
        return fail(
            ContainerError::invalid(kTsWhat, "video packet with a reserved adaptation_field_control"));
    const Bytes kept = TRY(read_adaptation_field(sync));

    // Comes before the check for a PES start, so that a repeated start packet neither opens a
    // second group nor advances the ES position.
    if (is_repeat(sync, header)) {
        if (!group_open_)
            return write_ungrouped_video(packet, header, true);
        join(GroupPacket::Kind::Repeat, packet, 0, kept);
        return check_group_size();
    }
    if (header.payload_unit_start && header.has_payload()) {
        const ByteView payload(sync + header.payload_offset, kPacket - header.payload_offset);
        const auto pes = mpeg::parse_pes_header(payload);
        if (!pes)
            return fail(
                ContainerError::invalid(kTsWhat, fmt::format("unreadable video PES header at byte {}", at)));
        // A new start means the previous PES is complete. It is written out before the group
        // fields are set again for the new one.
        if (group_open_)
            TRY(rewrite_group());
        group_open_ = true;
        group_es_ = es_pos_;
        es_pos_ += payload.size() - pes->header_len;
    } else if (header.has_payload()) {
        es_pos_ += kPacket - header.payload_offset;
    }
    if (!group_open_)
        return write_ungrouped_video(packet, header, false);
    join(header.has_payload() ? GroupPacket::Kind::Payload : GroupPacket::Kind::NoPayload, packet,
         header.payload_offset, kept);
    return check_group_size();
}

ContainerResult<void> Rewriter::write_ungrouped_video(const uint8_t* packet, const PacketHeader& header,
                                                      bool repeat)
{
    // Before the first PES start: written as it is, its counter continuing
    // the given one when asked to.
    out_.assign(packet, packet + packet_size_);
    uint8_t& byte3 = out_[writer_.prefix + 3];
    uint8_t cc = byte3 & 0x0F;
    // Only a new payload advances the counter; a repeat or a packet without payload carries the
    // last one again. After a given counter of 15, the next payload packet gets 0.
    if (writer_.has_cc)
        cc = header.has_payload() && !repeat ? uint8_t((writer_.cc + 1) & 0x0F) : writer_.cc;
    byte3 = uint8_t((byte3 & 0xF0) | cc);
    writer_.has_cc = true;
    writer_.cc = cc;
    return writer_.write(out_);
}

void Rewriter::join(GroupPacket::Kind kind, const uint8_t* packet, uint8_t payload_from, ByteView kept)
{
    // Offsets are stored instead of pointers because both byte vectors may reallocate as the group
    // grows. The kept bytes number at most 183, so their length fits in a byte.
    GroupPacket entry{kind, group_bytes_.size(), payload_from, group_kept_.size(), uint8_t(kept.size())};
    group_bytes_.insert(group_bytes_.end(), packet, packet + packet_size_);
    group_kept_.insert(group_kept_.end(), kept.begin(), kept.end());
    group_.push_back(entry);
}

ContainerResult<void> Rewriter::check_group_size() const
{
    // Checked for every packet that joins: once the video stops, the other
    // packets would otherwise gather without end.
    if (group_bytes_.size() > kMaxGroupBytes)
        return fail(ContainerError::unsupported(fmt::format("a video PES over {} MB", kMaxGroupBytes >> 20)));
    return {};
}

ContainerResult<void> Rewriter::rebuild_pes()
{
    // Repeats are left out of the join, as their payload would otherwise appear twice in the PES.
    joined_.clear();
    for (const GroupPacket& p : group_) {
        if (p.kind != GroupPacket::Kind::Payload)
            continue;
        const uint8_t* sync = group_bytes_.data() + p.at + writer_.prefix;
        joined_.insert(joined_.end(), sync + p.payload_from, sync + kPacket);
    }
    const auto pes = mpeg::parse_pes_header(joined_);
    if (!pes || pes->header_len > joined_.size())
        return fail(ContainerError::invalid(kTsWhat, "unreadable video PES header"));

    pes_.clear();
    pes_.reserve(joined_.size() + 256);
    pes_.insert(pes_.end(), joined_.begin(), joined_.begin() + ptrdiff_t(pes->header_len));
    TRY(state_.insert_a53(group_es_, ByteView(joined_).subspan(pes->header_len), pes_));
    // A length of 0 is already unbounded and stays so. Otherwise the field grows or shrinks with
    // the edits: 5,000 with 100 bytes added becomes 5,100, while 65,500 would become 65,600 and is
    // written as 0.
    if (pes->packet_length != 0) {
        // Out of the 16-bit range the length becomes 0 (unbounded), which
        // video PES packets in a transport stream may use.
        const int64_t length = int64_t(pes->packet_length) + int64_t(pes_.size()) - int64_t(joined_.size());
        const uint16_t written = length >= 1 && length <= 65535 ? uint16_t(length) : 0;
        pes_[4] = uint8_t(written >> 8);
        pes_[5] = uint8_t(written);
    }
    ++state_.stats().pes_rewritten;
    return {};
}

// Each packet of the group yields one output packet, except a null packet dropped against the
// debt, so the other packets keep their spacing as far as possible.
void Rewriter::place_packet(const GroupPacket& p, Placement& place)
{
    const size_t prefix = writer_.prefix;
    const uint8_t* packet = group_bytes_.data() + p.at;
    const ByteView pre(packet, prefix);
    const uint8_t* sync = packet + prefix;
    const ByteView kept(group_kept_.data() + p.kept_at, p.kept_len);
    EmbedStats& stats = state_.stats();
    // A packet whose payload the new PES no longer needs keeps its place, and
    // its adaptation field when it had one.
    const auto keep_place = [&] {
        if (!kept.empty()) {
            push_stuffing_packet(out_, pre, sync, place.cc, kept);
            ++stats.stuffing_written;
        } else {
            append_null_packet(out_, pre);
            ++stats.nulls_written;
        }
    };
    switch (p.kind) {
    case GroupPacket::Kind::Other:
        if ((((sync[1] & 0x1F) << 8) | sync[2]) == kNullPid && writer_.owed > 0) {
            --writer_.owed;
            ++stats.nulls_absorbed;
        } else {
            out_.insert(out_.end(), packet, packet + packet_size_);
        }
        break;
    case GroupPacket::Kind::Payload:
        if (place.placed < pes_.size()) {
            place.cc = uint8_t((place.cc + 1) & 0x0F);
            // Kept adaptation bytes cost their own size plus the length byte. A kept PCR takes 7
            // bytes with its flags, leaving 183 - 7 = 176 for payload.
            const size_t room = kept.empty() ? 184 : 183 - kept.size();
            const size_t n = std::min(pes_.size() - place.placed, room);
            push_payload_packet(out_, pre, sync, place.first, place.cc, kept,
                                ByteView(pes_).subspan(place.placed, n));
            place.placed += n;
            place.first = false;
        } else {
            keep_place();
        }
        break;
    // The new PES is packed differently, so the old copy would no longer match the packet before
    // it. Only its place and its adaptation field are kept.
    case GroupPacket::Kind::Repeat: keep_place(); break;
    case GroupPacket::Kind::NoPayload: {
        const size_t at = out_.size();
        out_.insert(out_.end(), packet, packet + packet_size_);
        // A packet without payload does not advance the counter, so it takes the last one written;
        // its old value may be out of step by now.
        out_[at + prefix + 3] = uint8_t((out_[at + prefix + 3] & 0xF0) | place.cc);
        break;
    }
    }
}

// Adds packets until the new PES is written out: 400 bytes left over become packets of 184, 184
// and 32 bytes. Each one raises `owed`, to be paid back by a later null packet.
void Rewriter::place_remainder(const GroupPacket& last, Placement& place)
{
    const uint8_t* packet = group_bytes_.data() + last.at;
    const ByteView pre(packet, writer_.prefix);
    const uint8_t* sync = packet + writer_.prefix;
    EmbedStats& stats = state_.stats();
    while (place.placed < pes_.size()) {
        place.cc = uint8_t((place.cc + 1) & 0x0F);
        const size_t n = std::min<size_t>(pes_.size() - place.placed, 184);
        // The kept field is empty here: the adaptation field of the last packet has already gone
        // out, and a second copy would repeat its PCR.
        push_payload_packet(out_, pre, sync, place.first, place.cc, {},
                            ByteView(pes_).subspan(place.placed, n));
        place.placed += n;
        place.first = false;
        ++stats.packets_added;
        ++writer_.owed;
    }
}

ContainerResult<void> Rewriter::rewrite_group()
{
    TRY(rebuild_pes());
    // The first packet written keeps its counter unless one is carried on.
    const uint8_t first_cc = group_bytes_[group_[0].at + writer_.prefix + 3] & 0x0F;
    // The counter is raised before each payload packet, so it starts one below the first: 5 gives
    // 4, and 0 gives 15. Adding 15 avoids a negative value before the mask.
    Placement place{writer_.has_cc ? writer_.cc : uint8_t((first_cc + 15) & 0x0F)};
    // The remainder goes right after the last payload packet rather than at the group's end, so
    // null packets later in the same group can already be absorbed for it.
    std::optional<size_t> last_payload;
    for (size_t i = 0; i < group_.size(); ++i)
        if (group_[i].kind == GroupPacket::Kind::Payload)
            last_payload = i;
    out_.clear();
    for (size_t i = 0; i < group_.size(); ++i) {
        place_packet(group_[i], place);
        if (i == last_payload)
            place_remainder(group_[i], place);
    }
    // The next group continues from here, which keeps the video counter unbroken even when this
    // group gained or lost payload packets.
    writer_.has_cc = true;
    writer_.cc = place.cc;
    group_open_ = false;
    group_.clear();
    group_bytes_.clear();
    group_kept_.clear();
    return writer_.write(out_);
}

} // namespace

PacketHeader parse_packet_header(const uint8_t* p)
{
    PacketHeader h;
    h.transport_error = (p[1] & 0x80) != 0;
    h.payload_unit_start = (p[1] & 0x40) != 0;
    h.pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
    h.adaptation_field_control = uint8_t((p[3] >> 4) & 0x03);
    switch (h.adaptation_field_control) {
    case 1: h.payload_offset = 4; break;
    // With an adaptation field, the payload starts after 4 header bytes, the length byte and the
    // field. A length of 182 puts it at byte 187; from 183 on there is none, and the offset is the
    // packet size.
    case 3: h.payload_offset = p[4] >= kMaxAdaptationField ? uint8_t(kPacket) : uint8_t(5 + p[4]); break;
    default: h.payload_offset = uint8_t(kPacket); break;
    }
    return h;
}

// Returns the flags byte and the fields it announces, without the length byte or the stuffing, so
// that the packet builders can pad anew. The result is empty when there is nothing to keep.
ContainerResult<Bytes> read_adaptation_field(const uint8_t* p)
{
    if ((p[3] & 0x20) == 0 || p[4] == 0)
        return Bytes{};
    const size_t length = p[4];
    if (length > kMaxAdaptationField)
        return fail(ContainerError::invalid(kTsWhat, "adaptation field longer than its packet"));
    const uint8_t flags = p[5];
    // `e` is the end of the fields, counted from the sync byte. With only the PCR flag set it
    // becomes 12, and bytes 5 to 11 are returned.
    size_t e = 6;
    if (flags & kPcrFlag)
        e += 6;
    if (flags & kOpcrFlag)
        e += 6;
    if (flags & kSplicingFlag)
        e += 1;
    // Private data comes before the extension, and each begins with its own length byte. The bound
    // is checked before that byte is read, since an earlier length may already point past the
    // packet.
    for (const uint8_t flag : {kPrivateDataFlag, kExtensionFlag}) {
        if ((flags & flag) == 0)
            continue;
        if (e >= kPacket)
            return fail(ContainerError::invalid(kTsWhat, "truncated adaptation field"));
        e += 1 + size_t(p[e]);
    }
    // Fields that end beyond the declared length would take payload bytes for adaptation data.
    if (5 + length < e)
        return fail(ContainerError::invalid(kTsWhat, "adaptation field fields overrun it"));
    if (flags == 0)
        return Bytes{};
    return Bytes(p + 5, p + e);
}

void push_payload_packet(Bytes& out, ByteView prefix, const uint8_t* header, bool payload_unit_start,
                         uint8_t cc, ByteView kept, ByteView payload)
{
    // `s` is the padding that brings the packet to 188 bytes. The payload must fit the room left
    // by the kept bytes, or this unsigned subtraction would wrap.
    const size_t s = kept.empty() ? 184 - payload.size() : 183 - kept.size() - payload.size();
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.push_back(mpeg::ts::kSyncByte);
    // The mask drops the error and unit-start bits but keeps the priority bit and the high PID
    // bits. The start bit is set anew, because the PES may now begin in a different output packet.
    out.push_back(uint8_t((payload_unit_start ? 0x40 : 0) | (header[1] & 0x3F)));
    out.push_back(header[2]);
    const uint8_t control = !kept.empty() || s > 0 ? 0x30 : 0x10;
    out.push_back(uint8_t((header[3] & 0xC0) | control | (cc & 0x0F)));
    if (!kept.empty()) {
        out.push_back(uint8_t(kept.size() + s));
        out.insert(out.end(), kept.begin(), kept.end());
        out.insert(out.end(), s, 0xFF);
    } else if (s > 0) {
        // The length byte is itself one byte of padding. For s = 1 the field is just a length of
        // 0; for s = 10 it is a length of 9, a zero flags byte and eight 0xFF bytes.
        out.push_back(uint8_t(s - 1));
        if (s > 1) {
            out.push_back(0x00);
            out.insert(out.end(), s - 2, 0xFF);
        }
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

// Builds a packet with no payload whose adaptation field fills it: 4 header bytes, the length byte
// and 183 bytes. The caller passes the last counter unchanged, as such a packet does not advance
// it.
void push_stuffing_packet(Bytes& out, ByteView prefix, const uint8_t* header, uint8_t cc, ByteView kept)
{
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.push_back(mpeg::ts::kSyncByte);
    out.push_back(uint8_t(header[1] & 0x3F));
    out.push_back(header[2]);
    out.push_back(uint8_t((header[3] & 0xC0) | 0x20 | (cc & 0x0F)));
    out.push_back(kMaxAdaptationField);
    out.insert(out.end(), kept.begin(), kept.end());
    out.insert(out.end(), kMaxAdaptationField - kept.size(), 0xFF);
}

void append_null_packet(Bytes& out, ByteView prefix)
{
    out.insert(out.end(), prefix.begin(), prefix.end());
    // The header of a null packet: PID 0x1FFF, payload only, counter 0.
    out.insert(out.end(), {0x47, 0x1F, 0xFF, 0x10});
    out.insert(out.end(), 184, 0xFF);
}

// Gathers small writes into blocks of about 1 MiB. `written` counts bytes as they are accepted,
// before they reach the output, so finish() must follow the last write.
ContainerResult<void> TsWriter::write(ByteView bytes)
{
    written += bytes.size();
    stage.insert(stage.end(), bytes.begin(), bytes.end());
    if (stage.size() >= kStageBytes)
        return finish();
    return {};
}

ContainerResult<void> TsWriter::finish()
{
    if (stage.empty())
        return {};
    auto done = output.write(stage);
    // Emptied even when the write failed, so a later call does not send the same bytes again.
    stage.clear();
    if (!done)
        return fail(ContainerError::output(done.error()));
    return {};
}

ContainerResult<void> rewrite_stream(io::Reader& input, const VideoScan& scan, InsertState& state,
                                     TsWriter& writer, const ProgressFn& progress)
{
    Rewriter rewriter(input, scan, state, writer, progress);
    return rewriter.run();
}

} // namespace lum::mpeg::embed::ts
