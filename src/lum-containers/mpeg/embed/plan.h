#pragma once
/// Planning of an A/53 caption embed into an MPEG transport or program
/// stream: the scan pass that reads the whole video elementary stream once,
/// gives every picture the caption frame it will carry (its presentation
/// index on the caption timeline), and the list of edits of the elementary
/// stream that the write pass applies.
///
/// Both passes address the video by ES byte positions: offsets within the
/// video elementary stream as the demultiplexer hands it on (the payload bytes
/// of the video PES packets in input order, without PES headers, from 0).
/// Times are 90 kHz ticks; PTS values are 33 bits. A scan keeps no picture
/// bytes, only per-picture metadata and the existing A/53 units, so streams of
/// many gigabytes can be planned. Everything here runs on the caller's thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/essence/au.h"
#include "lum-containers/io.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mpeg::embed {

using essence::VideoCodec;

inline constexpr uint64_t kPtsWrap = uint64_t(1) << 33;
inline constexpr uint64_t kPtsMask = kPtsWrap - 1;
inline constexpr uint64_t kHalfPtsRange = uint64_t(1) << 32;
/// Largest frame index a picture may take (frame indices are 32-bit).
inline constexpr uint64_t kMaxFrameIndex = 4294967294;
/// A picture may not lie further than this past the pictures decoded before
/// it: one wild PTS must not make the plan reserve a frame slot for every
/// frame of a gap of hours.
inline constexpr uint64_t kMaxGapSeconds = 3600;
/// Pictures whose time stamps decide the frame rate and the order.
inline constexpr size_t kRatePictures = 512;
/// Pictures of one GOP ordered together at most.
inline constexpr size_t kMaxGopBatch = 4096;

/// One existing A/53 carrier of a picture: where it lies (`offset`, counting
/// the zero bytes in front of its start code), the bytes it spans, and what a
/// replacing embed does with it: `Remove` (all of it is caption data),
/// `Replace` (an SEI that also holds other messages, such as AFD or bar data,
/// rebuilt without the caption ones) or `Keep` (its messages do not parse, so
/// it cannot be taken out).
using A53Unit = essence::au::NalEdit;

inline bool is_unparseable(const A53Unit& unit)
{
    return std::holds_alternative<essence::sei::Keep>(unit.action);
}

/// How the frame indices of a stream were found.
enum class TimelineOrder : uint8_t {
    Pts, ///< From the PES time stamps, against a base PTS.
    Gop, ///< From MPEG-2 GOPs and temporal_reference (pictures without PTS).
};
std::string_view order_name(TimelineOrder order); ///< "pts" or "gop"
std::string_view codec_name(VideoCodec codec);    ///< "mpeg2", "h264", "hevc"

/// One picture of the scan, in decode order.
struct PictureEntry {
    /// The picture receives a new A/53 unit carrying caption frame `frame`.
    bool gets_captions = false;
    uint32_t frame = 0;
    /// Where its first coded slice begins, the zero bytes before the slice's
    /// start code included: a new unit goes here.
    uint64_t insert_at = 0;
    /// Its existing A/53 units: `a53_units[first_unit, first_unit + unit_count)`.
    uint32_t first_unit = 0;
    uint32_t unit_count = 0;
    /// The two bytes after the first slice's start code (the NAL header for
    /// H.264 and HEVC).
    std::array<uint8_t, 2> slice_header{};
    /// The first slice's start code has at least one zero byte in front.
    bool zero_byte = false;
};

/// The result of the scan pass, read by the write pass and the verification.
struct VideoScan {
    /// PTS of caption frame 0 of this file or segment (`Pts` order only).
    std::optional<uint64_t> base_pts;
    VideoCodec codec = VideoCodec::Mpeg2;
    TimelineOrder order = TimelineOrder::Pts;
    /// Highest frame index given to a picture plus 1: the caption frames the
    /// write pass asks for.
    uint64_t frames = 0;
    /// This file's caption frame 0 on a shared timeline (0 without one).
    uint64_t first_frame = 0;
    uint64_t picture_count = 0;
    uint64_t pictures_without_captions = 0;
    uint64_t pictures_with_a53 = 0;
    uint64_t unparseable_units = 0;
    bool is_ts = false;
    uint16_t packet_size = 188; ///< Transport streams: 188 or 192.
    /// The video PID (TS) or stream_id (PS).
    std::optional<uint16_t> video_id;
    /// Some picture takes a lower frame than the picture decoded before it.
    bool reordered = false;
    /// Every picture (second fields aside, which share their first field's
    /// frame) carries its own PTS.
    bool every_picture_has_pts = true;
    /// The time code of the first GOP header that has a valid one (MPEG-2).
    std::optional<Timecode> gop_timecode;
    FrameRate frame_rate = FrameRate::Fps29_97;
    std::vector<PictureEntry> pictures;
    std::vector<A53Unit> a53_units;
    /// One byte per frame index 0 to `frames` − 1: 1 when a picture takes it.
    std::vector<uint8_t> wanted_frames;
    ContainerKind kind;
    uint64_t input_size = 0;

    std::string_view container() const { return is_ts ? "mpeg-ts" : "mpeg-ps"; }
    std::string_view codec_name() const { return embed::codec_name(codec); }
    std::string_view order_name() const { return embed::order_name(order); }
};

/// Reads the whole video stream of `input` (a TS with its packet size, or a
/// PS, as `kind` says) from byte 0 and plans its caption frames. With
/// `base_pts` (the shared timeline of HLS segments after the first) the
/// pictures are placed against that PTS; frames before the segment's first
/// picture are counted in `first_frame` and the indices start at 0. Progress
/// gets (bytes read, `input_size`) every 4096 reading steps and at the end.
ContainerResult<VideoScan> scan_video(io::Reader& input, const ContainerKind& kind, uint64_t input_size,
                                      std::optional<uint64_t> base_pts, const ProgressFn& progress);

