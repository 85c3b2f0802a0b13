/*
 * Reads the TTML subtitle documents of an MPEG transport stream. read_ttml_subtitles cuts the
 * input into packets and feeds them to a Scanner, which finds the PMT by way of the PAT, learns
 * the video and subtitle PIDs from it, gathers PES packets per subtitle PID and decodes their
 * segments. Trouble inside one PES packet becomes a note and the scan goes on, while read errors,
 * a lost sync or a missing PMT end it with an error. finish() comes last and once, since it closes
 * the open PES packets and moves the results out.
 */
#include "lum-containers/mpeg/dvb_ttml.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <zlib.h>

#include "lum-base/text.h"
#include "lum-containers/mpeg/pes.h"

namespace lum::mpeg::dvb_ttml {

namespace {

constexpr size_t kHeadBytes = 1024;
constexpr size_t kPesHeaderBytes = 6; ///< The data field's header bytes.
constexpr size_t kSegmentHeader = 3;  ///< segment_type, segment_length
constexpr size_t kCrcBytes = 4;
// The output grows in steps of this size, so a small document does not take up memory for the
// whole limit.
constexpr size_t kInflateChunk = 64 * 1024;
constexpr size_t kReadBlock = size_t(1) << 20;

std::string pid_text(uint16_t pid)
{
    return fmt::format("0x{:04X}", pid);
}

ContainerError truncated_payload()
{
    return ContainerError::invalid("DVB TTML PES payload", "truncated");
}

/// Inflates one gzip member into at most `limit` bytes; one byte more is
/// asked for, so that `out.size() > limit` tells an over-long document.
ContainerResult<Bytes> gunzip(ByteView data, size_t limit)
{
    // Zeroed allocator fields make zlib use its default allocation, and inflateInit2 needs them
    // set beforehand.
    z_stream zs{};
    // 16 + MAX_WBITS: a gzip wrapper (RFC 1952) around the deflate data.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return fail(ContainerError::invalid("DVB TTML gzip segment", "cannot start the decoder"));
    Bytes out;
    // zlib's input pointer is not const by default, but inflate only reads from it.
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = uInt(data.size());
    int status = Z_OK;
    while (status != Z_STREAM_END && out.size() <= limit) {
        // With a limit of 100000 the first round offers 65536 bytes and the second 34465. If both
        // fill up, the size is 100001, which ends the loop and tells the caller that the document
        // is too long.
        const size_t room = std::min(kInflateChunk, limit + 1 - out.size());
        const size_t before = out.size();
        out.resize(before + room);
        zs.next_out = out.data() + before;
        zs.avail_out = uInt(room);
        status = inflate(&zs, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so this cuts the buffer back to the bytes really
        // written.
        out.resize(before + room - zs.avail_out);
        if (status == Z_STREAM_END)
            break;
        // Input that stops early lands here too: inflate can make no more progress and reports
        // Z_BUF_ERROR, so the loop does not spin on an exhausted buffer.
        if (status != Z_OK) {
            const std::string text =
                zs.msg ? zs.msg : (status == Z_BUF_ERROR ? "unexpected end of file" : "corrupt data");
            inflateEnd(&zs);
            return fail(ContainerError::invalid("DVB TTML gzip segment", text));
        }
    }
    inflateEnd(&zs);
    return out;
}

std::string utf8_lossy(ByteView bytes)
{
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Valid text is copied in one go; only broken text is rebuilt code point by code point.
    if (lum::is_valid_utf8(raw))
        return std::string(raw);
    std::string text;
    text.reserve(raw.size());
    // next_code_point has to advance `pos` itself, as the loop header does not.
    for (size_t pos = 0; pos < raw.size();)
        lum::append_utf8(text, lum::next_code_point(raw, pos));
    return text;
}

std::string utf8_text(ByteView bytes)
{
    // A leading byte-order mark is not part of the document.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        bytes = bytes.subspan(3);
    return utf8_lossy(bytes);
}

} // namespace

// ---------------------------------------------------------------------------
// Texts and descriptors

std::string latin1_to_string(ByteView bytes)
{
    return lum::latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string decode_dvb_text(ByteView bytes)
{
    if (bytes.empty())
        return {};
    // ETSI EN 300 468, Annex A.2: a first byte below 0x20 selects the table
    // (0x15: UTF-8); every selector is read as UTF-8 here.
    if (bytes[0] < 0x20) {
        // The selector byte is not part of the text: 15 41 42 gives "AB". Without a selector the
        // bytes are taken as Latin-1.
        bytes = bytes.subspan(1);
        return utf8_lossy(bytes);
    }
    return latin1_to_string(bytes);
}

Bytes font_ids(ByteView bytes)
{
    Bytes ids;
    ids.reserve(bytes.size());
    // Only the low seven bits are the id, so 0x83 gives 3.
    for (uint8_t b : bytes)
        ids.push_back(b & 0x7F);
    return ids;
}

std::optional<TtmlSubtitlingDescriptor> parse_ttml_descriptor(ByteView bytes)
{
    if (bytes.size() < 2 || bytes[0] != kExtensionDescriptorTag)
        return std::nullopt;
    const size_t length = bytes[1];
    // A length of at least 6 covers bytes 2 to 7, so the fixed fields below need no checks of
    // their own. The length must also fit into the bytes given.
    if (length < 6 || 2 + length > bytes.size() || bytes[2] != kTtmlDescriptorExtension)
        return std::nullopt;
    const size_t end = 2 + length; // offsets below count from the tag byte
    TtmlSubtitlingDescriptor d;
    d.language = latin1_to_string(bytes.subspan(3, 3));
    // One byte holds two fields, six bits and two bits: 0x0A gives purpose 2 and suitability 2.
    d.subtitle_purpose = bytes[6] >> 2;
    d.tts_suitability = bytes[6] & 3;
    d.essential_font_usage = (bytes[7] & 0x80) != 0;
    const bool has_qualifier = (bytes[7] & 0x40) != 0;
    const size_t profile_count = bytes[7] & 0x0F;
    if (length < 6 + profile_count)
        return std::nullopt;
    d.profiles.assign(bytes.begin() + 8, bytes.begin() + 8 + ptrdiff_t(profile_count));
    size_t pos = 8 + profile_count;
    if (has_qualifier) {
        // The fixed part, the profiles and the four qualifier bytes must fit. With two profiles
        // the qualifier lies at bytes 10 to 13, which takes a length of 12.
        if (length < 10 + profile_count)
            return std::nullopt;
        d.qualifier = load_u32be(&bytes[pos]);
        pos += 4;
    }
    if (d.essential_font_usage) {
        // A set font flag promises a count byte, so a descriptor that ends here is rejected as a
        // whole.
        if (pos >= end)
            return std::nullopt;
        const size_t fonts = bytes[pos++];
        if (pos + fonts > end)
            return std::nullopt;
        d.font_ids = font_ids(bytes.subspan(pos, fonts));
        pos += fonts;
    }
    // The service name may be missing: a descriptor that ends exactly here is accepted and keeps
    // its default name.
    if (pos < end) {
        const size_t text_length = bytes[pos++];
        if (pos + text_length > end)
            return std::nullopt;
        d.service_name = decode_dvb_text(bytes.subspan(pos, text_length));
    }
    return d;
}

std::vector<std::pair<uint16_t, TtmlSubtitlingDescriptor>>
collect_ttml_streams(const std::vector<ts::PmtStream>& streams)
{
    std::vector<std::pair<uint16_t, TtmlSubtitlingDescriptor>> found;
    for (const ts::PmtStream& stream : streams) {
        if (stream.stream_type != kPrivateStreamType)
            continue;
        const ByteView d(stream.descriptors);
        size_t pos = 0;
        // `pos` never passes d.size(), thanks to the test on `total`, so the unsigned subtraction
        // cannot wrap.
        while (d.size() - pos >= 2) {
            const size_t total = 2 + size_t(d[pos + 1]);
            // A descriptor that overruns the list ends the walk for this stream only; the other
            // streams are still searched.
            if (pos + total > d.size())
                break;
            if (auto descriptor = parse_ttml_descriptor(d.subspan(pos, total))) {
                found.emplace_back(stream.pid, std::move(*descriptor));
                // The first TTML descriptor that parses speaks for the stream, so one PMT entry
                // gives at most one result.
                break;
            }
            pos += total;
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// PES data fields and segments

ContainerResult<DvbTtmlPacket> parse_pes_payload(ByteView bytes)
{
    // The shortest payload looked into is the header plus the segment count; the CRC is tested
    // after the segments.
    if (bytes.size() < kPesHeaderBytes + 1)
        return fail(truncated_payload());
    DvbTtmlPacket packet;
    for (size_t i = 0; i < kPesHeaderBytes; ++i)
        packet.header = packet.header << 8 | bytes[i];
    const size_t count = bytes[kPesHeaderBytes];
    size_t pos = kPesHeaderBytes + 1;
    for (size_t i = 0; i < count; ++i) {
        // Both length tests keep `pos` within the payload, which is what makes these unsigned
        // subtractions valid.
        if (bytes.size() - pos < kSegmentHeader)
            return fail(truncated_payload());
        const uint8_t type = bytes[pos];
        const size_t length = load_u16be(&bytes[pos + 1]);
        pos += kSegmentHeader;
        if (bytes.size() - pos < length)
            return fail(truncated_payload());
        // The segment is a view into the caller's bytes, so the buffer must outlive the returned
        // packet.
        packet.segments.push_back({type, bytes.subspan(pos, length)});
        pos += length;
    }
    if (bytes.size() - pos < kCrcBytes)
        return fail(truncated_payload());
    // The checksum covers everything in front of it: header, count and segments. A mismatch is
    // only recorded, so the segments stay usable.
    packet.crc_ok = load_u32be(&bytes[pos]) == crc32_mpeg2(bytes.first(pos));
    return packet;
}

ContainerResult<std::string> decode_segment(const DvbTtmlSegment& segment, size_t budget)
{
    switch (segment.segment_type) {
    case kSegmentPlain:
        // Plain text is measured before it is converted, by the size of the segment itself.
        if (segment.data.size() > budget)
            return fail(ContainerError::unsupported(
                fmt::format("DVB TTML documents over {} MB in one PES packet", kMaxDocumentBytes >> 20)));
        return utf8_text(segment.data);
    case kSegmentGzip: {
        // The budget shrinks with each document of the packet, so a later gzip member may inflate
        // to less than the full maximum.
        const size_t limit = std::min(budget, kMaxDocumentBytes);
        const Bytes text = TRY(gunzip(segment.data, limit));
        if (text.size() > limit) {
            // A limit below the maximum means earlier documents used up part of the budget, so the
            // message blames the packet; otherwise this one document is too large by itself.
            if (limit < kMaxDocumentBytes)
                return fail(ContainerError::unsupported(
                    fmt::format("DVB TTML documents over {} MB in one PES packet", kMaxDocumentBytes >> 20)));
            return fail(ContainerError::unsupported(
                fmt::format("a DVB TTML document over {} MB", kMaxDocumentBytes >> 20)));
        }
        return utf8_text(text);
    }
    default:
        return fail(
            ContainerError::unsupported(fmt::format("DVB TTML segment_type 0x{:02X}", segment.segment_type)));
    }
}

// ---------------------------------------------------------------------------
// The scan

void Scanner::note_problem(uint16_t pid, std::string text)
{
    // The stream's problem count goes up even when the list of notes is full and the text is only
    // counted as dropped.
    if (const auto it = stream_index_.find(pid); it != stream_index_.end())
        ++streams_[it->second].problems;
    if (notes_.size() >= kMaxNotes) {
        ++dropped_notes_;
        return;
    }
    notes_.push_back(std::move(text));
}

// Routes a packet by what is known so far: PAT sections until a PMT PID turns up, PMT sections
// until one parses, and from then on only the video PID and the subtitle PIDs.
void Scanner::push_packet(const uint8_t* packet)
{
    const ts::PacketHeader h = ts::parse_packet_header(packet);
    if (h.scrambling != 0)
        return;
    const ByteView payload = ts::packet_payload(packet, h);
    if (payload.empty())
        return;

    if (h.pid == ts::kPatPid && !pmt_pid_) {
        // One push can complete several sections; the first PMT PID found stays in force.
        for (const Bytes& section : pat_.push(h.payload_unit_start, h.continuity_counter, payload))
            if (!pmt_pid_)
                pmt_pid_ = ts::first_pmt_pid(section);
        return;
    }
    if (pmt_pid_ && h.pid == *pmt_pid_ && !pmt_seen_) {
        for (const Bytes& section : pmt_.push(h.payload_unit_start, h.continuity_counter, payload)) {
            if (const auto streams = ts::parse_pmt(section)) {
                take_pmt(*streams);
                // The first PMT that parses fixes the PIDs for the rest of the scan; later
                // sections are not read.
                break;
            }
        }
        return;
    }
    if (!pmt_seen_) {
        // The video PID is not known yet, so PES starts of any PID are remembered for take_pmt.
        // One without a PTS is kept too, because it still counts towards the limit on video
        // headers.
        if (h.payload_unit_start && early_headers_.size() < kMaxEarlyHeaders) {
            const auto pes = parse_pes_header(payload);
            early_headers_.emplace_back(h.pid, pes ? pes->pts : std::nullopt);
        }
        return;
    }
    if (video_pid_ && h.pid == *video_pid_) {
        if (h.payload_unit_start && video_headers_ < kMaxVideoHeaders) {
            // Counts headers, not time stamps, so that parsing stops after the limit even if no
            // header has a PTS.
            ++video_headers_;
            if (const auto pes = parse_pes_header(payload); pes && pes->pts)
                video_pts_.push_back(*pes->pts);
        }
        return;
    }
    if (stream_index_.contains(h.pid))
        gather(h.pid, h, payload);
}

void Scanner::take_pmt(const std::vector<ts::PmtStream>& streams)
{
    pmt_seen_ = true;
    for (const ts::PmtStream& stream : streams) {
        if (ts::video_codec_of(stream.stream_type)) {
            video_pid_ = stream.pid;
            break;
        }
    }
    if (video_pid_) {
        // Applies the limit of push_packet to the headers seen before the PMT, so both together
        // stay within kMaxVideoHeaders.
        for (const auto& [pid, pts] : early_headers_) {
            if (pid != *video_pid_ || video_headers_ >= kMaxVideoHeaders)
                continue;
            ++video_headers_;
            if (pts)
                video_pts_.push_back(*pts);
        }
    }
    early_headers_.clear();
    for (auto& [pid, descriptor] : collect_ttml_streams(streams)) {
        // The size is the index of the element pushed next, so this line has to come first. For a
        // PID listed twice, emplace keeps the earlier index and the documents go there.
        stream_index_.emplace(pid, streams_.size());
        streams_.push_back(TtmlStream{pid, std::move(descriptor), {}, 0});
    }
}

// Adds one packet's payload to the PES packet open on its PID, and hands that on once the declared
// length is reached or a new one starts.
void Scanner::gather(uint16_t pid, const ts::PacketHeader& h, ByteView payload)
{
    PesAssembly& pes = assemblies_[pid];
    const uint8_t cc = h.continuity_counter;
    if (pes.last_cc) {
        if (!h.payload_unit_start && cc == *pes.last_cc)
            return; // a repeated packet
        // The counter has four bits, so 0 follows 15. A gap matters only in the middle of a PES
        // packet; one that starts here loses nothing.
        if (cc != ((*pes.last_cc + 1) & 0x0F) && pes.in_pes && !h.payload_unit_start) {
            pes.buf.clear();
            pes.in_pes = false;
            pes.last_cc = cc;
            note_problem(pid, fmt::format("continuity break on PID {}; PES dropped", pid_text(pid)));
            return;
        }
    }
    pes.last_cc = cc;
    if (h.payload_unit_start) {
        // A new start closes the packet before it. During the scan this is the only end for a PES
        // packet that declares no length.
        if (pes.in_pes) {
            const Bytes done = std::move(pes.buf);
            pes.buf = Bytes();
            finish_pes(pid, done);
        }
        pes.buf.assign(payload.begin(), payload.end());
        pes.in_pes = true;
    } else {
        // Before the first start, or after a drop, continuation packets are ignored until the next
        // PES packet begins.
        if (!pes.in_pes)
            return;
        if (pes.buf.size() + payload.size() > kMaxPesBytes) {
            pes.buf = Bytes();
            pes.in_pes = false;
            note_problem(pid,
                         fmt::format("a PES packet over {} MB on PID {}", kMaxPesBytes >> 20, pid_text(pid)));
            return;
        }
        pes.buf.insert(pes.buf.end(), payload.begin(), payload.end());
    }
    if (pes.buf.size() > 5) {
        const size_t length = load_u16be(&pes.buf[4]);
        // A declared length of 100 is complete at 100 + kPesFixedHeader bytes and goes out at
        // once, without waiting for the next start. Length 0 means undeclared.
        if (length != 0 && pes.buf.size() >= length + kPesFixedHeader) {
            const Bytes done = std::move(pes.buf);
            pes.buf = Bytes();
            // Closed before the hand-over, so that finish() does not process the same packet a
            // second time.
            pes.in_pes = false;
            finish_pes(pid, done);
        }
    }
}

void Scanner::finish_pes(uint16_t pid, const Bytes& bytes)
{
    const auto header = parse_pes_header(bytes);
    if (!header) {
        note_problem(pid, fmt::format("unreadable PES header on PID {}", pid_text(pid)));
        return;
    }
    if (header->stream_id != kPrivateStream1) {
        note_problem(pid, fmt::format("PID {}: stream_id 0x{:02X}, not private_stream_1", pid_text(pid),
                                      header->stream_id));
        return;
    }
    if (!header->pts) {
        note_problem(pid, fmt::format("PID {}: a PES packet without a PTS", pid_text(pid)));
        return;
    }
    const uint64_t pts = *header->pts;
    ByteView packet(bytes);
    // Bytes beyond the declared length are not part of the packet. One that is shorter than
    // declared is kept as it is, and parse_pes_payload reports whatever is missing from its
    // segments.
    if (header->packet_length != 0 && packet.size() >= header->packet_length + kPesFixedHeader)
        packet = packet.first(header->packet_length + kPesFixedHeader);
    // A header that reaches the end of the packet leaves an empty payload, which is then reported
    // as truncated instead of making subspan go out of range.
    const ByteView data =
        header->header_len < packet.size() ? packet.subspan(header->header_len) : ByteView();

    const auto parsed = parse_pes_payload(data);
    if (!parsed) {
        note_problem(pid, fmt::format("PID {}, PTS {}: {}", pid_text(pid), pts, parsed.error().display()));
        return;
    }
    // The packet is still decoded after a mismatch; its documents carry the flag so that a user
    // can tell.
    if (!parsed->crc_ok)
        note_problem(pid, fmt::format("PID {}, PTS {}: CRC_32 mismatch", pid_text(pid), pts));

    // The lookup cannot fail: gather() runs only for PIDs in stream_index_, and finish() walks the
    // assemblies that gather() made.
    TtmlStream& stream = streams_[stream_index_.at(pid)];
    // All documents of one PES packet share one budget, so that a packet of
    // many small gzip members cannot inflate without bound.
    size_t budget = kMaxDocumentBytes;
    for (const DvbTtmlSegment& segment : parsed->segments) {
        auto text = decode_segment(segment, budget);
        if (!text) {
            note_problem(pid, fmt::format("PID {}, PTS {}: {}", pid_text(pid), pts, text.error().display()));
            // A segment that fails costs nothing from the budget and does not stop the ones after
            // it.
            continue;
        }
        // Taking the smaller value keeps the unsigned budget at 0 instead of wrapping to a huge
        // one.
        budget -= std::min(budget, text->size());
        stream.documents.push_back(TtmlDocument{std::move(*text), pts, parsed->header, parsed->crc_ok,
                                                segment.segment_type == kSegmentGzip});
    }
}

ContainerResult<TtmlScan> Scanner::finish()
{
    // The input may end inside a PES packet, so open ones are handed on here; an incomplete one
    // ends up as a note. finish_pes does not touch assemblies_, so the loop stays valid.
    for (auto& [pid, pes] : assemblies_) {
        if (!pes.in_pes)
            continue;
        const Bytes done = std::move(pes.buf);
        pes.buf = Bytes();
        pes.in_pes = false;
        finish_pes(pid, done);
    }
    if (!pmt_seen_)
        return fail(ContainerError::invalid("MPEG-TS", "no PAT/PMT found"));
    TtmlScan scan;
    scan.streams = std::move(streams_);
    scan.notes = std::move(notes_);
    if (dropped_notes_ != 0)
        scan.notes.push_back(fmt::format("{} more errors not listed", dropped_notes_));
    // Pictures may arrive out of display order, so the first PTS need not be the earliest: of
    // 9000, 18000 and 12000 the start is 9000.
    if (!video_pts_.empty())
        scan.video_start_pts = *std::min_element(video_pts_.begin(), video_pts_.end());
    scan.video_pid = video_pid_;
    return scan;
}

// ---------------------------------------------------------------------------
// Reading a file

ContainerResult<TtmlScan> read_ttml_subtitles(std::unique_ptr<io::Reader> input)
{
    const Bytes head = TRY(io::read_at(*input, 0, kHeadBytes));
    const ContainerKind kind = ContainerKind::detect(head);
    const auto* ts_kind = kind.get_if<ContainerKind::MpegTs>();
    if (!ts_kind)
        return fail(
            ContainerError::unsupported_container("DVB TTML subtitles are read from MPEG-TS files only"));
    // Detection has read the head of the file, so the scan goes back to the first byte.
    TRY(input->seek(0));

    // Longer packets carry extra bytes in front of the 188 of a plain one: a 192-byte packet has
    // its sync byte at index 4. The larger value also keeps the next subtraction from wrapping.
    const size_t packet_len = std::max<size_t>(ts_kind->packet_size, ts::kPacketSize);
    const size_t sync = packet_len - ts::kPacketSize;
    io::BufferedReader reader(std::move(input), kReadBlock);
    Bytes packet(packet_len);
    Scanner scanner;
    for (;;) {
        auto whole = io::read_exact(reader, packet);
        if (!whole) {
            if (whole.error().kind == IoErrorKind::UnexpectedEof)
                break; // a partial last packet is dropped
            return fail(ContainerError(std::move(whole).error()));
        }
        if (packet[sync] != ts::kSyncByte) {
            bool found = false;
            bool ended = false;
            // Sync was lost: the packet slides on one byte at a time until a sync byte stands in
            // its place, so at most kMaxResync bytes are given up. The buffered reader keeps these
            // one-byte reads cheap.
            for (uint32_t shift = 0; shift < ts::kMaxResync && !found; ++shift) {
                std::memmove(packet.data(), packet.data() + 1, packet_len - 1);
                auto one = io::read_exact(reader, std::span<uint8_t>(packet.data() + packet_len - 1, 1));
                if (!one) {
                    if (one.error().kind == IoErrorKind::UnexpectedEof) {
                        ended = true;
                        break;
                    }
                    return fail(ContainerError(std::move(one).error()));
                }
                found = packet[sync] == ts::kSyncByte;
            }
            // The input ended during the search; what was read before is still a valid scan, so
            // this is no error.
            if (ended)
                break;
            if (!found)
                return fail(ContainerError::invalid("MPEG-TS", "no sync byte found in 1 MB"));
        }
        // Skips the extra leading bytes, so the scanner sees a plain packet that starts with its
        // sync byte.
        scanner.push_packet(packet.data() + sync);
    }
    return scanner.finish();
}

ContainerResult<TtmlScan> read_ttml_subtitles(const std::filesystem::path& path)
{
    auto file = io::FileReader::open(path);
    if (!file)
        return fail(ContainerError(std::move(file).error()));
    return read_ttml_subtitles(std::make_unique<io::FileReader>(std::move(*file)));
}

} // namespace lum::mpeg::dvb_ttml
