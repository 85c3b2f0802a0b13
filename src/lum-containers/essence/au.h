#pragma once
/// Access units of a video elementary stream in byte-stream form (MPEG-2
/// video, H.264 Annex B or HEVC Annex B; units begin at the start code
/// 00 00 01): one `AccessUnit` per coded picture with the PES time stamp that
/// applies to it, its A/53 caption data, the MPEG-2 temporal_reference and GOP
/// count and, on request, where its caption-bearing units and first slice lie
/// so that a rewriter can replace them. On the way the splitter picks up the
/// stream's frame rate and the time code of the first MPEG-2 GOP header.
///
/// Stream offsets are unsigned byte counts from the first byte pushed. PTS
/// values are the 33-bit 90 kHz values of the PES headers, not unwrapped.
/// Access units keep no picture bytes: slice data is counted, never copied.
/// A splitter belongs to one thread (its demultiplexer's).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/essence/sei.h"
#include "lum-containers/essence/sps.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::essence {

/// The codec of a video stream; the numbering is the codec byte of the
/// MPEG-TS stream selection.
enum class VideoCodec : uint8_t {
    Mpeg2 = 0,
    H264 = 1,
    Hevc = 2,
};

} // namespace lum::essence

namespace lum::essence::au {

using essence::VideoCodec;

/// One caption-bearing unit of an access unit (MPEG-2 A/53 user data, or an
/// SEI NAL unit with A/53 messages) and what a rewriter does with it.
struct NalEdit {
    sei::SeiStrip action;
    /// Where the unit begins, the zero bytes in front of its start code included.
    uint64_t offset = 0;
    /// Those zero bytes, the three start-code bytes and the unit, without the
    /// zero bytes that end it.
    uint64_t length = 0;
    /// The zero bytes in front of the start code, held at 255.
    uint8_t leading_zeros = 0;

    friend bool operator==(const NalEdit&, const NalEdit&) = default;
};

/// Where captions sit in one access unit, and where a new caption unit goes.
struct AuEdits {
    /// The start code that opened the access unit.
    uint64_t au_offset = 0;
    bool first_vcl_recorded = false;
    /// The first coded slice (or H.264 prefix/extension unit), including the
    /// zero bytes in front of its start code that belong to it: the insertion
    /// point of a new SEI or user-data unit.
    uint64_t first_vcl_offset = 0;
    uint8_t first_vcl_leading_zeros = 0;
    /// The two bytes after that unit's start code (NAL header, or the MPEG-2
    /// slice code and the next byte); the second is 0 for a one-byte unit.
    std::array<uint8_t, 2> first_vcl_header{};
    std::vector<NalEdit> edits;

    friend bool operator==(const AuEdits&, const AuEdits&) = default;
};

/// One coded picture.
struct AccessUnit {
    /// The PTS of the PES packet whose payload holds the unit's first byte
    /// (the opening start code, with the zero_byte in front of it in H.264
    /// and HEVC), or of the last such packet before it, as delivered.
    std::optional<uint64_t> pts;
    /// Absent when the picture carries no A/53 data.
    std::optional<CcData> cc_data;
    /// Only when the splitter collects edits.
    std::optional<AuEdits> edits;
    /// MPEG-2 only: the 10-bit temporal_reference of the picture header.
    std::optional<uint16_t> temporal_reference;
    /// MPEG-2 GOP headers seen up to and including this picture's own; 0 for
    /// H.264 and HEVC and before the first GOP header.
    uint32_t gop_index = 0;
    /// A field picture's parity (MPEG-2 picture_structure; H.264
    /// field_pic_flag and bottom_field_flag, once its SPS and PPS have been
    /// seen); absent for frame pictures and HEVC.
    std::optional<FieldParity> field;
    /// The second field of a frame whose first field is the previous picture
    /// in decode order (opposite parity, same temporal_reference or
    /// frame_num): the two are one video frame.
    bool second_field = false;
    /// H.264 and HEVC, once the picture's SPS and PPS have been seen: its
    /// picture order count (ITU-T H.264 8.2.1, ITU-T H.265 8.3.1), which
    /// orders pictures for presentation within one `order_period` (the
    /// restarts of the count seen before it, at IDR pictures and their HEVC
    /// kin, counting its own, less one).
    std::optional<int64_t> picture_order;
    uint32_t order_period = 0;
    /// The stream counts picture order in a way that is not computed here
    /// (H.264 pic_order_cnt_type 1): `picture_order` is absent.
    bool order_unsupported = false;

    friend bool operator==(const AccessUnit&, const AccessUnit&) = default;
};

/// The start-code splitter and access-unit builder of one video stream.
/// Bytes are pushed in stream order with `note_pts` before each PES payload;
/// finished access units collect in decode order until the owner takes them.
class EsSplitter {
public:
    /// A unit that runs longer than this without a start code ends the stream.
    static constexpr uint64_t kMaxUnitBytes = 0x4000000; // 64 MiB

    EsSplitter(VideoCodec codec, bool collect_edits);

