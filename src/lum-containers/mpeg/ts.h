#pragma once
/// MPEG transport streams (ISO/IEC 13818-1, 2.4.3): the packet header rules,
/// PSI section reassembly with its CRC check, the PAT and PMT, the choice of
/// the video stream, and the video reader that feeds the access-unit splitter
/// from the PES packets of the first program's video stream.
///
/// Packets are 188 bytes from the sync byte 0x47; a 192-byte packet carries a
/// 4-byte prefix in front of it, so the sync byte sits at packet_size − 188.
/// Malformed packets, sections and headers are dropped and reading goes on;
/// only input errors, a lost sync byte and missing video are errors. A reader
/// belongs to one thread; only its byte counter is shared.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/essence/au.h"
#include "lum-containers/essence/es_source.h"
#include "lum-containers/io.h"

namespace lum::mpeg::ts {

// ISO/IEC 13818-1, 2.4.3.2: transport packet.
inline constexpr size_t kPacketSize = 188;
inline constexpr uint8_t kSyncByte = 0x47;
inline constexpr uint16_t kPatPid = 0x0000;
/// An adaptation_field_length above this leaves no room for a payload.
inline constexpr uint8_t kMaxAdaptationLength = 182;
/// One-byte shifts tried to find the sync byte again.
inline constexpr uint32_t kMaxResync = 0x100000;

// ISO/IEC 13818-1, 2.4.4: PSI sections.
inline constexpr uint16_t kMinSectionLength = 5;
inline constexpr uint16_t kMaxSectionLength = 1021;
inline constexpr uint8_t kPatTableId = 0x00;
inline constexpr uint8_t kPmtTableId = 0x02;

/// The header fields of one 188-byte packet that the readers use.
struct PacketHeader {
    bool transport_error = false;
    bool payload_unit_start = false;
    uint16_t pid = 0;
    uint8_t scrambling = 0;
    bool has_adaptation = false;
    bool has_payload = false;
    uint8_t continuity_counter = 0;
};

/// The header of the 188 bytes from the sync byte (which is not checked).
/// Inline: it runs for every packet.
inline PacketHeader parse_packet_header(const uint8_t* p)
{
    PacketHeader h;
    h.transport_error = (p[1] & 0x80) != 0;
    h.payload_unit_start = (p[1] & 0x40) != 0;
    h.pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
    h.scrambling = uint8_t(p[3] >> 6);
    h.has_adaptation = (p[3] & 0x20) != 0;
    h.has_payload = (p[3] & 0x10) != 0;
    h.continuity_counter = p[3] & 0x0F;
    return h;
}

/// The payload of the 188 bytes from the sync byte: empty when the packet
/// has its error flag set, no payload, or an adaptation field longer than 182
/// bytes. Scrambling is not looked at.
inline ByteView packet_payload(const uint8_t* p, const PacketHeader& h)
{
    if (h.transport_error || !h.has_payload)
        return {};
    size_t start = 4;
    if (h.has_adaptation) {
        if (p[4] > kMaxAdaptationLength)
            return {};
        start = 5 + size_t(p[4]);
    }
    return ByteView(p + start, kPacketSize - start);
}

/// Gathers the PSI sections of one PID from its packets' payloads.
class SectionAssembler {
public:
    /// Feeds one packet's payload; returns the sections it completed, in
    /// order, each of exactly section_length + 3 bytes with its CRC_32. A
    /// repeated packet (same continuity counter) is ignored; a counter jump
    /// loses the section under way; sections whose CRC fails are dropped.
    std::vector<Bytes> push(bool pusi, uint8_t cc, ByteView payload);

private:
    /// Adds bytes to the section under way; returns what it did not consume.
    ByteView feed(ByteView bytes, std::vector<Bytes>& out);
    void drop();

    Bytes buf_;
    std::optional<uint8_t> last_cc_;
    bool in_section_ = false;
};

/// The PMT PID of the first program (program_number other than 0) of a PAT
/// section; the CRC is not checked here.
std::optional<uint16_t> first_pmt_pid(ByteView section);

/// One elementary stream of a PMT.
struct PmtStream {
    uint8_t stream_type = 0;
    uint16_t pid = 0;
    Bytes descriptors; ///< The ES_info bytes as found.

