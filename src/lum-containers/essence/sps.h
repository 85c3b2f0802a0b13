#pragma once
/// Whether an H.264 coded picture is a frame or one field of a frame, read
/// from its first slice header and the parameter sets it refers to (ITU-T
/// H.264 7.3.2.1.1, 7.3.2.2 and 7.3.3), and the picture order count of H.264
/// and HEVC pictures (ITU-T H.264 8.2.1, ITU-T H.265 8.3.1). The access-unit
/// builder keeps one `H264ParameterSets` or `HevcParameterSets` per stream so
/// that it can pair the two fields of a frame and order the pictures for
/// presentation. The SPS VUI timing reader is declared in sei.h beside the A/53
/// readers. Nothing here allocates or fails with an error value: what does not
/// parse tells nothing.

#include <array>
#include <cstdint>
#include <optional>

#include "lum-base/bytes.h"

namespace lum::essence {

/// The field that a field picture codes.
enum class FieldParity : uint8_t {
    Top,
    Bottom,
};

/// What a slice header needs of its SPS to be read as far as its field flags.
struct H264SliceSyntax {
    uint8_t sps_id = 0;
    bool separate_colour_plane = false;
    /// log2_max_frame_num_minus4 + 4: the width of frame_num.
    uint8_t frame_num_bits = 4;
    /// frame_mbs_only_flag: every picture of the sequence is a frame.
    bool frame_mbs_only = true;
    /// pic_order_cnt_type (0, 1 or 2).
    uint8_t poc_type = 0;
    /// log2_max_pic_order_cnt_lsb_minus4 + 4: the width of pic_order_cnt_lsb
    /// (pic_order_cnt_type 0).
    uint8_t poc_lsb_bits = 4;

    friend bool operator==(const H264SliceSyntax&, const H264SliceSyntax&) = default;
};

/// The slice syntax that an H.264 SPS NAL unit (given with its header) sets;
/// nothing when it is cut short or out of range.
std::optional<H264SliceSyntax> h264_slice_syntax(ByteView sps_nal);

/// The structure of one H.264 picture.
struct H264PictureStructure {
    /// Absent for a frame picture.
    std::optional<FieldParity> field;
    /// The frame_num of the slice header; both fields of a frame share it.
    uint32_t frame_num = 0;
    /// An IDR picture (NAL unit type 5): picture order counts start again.
    bool idr = false;
    /// nal_ref_idc is not 0: a reference picture.
    bool reference = false;
    /// What the picture order count of this picture needs from its SPS.
    uint8_t poc_type = 0;
    uint8_t poc_lsb_bits = 4;
    uint8_t frame_num_bits = 4;
    /// pic_order_cnt_lsb (pic_order_cnt_type 0 only).
    uint32_t poc_lsb = 0;

    friend bool operator==(const H264PictureStructure&, const H264PictureStructure&) = default;
};

/// The parameter sets of one H.264 stream, as far as picture structure needs
/// them: the slice syntax of each SPS id and the SPS id of each PPS id.
class H264ParameterSets {
public:
    H264ParameterSets() { pps_sps_.fill(kUnknown); }

    /// Takes an SPS NAL unit (with its header); one that does not parse is ignored.
    void add_sps(ByteView nal);
    /// Takes a PPS NAL unit (with its header); one that does not parse is ignored.
    void add_pps(ByteView nal);
    /// The structure of the picture that a coded-slice NAL unit (with its
    /// header) belongs to; nothing while its parameter sets are unknown or
    /// when the slice header is cut short.
    std::optional<H264PictureStructure> picture(ByteView slice_nal) const;

private:
    static constexpr uint8_t kUnknown = 0xFF;

