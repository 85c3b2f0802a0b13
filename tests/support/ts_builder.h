#pragma once
// Builders of small MPEG transport and program streams for tests: PAT and PMT
// sections with their CRC, PES packets with PTS, packetisation into 188- or
// 192-byte packets with continuity counters, program-stream packs, and DVB
// TTML subtitle PES packets (ETSI EN 303 560) with plain or gzip segments.
// The CRC here is a bitwise implementation of its own, independent of the
// reader's table.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::test::ts {

using Bytes = std::vector<uint8_t>;

/// CRC-32/MPEG-2, bit by bit.
uint32_t crc32(const Bytes& bytes);

/// A PES packet: 00 00 01, stream_id, length (0 when `unbounded`), the
/// MPEG-2 header with an optional PTS (and DTS beside it), then `payload`.
Bytes pes(uint8_t stream_id, std::optional<uint64_t> pts, const Bytes& payload, bool unbounded = false,
          std::optional<uint64_t> dts = std::nullopt);

struct Stream {
    uint8_t stream_type = 0;
    uint16_t pid = 0;
    Bytes descriptors;
};

/// A PAT section naming one program's PMT PID.
Bytes pat_section(uint16_t pmt_pid, uint16_t program_number = 1);
/// A PMT section listing the streams.
Bytes pmt_section(const std::vector<Stream>& streams);

/// Cuts payloads into transport packets with running continuity counters.
class Muxer {
public:
    explicit Muxer(uint16_t packet_size = 188) : packet_size_(packet_size) {}

    /// A PSI section in packets of `pid` (pointer_field 0).
    void section(uint16_t pid, const Bytes& section);
    /// A PES packet in packets of `pid`, the last padded with an adaptation field.
    void pes(uint16_t pid, const Bytes& pes_packet);
    /// The bytes of one raw 188-byte packet, with a prefix for 192-byte streams.
    void raw(const Bytes& packet188);
    /// PAT (PMT on 0x100) and PMT.
    void tables(const std::vector<Stream>& streams);

    /// Packets written so far.
    size_t packets() const { return out_.size() / packet_size_; }
    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    void payload(uint16_t pid, const Bytes& data);
    uint16_t packet_size_;
    std::map<uint16_t, uint8_t> cc_;
    Bytes out_;
};

/// A program stream: a pack header, then each PES packet, then the end code.
Bytes program_stream(const std::vector<Bytes>& pes_packets, bool end_code = true);
/// An MPEG-2 pack header (14 bytes).
Bytes pack_header();

// DVB TTML.
/// The TTML subtitling descriptor with a language and optional service name.
Bytes ttml_descriptor(std::string_view language, const Bytes& profiles = {0x01},
                      std::optional<std::string> service_name = std::nullopt);
struct Segment {
    uint8_t type = 1;
    Bytes data;
};
/// A PES data field: six header bytes, the segments and the CRC_32.
Bytes ttml_data_field(const std::vector<Segment>& segments, bool good_crc = true);
/// `text` as one gzip member.
Bytes gzip(std::string_view text);
Bytes text_bytes(std::string_view text);

} // namespace orv::test::ts