    friend bool operator==(const PmtStream&, const PmtStream&) = default;
};

/// The elementary-stream loop of a PMT section; nothing when the section is
/// malformed, or when any entry runs past it.
std::optional<std::vector<PmtStream>> parse_pmt(ByteView section);

/// The video stream chosen for captions.
struct VideoStream {
    uint16_t pid = 0;
    uint8_t stream_type = 0;
    essence::VideoCodec codec = essence::VideoCodec::Mpeg2;

    friend bool operator==(const VideoStream&, const VideoStream&) = default;
};

/// The codec of a video stream_type (0x01, 0x02 MPEG video, 0x1B H.264, 0x24
/// HEVC); nothing for every other type.
std::optional<essence::VideoCodec> video_codec_of(uint8_t stream_type);

/// The first stream in PMT order whose type is video.
std::optional<VideoStream> pick_video_stream(const std::vector<PmtStream>& streams);
/// `parse_pmt` then `pick_video_stream`.
std::optional<VideoStream> select_video_stream(ByteView section);

/// What a transport-stream video reader is given.
struct TsVideoOptions {
    uint16_t packet_size = 188; ///< 188 or 192
    /// Record, per access unit, its first slice and caption units (rewriters).
    bool record_layout = false;
    /// Keep a copy of every video byte pushed into the splitter (verifiers).
    bool keep_es = false;
};

/// The video reader of a transport stream: follows the first program of the
/// first usable PAT, takes the first video stream of its first PMT that lists
/// one, and pushes that stream's PES payloads with their PTS into the
/// splitter. Input is read in 1 MiB blocks through the counting reader it is
/// given. A packet that repeats the previous packet of the video PID exactly
/// (same continuity counter and payload, which ISO/IEC 13818-1 allows once)
/// is skipped, so its bytes do not reach the splitter twice.
class TsVideo final : public essence::EsDemux {
public:
    static constexpr size_t kReadBlock = size_t(1) << 20;
    /// At most this many packets are read by one `next_unit` call.
    static constexpr size_t kPacketsPerCall = 4096;

    TsVideo(std::unique_ptr<io::Reader> input, TsVideoOptions options);
    /// It keeps a pointer into its own buffers.
    TsVideo(const TsVideo&) = delete;
    TsVideo& operator=(const TsVideo&) = delete;

    ContainerResult<bool> next_unit() override;
    essence::au::EsSplitter* state() override { return splitter_ ? &*splitter_ : nullptr; }
    /// Unsupported: "no supported video stream in the MPEG-TS PMT".
    ContainerError no_video_error() const override;

    std::optional<uint16_t> pmt_pid() const { return pmt_pid_; }
    std::optional<uint16_t> video_pid() const { return video_pid_; }
    /// Every video byte pushed, when `keep_es` was asked for.
    const std::optional<Bytes>& es_copy() const { return es_copy_; }
    /// Empties the copy once its bytes have been taken (it keeps growing).
    void clear_es_copy()
    {
        if (es_copy_)
            es_copy_->clear();
    }
    /// Video packets skipped as exact repeats.
    uint64_t duplicate_packets() const { return duplicates_; }

private:
    /// The next packet-sized window with the sync byte in place, or nothing
    /// at the end of the input.
    ContainerResult<const uint8_t*> next_packet();
    /// Makes at least `n` bytes available from `pos_`; false when the input
    /// ends first.
    ContainerResult<bool> ensure(size_t n);
    /// One packet from its sync byte.
    void handle_packet(const uint8_t* packet);
    void handle_video(const PacketHeader& header, ByteView payload);
    bool is_repeat(const PacketHeader& header, ByteView payload);
    void finish();

    std::unique_ptr<io::Reader> input_;
    Bytes buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool input_ended_ = false;
    size_t packet_len_;
    size_t sync_offset_;
    bool record_layout_;

    SectionAssembler pat_;
    SectionAssembler pmt_;
    std::optional<uint16_t> pmt_pid_;
    std::optional<uint16_t> video_pid_;
    std::optional<essence::au::EsSplitter> splitter_;
    std::optional<Bytes> es_copy_;
    bool ended_ = false;

    // The previous packet of the video PID, to recognise its repeat: its
    // payload where it lies in `buf_`, or in the copy once `buf_` is refilled.
    std::optional<uint8_t> video_last_cc_;
    const uint8_t* video_last_ = nullptr;
    std::array<uint8_t, kPacketSize> video_last_copy_{};
    size_t video_last_size_ = 0;
    uint64_t duplicates_ = 0;
};

} // namespace lum::mpeg::ts