// ---------------------------------------------------------------------------
// The timeline

/// What the timeline planning needs of one access unit.
struct TimedUnit {
    std::optional<uint64_t> pts;
    std::optional<uint16_t> temporal_reference;
    uint32_t gop_index = 0;
    /// The second field of a frame whose first field is the unit before.
    bool second_field = false;
    /// H.264 and HEVC: the picture order count, comparable within one
    /// `order_period`.
    std::optional<int64_t> picture_order;
    uint32_t order_period = 0;
    /// The stream orders its pictures in a way that is not computed here.
    bool order_unsupported = false;
};

struct Timeline {
    /// Per access unit, its frame index (none before the base).
    std::vector<std::optional<uint64_t>> frames;
    TimelineOrder order = TimelineOrder::Pts;
    FrameRate frame_rate = FrameRate::Fps29_97;
    std::optional<uint64_t> base_pts; ///< `Pts` order: unwrapped, may exceed 2^33.
};

/// Frame indices of the access units in decode order. `rate_hint` is the rate
/// the sequence header or SPS declares. A picture without PTS that has a
/// picture order count is placed by presentation order, from the nearest
/// picture of its order period that has a PTS, one frame per picture between
/// them; other pictures without PTS follow the one before by a frame (those
/// before the first PTS are dated back from it). A second field shares its
/// first field's frame. MPEG-2 with pictures without PTS among the first 512
/// is ordered by GOP, which a shared base refuses. A picture without PTS in a
/// stream whose picture order is not computed is refused as unsupported.
ContainerResult<Timeline> plan_segment_timeline(std::span<const TimedUnit> units, VideoCodec codec,
                                                std::optional<FrameRate> rate_hint,
                                                std::optional<uint64_t> base_pts);

/// The state of PTS unwrapping past 2^33.
struct PtsUnwrapper {
    std::optional<uint64_t> previous;
    uint64_t offset = 0; ///< A multiple of 2^33.
    std::optional<uint64_t> last;
    uint64_t frame_duration = 0;
};

/// The unwrapped time of the next picture: a picture more than 2^32 ticks
/// below the previous PTS has wrapped; just after a wrap, one more than 2^32
/// above it is a late picture from before it. Without a PTS: the last time
/// plus a frame (0 at first).
uint64_t unwrap_pts(PtsUnwrapper& state, std::optional<uint64_t> pts);

/// Presentation indices of MPEG-2 pictures from GOP and temporal_reference.
class GopOrder {
public:
    void add(uint64_t decode_index, std::optional<uint16_t> temporal_reference, uint32_t gop);
    /// Appends the presentation index of every pending picture, decode order.
    void flush(std::vector<uint64_t>& out);
    size_t pending() const { return pending_.size(); }
    std::optional<uint32_t> gop() const { return gop_; }

private:
    struct Pending {
        uint64_t decode_index;
        std::optional<uint16_t> temporal_reference;
    };
    std::vector<Pending> pending_;
    std::optional<uint32_t> gop_;
    uint64_t ordered_ = 0;
};

// ---------------------------------------------------------------------------
// The edits

/// A new A/53 unit carrying caption frame `frame`.
struct A53Insert {
    uint32_t frame = 0;
    /// The NAL header (one byte H.264, two HEVC; unused for MPEG-2).
    std::array<uint8_t, 2> nal_header{};
    /// A zero byte goes before the start code.
    bool zero_byte = false;
    friend bool operator==(const A53Insert&, const A53Insert&) = default;
};
/// Literal bytes: an SEI rebuilt without its caption messages, start code included.
struct BytesInsert {
    Bytes bytes;
    friend bool operator==(const BytesInsert&, const BytesInsert&) = default;
};
using Insert = std::variant<A53Insert, BytesInsert>;

/// One change of the elementary stream: `remove` input bytes at `at` are
/// dropped and `inserts` written there in order.
struct Edit {
    uint64_t at = 0;
    uint64_t remove = 0;
    std::vector<Insert> inserts;
    friend bool operator==(const Edit&, const Edit&) = default;
};

/// The counters of one write pass.
struct EmbedStats {
    uint64_t units_inserted = 0;   ///< New A/53 units.
    uint64_t bytes_inserted = 0;   ///< Their bytes (zero byte, start code, header, body).
    uint64_t units_removed = 0;    ///< Old A/53 units removed whole.
    uint64_t units_rebuilt = 0;    ///< Old SEI units rebuilt without their caption messages.
    uint64_t pes_rewritten = 0;    ///< Video PES packets written again.
    uint64_t packets_added = 0;    ///< TS packets added after a grown PES.
    uint64_t nulls_absorbed = 0;   ///< Null packets left out to make up for added ones.
    uint64_t nulls_written = 0;    ///< Null packets in place of payload a shrunk PES no longer needs.
    uint64_t stuffing_written = 0; ///< Adaptation-only packets in place of such packets.
    uint64_t pes_split = 0;        ///< PS video PES packets continued in further packets.
    friend bool operator==(const EmbedStats&, const EmbedStats&) = default;
};

/// The edits of the whole stream in ES order: a new unit before each
/// captioned picture's first slice, and with `replace` the old caption units
/// removed (or rebuilt), the new unit taking the place of the first old one
/// that lies before the slice. Raises `units_removed` and `units_rebuilt`.
ContainerResult<std::vector<Edit>> plan_access_units(const VideoScan& scan, bool replace, EmbedStats& stats);

} // namespace lum::mpeg::embed
