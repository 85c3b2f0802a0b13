#pragma once
// Builders of small video elementary streams for tests: MPEG-2 video, H.264
// and HEVC units in byte-stream form (start code 00 00 01) with A/53 caption
// data, GOP and picture headers, and SPS VUI timing. The picture data is a
// stand-in (a few bytes); the headers are real.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orv::test::es {

using Bytes = std::vector<uint8_t>;
using Triplet = std::array<uint8_t, 3>;

/// 00 00 01 followed by `body`.
Bytes start_code_unit(std::span<const uint8_t> body);
/// Appends `unit` to `stream`.
void append(Bytes& stream, const Bytes& unit);

/// A/53 cc_data structure: "GA94" 03 (0x40 | flags, cc_count) FF triplets FF.
/// `declared` overrides cc_count (for messages cut short).
Bytes a53_cc_data(std::span<const Triplet> triplets, std::optional<uint8_t> declared = std::nullopt,
                  bool process = true);

/// How a picture is coded: a frame, or one field of a frame.
enum class Structure { Frame, TopField, BottomField };

// MPEG-2 video (ISO/IEC 13818-2).
/// Sequence header with the given frame_rate_code (4 = 29.97).
Bytes mpeg2_sequence_header(uint8_t frame_rate_code);
/// GOP header with time code fields.
Bytes mpeg2_gop(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t pictures, bool drop_frame = false);
/// Picture header with temporal_reference and coding type (1 I, 2 P, 3 B).
Bytes mpeg2_picture(uint16_t temporal_reference, uint8_t coding_type = 1);
/// Picture coding extension with the given picture_structure.
Bytes mpeg2_picture_coding_extension(Structure structure);
/// A user_data unit holding A/53 cc_data.
Bytes mpeg2_user_data(std::span<const Triplet> triplets);
/// One slice with a few bytes of stand-in data.
Bytes mpeg2_slice(uint8_t vertical_position = 1);

// H.264 (ITU-T H.264 Annex B).
Bytes h264_aud();
/// A baseline SPS with VUI timing (num_units_in_tick, time_scale); without
/// `frame_mbs_only` its pictures may be fields (frame_num has 4 bits).
Bytes h264_sps(uint32_t num_units_in_tick, uint32_t time_scale, bool frame_mbs_only = true);
Bytes h264_pps();
/// An SEI unit with one A/53 message (and optionally a user-data-unregistered one before it).
Bytes h264_sei_a53(std::span<const Triplet> triplets, bool unregistered_first = false);
/// A slice NAL unit (type 5 IDR or 1), first_mb_in_slice 0 or not.
Bytes h264_slice(bool idr, bool first_in_picture = true);
/// The first I slice of a picture of a sequence from `h264_sps(..., false)`
/// and `h264_pps()`: a complete slice header (frame_num, field_pic_flag,
/// bottom_field_flag, ...) and stand-in slice data.
Bytes h264_interlaced_slice(bool idr, uint8_t frame_num, Structure structure);

// HEVC (ITU-T H.265 Annex B).
Bytes hevc_aud();
/// A prefix (39) or suffix (40) SEI with one A/53 message.
Bytes hevc_sei_a53(std::span<const Triplet> triplets, bool suffix = false);
/// A TRAIL_R slice (type 1) with first_slice_segment_in_pic_flag as given.
Bytes hevc_slice(bool first_in_picture = true);

/// `count` valid 608 field-1 triplets with distinct data bytes starting at `seed`.
std::vector<Triplet> triplets_608(size_t count, uint8_t seed = 0x20);

} // namespace orv::test::es
