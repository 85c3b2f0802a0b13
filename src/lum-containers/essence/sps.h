#pragma once
/// Whether an H.264 coded picture is a frame or one field of a frame, read
/// from its first slice header and the parameter sets it refers to (ITU-T
/// H.264 7.3.2.1.1, 7.3.2.2 and 7.3.3). The access-unit builder keeps one
/// `H264ParameterSets` per stream so that it can pair the two fields of a
/// frame. The SPS VUI timing reader is declared in sei.h beside the A/53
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

} // namespace lum::essence