    std::array<std::optional<H264SliceSyntax>, 32> sps_{};
    std::array<uint8_t, 256> pps_sps_{};
};

/// The picture order count of the H.264 pictures of one stream, fed in decode
/// order (ITU-T H.264 8.2.1): pic_order_cnt_type 0 from pic_order_cnt_lsb and
/// its wrap against the previous reference picture, type 2 from frame_num.
/// Counts restart at each IDR picture; `period` counts those restarts, so
/// that two counts compare only within one period. Type 1 (counts derived
/// from the SPS's expected cycle) is not computed: `next` gives nothing for
/// it. A memory_management_control_operation 5 is not seen (it is past the
/// part of the slice header that is read), so streams using it are ordered
/// as if it were absent.
class H264PocCounter {
public:
    /// The order count of the next picture (the top field's for a frame):
    /// nothing for pic_order_cnt_type 1.
    std::optional<int64_t> next(const H264PictureStructure& picture);
    uint32_t period() const { return period_; }

private:
    bool started_ = false;
    uint32_t period_ = 0;
    int64_t prev_msb_ = 0;
    uint32_t prev_lsb_ = 0;
    uint32_t prev_frame_num_ = 0;
    int64_t frame_num_offset_ = 0;
};

/// What an HEVC slice segment header needs of its SPS and PPS to be read as
/// far as slice_pic_order_cnt_lsb (ITU-T H.265 7.3.6.1).
struct HevcSliceSyntax {
    bool separate_colour_plane = false;
    /// log2_max_pic_order_cnt_lsb_minus4 + 4.
    uint8_t poc_lsb_bits = 4;

    friend bool operator==(const HevcSliceSyntax&, const HevcSliceSyntax&) = default;
};

/// The order facts of one HEVC picture, from its first slice segment.
struct HevcPicture {
    uint8_t nal_type = 0;
    /// nuh_temporal_id_plus1 − 1.
    uint8_t temporal_id = 0;
    uint8_t poc_lsb_bits = 4;
    /// slice_pic_order_cnt_lsb; 0 for IDR pictures, which carry none.
    uint32_t poc_lsb = 0;

    friend bool operator==(const HevcPicture&, const HevcPicture&) = default;
};

/// The parameter sets of one HEVC stream, as far as picture order needs them.
class HevcParameterSets {
public:
    HevcParameterSets() { pps_sps_.fill(kUnknown); }

    /// Takes an SPS NAL unit (with its two-byte header); one that does not
    /// parse is ignored.
    void add_sps(ByteView nal);
    /// Takes a PPS NAL unit (with its header); one that does not parse is ignored.
    void add_pps(ByteView nal);
    /// The picture that the first slice segment of a picture (a VCL NAL unit
    /// with its header and first_slice_segment_in_pic_flag set) belongs to;
    /// nothing while its parameter sets are unknown or when the header is cut
    /// short.
    std::optional<HevcPicture> picture(ByteView slice_nal) const;

private:
    static constexpr uint8_t kUnknown = 0xFF;
    /// What a PPS sets for the slice headers that name it.
    struct PpsSyntax {
        uint8_t sps_id = kUnknown;
        bool output_flag_present = false;
        uint8_t extra_slice_header_bits = 0;
    };

    std::array<std::optional<HevcSliceSyntax>, 16> sps_{};
    std::array<PpsSyntax, 64> pps_{};
    std::array<uint8_t, 64> pps_sps_{};
};

/// PicOrderCntVal of the HEVC pictures of one stream, fed in decode order
/// (ITU-T H.265 8.3.1): the most significant part follows the wraps of
/// slice_pic_order_cnt_lsb against the previous picture of temporal layer 0
/// that is no RASL, RADL or sub-layer non-reference picture, and starts
/// again at 0 at each IRAP picture with NoRaslOutputFlag (IDR and BLA
/// pictures, and a CRA picture after an end of sequence or of bitstream).
/// The first picture of the stream, of whatever type, starts the first
/// period; a stream that begins inside a GOP thus keeps the pictures before
/// its first IRAP picture apart from those after it. `period` counts the
/// restarts, so that two counts compare only within one period.
class HevcPocCounter {
public:
    int64_t next(const HevcPicture& picture);
    uint32_t period() const { return period_; }
    /// An end of sequence or end of bitstream NAL unit: the next CRA
    /// picture starts again.
    void end_of_sequence() { restart_ = true; }

private:
    bool started_ = false;
    bool restart_ = false;
    uint32_t period_ = 0;
    int64_t prev_msb_ = 0;
    uint32_t prev_lsb_ = 0;
};

} // namespace lum::essence
