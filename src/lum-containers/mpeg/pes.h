#pragma once
/// The MPEG-2 Systems primitives shared by the transport-stream and
/// program-stream readers (ISO/IEC 13818-1): the CRC-32 of PSI sections, the
/// PES packet header with its time stamps, the start-code search and the
/// video codec sniffing of program streams.
///
/// Pure functions over bytes in memory; a malformed structure gives nothing
/// and the caller decides what to report. Multi-byte fields are big-endian,
/// time stamps are 33-bit 90 kHz values.

#include <cstdint>
#include <optional>

#include "lum-base/bytes.h"
#include "lum-containers/essence/au.h"

namespace lum::mpeg {

/// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial value 0xFFFFFFFF, MSB first,
/// no reflection, no final XOR). A block followed by its CRC_32 is intact when
/// the CRC over all of it, the CRC field included, is 0.
uint32_t crc32_mpeg2(ByteView bytes);

// ISO/IEC 13818-1, 2.4.3.6: PES packet header.
inline constexpr size_t kPesFixedHeader = 6; ///< Start code, stream_id, PES_packet_length.

struct PesHeader {
    uint8_t stream_id = 0;
    /// PES_packet_length as found; 0 means unbounded (video in transport streams).
    uint16_t packet_length = 0;
    std::optional<uint64_t> pts;
    std::optional<uint64_t> dts;
    /// Bytes from the first byte of the start code to the first payload byte.
    size_t header_len = 0;

    friend bool operator==(const PesHeader&, const PesHeader&) = default;
};

/// Parses the header of a PES packet (MPEG-2 form, or the MPEG-1 packet
/// header of program streams) that begins at `bytes` with 00 00 01. `bytes`
/// holds as much of the packet as the caller has. A time stamp whose marker
/// bits are wrong is left out; a header that does not fit gives nothing.
std::optional<PesHeader> parse_pes_header(ByteView bytes);

/// A 33-bit time stamp from its 5-byte field, or nothing when a marker bit
/// (bit 0 of bytes 0, 2 and 4) is clear. The 4-bit prefix is not examined.
std::optional<uint64_t> read_timestamp(const uint8_t* field);

/// The position of the first 00 00 01 in `bytes`.
std::optional<size_t> find_start_code(ByteView bytes);

/// The codec of a program stream's video from its first bytes: `Mpeg2` at a
/// sequence header (00 00 01 B3); `H264` at a sequence parameter set or an
/// access unit delimiter that is plausible as such (a known profile and
/// level, or a one-byte delimiter followed by the next start code), so that
/// MPEG-2 slice start codes 0x07, 0x09, 0x27 ... of a stream that begins in
/// the middle of a picture do not pass for H.264. HEVC is never detected here.
/// Nothing while no start code decides.
std::optional<essence::VideoCodec> detect_video_codec(ByteView bytes);

/// The same search from `from` on, for bytes that keep growing: `resume` is
/// where the next search must start so that no start code is missed, also one
/// whose candidate unit was cut off by the end of `bytes`.
struct CodecScan {
    std::optional<essence::VideoCodec> codec;
    size_t resume = 0;
};
CodecScan scan_video_codec(ByteView bytes, size_t from);

} // namespace lum::mpeg