    /// Appends payload bytes and hands every completed unit to the builder.
    /// Ignored once `error` is set.
    void push(ByteView bytes);
    /// Called for each PES header before its payload is pushed: a present PTS
    /// applies from the next byte pushed on.
    void note_pts(std::optional<uint64_t> pts);
    /// The start-code search over the buffered bytes. `push` runs it with
    /// `at_end` false; with `at_end` the open unit is handed over as well.
    void split(bool at_end);
    /// End of stream: `split(true)`, then the last access unit is closed (kept
    /// when it holds a picture).
    void finish();

    /// One unit: the stream offset of its start code and the bytes after the
    /// start code up to the next one.
    void push_unit(uint64_t offset, ByteView bytes);
    /// Closes the current access unit and opens the next at `offset`.
    void finish_unit(uint64_t offset);

    VideoCodec codec() const { return codec_; }
    bool collect_edits() const { return collect_edits_; }

    /// Finished access units in decode order.
    const std::vector<AccessUnit>& units() const { return units_; }
    bool has_units() const { return !units_.empty(); }
    /// Moves the finished units out (leaving none).
    std::vector<AccessUnit> take_units();
    /// Moves the finished units to the back of `into`.
    void drain_units(std::deque<AccessUnit>& into);

    /// Set once the stream could not be split; all later input is ignored.
    const std::optional<std::string>& error() const { return error_; }
    /// From the first valid MPEG-2 sequence header or the first SPS with VUI
    /// timing; nothing while none was seen.
    std::optional<FrameRate> frame_rate() const { return frame_rate_; }
    /// Whether `frame_rate` came from SPS timing (H.264, HEVC).
    bool rate_from_sps() const { return codec_ != VideoCodec::Mpeg2; }
    const std::optional<Timecode>& first_gop_timecode() const { return first_gop_timecode_; }
    uint32_t gop_count() const { return gop_count_; }
    /// Bytes pushed so far.
    uint64_t stream_length() const { return pushed_; }
    /// PES time stamps still waiting for their access unit: only those that
    /// may yet apply are kept.
    size_t pending_pts() const { return pending_pts_.size() - pending_head_; }

private:
    /// How much of the open unit is kept for its handler.
    enum class Keep : uint8_t { Head, Whole };

    void scan(ByteView bytes, uint64_t base);
    void open_unit(uint64_t offset);
    void close_unit(uint64_t end_offset);
    void append_to_unit(ByteView bytes);
    Keep keep_for(uint8_t first_byte) const;
    void fail(std::string text);

    void close_current();
    void pair_fields(AccessUnit& unit);

    void handle_unit(uint64_t offset, ByteView bytes, uint64_t length, uint64_t trailing_zeros);
    void handle_mpeg2(uint64_t offset, ByteView bytes, uint64_t length);
    void handle_nal(uint64_t offset, ByteView bytes, uint64_t length);
    bool opens_access_unit(uint8_t type, ByteView bytes) const;
    void record_first_slice(uint64_t offset, ByteView bytes);
    void add_cc_data(CcData cc);

    VideoCodec codec_;
    bool collect_edits_;

    // Splitting: the open unit (after its start code) is kept whole only when
    // its handler reads all of it; otherwise its first bytes and its length.
    uint64_t pushed_ = 0;
    uint8_t tail_[2] = {}; ///< The last two bytes pushed, for split start codes.
    unsigned tail_len_ = 0;
    bool in_unit_ = false;
    uint64_t unit_offset_ = 0;
    Keep unit_keep_ = Keep::Head;
    bool unit_typed_ = false;  ///< Whether the unit's first byte has arrived.
    Bytes unit_bytes_;         ///< Whole units, or the head of others.
    uint64_t unit_length_ = 0; ///< Bytes appended to the unit, all counted.
    uint64_t unit_trailing_zeros_ = 0;
    std::optional<std::string> error_;

    // Building.
    /// (stream offset, pts) from `pending_head_` on, in arrival order.
    std::vector<std::pair<uint64_t, uint64_t>> pending_pts_;
    size_t pending_head_ = 0;
    std::optional<AccessUnit> current_;
    bool has_picture_ = false;
    std::vector<AccessUnit> units_;
    uint64_t prev_trailing_zeros_ = 0;
    uint64_t trailing_zeros_ = 0;
    uint32_t gop_count_ = 0;
    std::optional<Timecode> first_gop_timecode_;
    std::optional<FrameRate> frame_rate_;

    // Field pairing: the first field of a frame waiting for its second, and
    // what ties the current picture to it (temporal_reference or frame_num).
    struct OpenField {
        FieldParity parity;
        std::optional<uint32_t> key;
    };
    std::optional<OpenField> open_field_;
    std::optional<uint32_t> field_key_;
    H264ParameterSets h264_params_;
    H264PocCounter h264_poc_;
    HevcParameterSets hevc_params_;
    HevcPocCounter hevc_poc_;
};

} // namespace lum::essence::au
