#pragma once
/// The program-stream branch of the embed write pass (ISO/IEC 13818-1, 2.5):
/// the input is cut into units (pack headers, PES packets, the end code and
/// any bytes between start codes); every unit is copied unchanged except the
/// PES packets of the video stream, whose payloads get the planned edits. A
/// payload that no longer fits the 16-bit PES_packet_length goes on in
/// continuation PES packets of the same stream_id. Packs and system headers
/// pass through untouched, so the SCRs stay as they were.

#include <cstdint>
#include <optional>

#include "lum-base/byte_sink.h"
#include "lum-containers/mpeg/embed/ts_rewrite.h"

namespace lum::mpeg::embed::ps {

/// The largest PES packet: 6 header bytes and a 16-bit length.
inline constexpr size_t kMaxPesPacket = 65541;
inline constexpr size_t kUnitsBuffer = size_t(2) << 20;
inline constexpr size_t kUnitsRefillBelow = 70'000;
inline constexpr size_t kUnitsReadBlock = size_t(1) << 20;
inline constexpr uint64_t kProgressEveryPes = 4096;

/// One unit of a program stream; `bytes` point into the splitter's buffer
/// until its next call.
struct PsUnit {
    enum class Kind : uint8_t { Video, Other };
    Kind kind = Kind::Other;
    ByteView bytes;
};

/// Cuts a program stream into units from the reader's current position.
class PsUnits {
public:
    explicit PsUnits(io::Reader& input);
    /// The next unit, nothing at the end.
    ContainerResult<std::optional<PsUnit>> next();
    std::optional<uint8_t> video_stream_id() const { return video_; }
    uint64_t bytes_read() const { return read_; }

private:
    ContainerResult<void> refill();
    ContainerResult<std::optional<PsUnit>> take_rest();
    PsUnit take(size_t n, PsUnit::Kind kind);

    io::Reader& input_;
    Bytes buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    uint64_t read_ = 0;
    bool eof_ = false;
    bool done_ = false;
    std::optional<uint8_t> video_;
    Bytes rest_;
};

/// Writes one video PES with its new payload: one packet of the allowed
/// maximum and continuation packets for the rest (counted in `pes_split`).
ContainerResult<void> write_pes(ByteView header, ByteView payload, ts::TsWriter& writer, EmbedStats& stats);

/// The program-stream loop from the input's current position (byte 0).
ContainerResult<void> rewrite_stream(io::Reader& input, const VideoScan& scan, InsertState& state,
                                     ts::TsWriter& writer, const ProgressFn& progress);

} // namespace lum::mpeg::embed::ps
