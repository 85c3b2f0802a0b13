#pragma once
/// The transport-stream branch of the embed write pass (ISO/IEC 13818-1,
/// 2.4.3): packets are copied one by one; those of the video PID are
/// regathered into one group per video PES, the PES is rebuilt with the
/// planned edits and cut again into packets that take the places of the old
/// ones. PCRs and other adaptation-field contents stay in the packets that
/// carried them; every packet of another PID keeps its bytes and its place.
/// A grown PES gets packets added after its last one and as many later null
/// packets are left out; a shrunk one turns the packets it no longer needs
/// into null packets, or adaptation-only packets where they carried
/// adaptation-field data. The video continuity_counter is renumbered so that
/// it stays continuous.
///
/// 192-byte packets keep their 4-byte prefix; added packets repeat the prefix
/// of the packet they follow.

#include <cstdint>
#include <optional>
#include <vector>

#include "lum-base/byte_sink.h"
#include "lum-containers/mpeg/embed/write.h"

namespace lum::mpeg::embed::ts {

inline constexpr size_t kPacket = 188;
inline constexpr uint16_t kNullPid = 0x1FFF;
/// A group of packets (one video PES with the packets among it) may span
/// at most this many bytes.
inline constexpr uint64_t kMaxGroupBytes = uint64_t(64) << 20;
inline constexpr uint64_t kProgressEvery = uint64_t(64) << 20;

/// The header fields of one 188-byte packet that the rewrite uses.
struct PacketHeader {
    /// First payload byte: 4, 5 + adaptation_field_length, 188 without payload.
    uint8_t payload_offset = 4;
    uint16_t pid = 0;
    bool transport_error = false;
    bool payload_unit_start = false;
    uint8_t adaptation_field_control = 1;
    bool has_payload() const { return payload_offset < kPacket; }
};
PacketHeader parse_packet_header(const uint8_t* packet);

/// The adaptation field without its length byte and stuffing: the flags byte
/// and the fields it announces. Empty without one or with flags 0.
ContainerResult<Bytes> read_adaptation_field(const uint8_t* packet);

/// Appends `prefix` and one 188-byte packet carrying `payload`, behind the
/// kept adaptation bytes and stuffing; `header` is the packet it stands for.
void push_payload_packet(Bytes& out, ByteView prefix, const uint8_t* header, bool payload_unit_start,
                         uint8_t cc, ByteView kept, ByteView payload);
/// Appends `prefix` and an adaptation-only packet with the kept bytes.
void push_stuffing_packet(Bytes& out, ByteView prefix, const uint8_t* header, uint8_t cc, ByteView kept);
/// Appends `prefix` and a null packet.
void append_null_packet(Bytes& out, ByteView prefix);

/// The write state of one pass.
struct TsWriter {
    ByteSink& output;
    uint64_t written = 0;
    size_t prefix = 0; ///< packet size − 188
    bool has_cc = false;
    uint8_t cc = 0;
    uint64_t owed = 0; ///< Packets added that no null packet has made up for yet.

    /// Counts the bytes and passes them on in blocks of about 1 MiB.
    ContainerResult<void> write(ByteView bytes);
    /// Passes on what is staged; the rewrites call it at their end.
    ContainerResult<void> finish();

    Bytes stage = {}; ///< Bytes not yet passed on.
};

/// The transport-stream loop from the input's current position (byte 0).
ContainerResult<void> rewrite_stream(io::Reader& input, const VideoScan& scan, InsertState& state,
                                     TsWriter& writer, const ProgressFn& progress);

} // namespace lum::mpeg::embed::ts
