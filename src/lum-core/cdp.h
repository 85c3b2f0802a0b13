#pragma once
/// Caption distribution packets (CDP, SMPTE 334-2): the unit in which one
/// video frame's caption data moves through the system. Every container's
/// captions become one CDP per frame; writers and SDI playout (ANC DID 0x61,
/// SDID 0x01) emit them again.
///
/// `parse_cdp` is strict and returns the first fault it finds; `probe` reads
/// the header facts of a packet without validating it; `write_cdp` serialises
/// a value and refuses only what does not fit the packet's one-byte fields.
/// All functions are pure; values own their bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/format.h"
#include "lum-base/result.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-core/triplet.h"

namespace lum {

/// Why a CDP could not be parsed or written: the kind of fault and the values
/// it names, in the order listed beside each kind. `to_string` gives the text
/// shown to the operator. Built with the factory of the same name.
struct CdpError {
    enum class Kind : uint8_t {
        TooShort,          ///< buffer length
        MissingIdentifier, ///< -
        LengthMismatch,    ///< cdp_length, buffer length
        UnknownFrameRate,  ///< rate nibble
        UnexpectedSection, ///< expected id, found id, offset
        SectionIntoFooter, ///< section id
        SequenceMismatch,  ///< header counter, footer counter
        ChecksumFailed,    ///< byte sum
        TooManyCcData,     ///< count, allowed
        TooManyServices,   ///< count
        NotFutureSection,  ///< id
        TooLong,           ///< size
    };

    Kind kind = Kind::TooShort;
    std::array<size_t, 3> values{};

    static CdpError too_short(size_t length) { return {Kind::TooShort, {length}}; }
    static CdpError missing_identifier() { return {Kind::MissingIdentifier, {}}; }
    static CdpError length_mismatch(size_t cdp_length, size_t buffer_length)
    {
        return {Kind::LengthMismatch, {cdp_length, buffer_length}};
    }
    static CdpError unknown_frame_rate(uint8_t code) { return {Kind::UnknownFrameRate, {code}}; }
    static CdpError unexpected_section(uint8_t expected, uint8_t found, size_t offset)
    {
        return {Kind::UnexpectedSection, {expected, found, offset}};
    }
    static CdpError section_into_footer(uint8_t id) { return {Kind::SectionIntoFooter, {id}}; }
    static CdpError sequence_mismatch(uint16_t header, uint16_t footer)
    {
        return {Kind::SequenceMismatch, {header, footer}};
    }
    static CdpError checksum_failed(uint8_t sum) { return {Kind::ChecksumFailed, {sum}}; }
    static CdpError too_many_cc_data(size_t count, size_t allowed)
    {
        return {Kind::TooManyCcData, {count, allowed}};
    }
    static CdpError too_many_services(size_t count) { return {Kind::TooManyServices, {count}}; }
    static CdpError not_future_section(uint8_t id) { return {Kind::NotFutureSection, {id}}; }
    static CdpError too_long(size_t size) { return {Kind::TooLong, {size}}; }

    friend bool operator==(const CdpError&, const CdpError&) = default;
};

std::string to_string(const CdpError& error);

} // namespace lum

namespace lum::cdp {

/// SMPTE 334-2 section identifiers.
inline constexpr uint8_t kIdentifier0 = 0x96;
inline constexpr uint8_t kIdentifier1 = 0x69;
inline constexpr uint8_t kTimeCodeId = 0x71;
inline constexpr uint8_t kCcDataId = 0x72;
inline constexpr uint8_t kSvcInfoId = 0x73;
inline constexpr uint8_t kFooterId = 0x74;
inline constexpr uint8_t kFirstFutureId = 0x75;
inline constexpr uint8_t kLastFutureId = 0xEF;

/// Header (7 bytes) plus footer (4 bytes): the smallest packet.
inline constexpr size_t kMinLength = 11;
/// cdp_length is one byte.
inline constexpr size_t kMaxLength = 255;
/// cc_count has 5 bits, svc_count 4.
inline constexpr size_t kMaxCcData = 31;
inline constexpr size_t kMaxServices = 15;
inline constexpr size_t kServiceRecordSize = 7;

/// The time code section: the frame's SMPTE time code and field flag.
struct TimeCodeSection {
    bool field_flag = false;
    Timecode timecode;

    friend bool operator==(const TimeCodeSection&, const TimeCodeSection&) = default;
};

using ServiceRecord = std::array<uint8_t, kServiceRecordSize>;

/// The ccsvcinfo section. Its service records are carried unchanged and
/// never interpreted.
struct CcSvcInfo {
    bool start = false;
    bool change = false;
    bool complete = false;
    std::vector<ServiceRecord> records;

