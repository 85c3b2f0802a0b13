/*
 * Finds, builds and strips A/53 caption triplets in SEI NAL units. Reading goes from a
 * length-prefixed sample to its NAL units, then to the SEI messages in one unit, then to the
 * "GA94" body; each level returns nothing when it finds no captions. SEI message types, sizes and
 * positions count bytes without emulation prevention, so it is removed before messages are walked
 * and added back only after a unit is rebuilt. The two writers share one body routine and differ
 * in the wrapping around it. No state is kept between calls.
 */
#include "lum-containers/essence/sei.h"

#include <algorithm>
#include <cstring>

namespace lum::essence {

namespace {

// ATSC A/53 Part 4, 6.2.3: the cc_data structure after its user identifier.
constexpr std::array<uint8_t, 4> kGa94 = {'G', 'A', '9', '4'};
constexpr uint8_t kCcDataTypeCode = 0x03;
constexpr uint8_t kProcessEmDataFlag = 0x80;
constexpr uint8_t kProcessCcDataFlag = 0x40;
constexpr uint8_t kCcCountMask = 0x1F;
constexpr uint8_t kEmData = 0xFF;
constexpr uint8_t kMarkerBits = 0xFF;
// The count shares a byte with the process flags and has only the low five bits: 2 triplets give
// C2, while 32 would spill into bit 20 and read back as a count of 0. Both writers check this
// limit before they build the body.
constexpr size_t kMaxWrittenTriplets = 31;

// ITU-T T.35 prefix of ATSC user data in SEI (country code USA, provider ATSC).
constexpr uint8_t kT35CountryCode = 0xB5;
constexpr std::array<uint8_t, 2> kT35ProviderAtsc = {0x00, 0x31};
constexpr size_t kT35PrefixLength = 3;

// ITU-T H.264 7.3.2.3 and H.265 7.3.5: SEI messages and their NAL units.
constexpr uint8_t kPayloadTypeRegisteredT35 = 4;
constexpr uint8_t kRbspTrailingBits = 0x80;
constexpr uint8_t kH264SeiType = 6;
constexpr uint8_t kHevcPrefixSeiType = 39;
constexpr uint8_t kHevcSuffixSeiType = 40;

// Emulation prevention (H.264 7.4.1): 00 00 03.
constexpr uint8_t kEmulationPrevention = 0x03;

bool starts_with_t35_atsc(ByteView payload)
{
    return payload.size() >= kT35PrefixLength && payload[0] == kT35CountryCode &&
           payload[1] == kT35ProviderAtsc[0] && payload[2] == kT35ProviderAtsc[1];
}

size_t header_length(bool is_hevc)
{
    return is_hevc ? 2 : 1;
}

bool is_sei_nal(ByteView nal, bool is_hevc)
{
    if (nal.empty())
        return false;
    if (!is_hevc)
        return (nal[0] & 0x1F) == kH264SeiType;
    // The HEVC type sits between the top bit and the layer id: a first byte of 4E gives 27 hex,
    // type 39. The size test below makes sure the two-byte header can be cut off by the caller.
    const uint8_t type = (nal[0] >> 1) & 0x3F;
    return nal.size() >= 2 && (type == kHevcPrefixSeiType || type == kHevcSuffixSeiType);
}

/// Whether any emulation prevention byte may be present: the payload holds
/// 00 00 03 somewhere. Lets the common case skip the copy.
bool may_hold_emulation_prevention(ByteView bytes)
{
    // The search looks for the rarer 03 and then checks the two bytes before it. Starting at p + 2
    // keeps both of those bytes inside the payload.
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    while (p + 2 < end) {
        const void* hit = std::memchr(p + 2, kEmulationPrevention, size_t(end - (p + 2)));
        if (!hit)
            return false;
        const uint8_t* three = static_cast<const uint8_t*>(hit);
        if (three[-1] == 0 && three[-2] == 0)
            return true;
        // Puts p + 2 just after this 03, so the next search neither finds it again nor misses one
        // that follows directly.
        p = three - 1;
    }
    return false;
}

/// One SEI message header: the payload type and size, each a run of FF bytes
/// plus a final byte, summed.
struct MessageHeader {
    uint64_t type = 0;
    uint64_t size = 0;
};

/// Reads a sum-of-bytes value (FF FF ... last) at `pos`; nothing when it runs
/// off the end.
std::optional<uint64_t> read_ff_coded(ByteView raw, size_t& pos)
{
    uint64_t value = 0;
    while (pos < raw.size()) {
        const uint8_t b = raw[pos++];
        // FF means that more bytes follow, so FF 05 reads as 260 and a value of exactly 255 needs
        // FF 00.
        value += b;
        if (b != 0xFF)
            return value;
    }
    return std::nullopt;
}

std::optional<MessageHeader> read_message_header(ByteView raw, size_t& pos)
{
    const auto type = read_ff_coded(raw, pos);
    if (!type)
        return std::nullopt;
    const auto size = read_ff_coded(raw, pos);
    if (!size)
        return std::nullopt;
    return MessageHeader{*type, *size};
}

void write_ff_coded(ByteWriter& out, size_t value)
{
    // The comparison includes 255 itself, since a final byte of FF would be read as a sign to go
    // on; 255 is written as FF 00.
    while (value >= 0xFF) {
        out.u8(0xFF);
        value -= 0xFF;
    }
    out.u8(uint8_t(value));
}

/// The A/53 body "GA94" 03 flags FF triplets FF, shared by both carriages.
void write_a53_body(ByteWriter& out, std::span<const CcTriplet> triplets)
{
    out.bytes(kGa94);
    out.u8(kCcDataTypeCode);
    // Both process flags set, as A/53 encoders write them.
    out.u8(uint8_t(kProcessEmDataFlag | kProcessCcDataFlag | triplets.size()));
    out.u8(kEmData);
    for (const CcTriplet& t : triplets)
        out.bytes(t);
    out.u8(kMarkerBits);
}

} // namespace

void CcData::append(const CcData& other)
{
    process_cc_data = process_cc_data || other.process_cc_data;
    // Added as unsigned so that 200 + 100 is held at 255 and does not wrap to 44.
    cc_count = uint8_t(std::min<unsigned>(255, unsigned(cc_count) + other.cc_count));
    // The inner min keeps the subtraction from wrapping below zero if the public vector already
    // holds more than the limit.
    const size_t room = kMaxTriplets - std::min(kMaxTriplets, triplets.size());
    const size_t take = std::min(room, other.triplets.size());
    triplets.insert(triplets.end(), other.triplets.begin(), other.triplets.begin() + ptrdiff_t(take));
}

std::optional<Bytes> a53_user_data(std::span<const CcTriplet> triplets)
{
    if (triplets.size() > kMaxWrittenTriplets)
        return std::nullopt;
    ByteWriter out;
    write_a53_body(out, triplets);
    return std::move(out).take();
}

std::vector<CcTriplet> cc_data_from_608_pairs(std::optional<BytePair> field1, std::optional<BytePair> field2)
{
    std::vector<CcTriplet> out;
    // FC is five marker bits, cc_valid set and cc_type 0; FD differs only in cc_type 1, the second
    // field.
    if (field1)
        out.push_back({0xFC, (*field1)[0], (*field1)[1]});
    if (field2)
        out.push_back({0xFD, (*field2)[0], (*field2)[1]});
    return out;
}

} // namespace lum::essence

