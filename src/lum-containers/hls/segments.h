#pragma once
/// The segment side of captioning an HLS folder: where each segment of a
/// media playlist is read from and written to, the continuity counters of
/// one PID in an MPEG-TS segment (so that rewritten segments can keep that
/// PID's counter running across segment boundaries), and a fingerprint of
/// the captions a written rendition carries (so that renditions can be
/// compared with each other without holding their captions).
///
/// Everything reads sequentially through 1 MiB buffers and holds at most one
/// segment file open. Runs on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-containers/hls/playlist.h"
#include "lum-containers/io.h"

namespace lum::hls {

/// One segment of one rendition as the embed processes it.
struct SegmentPlan {
    /// The playlist's folder joined with the segment's checked relative path.
    std::filesystem::path input;
    /// The output folder joined with the same relative path.
    std::filesystem::path output;
    /// The URI as the playlist writes it (trimmed).
    std::string uri;
    /// Bytes of the input file when it was resolved.
    uint64_t size = 0;
    /// EXTINF duration, seconds.
    double duration = 0.0;
    /// Where the segment's pictures begin on the rendition's frame count, and
    /// how many it has (0 until the embed scans it).
    uint64_t first_frame = 0;
    uint64_t frame_count = 0;
    /// Transport packet size, 188 or 192 (188 until the embed scans it).
    uint16_t packet_size = 188;
};

/// A failure of the segment operations: the cause, and the context the
/// embed command shows in front of it (empty for none).
struct SegmentError {
    std::variant<ContainerError, IoError> cause;
    std::string context;
};

template <typename T>
using SegmentResult = Result<T, SegmentError>;

/// The plans of a checked media playlist's segments, in playlist order. A
/// refused URI is its `check_segment_uri` error; an input file whose
/// metadata cannot be read is that I/O error under "segment {input path}".
SegmentResult<std::vector<SegmentPlan>> resolve_segment_paths(std::span<const MediaSegment> segments,
                                                              const std::filesystem::path& playlist_folder,
                                                              const std::filesystem::path& output_folder);

/// The continuity counters of one PID in a segment.
struct CcScan {
    /// The PID occurred in a packet with payload; `first`/`last` are the
    /// counters of the first and last such packet, meaningful only then.
    bool found = false;
    uint8_t first = 0;
    uint8_t last = 0;

    friend bool operator==(const CcScan&, const CcScan&) = default;
};

/// Reads `file` packet by packet (`packet_size` 188 or 192; a 192-byte unit
/// holds its transport packet after a 4-byte prefix) and reports the
/// counters of `pid` in packets that carry a payload. The scan stops without
/// error at a packet that does not begin with the sync byte, and ignores a
/// partial last packet. Takes the file over and closes it on return.
ContainerResult<CcScan> scan_continuity_counters(io::FileReader file, uint16_t packet_size, uint16_t pid);

/// The caption frames of one rendition reduced to their count and a 64-bit
/// digest. Digests are only compared within one run.
struct Fingerprint {
    uint64_t frames = 0;
    uint64_t digest = 0;

    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

/// One rendition to fingerprint: its name for messages and its segments,
/// whose `output` files are read.
struct RenditionSegments {
    std::string name;
    std::span<const SegmentPlan> segments;
};

/// Re-extracts the captions of each rendition's written segments, read as
/// one stream, and fingerprints them, in order. A segment that cannot be
/// opened or measured is its I/O error; an extraction failure is the
/// container error under "re-extracting {name}".
SegmentResult<std::vector<Fingerprint>> caption_fingerprints(std::span<const RenditionSegments> renditions);

/// SipHash-1-3 (Aumasson and Bernstein) fed in pieces: one compression
/// round per 8-byte block, three finalisation rounds.
class SipHasher13 {
public:
    explicit SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0);
    void write(ByteView bytes);
    void write_u64_le(uint64_t value);
    uint64_t finish() const;

private:
    void compress(uint64_t block);

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;   ///< Bytes not yet in a whole block, little-endian.
    size_t tail_len_ = 0; ///< 0 to 7.
    uint64_t length_ = 0; ///< Bytes written.
};

} // namespace lum::hls
