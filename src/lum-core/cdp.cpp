/*
 * Converts caption data packets between raw bytes and the `Cdp` struct, and renders packet errors
 * as text. Parsing first validates the whole buffer (identifier, length, checksum, then rate,
 * footer and counters) and only then walks the sections in fixed order with a `SectionReader`,
 * which keeps each read short of the footer. Writing emits the same order with placeholder length
 * and checksum bytes, which are patched once the size is known. `probe` is a lenient look at the
 * header that reports problems as fields where `parse_cdp` would fail. The sequencer functions at
 * the end pad triplets to the rate's quota and number successive packets.
 */
#include "lum-core/cdp.h"

#include <algorithm>

#include <fmt/format.h>

namespace lum {

std::string to_string(const CdpError& error)
{
    using Kind = CdpError::Kind;
    // What each slot of `values` holds depends on the kind, so the indexes below must match the
    // order in which that kind's factory function is given its arguments.
    const auto& v = error.values;
    switch (error.kind) {
    case Kind::TooShort: return fmt::format("CDP too short ({} bytes)", v[0]);
    case Kind::MissingIdentifier: return "missing CDP identifier 0x9669";
    case Kind::LengthMismatch: return fmt::format("cdp_length {} does not fit a {}-byte buffer", v[0], v[1]);
    case Kind::UnknownFrameRate: return fmt::format("unknown cdp_frame_rate code {}", v[0]);
    // The values arrive as expected id, found id, offset, while the text names the offset before
    // the found id; hence the index order 0, 2, 1.
    case Kind::UnexpectedSection:
        return fmt::format("expected section 0x{:02X} at offset {}, found 0x{:02X}", v[0], v[2], v[1]);
    case Kind::SectionIntoFooter: return fmt::format("section 0x{:02X} runs into the footer", v[0]);
    case Kind::SequenceMismatch:
        return fmt::format("footer sequence counter {} differs from header {}", v[1], v[0]);
    case Kind::ChecksumFailed: return fmt::format("checksum failed (byte sum 0x{:02X}, expected 0)", v[0]);
    case Kind::TooManyCcData: return fmt::format("{} cc_data triplets exceed the {} allowed", v[0], v[1]);
    case Kind::TooManyServices:
        return fmt::format("{} caption services exceed the 15 svc_count allows", v[0]);
    case Kind::NotFutureSection:
        return fmt::format("0x{:02X} is not a cdp_future_section id (0x75..=0xEF)", v[0]);
    case Kind::TooLong: return fmt::format("CDP would be {} bytes; cdp_length allows at most 255", v[0]);
    }
    // Reached only if `kind` holds a value outside the cases above. With no default label, a
    // compiler can still warn about a newly added kind that has no text.
    return "unknown CDP error";
}

} // namespace lum

