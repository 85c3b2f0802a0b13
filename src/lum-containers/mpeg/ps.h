#pragma once
/// MPEG program streams (ISO/IEC 13818-1, 2.5; and the MPEG-1 system
/// stream): the video reader that walks pack headers, system headers and PES
/// packets, locks onto the first video stream (stream_id 0xE0 to 0xEF), finds
/// its codec from the first bytes (MPEG-2 or H.264) and pushes its payloads
/// with their PTS into the access-unit splitter.
///
/// Input is read in 1 MiB blocks into a buffer compacted only when fewer than
/// 70,000 bytes remain, so a whole packet (at most 6 + 65,535 bytes) is in
/// memory whenever the input holds it. A reader belongs to one thread; only
/// its byte counter is shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/essence/au.h"
#include "lum-containers/essence/es_source.h"
#include "lum-containers/io.h"

namespace lum::mpeg::ps {

// ISO/IEC 13818-1, 2.5.3: program stream start codes.
inline constexpr uint8_t kProgramEndCode = 0xB9;
inline constexpr uint8_t kPackStartCode = 0xBA;
inline constexpr uint8_t kSystemHeaderCode = 0xBB;
inline constexpr uint8_t kFirstVideoStreamId = 0xE0;
inline constexpr uint8_t kLastVideoStreamId = 0xEF;

/// Bytes read per refill, and the level below which the buffer is refilled.
inline constexpr size_t kReadBlock = size_t(1) << 20;
inline constexpr size_t kRefillBelow = 70'000;
/// Video gathered at most while its codec is still unknown.
inline constexpr size_t kMaxPendingEs = size_t(8) << 20;

/// Invalid MPEG-PS: "no MPEG-2 or H.264 video stream found".
ContainerError no_video_error();

struct PsVideoOptions {
    bool record_layout = false;
    bool keep_es = false;
};

class PsVideo final : public essence::EsDemux {
public:
    PsVideo(std::unique_ptr<io::Reader> input, PsVideoOptions options);

    ContainerResult<bool> next_unit() override;
    essence::au::EsSplitter* state() override { return splitter_ ? &*splitter_ : nullptr; }
    ContainerError no_video_error() const override { return ps::no_video_error(); }

    std::optional<uint8_t> video_stream_id() const { return video_stream_id_; }
    const std::optional<Bytes>& es_copy() const { return es_copy_; }
    /// Empties the copy once its bytes have been taken (it keeps growing).
    void clear_es_copy()
    {
        if (es_copy_)
            es_copy_->clear();
    }

private:
    ContainerResult<void> refill();
    /// One packet or header at `pos_`; false at the end step.
    ContainerResult<bool> step_at_start_code();
    ContainerResult<void> take_video(ByteView packet);
    bool finish();

    std::unique_ptr<io::Reader> input_;
    Bytes buf_;
    size_t pos_ = 0;
    bool eof_ = false;
    bool ended_ = false;
    bool record_layout_;
    std::optional<uint8_t> video_stream_id_;
    Bytes pending_es_;
    std::vector<std::pair<size_t, std::optional<uint64_t>>> pending_pts_;
    size_t scanned_ = 0;
    std::optional<essence::au::EsSplitter> splitter_;
    std::optional<Bytes> es_copy_;
};

} // namespace lum::mpeg::ps
