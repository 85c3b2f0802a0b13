#pragma once
/// The write pass of an A/53 caption embed into an MPEG transport or program
/// stream: it copies the input to a byte sink, rewriting only the video PES
/// packets, into whose payloads `insert_a53` applies the planned edits (new
/// A/53 units, removed or rebuilt old ones). Every other byte of the input is
/// copied as it is. A/53 data goes in as MPEG-2 user data (ATSC A/53 Part 4:
/// user_data_start_code 0xB2, "GA94") or as an SEI NAL unit with ITU-T T.35
/// registered user data (H.264, HEVC).
///
/// One pass runs on the caller's thread from byte 0 to the end of the input.
/// It holds one video PES at a time and only the caption frames drawn ahead
/// of their pictures (frames come in presentation order, pictures in decode
/// order).

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lum-base/byte_sink.h"
#include "lum-containers/mpeg/embed/plan.h"

namespace lum::mpeg::embed {

/// The caption frames of one file in frame order, 0, 1, 2, ...: each call
/// gives the body of the next frame's unit (for MPEG-2 the user data after
/// 00 00 01 B2, from `essence::a53_user_data`; for H.264 and HEVC the SEI
/// payload after the NAL header, from `essence::sei::a53_sei_payload`), or
/// nothing at the end. It may end early; the caller keeps its own record of
/// why. For an HLS segment frame 0 is the segment's `first_frame`.
using FrameSource = std::function<std::optional<Bytes>()>;

/// The insertion state of one write pass.
class InsertState {
public:
    InsertState(std::vector<Edit> edits, const VideoScan& scan, FrameSource source, EmbedStats& stats);

    /// Appends the payload that starts at ES position `at`, with every edit
    /// that falls inside it applied, to `out`.
    ContainerResult<void> insert_a53(uint64_t at, ByteView payload, Bytes& out);
    /// After the last payload: every edit must have been applied.
    ContainerResult<void> check_edits_applied() const;

    EmbedStats& stats() { return stats_; }
    size_t edits_left() const { return edits_.size() - next_edit_; }
    /// Caption frames drawn ahead of their pictures and waiting.
    size_t cached_frames() const { return cache_.size(); }

private:
    ContainerResult<void> write_a53(const A53Insert& insert, Bytes& out);
    ContainerResult<Bytes> take_frame(uint32_t frame);

    std::vector<Edit> edits_;
    size_t next_edit_ = 0;
    uint64_t pending_skip_ = 0;
    FrameSource source_;
    const std::vector<uint8_t>& wanted_;
    uint64_t frames_;
    std::unordered_map<uint32_t, Bytes> cache_;
    uint64_t next_frame_ = 0;
    VideoCodec codec_;
    EmbedStats& stats_;
};

} // namespace lum::mpeg::embed

namespace lum::mpeg::embed::ts {

struct EmbedOptions {
    /// Replace the A/53 captions the video already carries.
    bool replace = false;
    /// Continue the video PID's continuity_counter after `cc` (the last one
    /// written by the previous HLS segment) instead of keeping the input's.
    bool continue_cc = false;
    uint8_t cc = 0;
};

struct EmbedResult {
    EmbedStats stats;
    uint64_t bytes_written = 0;
    /// Transport streams: whether a continuity_counter was written for the
    /// video PID, and the last one written (hand it to the next segment).
    bool has_cc = false;
    uint8_t cc = 0;
};

/// The write pass over a TS or PS input as scanned by `scan_video`: refuses
/// existing captions without `replace` (and unparseable caption SEI with it),
/// plans the edits, rewrites the stream into `output`, checks that every edit
/// was applied and flushes `output`. Progress gets (min(bytes read, input
/// size), input size) once per 64 MiB (TS) or 4096 video PES packets (PS) and
/// at the end. A failure leaves a partial output for the caller to discard.
ContainerResult<EmbedResult> embed(io::Reader& input, const VideoScan& scan, ByteSink& output,
                                   FrameSource source, const EmbedOptions& options,
                                   const ProgressFn& progress);

} // namespace lum::mpeg::embed::ts
