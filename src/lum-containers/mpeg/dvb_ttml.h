#pragma once
/// DVB TTML subtitles (ETSI EN 303 560) read from an MPEG transport stream in
/// one pass: the TTML streams of the first program's PMT with their TTML
/// subtitling descriptors, every document their PES packets carry (plain or
/// gzip-compressed) with its PTS, the start PTS of the video, and a short
/// list of the problems met. The TTML itself is not interpreted here.
///
/// Memory is bounded: a PES packet is gathered up to 4 MiB, and the documents
/// of one PES packet inflate to at most 8 MiB together (a later segment that
/// would pass that is noted and skipped). Runs on its caller's thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mpeg/ts.h"

namespace lum::mpeg::dvb_ttml {

// ETSI EN 303 560, 5.1.1: the TTML subtitling descriptor.
inline constexpr uint8_t kExtensionDescriptorTag = 0x7F;
inline constexpr uint8_t kTtmlDescriptorExtension = 0x20;
inline constexpr uint8_t kPrivateStreamType = 0x06;
inline constexpr uint8_t kPrivateStream1 = 0xBD;

// ETSI EN 303 560, 5.2: segment types of the PES data field.
inline constexpr uint8_t kSegmentPlain = 1;
inline constexpr uint8_t kSegmentGzip = 2;

inline constexpr size_t kMaxPesBytes = size_t(4) << 20;
/// Decoded text of all documents of one PES packet.
inline constexpr size_t kMaxDocumentBytes = size_t(8) << 20;
inline constexpr size_t kMaxNotes = 32;
inline constexpr size_t kMaxVideoHeaders = 32;
inline constexpr size_t kMaxEarlyHeaders = 4096;

struct TtmlSubtitlingDescriptor {
    std::string language;         ///< ISO 639-2 code, Latin-1
    uint8_t subtitle_purpose = 0; ///< 6 bits
    uint8_t tts_suitability = 0;  ///< 2 bits
    Bytes profiles;               ///< dvb_ttml_profile values
    std::optional<uint32_t> qualifier;
    bool essential_font_usage = false;
    Bytes font_ids; ///< 7 bits each
    std::string service_name;

    friend bool operator==(const TtmlSubtitlingDescriptor&, const TtmlSubtitlingDescriptor&) = default;
};

struct TtmlDocument {
    std::string text;
    uint64_t pts = 0;    ///< Of the carrying PES packet, 90 kHz.
    uint64_t header = 0; ///< First six bytes of the PES data field, big-endian.
    bool crc_ok = false;
    bool compressed = false;
};

struct TtmlStream {
    uint16_t pid = 0;
    TtmlSubtitlingDescriptor descriptor;
    std::vector<TtmlDocument> documents;
    uint64_t problems = 0; ///< Problems noted on this PID, kept or not.
};

struct TtmlScan {
    std::optional<uint64_t> video_start_pts;
    std::vector<TtmlStream> streams; ///< In PMT order.
    /// At most 32 problems, then "{} more errors not listed".
    std::vector<std::string> notes;
    std::optional<uint16_t> video_pid;
};

/// One segment of a PES data field.
struct DvbTtmlSegment {
    uint8_t segment_type = 0;
    ByteView data;
};

struct DvbTtmlPacket {
    uint64_t header = 0;
    std::vector<DvbTtmlSegment> segments;
    bool crc_ok = false;
};

/// Reads every DVB TTML stream of the transport stream at `path`. Anything
/// but MPEG-TS is UnsupportedContainer "DVB TTML subtitles are read from
/// MPEG-TS files only".
ContainerResult<TtmlScan> read_ttml_subtitles(const std::filesystem::path& path);

/// The same over an open input (from its start), read through a 1 MiB buffer.
ContainerResult<TtmlScan> read_ttml_subtitles(std::unique_ptr<io::Reader> input);

/// The TTML streams of a PMT: each stream of type 0x06 with a TTML
/// subtitling descriptor, with the first such descriptor.
std::vector<std::pair<uint16_t, TtmlSubtitlingDescriptor>>
collect_ttml_streams(const std::vector<ts::PmtStream>& streams);

/// One descriptor from its tag byte on; nothing unless it is a well-formed
/// TTML subtitling descriptor.
std::optional<TtmlSubtitlingDescriptor> parse_ttml_descriptor(ByteView bytes);

/// Splits a PES data field into its segments (views into `bytes`) and checks
/// its CRC_32; a field cut short is Invalid "DVB TTML PES payload": "truncated".
ContainerResult<DvbTtmlPacket> parse_pes_payload(ByteView bytes);

/// The text of one segment, inflating gzip to at most `budget` bytes
/// (`kMaxDocumentBytes` for a lone segment).
ContainerResult<std::string> decode_segment(const DvbTtmlSegment& segment, size_t budget = kMaxDocumentBytes);

/// DVB text (ETSI EN 300 468, Annex A): a leading selector byte below 0x20
/// is dropped and the rest read as UTF-8; otherwise Latin-1.
std::string decode_dvb_text(ByteView bytes);
std::string latin1_to_string(ByteView bytes);
/// Each byte with its reserved top bit cleared.
Bytes font_ids(ByteView bytes);

/// The working state of one scan, fed packet by packet.
class Scanner {
public:
    /// One 188-byte packet from its sync byte.
    void push_packet(const uint8_t* packet);
    /// Finishes the PES packets still open and builds the result; fails
    /// with Invalid MPEG-TS "no PAT/PMT found" when no PMT was read.
    ContainerResult<TtmlScan> finish();

private:
    struct PesAssembly {
        Bytes buf;
        std::optional<uint8_t> last_cc;
        bool in_pes = false;
    };

    void take_pmt(const std::vector<ts::PmtStream>& streams);
    void gather(uint16_t pid, const ts::PacketHeader& header, ByteView payload);
    void finish_pes(uint16_t pid, const Bytes& bytes);
    void note_problem(uint16_t pid, std::string text);

    ts::SectionAssembler pat_;
    ts::SectionAssembler pmt_;
    std::optional<uint16_t> pmt_pid_;
    bool pmt_seen_ = false;
    std::optional<uint16_t> video_pid_;
    size_t video_headers_ = 0;
    std::vector<uint64_t> video_pts_;
    std::vector<std::pair<uint16_t, std::optional<uint64_t>>> early_headers_;
    std::vector<TtmlStream> streams_;
    std::map<uint16_t, size_t> stream_index_;
    std::map<uint16_t, PesAssembly> assemblies_;
    std::vector<std::string> notes_;
    uint64_t dropped_notes_ = 0;
};

} // namespace lum::mpeg::dvb_ttml