    friend bool operator==(const CcSvcInfo&, const CcSvcInfo&) = default;
};

/// A cdp_future_section (id 0x75 to 0xEF), kept in packet order.
struct FutureSection {
    uint8_t id = kFirstFutureId;
    Bytes data;

    friend bool operator==(const FutureSection&, const FutureSection&) = default;
};

/// One output frame's caption data as the caption cadence hands it out.
struct FrameCaptions {
    /// Already padded by the cadence to the rate's cc_count.
    std::vector<CcTriplet> cc_data;
    std::optional<CcSvcInfo> svc_info;
    /// The output frame's index (informative; `Cdp::make` does not use it).
    uint64_t frame = 0;
    bool caption_service_active = false;

    friend bool operator==(const FrameCaptions&, const FrameCaptions&) = default;
};

/// One packet as a value; a section that is absent is not in the packet.
struct Cdp {
    FrameRate frame_rate = FrameRate::Fps29_97;
    bool caption_service_active = false;
    /// cdp_hdr_sequence_cntr; the footer repeats it.
    uint16_t sequence_counter = 0;
    std::optional<TimeCodeSection> time_code;
    /// At most 31 when written.
    std::optional<std::vector<CcTriplet>> cc_data;
    std::optional<CcSvcInfo> svc_info;
    std::vector<FutureSection> future_sections;

    /// The packet for one output frame of the caption cadence: its triplets as
    /// given (the section is present even when empty, no padding here) and its
    /// service information; no time code, no future sections. The caller keeps
    /// its own counter and may set `time_code` afterwards.
    static Cdp make(FrameCaptions captions, FrameRate rate, uint16_t sequence_counter);

    friend bool operator==(const Cdp&, const Cdp&) = default;
};

/// Parses one packet strictly; bytes after cdp_length are ignored.
Result<Cdp, CdpError> parse_cdp(ByteView bytes);

/// Serialises a packet. Checks only the limits of its fields (31 triplets, 15
/// service records, future-section ids and sizes, 255 bytes in all); it does
/// not pad cc_data or look at cc_valid and cc_type.
Result<Bytes, CdpError> write_cdp(const Cdp& cdp);

/// Header facts of a packet, read without validating it.
struct CdpInfo {
    /// Byte 2 as found.
    uint8_t cdp_length = 0;
    /// The raw cdp_frame_rate nibble.
    uint8_t frame_rate_code = 0;
    /// The nibble's rate when it is 1 to 8.
    std::optional<FrameRate> frame_rate;
    uint16_t sequence_counter = 0;
    bool time_code_present = false;
    bool ccdata_present = false;
    bool svcinfo_present = false;
    bool caption_service_active = false;
    /// cdp_length fits the buffer and the bytes it covers sum to 0.
    bool checksum_ok = false;
    /// cc_count of a ccdata section found right after the header (or after
    /// an announced time code section).
    std::optional<uint8_t> cc_count;

    friend bool operator==(const CdpInfo&, const CdpInfo&) = default;
};

/// Fails only on a buffer of 6 bytes or fewer, or a missing identifier.
Result<CdpInfo, CdpError> probe(ByteView bytes);

/// A running CDP builder for one output stream: pads each frame's triplets to
/// the rate's cc_count and numbers the packets.
struct CdpSequencer {
    /// cdp_hdr_sequence_cntr of the next packet; wraps from 65535 to 0.
    uint16_t sequence_counter = 0;
    FrameRate frame_rate = FrameRate::Fps29_97;

    /// The next packet: the triplets padded with FA 00 00 to cc_count, the
    /// given time code, caption_service_active set. More triplets than the
    /// rate's cc_count fail and leave the sequencer unchanged.
    Result<Cdp, CdpError> next_cdp(std::span<const CcTriplet> cc_data,
                                   std::optional<TimeCodeSection> time_code = std::nullopt);
};

/// The serialised packet of one frame of a caption source: `cc_data` padded
/// to the rate's cc_count, numbered with `sequence_counter`, which advances
/// (wrapping) only when the packet was made. Fails on more triplets than the
/// rate carries.
Result<Bytes, CdpError> next_frame_packet(FrameRate rate, uint16_t& sequence_counter,
                                          std::span<const CcTriplet> cc_data);

} // namespace lum::cdp

LUM_FORMAT_AS_STRING(lum::CdpError);
