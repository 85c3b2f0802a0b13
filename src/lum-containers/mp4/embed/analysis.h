#pragma once
/// The reading side of embedding into an MP4 or MOV file: the input's
/// top-level boxes and moov are read once and checked for a layout that the
/// embedders can rewrite without touching the media (no fragments, no media
/// inside the moov, no chunk straddling two boxes, one uniform video frame
/// rate, unique track IDs, a video track). The result, `MoovPlan`, is what the
/// caption-track and SEI embedders work from.
///
/// The moov payload is read whole (at most 512 MiB) into the plan; every later
/// step parses that buffer. Nothing here writes. Single-threaded.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/boxes.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mp4::embed {

/// The most top-level boxes a file may have.
inline constexpr size_t kMaxTopLevelBoxes = 100'000;
/// The largest moov payload read into memory (512 MiB).
inline constexpr uint64_t kMaxMoovPayload = uint64_t(512) << 20;

/// The top level of a file: its boxes in file order (absolute offsets) and
/// the payload of the first moov.
struct TopLevel {
    std::vector<boxes::BoxHeader> boxes;
    Bytes moov;
};

/// The analysis of an input for embedding.
struct MoovPlan {
    std::vector<boxes::BoxHeader> boxes;
    /// The payload of the first moov.
    Bytes moov;
    size_t moov_index = 0;
    size_t last_mdat_index = 0;
    /// The last top-level box, when its size field is 0 (it runs to the end).
    std::optional<size_t> sized_to_end;
    /// No ftyp first, or an ftyp with major brand "qt  ".
    bool quicktime = false;
    /// The moov comes at or after the first mdat.
    bool moov_after_media = false;
    uint64_t creation_time = 0;
    uint64_t modification_time = 0;
    uint32_t movie_timescale = 0;
    uint32_t next_track_id = 0;
    bool mvhd_version_1 = false;
    /// The largest track ID of all traks (0 without traks).
    uint32_t max_track_id = 0;
    /// One per trak in moov order: it is a caption track.
    std::vector<bool> caption_traks;
    /// The IDs of the caption tracks, in moov order.
    std::vector<uint32_t> caption_track_ids;
    /// The first track with handler 'vide'.
    uint32_t video_track_id = 0;
    uint32_t video_timescale = 0;
    /// The uniform sample duration, in the video's media timescale.
    uint32_t frame_duration = 0;
    FrameRate frame_rate = FrameRate::Fps25;
    uint64_t video_sample_count = 0;
    /// Edit-list offset plus earliest presentation time, in the video's media
    /// timescale: positive = the first frame is shown that much after the
    /// movie start.
    int64_t presentation_offset = 0;
    /// The last 8 bytes of the video tkhd (width, height; 16.16), as stored.
    std::array<uint8_t, 8> video_size{};
    /// The video track's dinf as a whole box.
    Bytes video_dinf;
    /// The timecode of video frame 0 from the first tmcd track.
    std::optional<Timecode> start_timecode;
    /// Top-level boxes holding a non-empty chunk of a non-caption track.
    std::set<size_t> media_boxes;
};

/// The facts the embed command needs before it builds its captions.
struct Mp4Probe {
    std::vector<uint32_t> caption_track_ids;
    uint64_t video_sample_count = 0;
    uint32_t video_track_id = 0;
    bool quicktime = false;
    bool moov_after_media = false;
    std::optional<Timecode> start_timecode;
    FrameRate frame_rate = FrameRate::Fps25;
};

/// One chunk of one track, placed in the file.
struct ChunkRef {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t track_id = 0;

    friend auto operator<=>(const ChunkRef&, const ChunkRef&) = default;
};

ContainerResult<TopLevel> scan_top_level(io::Reader& input, uint64_t file_size);
ContainerResult<MoovPlan> read_moov(io::Reader& input, uint64_t file_size);
ContainerResult<Mp4Probe> probe(io::Reader& input, uint64_t file_size);

/// Every non-empty chunk of every track (caption tracks included) mapped onto
/// the top-level boxes, sorted by (offset, size, track); overlapping chunks
/// and chunks outside one box's payload are refused.
ContainerResult<std::vector<ChunkRef>> chunk_map(std::span<const boxes::Track> tracks,
                                                 std::span<const boxes::BoxHeader> top, size_t moov_index);

/// One flag per track: it is a caption track (`Track::is_caption_track`).
std::vector<bool> caption_track_flags(std::span<const boxes::Track> tracks);
/// The IDs of the caption tracks, in the given order.
std::vector<uint32_t> list_caption_tracks(std::span<const boxes::Track> tracks);

/// Steps over `tracks` from `*cursor`: the next track that is not a caption
/// track and whose stbl is not empty, leaving the cursor behind it; none at
/// the end.
const boxes::Track* next_media_track(std::span<const boxes::Track> tracks, size_t& cursor);

/// The payloads of the 'trak' children of a moov, in order.
std::vector<ByteView> trak_payloads(std::span<const boxes::ChildBox> children);

/// A trak payload with every stco and co64 left out (the form in which two
/// traks are compared).
ContainerResult<Bytes> strip_chunk_offsets(ByteView trak);

} // namespace lum::mp4::embed