namespace lum::essence::sei {

Bytes remove_emulation_prevention(ByteView payload)
{
    Bytes out;
    out.reserve(payload.size());
    unsigned zeros = 0;
    for (const uint8_t b : payload) {
        if (zeros >= 2 && b == kEmulationPrevention) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

Bytes add_emulation_prevention(ByteView rbsp)
{
    Bytes out;
    out.reserve(rbsp.size() + rbsp.size() / 64 + 1);
    unsigned zeros = 0;
    for (const uint8_t b : rbsp) {
        // Raw 00 00 01 becomes 00 00 03 01. The zero count restarts after the inserted byte, so
        // four zeros become 00 00 03 00 00.
        if (zeros >= 2 && b < 4) {
            out.push_back(kEmulationPrevention);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::optional<CcData> parse_a53_user_data(ByteView bytes)
{
    // "GA94", type code, flags, em_data, then the triplets.
    constexpr size_t kTripletsAt = 7;
    if (bytes.size() < kTripletsAt || !std::equal(kGa94.begin(), kGa94.end(), bytes.begin()) ||
        bytes[4] != kCcDataTypeCode)
        return std::nullopt;
    const uint8_t flags = bytes[5];
    CcData cc;
    cc.cc_count = flags & kCcCountMask;
    cc.process_cc_data = (flags & kProcessCcDataFlag) != 0;
    // Division drops a partial triplet: a count of 5 with 10 bytes left gives 3 triplets, while
    // cc_count stays 5.
    const size_t present = std::min<size_t>(cc.cc_count, (bytes.size() - kTripletsAt) / 3);
    cc.triplets.resize(present);
    for (size_t i = 0; i < present; ++i)
        std::memcpy(cc.triplets[i].data(), bytes.data() + kTripletsAt + 3 * i, 3);
    return cc;
}

std::optional<CcData> cc_data_from_sei_nal(ByteView nal, bool is_hevc)
{
    if (!is_sei_nal(nal, is_hevc))
        return std::nullopt;
    const ByteView payload = nal.subspan(header_length(is_hevc));
    // Declared outside the branch because raw is a view into it and is read until the function
    // returns.
    Bytes unescaped;
    ByteView raw = payload;
    if (may_hold_emulation_prevention(payload)) {
        unescaped = remove_emulation_prevention(payload);
        raw = unescaped;
    }

    size_t pos = 0;
    while (pos < raw.size()) {
        if (raw[pos] == kRbspTrailingBits)
            return std::nullopt;
        const auto header = read_message_header(raw, pos);
        if (!header)
            return std::nullopt;
        // A message cut short by the end of the data is examined over what is there.
        const size_t available = size_t(std::min<uint64_t>(header->size, raw.size() - pos));
        const ByteView body = raw.subspan(pos, available);
        if (header->type == kPayloadTypeRegisteredT35 && starts_with_t35_atsc(body)) {
            if (auto cc = parse_a53_user_data(body.subspan(kT35PrefixLength)))
                return cc;
        }
        // Stops when the message reaches or passes the end. Below this point the size is less than
        // what remains, so the step forward stays in range.
        if (header->size >= raw.size() - pos)
            return std::nullopt;
        pos += size_t(header->size);
    }
    return std::nullopt;
}

std::optional<CcData> cc_data_from_sample(ByteView sample, unsigned nal_length_size, bool is_hevc)
{
    if (nal_length_size < 1 || nal_length_size > 4)
        return std::nullopt;
    uint64_t pos = 0;
    while (pos + nal_length_size <= sample.size()) {
        uint64_t length = 0;
        for (unsigned i = 0; i < nal_length_size; ++i)
            length = length << 8 | sample[size_t(pos + i)];
        const uint64_t begin = pos + nal_length_size;
        // The loop condition keeps begin within the sample, so the clamped unit has a length of
        // zero or more. A zero length is no SEI unit, and the walk still moves on by the prefix.
        const uint64_t end = std::min<uint64_t>(begin + length, sample.size());
        if (auto cc = cc_data_from_sei_nal(sample.subspan(size_t(begin), size_t(end - begin)), is_hevc))
            return cc;
        pos = begin + length; // no overflow: begin and length are below 2^33
    }
    return std::nullopt;
}

SeiStrip strip_a53_sei(ByteView nal, bool is_hevc)
{
    const size_t h = header_length(is_hevc);
    if (nal.size() <= h || !is_sei_nal(nal, is_hevc))
        return Keep{};
    const Bytes raw = remove_emulation_prevention(nal.subspan(h));

    ByteWriter kept_messages;
    size_t removed = 0;
    size_t kept = 0;
    size_t pos = 0;
    while (pos < raw.size()) {
        if (raw[pos] == kRbspTrailingBits) {
            const bool only_zeros =
                std::all_of(raw.begin() + ptrdiff_t(pos) + 1, raw.end(), [](uint8_t b) { return b == 0; });
            // With nothing removed, or with other data after the trailing bits, the caller keeps
            // its original bytes and gets no re-escaped copy.
            if (!only_zeros || removed == 0)
                return Keep{};
            if (kept == 0)
                return Remove{};
            kept_messages.u8(kRbspTrailingBits);
            Bytes rebuilt(nal.begin(), nal.begin() + ptrdiff_t(h));
            const Bytes body = add_emulation_prevention(kept_messages.view());
            rebuilt.insert(rebuilt.end(), body.begin(), body.end());
            return Replace{std::move(rebuilt)};
        }
        const size_t message_start = pos;
        const auto header = read_message_header(raw, pos);
        // Stricter than the reader: a message cut short leaves the whole unit as it is, because it
        // could not be rebuilt faithfully.
        if (!header || header->size > raw.size() - pos)
            return Keep{};
        const ByteView body(raw.data() + pos, size_t(header->size));
        // The body must parse too, so ATSC user data with an identifier other than "GA94" is kept.
        const bool is_a53 = header->type == kPayloadTypeRegisteredT35 && starts_with_t35_atsc(body) &&
                            parse_a53_user_data(body.subspan(kT35PrefixLength)).has_value();
        pos += size_t(header->size);
        if (is_a53) {
            ++removed;
        } else {
            // Copies the type and size bytes along with the body, still unescaped; escaping
            // happens once over all kept messages.
            kept_messages.bytes(ByteView(raw.data() + message_start, pos - message_start));
            ++kept;
        }
    }
    // Reached when the data ends without trailing bits, even if caption messages were found on the
    // way.
    return Keep{};
}

std::optional<Bytes> a53_sei_payload(std::span<const CcTriplet> triplets)
{
    if (triplets.size() > kMaxWrittenTriplets)
        return std::nullopt;
    ByteWriter t35;
    t35.u8(kT35CountryCode);
    t35.bytes(kT35ProviderAtsc);
    write_a53_body(t35, triplets);

    ByteWriter message;
    message.u8(kPayloadTypeRegisteredT35);
    // The size counts the bytes before escaping: 11 plus 3 per triplet, so 17 for two and at most
    // 104, which fits one byte.
    write_ff_coded(message, t35.size());
    message.bytes(t35.view());
    message.u8(kRbspTrailingBits);
    // Escaping comes last and covers the whole message, since zero bytes in the triplets can form
    // a forbidden sequence.
    return add_emulation_prevention(message.view());
}

} // namespace lum::essence::sei
