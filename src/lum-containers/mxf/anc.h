#pragma once
/// The SMPTE ST 436 ANC data element of MXF content packages: one KLV value
/// listing ancillary packets (SMPTE ST 291), each with a small header and its
/// payload as an array of samples.
///
///   u16 packet count, then per packet:
///   u16 line number, u8 wrapping type, u8 payload sample coding,
///   u16 payload sample count, u32 array element count, u32 array element size,
///   element count × element size bytes of payload
///
/// With 8-bit sample coding the payload is DID, SDID, DC, then DC user data
/// words, padded with zeros to a multiple of 4 bytes. Bytes after the last
/// counted packet are not examined.

#include <cstdint>
#include <optional>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"

namespace lum::mxf::captions {

/// Header bytes of one packet, from line number to element size.
inline constexpr size_t kAncPacketHeaderSize = 14;

/// Wrapping types (ST 436 table 4) written for captions and subtitles.
inline constexpr uint8_t kWrapVancFrame = 1;
inline constexpr uint8_t kWrapVancField1 = 2;
inline constexpr uint8_t kWrapVancField2 = 3;

/// Payload sample codings that carry one 8-bit word per byte (luma, colour
/// difference or both, with or without parity error).
inline constexpr uint8_t kCoding8BitLuma = 4;
bool is_8bit_coding(uint8_t coding);

/// DID/SDID pairs (SMPTE ST 291 registry) that the caption code looks for.
inline constexpr uint8_t kDidCaptions = 0x61;
inline constexpr uint8_t kSdidCdp = 0x01; ///< CEA-708 CDP, SMPTE 334-2.
inline constexpr uint8_t kSdid608 = 0x02; ///< CEA-608, SMPTE 334-1.
inline constexpr uint8_t kDidSubtitles = 0x43;
inline constexpr uint8_t kSdidOp47Sdp = 0x02; ///< OP-47 subtitling data packet.
inline constexpr uint8_t kDidTimecode = 0x60;
inline constexpr uint8_t kSdidAtc = 0x60; ///< SMPTE ST 12-2 ancillary time code.

/// One packet of an element; `payload` borrows the element's bytes.
struct St436Packet {
    ByteView payload; ///< The whole array: element count × element size bytes.
    uint16_t line = 0;
    uint16_t sample_count = 0;
    uint8_t wrapping = 0;
    uint8_t coding = 0;
};

/// The packets of an element value, in element order. A field or payload
/// that runs past the value fails the whole parse.
Result<std::vector<St436Packet>, ContainerError> parse_anc_element(ByteView element);

/// The DID, SDID and user data words of an 8-bit coded packet whose sizes
/// agree (sample count ≥ 3, the array holds the samples, DC ≤ samples − 3);
/// nothing for any other packet.
struct AncWords {
    uint8_t did = 0;
    uint8_t sdid = 0;
    ByteView user_data;
};
std::optional<AncWords> usable_words(const St436Packet& packet);

} // namespace lum::mxf::captions
