#pragma once
/// Plans a new copy of an MP4/MOV file that carries one added caption track:
/// handler 'clcp', a 'c708' sample entry, one CDP (SMPTE 334-2) per video
/// frame, each sample stored as a big-endian u32 (CDP length + 8), "ccdp" and
/// the CDP. The plan is a list of pieces — input ranges, literal bytes, a
/// free box, the new caption mdat — that written in order form the new file;
/// `write_track_plan` streams them to a byte sink.
///
/// Every top-level box is copied unchanged except the moov (rebuilt: mvhd
/// next_track_ID, relocated chunk offsets, the new trak), a free/skip box
/// right behind a leading moov (which may absorb the moov's change of size)
/// and a box sized to the end of the file (given an explicit size). The
/// caption samples go into one new mdat right behind the input's last mdat.
/// The moov is recomputed until its size and its 32/64-bit table choice
/// settle (at most 16 passes). Media is never rewritten in memory: the plan
/// holds only the sample lengths; the CDPs come from the caller while the
/// plan is written. Single-threaded; plans own their bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "lum-base/byte_sink.h"
#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/embed/analysis.h"

namespace lum::mp4::embed {

/// The most passes of the moov relayout.
inline constexpr int kMaxLayoutPasses = 16;
/// The most caption samples in one chunk.
inline constexpr uint64_t kMaxSamplesPerChunk = 120;
/// The piece size of every copy and comparison (4 MiB).
inline constexpr size_t kCopyPiece = size_t(4) << 20;
/// How deep trak, mdia, minf and stbl may nest inside one another before a
/// file is refused (a real trak needs 4 levels).
inline constexpr int kMaxBoxNesting = 8;

/// The planned caption samples.
struct CaptionChunking {
    /// The CDP length of every sample, in frame order.
    std::span<const uint32_t> sample_sizes;
    uint64_t sample_count = 0;
    /// 1 to 120.
    uint64_t samples_per_chunk = 1;
    uint32_t track_id = 0;
};

/// One step of the output.
struct CopyPiece {
    uint64_t offset = 0;
    uint64_t length = 0;
    friend bool operator==(const CopyPiece&, const CopyPiece&) = default;
};
struct BytesPiece {
    Bytes bytes;
    friend bool operator==(const BytesPiece&, const BytesPiece&) = default;
};
/// A 'free' box of `size` bytes (8 to 2^32 − 1), zero-filled.
struct FreePiece {
    uint64_t size = 0;
    friend bool operator==(const FreePiece&, const FreePiece&) = default;
};
/// The new mdat header (8 or 16 bytes), then every caption sample in order.
struct CaptionMediaPiece {
    Bytes header;
    friend bool operator==(const CaptionMediaPiece&, const CaptionMediaPiece&) = default;
};
using OutputPiece = std::variant<CopyPiece, BytesPiece, FreePiece, CaptionMediaPiece>;

struct TrackEmbedPlan {
    /// The whole output in order; the input's bytes after its last top-level
    /// box (fewer than 8) follow them, from `tail_offset`.
    std::vector<OutputPiece> pieces;
    /// The caption tracks that the new track replaces.
    std::vector<uint32_t> replaced_track_ids;
    uint64_t sample_count = 0;
    /// Header plus all samples.
    uint64_t caption_mdat_size = 0;
    uint64_t old_moov_size = 0;
    uint64_t new_moov_size = 0;
    /// Of the shifts of the media boxes, the one of largest magnitude.
    int64_t largest_media_shift = 0;
    /// Chunk-offset tables turned from stco into co64.
    uint64_t promoted_tables = 0;
    /// The sum of the pieces' sizes.
    uint64_t output_size = 0;
    uint32_t track_id = 0;
    bool moov_after_media = false;
    /// The moov changed size and the free box behind it absorbed the change.
    bool moov_resized_in_place = false;
    /// Where the input's bytes after its last top-level box start.
    uint64_t tail_offset = 0;
};

/// What `move_media` works with; one per pass of a relayout.
struct RelocationContext {
    /// Table numbers that earlier passes turned into co64.
    std::set<uint64_t> promoted;
    /// Input file offset to output offset; absent = normalise mode (every
    /// stco and co64 is left out).
    std::function<uint64_t(uint64_t)> relocate;
    /// Counts the stco/co64 boxes met so far, across traks, in moov order.
    uint64_t table_number = 0;
    std::set<uint64_t> newly_promoted;
    /// A whole stsz box put in place of every stsz met.
    std::optional<Bytes> stsz_replacement;
    /// Some chunk-holding box moves: external data references and saio boxes
    /// are refused.
    bool media_moves = false;
};

/// Plans the output. `sample_sizes` holds one CDP length per video frame.
ContainerResult<TrackEmbedPlan> embed_caption_track(const MoovPlan& plan,
                                                    std::span<const uint32_t> sample_sizes, bool replace);

/// The whole new trak box.
Bytes build_caption_trak(const MoovPlan& plan, const CaptionChunking& chunking, uint64_t first_sample_offset,
                         bool co64);

/// Rebuilds a trak payload (or one of its containers) with its chunk offsets
/// relocated; the caller wraps the result into its box.
ContainerResult<Bytes> move_media(RelocationContext& context, ByteView payload);

/// The file offset of every caption chunk.
std::vector<uint64_t> chunk_positions(const CaptionChunking& chunking, uint64_t first_sample_offset);

/// Positions `reader` at `offset`. A buffered reader moving forward skips
/// through the bytes it holds instead of dropping them, so that walking a
/// file's samples in order does not refill the buffer for each one.
ContainerResult<void> position_at(io::Reader& reader, uint64_t offset);

/// `Unsupported` "a box over 4 GB sized to the end of file".
ContainerError error_box_to_end_too_large();

/// Yields the next frame's CDP in frame order, or nothing when the captions
/// have ended.
using CdpSource = std::function<std::optional<Bytes>()>;

struct TrackWriteResult {
    uint64_t bytes_written = 0;
    uint64_t samples_written = 0;
};

/// Writes `plan` to `out`: copies from `input` in 4 MiB pieces, the caption
/// samples from `captions` (each must have its planned length from
/// `sample_sizes`), then the input's tail. Progress is (bytes written,
/// `plan.output_size`) after every copied piece, every 4096 samples and once
/// at the end with done = total = bytes written. The sink is flushed.
/// Failures: `Io` reading the input, `Output` writing, `Invalid` "caption
/// samples" when the source ends early or a CDP changed length.
ContainerResult<TrackWriteResult> write_track_plan(const TrackEmbedPlan& plan,
                                                   std::span<const uint32_t> sample_sizes, io::Reader& input,
                                                   uint64_t input_size, const CdpSource& captions,
                                                   ByteSink& out, const ProgressFn& progress);

} // namespace lum::mp4::embed
