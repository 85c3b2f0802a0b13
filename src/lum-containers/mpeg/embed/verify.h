#pragma once
/// Verification of an MPEG-TS/PS caption embed: the written file is scanned
/// again and compared with its input. Every picture must carry the caption
/// frame it was planned to carry, in exactly one A/53 unit; the video
/// elementary streams must be byte-for-byte equal once the A/53 units of each
/// are taken out ("normalised"); and what is not video must be unchanged: the
/// non-video packets and the video PCRs of a transport stream, the packs and
/// other streams of a program stream. Differences are problems in the report,
/// never errors; errors are failed reads and a lost sync.
///
/// Both files are read sequentially in steps of about 1 MiB per side, so
/// memory stays at a few MiB whatever their size. Runs on the caller's thread.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lum-containers/mpeg/embed/plan.h"

namespace lum::mpeg::embed {

struct VerifyReport {
    /// Empty when the output preserves the input.
    std::vector<std::string> problems;
    uint64_t pictures_compared = 0;
    uint64_t es_bytes_compared = 0; ///< Normalised video bytes.
    uint64_t units_compared = 0;    ///< Non-video packets (TS) or units (PS).
    uint64_t pcrs_compared = 0;
};

/// Compares `output` (the written file, `output_size` bytes) with `input` as
/// `input_scan` planned it. Progress gets (done, input size + 2 × output size).
ContainerResult<VerifyReport> verify(io::Reader& input, const VideoScan& input_scan, io::Reader& output,
                                     uint64_t output_size, const ProgressFn& progress);

/// The normaliser of one file's video elementary stream: drops its A/53
/// units (rebuilt SEI units are put back rebuilt; unparseable ones stay).
class EditedEs {
public:
    explicit EditedEs(const std::vector<A53Unit>& units) : units_(units) {}
    /// Appends the next `bytes` of the stream, normalised, to `out`.
    void write(ByteView bytes, Bytes& out);

private:
    const std::vector<A53Unit>& units_;
    size_t next_ = 0;
    uint64_t position_ = 0;
    uint64_t removal_end_ = 0;
};

/// Counts and first problem of a non-video comparison.
struct NonVideoComparison {
    uint64_t units = 0;
    uint64_t pcrs = 0;
    std::vector<std::string> problems;
};

/// Program streams: the bytes of everything but the video PES packets.
ContainerResult<NonVideoComparison> verify_non_video(io::Reader& input, io::Reader& output);

} // namespace lum::mpeg::embed

namespace lum::mpeg::embed::ts {

/// One unit of the packet comparison: a non-video packet (null packets
/// aside, prefix included) or the 6 PCR bytes of a video packet.
struct VerifyUnit {
    enum class Kind : uint8_t { Packet, Pcr };
    Kind kind = Kind::Packet;
    std::array<uint8_t, 192> data{}; ///< The first `size` bytes are the unit's.
    uint8_t size = 0;

    ByteView bytes() const { return ByteView(data.data(), size); }
    friend bool operator==(const VerifyUnit& a, const VerifyUnit& b)
    {
        return a.kind == b.kind && std::ranges::equal(a.bytes(), b.bytes());
    }
};

/// Reads one transport stream from where it stands for the comparison.
class VerifyUnits {
public:
    VerifyUnits(io::Reader& input, uint16_t packet_size, uint16_t video_pid);
    /// The next unit, nothing at the end; Unsupported "MPEG-TS lost sync".
    ContainerResult<std::optional<VerifyUnit>> next();

private:
    ContainerResult<size_t> fill(uint8_t* out, size_t n);

    io::Reader& input_;
    uint16_t packet_size_;
    uint16_t video_pid_;
    Bytes buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool input_ended_ = false;
    bool done_ = false;
};

/// Transport streams: non-video packets and video PCRs, in order.
ContainerResult<NonVideoComparison> verify_packets(io::Reader& input, io::Reader& output,
                                                   uint16_t packet_size, uint16_t video_pid);

} // namespace lum::mpeg::embed::ts