namespace lum::cdp {

namespace {

// Header layout (SMPTE 334-2).
constexpr size_t kLengthOffset = 2;
constexpr size_t kRateOffset = 3;
constexpr size_t kFlagsOffset = 4;
constexpr size_t kCounterOffset = 5;
// Two identifier bytes, length, rate, flags and the two-byte counter; the first section starts at
// this offset.
constexpr size_t kHeaderSize = 7;
// The section id plus four bytes for hours, minutes, seconds and frames. Unlike the other sections
// it has no count byte, so `SectionReader::open` cannot read it.
constexpr size_t kTimeCodeSize = 5;
/// Footer id, counter, checksum.
constexpr size_t kFooterSize = 4;
/// Bytes of a buffer that `probe` needs: the header up to the counter.
constexpr size_t kProbeMinimum = 7;

// Header flags.
constexpr uint8_t kTimeCodePresent = 0x80;
constexpr uint8_t kCcDataPresent = 0x40;
constexpr uint8_t kSvcInfoPresent = 0x20;
constexpr uint8_t kSvcInfoStart = 0x10;
constexpr uint8_t kSvcInfoChange = 0x08;
constexpr uint8_t kSvcInfoComplete = 0x04;
constexpr uint8_t kCaptionServiceActive = 0x02;
// Set in each packet written, but not checked when parsing.
constexpr uint8_t kFlagsReserved = 0x01;

/// Reserved low nibble of the frame-rate byte, written as ones.
constexpr uint8_t kRateReserved = 0x0F;

// Count bytes of the ccdata and ccsvcinfo sections.
constexpr uint8_t kCcCountMask = 0x1F;
constexpr uint8_t kCcCountMarkers = 0xE0;
constexpr uint8_t kSvcCountMask = 0x0F;
constexpr uint8_t kSvcCountReserved = 0x80;
// These three repeat the start, change and complete flags of the packet header, at different bit
// positions. Parsing takes them from the section's count byte, not from the header.
constexpr uint8_t kSvcStartBit = 0x40;
constexpr uint8_t kSvcChangeBit = 0x20;
constexpr uint8_t kSvcCompleteBit = 0x10;

// Time code bytes: reserved bits written as ones, field flag and drop frame.
constexpr uint8_t kHoursReserved = 0xC0;
constexpr uint8_t kMinutesReserved = 0x80;
// The field flag and the drop-frame flag share the value 0x80 but live in different bytes: the
// first above the seconds, the second above the frames.
constexpr uint8_t kFieldFlag = 0x80;
constexpr uint8_t kDropFrame = 0x80;

uint8_t byte_sum(ByteView bytes)
{
    uint8_t sum = 0;
    // The cast keeps the sum modulo 256, which is what the checksum is defined on: a packet is
    // valid when all its bytes, checksum included, sum to 0.
    for (uint8_t b : bytes)
        sum = uint8_t(sum + b);
    return sum;
}

bool is_future_id(uint8_t id)
{
    return id >= kFirstFutureId && id <= kLastFutureId;
}

/// Tens in `tens_bits` bits above the units nibble, decoded without range checks.
uint8_t bcd(uint8_t byte, uint8_t tens_bits)
{
    // The mask strips flag and reserved bits that share the byte. Hours 0xD2 with two tens bits
    // gives 0xD & 3 = 1, so 12; seconds 0xD9 with three gives 5, so 59 with the field flag
    // ignored.
    const uint8_t tens = uint8_t((byte >> 4) & ((1u << tens_bits) - 1));
    return uint8_t(tens * 10 + (byte & 0x0F));
}

uint8_t to_bcd(uint8_t value, uint8_t tens_bits)
{
    // Tens that do not fit are cut off so they cannot spill into the flag bits above: 59 with
    // three bits becomes 0x59, but 100 has tens 10 & 7 = 2 and becomes 0x20. Callers must pass
    // values in range to get them back unchanged.
    const uint8_t tens = uint8_t((value / 10) & ((1u << tens_bits) - 1));
    return uint8_t(tens << 4 | (value % 10));
}

TimeCodeSection read_time_code(const uint8_t* p)
{
    // `p` points at the hours byte, just after the section id, and four bytes must be readable
    // there; `parse_time_code` checks that beforehand.
    TimeCodeSection section;
    section.timecode.hours = bcd(p[0], 2);
    section.timecode.minutes = bcd(p[1], 3);
    section.field_flag = (p[2] & kFieldFlag) != 0;
    section.timecode.seconds = bcd(p[2], 3);
    section.timecode.drop_frame = (p[3] & kDropFrame) != 0;
    section.timecode.frames = bcd(p[3], 2);
    return section;
}

/// The packet as parsed after its header and footer have been checked: the
/// sections between offset 7 and the footer at `footer`.
class SectionReader {
public:
    SectionReader(ByteView packet, size_t footer) : packet_(packet), footer_(footer) {}

    size_t position() const { return pos_; }
    bool at_footer() const { return pos_ >= footer_; }
    // Valid only while `at_footer()` is false; the position is not checked here.
    uint8_t peek() const { return packet_[pos_]; }

