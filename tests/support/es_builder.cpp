/*
 * Builds small MPEG-2, H.264 and HEVC units byte by byte, each ending up behind a 00 00 01 start
 * code. The MPEG-2 builders pass finished bytes straight to start_code_unit, while the H.264 and
 * HEVC ones go through nal, which escapes the payload first. Caption triplets become one A/53
 * structure in a53_cc_data, which is then wrapped as MPEG-2 user data or as an SEI message.
 * Nothing is shared between calls, so the caller decides the order of units and joins them with
 * append.
 */
#include "support/es_builder.h"

namespace orv::test::es {

namespace {

/// Emulation prevention for a NAL payload: 03 before a byte below 4 that
/// follows two zero bytes.
Bytes escape(const Bytes& rbsp)
{
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // The count restarts after an inserted 03, so a long run of zeros is broken up repeatedly:
        // 00 00 00 00 becomes 00 00 03 00 00. Zeros at the very end get no 03 after them.
        if (zeros >= 2 && b < 4) {
            out.push_back(0x03);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

/// MSB-first bit writer with Exp-Golomb codes, for parameter sets.
class BitWriter {
public:
    void bits(uint64_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void bit(bool b)
    {
        cur_ = uint8_t(cur_ << 1 | (b ? 1 : 0));
        if (++n_ == 8) {
            out_.push_back(cur_);
            cur_ = 0;
            n_ = 0;
        }
    }
    void ue(uint32_t v)
    {
        // Writes v + 1 in binary behind as many zeros as it has bits after its first: 44 becomes
        // 45 = 101101, so five zeros and six bits. The 64-bit sum keeps the largest v from
        // wrapping to 0.
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        bits(0, len);
        bits(x, len + 1);
    }
    /// rbsp_trailing_bits.
    Bytes finish()
    {
        // The stop bit is written even when the data is already byte-aligned, which then adds a
        // whole 0x80 byte. Call this once, after the last field, since it changes the writer.
        bit(true);
        while (n_ != 0)
            bit(false);
        return out_;
    }

private:
    Bytes out_;
    uint8_t cur_ = 0;
    int n_ = 0;
};

Bytes sei_message_a53(std::span<const Triplet> triplets)
{
    Bytes t35 = {0xB5, 0x00, 0x31};
    const Bytes a53 = a53_cc_data(triplets);
    t35.insert(t35.end(), a53.begin(), a53.end());
    Bytes msg = {0x04};
    size_t size = t35.size();
    // Payload sizes are coded as FF for each full 255 plus a last byte below 255, so 257 is FF 02
    // and exactly 255 is FF 00. The final byte is needed even when it is zero.
    while (size >= 255) {
        msg.push_back(0xFF);
        size -= 255;
    }
    msg.push_back(uint8_t(size));
    msg.insert(msg.end(), t35.begin(), t35.end());
    return msg;
}

Bytes nal(std::initializer_list<uint8_t> header, const Bytes& rbsp)
{
    // The header bytes stay outside the escaping, and the zero count starts afresh at the payload.
    Bytes body;
    for (uint8_t b : header)
        body.push_back(b);
    for (uint8_t b : escape(rbsp))
        body.push_back(b);
    return start_code_unit(body);
}

} // namespace

Bytes start_code_unit(std::span<const uint8_t> body)
{
    Bytes out;
    out.reserve(3 + body.size());
    out.push_back(0x00);
    out.push_back(0x00);
    out.push_back(0x01);
    for (uint8_t b : body)
        out.push_back(b);
    return out;
}

void append(Bytes& stream, const Bytes& unit)
{
    stream.insert(stream.end(), unit.begin(), unit.end());
}

Bytes a53_cc_data(std::span<const Triplet> triplets, std::optional<uint8_t> declared, bool process)
{
    Bytes out = {'G', 'A', '9', '4', 0x03};
    // The count field has 5 bits, so 32 triplets would be declared as 0. A declared value changes
    // only this field: all the triplets are still written, which lets a test announce more than
    // follow.
    out.push_back(uint8_t((process ? 0x40 : 0x00) | (declared.value_or(uint8_t(triplets.size())) & 0x1F)));
    out.push_back(0xFF);
    for (const Triplet& t : triplets)
        out.insert(out.end(), t.begin(), t.end());
    out.push_back(0xFF);
    return out;
}

Bytes mpeg2_sequence_header(uint8_t frame_rate_code)
{
    // 720 x 480, aspect 2, then the rate code, bit rate, marker, VBV, flags.
    const Bytes body = {0xB3, 0x2D, 0x01, 0xE0, uint8_t(0x20 | (frame_rate_code & 0x0F)),
                        0xFF, 0xFF, 0xE0, 0x18};
    return start_code_unit(body);
}

Bytes mpeg2_gop(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t pictures, bool drop_frame)
{
    // The fields fill 32 bits from the top: drop flag, hours, minutes, a marker bit that must be
    // 1, seconds, pictures, then the closed-GOP flag. 01:00:00;00 with drop frame gives 84 08 00
    // 40.
    const uint32_t w = uint32_t(drop_frame) << 31 | uint32_t(hours & 0x1F) << 26 |
                       uint32_t(minutes & 0x3F) << 20 | 1u << 19 | uint32_t(seconds & 0x3F) << 13 |
                       uint32_t(pictures & 0x3F) << 7 | 1u << 6;
    const Bytes body = {0xB8, uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    return start_code_unit(body);
}

Bytes mpeg2_picture(uint16_t temporal_reference, uint8_t coding_type)
{
    // The 10-bit temporal_reference is split 8 + 2 across two bytes, with the coding type below
    // it: reference 5 and type 3 give 01 58. Values above 1023 lose their high bits.
    const Bytes body = {0x00, uint8_t(temporal_reference >> 2),
                        uint8_t((temporal_reference & 3) << 6 | (coding_type & 7) << 3), 0xFF, 0xF8};
    return start_code_unit(body);
}

Bytes mpeg2_picture_coding_extension(Structure structure)
{
    const uint8_t picture_structure = structure == Structure::TopField      ? 1
                                      : structure == Structure::BottomField ? 2
                                                                            : 3;
    // Extension id 8, f_codes 15, intra_dc_precision 0, picture_structure;
    // top_field_first; progressive_frame only for a frame.
    const Bytes body = {0xB5, 0x8F,
                        0xFF, uint8_t(0xF0 | picture_structure),
                        0x80, uint8_t(structure == Structure::Frame ? 0x80 : 0x00)};
    return start_code_unit(body);
}

Bytes mpeg2_user_data(std::span<const Triplet> triplets)
{
    // MPEG-2 has no emulation prevention, so the triplets must not contain 00 00 01, which would
    // read as a new start code.
    Bytes body = {0xB2};
    const Bytes a53 = a53_cc_data(triplets);
    body.insert(body.end(), a53.begin(), a53.end());
    return start_code_unit(body);
}

Bytes mpeg2_slice(uint8_t vertical_position)
{
    // The slice's row is its start code value, so it must lie between 1 and 0xAF; other values
    // announce a different kind of unit.
    const Bytes body = {vertical_position, 0x13, 0xF7, 0x8A, 0x55, 0x9C};
    return start_code_unit(body);
}

Bytes h264_aud()
{
    return nal({0x09}, {0xF0});
}

Bytes h264_sps(uint32_t num_units_in_tick, uint32_t time_scale, bool frame_mbs_only)
{
    BitWriter w;
    w.bits(66, 8);                  // profile_idc: baseline
    w.bits(0, 8);                   // constraint flags
    w.bits(30, 8);                  // level_idc
    w.ue(0);                        // seq_parameter_set_id
    // Zero here means a 4-bit frame_num, the width h264_interlaced_slice writes. Changing it, or
    // the order count type below, means changing that slice header too.
    w.ue(0);                        // log2_max_frame_num_minus4
    w.ue(2);                        // pic_order_cnt_type
    w.ue(1);                        // max_num_ref_frames
    w.bit(false);                   // gaps_in_frame_num_value_allowed_flag
    w.ue(44);                       // pic_width_in_mbs_minus1
    // Both forms describe 480 lines: 30 units of one 16-line macroblock row, or 15 units of two
    // rows when pictures may be fields.
    w.ue(frame_mbs_only ? 29 : 14); // pic_height_in_map_units_minus1
    w.bit(frame_mbs_only);          // frame_mbs_only_flag
    if (!frame_mbs_only)
        w.bit(false); // mb_adaptive_frame_field_flag
    w.bit(true);      // direct_8x8_inference_flag
    w.bit(false);     // frame_cropping_flag
    w.bit(true);      // vui_parameters_present_flag
    w.bit(true);      // aspect_ratio_info_present_flag
    w.bits(255, 8);   // Extended_SAR
    w.bits(1, 16);
    w.bits(1, 16);
    w.bit(false); // overscan_info_present_flag
    w.bit(true);  // video_signal_type_present_flag
    w.bits(5, 3);
    w.bit(false);
    w.bit(true); // colour_description_present_flag
    w.bits(0x010101, 24);
    w.bit(false); // chroma_loc_info_present_flag
    w.bit(true);  // timing_info_present_flag
    // One frame lasts two ticks, so the rate is time_scale / (2 × num_units_in_tick): 1001 and
    // 60000 give 29.97.
    w.bits(num_units_in_tick, 32);
    w.bits(time_scale, 32);
    w.bit(true);  // fixed_frame_rate_flag
    w.bit(false); // nal_hrd_parameters_present_flag
    w.bit(false); // vcl_hrd_parameters_present_flag
    w.bit(false); // pic_struct_present_flag
    w.bit(false); // bitstream_restriction_flag
    return nal({0x67}, w.finish());
}

Bytes h264_pps()
{
    return nal({0x68}, {0xCE, 0x38, 0x80});
}

Bytes h264_sei_a53(std::span<const Triplet> triplets, bool unregistered_first)
{
    Bytes rbsp;
    // The size 18 covers the UUID and both letters, so a reader must step over this message by its
    // size to reach the captions.
    if (unregistered_first) {
        // user_data_unregistered: a 16-byte UUID and two bytes.
        rbsp = {0x05, 18};
        for (int i = 0; i < 16; ++i)
            rbsp.push_back(uint8_t(0xA0 + i));
        rbsp.push_back('h');
        rbsp.push_back('i');
    }
    const Bytes msg = sei_message_a53(triplets);
    rbsp.insert(rbsp.end(), msg.begin(), msg.end());
    // SEI messages are whole bytes, so the trailing bits are exactly one 0x80, shared by all the
    // messages in the unit.
    rbsp.push_back(0x80);
    return nal({0x06}, rbsp);
}

Bytes h264_slice(bool idr, bool first_in_picture)
{
    // first_mb_in_slice ue(v): "1" for 0, "010" for 1; then slice_type and data.
    const uint8_t first = first_in_picture ? 0x88 : 0x48;
    return nal({uint8_t(idr ? 0x65 : 0x41)}, {first, 0x84, 0x00, 0x33, 0xFF, 0x12});
}

Bytes h264_interlaced_slice(bool idr, uint8_t frame_num, Structure structure)
{
    BitWriter w;
    w.ue(0); // first_mb_in_slice
    w.ue(7); // slice_type: I, all slices of the picture
    w.ue(0); // pic_parameter_set_id
    // Only the low four bits are kept, so frame 17 is written as 1. The two fields of one frame
    // carry the same number.
    w.bits(frame_num & 0x0F, 4);
    w.bit(structure != Structure::Frame); // field_pic_flag
    // The bottom-field flag exists only in field pictures; writing it for a frame would shift each
    // later field by one bit.
    if (structure != Structure::Frame)
        w.bit(structure == Structure::BottomField); // bottom_field_flag
    if (idr)
        w.ue(0); // idr_pic_id
    // pic_order_cnt_type 2: no POC fields. A reference picture:
    // dec_ref_pic_marking, then slice_qp_delta.
    if (idr) {
        w.bit(false); // no_output_of_prior_pics_flag
        w.bit(false); // long_term_reference_flag
    } else {
        w.bit(false); // adaptive_ref_pic_marking_mode_flag
    }
    w.ue(0);                // slice_qp_delta (se 0)
    w.bits(0x13F78A55, 32); // stand-in macroblock data
    return nal({uint8_t(idr ? 0x65 : 0x41)}, w.finish());
}

Bytes hevc_aud()
{
    return nal({0x46, 0x01}, {0x50});
}

Bytes hevc_sei_a53(std::span<const Triplet> triplets, bool suffix)
{
    Bytes rbsp = sei_message_a53(triplets);
    rbsp.push_back(0x80);
    // HEVC headers take two bytes, with the unit type shifted left by one in the first: 39 becomes
    // 0x4E and 40 becomes 0x50.
    return nal({uint8_t(suffix ? 0x50 : 0x4E), 0x01}, rbsp);
}

Bytes hevc_slice(bool first_in_picture)
{
    // The flag is the top bit of the first payload byte; the rest is the same in both cases.
    return nal({0x02, 0x01}, {uint8_t(first_in_picture ? 0xA0 : 0x20), 0x42, 0x19, 0x77, 0x31});
}

std::vector<Triplet> triplets_608(size_t count, uint8_t seed)
{
    std::vector<Triplet> out;
    // Data bytes run on from the seed, so 0x20 gives 20 21, then 22 23. They wrap at 256, so at
    // most 128 triplets have distinct bytes.
    for (size_t i = 0; i < count; ++i)
        out.push_back({0xFC, uint8_t(seed + 2 * i), uint8_t(seed + 2 * i + 1)});
    return out;
}

} // namespace orv::test::es