    /// The id byte and count byte of a section at the read position, checked
    /// against the footer.
    Result<uint8_t, CdpError> open(uint8_t id)
    {
        // The room check comes first, so a section that the flags announce but the packet lacks is
        // reported as running into the footer when the footer follows directly, not as an
        // unexpected id.
        if (pos_ + 2 > footer_)
            return fail(CdpError::section_into_footer(id));
        if (packet_[pos_] != id)
            return fail(CdpError::unexpected_section(id, packet_[pos_], pos_));
        return packet_[pos_ + 1];
    }

    /// `size` bytes after the two section header bytes; moves past them.
    Result<ByteView, CdpError> body(uint8_t id, size_t size)
    {
        // Tested before the position moves, so a failed read leaves the reader where it was, and a
        // section may end exactly at the footer. A size of 0 is fine and moves past just the id
        // and count bytes.
        if (pos_ + 2 + size > footer_)
            return fail(CdpError::section_into_footer(id));
        const ByteView out = packet_.subspan(pos_ + 2, size);
        pos_ += 2 + size;
        return out;
    }

    // Unchecked: the caller must already know that the skipped bytes lie before the footer.
    void skip(size_t n) { pos_ += n; }

private:
    ByteView packet_;
    size_t footer_;
    size_t pos_ = kHeaderSize;
};

// Checks what must hold before any other offset can be relied on. The buffer may be longer than
// the packet; bytes past `cdp_length` are left out of the checksum and ignored.
Result<void, CdpError> check_frame(ByteView bytes)
{
    if (bytes.size() < kMinLength)
        return fail(CdpError::too_short(bytes.size()));
    if (bytes[0] != kIdentifier0 || bytes[1] != kIdentifier1)
        return fail(CdpError::missing_identifier());
    // The length comes from the packet itself, so it is bounded on both sides before it is used to
    // slice the buffer.
    const size_t length = bytes[kLengthOffset];
    if (length < kMinLength || length > bytes.size())
        return fail(CdpError::length_mismatch(length, bytes.size()));
    const uint8_t sum = byte_sum(bytes.first(length));
    if (sum != 0)
        return fail(CdpError::checksum_failed(sum));
    return {};
}

Result<std::optional<TimeCodeSection>, CdpError> parse_time_code(ByteView packet, uint8_t flags)
{
    if (!(flags & kTimeCodePresent))
        return std::nullopt;
    const size_t length = packet.size();
    // The length is tested twice so that a wrong id takes precedence over a missing footer. An
    // 11-byte packet fails here, before the id is looked at; a 13-byte one with the right id
    // passes this test but fails the later one, which needs 7 + 5 + 4 = 16 bytes.
    if (length < kHeaderSize + kTimeCodeSize)
        return fail(CdpError::section_into_footer(kTimeCodeId));
    if (packet[kHeaderSize] != kTimeCodeId)
        return fail(CdpError::unexpected_section(kTimeCodeId, packet[kHeaderSize], kHeaderSize));
    if (length < kHeaderSize + kTimeCodeSize + kFooterSize)
        return fail(CdpError::section_into_footer(kTimeCodeId));
    return read_time_code(packet.data() + kHeaderSize + 1);
}

Result<std::vector<CcTriplet>, CdpError> parse_cc_data(SectionReader& in)
{
    // The top three bits of the count byte are markers and are dropped unchecked: 0xF4 & 0x1F
    // gives 20 triplets, so a body of 60 bytes.
    const uint8_t count = TRY(in.open(kCcDataId)) & kCcCountMask;
    const ByteView body = TRY(in.body(kCcDataId, 3 * size_t(count)));
    std::vector<CcTriplet> triplets(count);
    for (size_t i = 0; i < count; ++i)
        triplets[i] = {body[3 * i], body[3 * i + 1], body[3 * i + 2]};
    return triplets;
}

Result<CcSvcInfo, CdpError> parse_svc_info(SectionReader& in)
{
    const uint8_t count_byte = TRY(in.open(kSvcInfoId));
    const size_t count = count_byte & kSvcCountMask;
    const ByteView body = TRY(in.body(kSvcInfoId, kServiceRecordSize * count));
    CcSvcInfo info;
    info.start = (count_byte & kSvcStartBit) != 0;
    info.change = (count_byte & kSvcChangeBit) != 0;
    info.complete = (count_byte & kSvcCompleteBit) != 0;
    info.records.resize(count);
    for (size_t i = 0; i < count; ++i)
        std::copy_n(body.begin() + ptrdiff_t(i * kServiceRecordSize), kServiceRecordSize,
                    info.records[i].begin());
    return info;
}

Result<std::vector<FutureSection>, CdpError> parse_future_sections(SectionReader& in)
{
    std::vector<FutureSection> sections;
    // Each pass consumes at least the two section header bytes or returns an error, so the loop
    // ends, and on success the reader stands exactly at the footer.
    while (!in.at_footer()) {
        const uint8_t id = in.peek();
        if (!is_future_id(id))
            // Neither announced nor a future section: the footer should be here.
            return fail(CdpError::unexpected_section(kFooterId, id, in.position()));
        const uint8_t size = TRY(in.open(id));
        const ByteView data = TRY(in.body(id, size));
        sections.push_back({id, Bytes(data.begin(), data.end())});
    }
    return sections;
}

} // namespace

// Leaves the time code and future sections at their defaults and validates nothing; limits on the
// triplet and service counts are enforced in `write_cdp`.
Cdp Cdp::make(FrameCaptions captions, FrameRate rate, uint16_t sequence_counter)
{
    Cdp cdp;
    cdp.frame_rate = rate;
    cdp.caption_service_active = captions.caption_service_active;
    cdp.sequence_counter = sequence_counter;
    cdp.cc_data = std::move(captions.cc_data);
    cdp.svc_info = std::move(captions.svc_info);
    return cdp;
}

Result<Cdp, CdpError> parse_cdp(ByteView bytes)
{
    TRY(check_frame(bytes));
    // From here on only the announced length is visible, so offsets from the end of `packet` find
    // the footer even when the buffer has trailing bytes.
    const ByteView packet = bytes.first(bytes[kLengthOffset]);
    const size_t footer = packet.size() - kFooterSize;

    const uint8_t rate_code = packet[kRateOffset] >> 4;
    const auto rate = FrameRate::from_cdp_code(rate_code);
    if (!rate)
        return fail(CdpError::unknown_frame_rate(rate_code));
    if (packet[footer] != kFooterId)
        return fail(CdpError::unexpected_section(kFooterId, packet[footer], footer));
    const uint16_t counter = load_u16be(packet.data() + kCounterOffset);
    const uint16_t footer_counter = load_u16be(packet.data() + footer + 1);
    if (counter != footer_counter)
        return fail(CdpError::sequence_mismatch(counter, footer_counter));

    const uint8_t flags = packet[kFlagsOffset];
    Cdp cdp;
    cdp.frame_rate = *rate;
    cdp.sequence_counter = counter;
    cdp.caption_service_active = (flags & kCaptionServiceActive) != 0;
    cdp.time_code = TRY(parse_time_code(packet, flags));

    // The reader starts right after the header, so a time code that was parsed separately has to
    // be stepped over. Its length check has already shown that those five bytes end at or before
    // the footer.
    SectionReader in(packet, footer);
    if (cdp.time_code)
        in.skip(kTimeCodeSize);
    // The sections have a fixed order and the flags say which are there, so these steps must not
    // be swapped. A section present without its flag ends up in `parse_future_sections`, which
    // rejects its id.
    if (flags & kCcDataPresent)
        cdp.cc_data = TRY(parse_cc_data(in));
    if (flags & kSvcInfoPresent)
        cdp.svc_info = TRY(parse_svc_info(in));
    cdp.future_sections = TRY(parse_future_sections(in));
    return cdp;
}

namespace {

uint8_t header_flags(const Cdp& cdp)
{
    uint8_t flags = kFlagsReserved;
    if (cdp.time_code)
        flags |= kTimeCodePresent;
    // Presence of the optional counts, not its content: an empty triplet list still sets the flag
    // and is written as a section with count 0.
    if (cdp.cc_data)
        flags |= kCcDataPresent;
    if (cdp.svc_info) {
        flags |= kSvcInfoPresent;
        if (cdp.svc_info->start)
            flags |= kSvcInfoStart;
        if (cdp.svc_info->change)
            flags |= kSvcInfoChange;
        if (cdp.svc_info->complete)
            flags |= kSvcInfoComplete;
    }
    if (cdp.caption_service_active)
        flags |= kCaptionServiceActive;
    return flags;
}

void write_time_code(ByteWriter& out, const TimeCodeSection& section)
{
    const Timecode& tc = section.timecode;
    out.u8(kTimeCodeId);
    out.u8(kHoursReserved | to_bcd(tc.hours, 2));
    out.u8(kMinutesReserved | to_bcd(tc.minutes, 3));
    out.u8(uint8_t((section.field_flag ? kFieldFlag : 0) | to_bcd(tc.seconds, 3)));
    // The drop-frame bit sits above the two tens bits, so frame 29 in drop-frame is written as
    // 0xA9.
    out.u8(uint8_t((tc.drop_frame ? kDropFrame : 0) | to_bcd(tc.frames, 2)));
}

Result<void, CdpError> write_cc_data(ByteWriter& out, const std::vector<CcTriplet>& triplets)
{
    // The count is ORed into the marker bits below, so a size beyond the five count bits would
    // corrupt the byte; the limit is tested before anything is written.
    if (triplets.size() > kMaxCcData)
        return fail(CdpError::too_many_cc_data(triplets.size(), kMaxCcData));
    out.u8(kCcDataId);
    out.u8(uint8_t(kCcCountMarkers | triplets.size()));
    for (const CcTriplet& t : triplets)
        out.bytes(t);
    return {};
}

Result<void, CdpError> write_svc_info(ByteWriter& out, const CcSvcInfo& info)
{
    if (info.records.size() > kMaxServices)
        return fail(CdpError::too_many_services(info.records.size()));
    out.u8(kSvcInfoId);
    out.u8(uint8_t(kSvcCountReserved | (info.start ? kSvcStartBit : 0) | (info.change ? kSvcChangeBit : 0) |
                   (info.complete ? kSvcCompleteBit : 0) | info.records.size()));
    for (const ServiceRecord& record : info.records)
        out.bytes(record);
    return {};
}

Result<void, CdpError> write_future_section(ByteWriter& out, const FutureSection& section)
{
    if (!is_future_id(section.id))
        return fail(CdpError::not_future_section(section.id));
    // Keeps the size within its single count byte. The total packet length is tested separately in
    // `write_cdp`, since several sections that fit alone may not fit together.
    if (section.data.size() > kMaxLength)
        return fail(CdpError::too_long(section.data.size()));
    out.u8(section.id);
    out.u8(uint8_t(section.data.size()));
    out.bytes(section.data);
    return {};
}

} // namespace

Result<Bytes, CdpError> write_cdp(const Cdp& cdp)
{
    Bytes buffer;
    buffer.reserve(kMaxLength);
    ByteWriter out(std::move(buffer));
    out.u8(kIdentifier0);
    out.u8(kIdentifier1);
    out.u8(0); // cdp_length, patched below
    out.u8(uint8_t(cdp.frame_rate.cdp_code() << 4 | kRateReserved));
    out.u8(header_flags(cdp));
    out.u16be(cdp.sequence_counter);
    if (cdp.time_code)
        write_time_code(out, *cdp.time_code);
    if (cdp.cc_data)
        TRY(write_cc_data(out, *cdp.cc_data));
    if (cdp.svc_info)
        TRY(write_svc_info(out, *cdp.svc_info));
    for (const FutureSection& section : cdp.future_sections)
        TRY(write_future_section(out, section));
    out.u8(kFooterId);
    out.u16be(cdp.sequence_counter);
    out.u8(0); // packet_checksum, patched below
    // Must precede the patching, because the length is stored in one byte and a larger size would
    // be truncated silently.
    if (out.size() > kMaxLength)
        return fail(CdpError::too_long(out.size()));

    Bytes bytes = std::move(out).take();
    // The length goes in before the checksum is computed, as the checksum covers it.
    bytes[kLengthOffset] = uint8_t(bytes.size());
    // The checksum is the negated sum of all bytes before it, modulo 256: a sum of 0x3A gives
    // 0xC6, and the two add up to 0.
    bytes.back() = uint8_t(-byte_sum(ByteView(bytes).first(bytes.size() - 1)));
    return bytes;
}

Result<CdpInfo, CdpError> probe(ByteView bytes)
{
    if (bytes.size() < kProbeMinimum)
        return fail(CdpError::too_short(bytes.size()));
    if (bytes[0] != kIdentifier0 || bytes[1] != kIdentifier1)
        return fail(CdpError::missing_identifier());

    CdpInfo info;
    info.cdp_length = bytes[kLengthOffset];
    info.frame_rate_code = bytes[kRateOffset] >> 4;
    // An unknown rate code is no error here; the raw code stays available in `frame_rate_code`.
    info.frame_rate = FrameRate::from_cdp_code(info.frame_rate_code);
    const uint8_t flags = bytes[kFlagsOffset];
    info.time_code_present = (flags & kTimeCodePresent) != 0;
    info.ccdata_present = (flags & kCcDataPresent) != 0;
    info.svcinfo_present = (flags & kSvcInfoPresent) != 0;
    info.caption_service_active = (flags & kCaptionServiceActive) != 0;
    info.sequence_counter = load_u16be(bytes.data() + kCounterOffset);
    // The bounds are tested first so that the slice is never taken past the buffer. A length below
    // the header size or beyond the buffer therefore reads as a failed checksum.
    info.checksum_ok = info.cdp_length >= kProbeMinimum && info.cdp_length <= bytes.size() &&
                       byte_sum(bytes.first(info.cdp_length)) == 0;

    // The triplet section is looked for at offset 7, or 12 after a time code, and recognised by
    // its id byte, not by the header flag. If the buffer ends too early or another id is found,
    // `cc_count` keeps its default.
    const size_t cc_data_at = kHeaderSize + (info.time_code_present ? kTimeCodeSize : 0);
    if (bytes.size() >= cc_data_at + 2 && bytes[cc_data_at] == kCcDataId)
        info.cc_count = bytes[cc_data_at + 1] & kCcCountMask;
    return info;
}

Result<Cdp, CdpError> CdpSequencer::next_cdp(std::span<const CcTriplet> cc_data,
                                             std::optional<TimeCodeSection> time_code)
{
    // The quota is the output rate's fixed triplet count per frame: shorter input is filled up
    // with padding, longer input is refused, not split over packets.
    const size_t quota = frame_rate.cc_count();
    if (cc_data.size() > quota)
        return fail(CdpError::too_many_cc_data(cc_data.size(), quota));
    std::vector<CcTriplet> triplets(cc_data.begin(), cc_data.end());
    triplets.resize(quota, kPaddingTriplet);

    Cdp cdp;
    cdp.frame_rate = frame_rate;
    cdp.caption_service_active = true;
    cdp.sequence_counter = sequence_counter;
    cdp.time_code = time_code;
    cdp.cc_data = std::move(triplets);
    // Advanced only after the quota check, so a refused frame uses up no number. The cast wraps
    // 65535 to 0.
    sequence_counter = uint16_t(sequence_counter + 1);
    return cdp;
}

Result<Bytes, CdpError> next_frame_packet(FrameRate rate, uint16_t& sequence_counter,
                                          std::span<const CcTriplet> cc_data)
{
    // Works on a copy of the counter and stores it back only after the packet has been written, so
    // on any failure the caller's counter is unchanged and the next packet leaves no gap.
    CdpSequencer sequencer{sequence_counter, rate};
    const Cdp packet = TRY(sequencer.next_cdp(cc_data));
    Bytes bytes = TRY(write_cdp(packet));
    sequence_counter = sequencer.sequence_counter;
    return bytes;
}

} // namespace lum::cdp
