// The VUI timing of H.264 and HEVC sequence parameter sets, and the H.264
// picture structure. The SPS is read only as far as the fields needed; every
// field before them is skipped by its syntax (ITU-T H.264 7.3.2.1.1 and E.1.1;
// ITU-T H.265 7.3.2.2.1, 7.3.3, 7.3.4, 7.3.7 and E.2.1). Values beyond the
// standards' ranges end the parse.

#include <algorithm>
#include <array>
#include <utility>

#include "lum-containers/essence/sei.h"
#include "lum-containers/essence/sps.h"

namespace lum::essence {

namespace {

/// At most this many SPS bytes after the header are looked at.
constexpr size_t kMaxSpsBytes = 4096;
/// Exp-Golomb codes with more leading zeros are refused.
constexpr unsigned kMaxLeadingZeros = 31;

/// Most-significant-bit-first reads over the raw byte sequence of a NAL
/// payload: emulation prevention bytes (an 03 after two or more zero bytes)
/// are left out as the bytes are fetched, so nothing is copied. Every read
/// fails (nothing) past the end.
class BitReader {
public:
    explicit BitReader(ByteView payload) : data_(payload) {}

    std::optional<uint32_t> bits(unsigned n)
    {
        if (n > 32)
            return std::nullopt;
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            const auto b = bit();
            if (!b)
                return std::nullopt;
            v = v << 1 | *b;
        }
        return v;
    }
    std::optional<bool> flag()
    {
        const auto b = bit();
        return b ? std::optional<bool>(*b != 0) : std::nullopt;
    }
    bool skip(uint64_t n)
    {
        for (; n > 0; --n)
            if (!bit())
                return false;
        return true;
    }
    /// ue(v).
    std::optional<uint32_t> ue()
    {
        unsigned zeros = 0;
        for (;;) {
            const auto b = bit();
            if (!b)
                return std::nullopt;
            if (*b)
                break;
            if (++zeros > kMaxLeadingZeros)
                return std::nullopt;
        }
        const auto rest = bits(zeros);
        if (!rest)
            return std::nullopt;
        return uint32_t((uint64_t(1) << zeros) - 1 + *rest);
    }
    /// ue(v) no larger than `max`.
    std::optional<uint32_t> ue_max(uint32_t max)
    {
        const auto v = ue();
        if (!v || *v > max)
            return std::nullopt;
        return v;
    }
    /// se(v), skipped: same length as ue(v).
    bool skip_se() { return ue().has_value(); }

private:
    std::optional<uint32_t> bit()
    {
        if (left_ == 0 && !fetch())
            return std::nullopt;
        --left_;
        return uint32_t(byte_ >> left_) & 1;
    }
    bool fetch()
    {
        while (pos_ < data_.size()) {
            const uint8_t b = data_[pos_++];
            if (zeros_ >= 2 && b == kEmulationPrevention) {
                zeros_ = 0;
                continue;
            }
            zeros_ = b == 0 ? zeros_ + 1 : 0;
            byte_ = b;
            left_ = 8;
            return true;
        }
        return false;
    }

    static constexpr uint8_t kEmulationPrevention = 0x03;

    ByteView data_;
    size_t pos_ = 0;
    unsigned zeros_ = 0;
    uint8_t byte_ = 0;
    unsigned left_ = 0;
};

#define SPS_READ(expr)                                                                                       \
    __extension__({                                                                                          \
        auto sps_read_value_ = (expr);                                                                       \
        if (!sps_read_value_)                                                                                \
            return std::nullopt;                                                                             \
        *sps_read_value_;                                                                                    \
    })
#define SPS_SKIP(expr)                                                                                       \
    do {                                                                                                     \
        if (!(expr))                                                                                         \
            return std::nullopt;                                                                             \
    } while (0)

/// H.264 profiles whose SPS carries chroma format, bit depths and scaling matrices.
constexpr std::array<uint32_t, 13> kH264HighProfiles = {44,  83,  86,  100, 110, 118, 122,
                                                        128, 134, 135, 138, 139, 244};

/// H.264 7.3.2.1.1.1: a scaling list, skipped by decoding its deltas.
std::optional<bool> skip_h264_scaling_list(BitReader& in, unsigned size)
{
    int last = 8;
    int next = 8;
    for (unsigned j = 0; j < size; ++j) {
        if (next != 0) {
            const auto code = in.ue();
            if (!code)
                return std::nullopt;
            // se(v) from its ue(v) code number: 1, −1, 2, −2, ...
            const int64_t delta = (*code & 1) ? int64_t(*code / 2 + 1) : -int64_t(*code / 2);
            next = int((last + delta + 256) % 256);
            if (next < 0)
                next += 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

/// Aspect ratio, overscan, video signal and chroma location: the VUI fields
/// before the timing that H.264 and HEVC share.
std::optional<bool> skip_vui_head(BitReader& in)
{
    constexpr uint32_t kExtendedSar = 255;
    if (SPS_READ(in.flag())) { // aspect_ratio_info_present_flag
        if (SPS_READ(in.bits(8)) == kExtendedSar)
            SPS_SKIP(in.skip(32)); // sar_width, sar_height
    }
    if (SPS_READ(in.flag())) // overscan_info_present_flag
        SPS_SKIP(in.skip(1));
    if (SPS_READ(in.flag())) { // video_signal_type_present_flag
        SPS_SKIP(in.skip(4));  // video_format, video_full_range_flag
        if (SPS_READ(in.flag()))
            SPS_SKIP(in.skip(24)); // colour primaries, transfer, matrix
    }
    if (SPS_READ(in.flag())) { // chroma_loc_info_present_flag
        SPS_READ(in.ue_max(5));
        SPS_READ(in.ue_max(5));
    }
    return true;
}

std::optional<SpsTiming> read_timing(BitReader& in)
{
    const uint32_t num_units_in_tick = SPS_READ(in.bits(32));
    const uint32_t time_scale = SPS_READ(in.bits(32));
    if (num_units_in_tick == 0 || time_scale == 0)
        return std::nullopt;
    return SpsTiming{num_units_in_tick, time_scale};
}

/// H.264 7.3.2.1.1 from profile_idc through frame_mbs_only_flag and
/// mb_adaptive_frame_field_flag.
std::optional<H264SliceSyntax> read_h264_sps_head(BitReader& in)
{
    H264SliceSyntax syntax;
    const uint32_t profile_idc = SPS_READ(in.bits(8));
    SPS_SKIP(in.skip(16)); // constraint flags, level_idc
    syntax.sps_id = uint8_t(SPS_READ(in.ue_max(31)));
    if (std::find(kH264HighProfiles.begin(), kH264HighProfiles.end(), profile_idc) !=
        kH264HighProfiles.end()) {
        const uint32_t chroma_format_idc = SPS_READ(in.ue_max(3));
        if (chroma_format_idc == 3)
            syntax.separate_colour_plane = SPS_READ(in.flag());
        SPS_READ(in.ue_max(6));    // bit_depth_luma_minus8
        SPS_READ(in.ue_max(6));    // bit_depth_chroma_minus8
        SPS_SKIP(in.skip(1));      // qpprime_y_zero_transform_bypass_flag
        if (SPS_READ(in.flag())) { // seq_scaling_matrix_present_flag
            const unsigned lists = chroma_format_idc != 3 ? 8 : 12;
            for (unsigned i = 0; i < lists; ++i) {
                if (SPS_READ(in.flag()))
                    SPS_READ(skip_h264_scaling_list(in, i < 6 ? 16 : 64));
            }
        }
    }
    syntax.frame_num_bits = uint8_t(SPS_READ(in.ue_max(12)) + 4); // log2_max_frame_num_minus4
    const uint32_t poc_type = SPS_READ(in.ue_max(2));
    syntax.poc_type = uint8_t(poc_type);
    if (poc_type == 0) {
        syntax.poc_lsb_bits = uint8_t(SPS_READ(in.ue_max(12)) + 4); // log2_max_pic_order_cnt_lsb_minus4
    } else if (poc_type == 1) {
        SPS_SKIP(in.skip(1));   // delta_pic_order_always_zero_flag
        SPS_SKIP(in.skip_se()); // offset_for_non_ref_pic
        SPS_SKIP(in.skip_se()); // offset_for_top_to_bottom_field
        const uint32_t cycle = SPS_READ(in.ue_max(255));
        for (uint32_t i = 0; i < cycle; ++i)
            SPS_SKIP(in.skip_se());
    }
    SPS_READ(in.ue_max(32)); // max_num_ref_frames
    SPS_SKIP(in.skip(1));    // gaps_in_frame_num_value_allowed_flag
    SPS_READ(in.ue());       // pic_width_in_mbs_minus1
    SPS_READ(in.ue());       // pic_height_in_map_units_minus1
    syntax.frame_mbs_only = SPS_READ(in.flag());
    if (!syntax.frame_mbs_only)
        SPS_SKIP(in.skip(1)); // mb_adaptive_frame_field_flag
    return syntax;
}

std::optional<SpsTiming> h264_timing(BitReader& in)
{
    SPS_READ(read_h264_sps_head(in));
    SPS_SKIP(in.skip(1));      // direct_8x8_inference_flag
    if (SPS_READ(in.flag())) { // frame_cropping_flag
        for (int i = 0; i < 4; ++i)
            SPS_READ(in.ue());
    }
    if (!SPS_READ(in.flag())) // vui_parameters_present_flag
        return std::nullopt;
    SPS_READ(skip_vui_head(in));
    if (!SPS_READ(in.flag())) // timing_info_present_flag
        return std::nullopt;
    return read_timing(in);
}

/// H.265 7.3.3: profile_tier_level(1, max_sub_layers_minus1).
std::optional<bool> skip_profile_tier_level(BitReader& in, uint32_t max_sub_layers_minus1)
{
    constexpr unsigned kProfileBits = 88; // space, tier, idc, compatibility, constraint flags
    constexpr unsigned kLevelBits = 8;
    SPS_SKIP(in.skip(kProfileBits + kLevelBits));
    std::array<bool, 8> profile_present{};
    std::array<bool, 8> level_present{};
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present[i] = SPS_READ(in.flag());
        level_present[i] = SPS_READ(in.flag());
    }
    if (max_sub_layers_minus1 > 0)
        SPS_SKIP(in.skip(2 * (8 - max_sub_layers_minus1))); // reserved_zero_2bits
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present[i])
            SPS_SKIP(in.skip(kProfileBits));
        if (level_present[i])
            SPS_SKIP(in.skip(kLevelBits));
    }
    return true;
}

/// H.265 7.3.4: scaling_list_data().
std::optional<bool> skip_hevc_scaling_list_data(BitReader& in)
{
    for (unsigned size_id = 0; size_id < 4; ++size_id) {
        for (unsigned matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
            if (!SPS_READ(in.flag())) { // scaling_list_pred_mode_flag
                SPS_READ(in.ue_max(5)); // scaling_list_pred_matrix_id_delta
                continue;
            }
            const unsigned coefficients = std::min(64u, 1u << (4 + (size_id << 1)));
            if (size_id > 1)
                SPS_SKIP(in.skip_se()); // scaling_list_dc_coef_minus8
            for (unsigned i = 0; i < coefficients; ++i)
                SPS_SKIP(in.skip_se()); // scaling_list_delta_coef
        }
    }
    return true;
}

constexpr uint32_t kMaxShortTermSets = 64;
constexpr uint32_t kMaxPicsPerDirection = 16;
constexpr uint32_t kMaxDeltaPocs = 32;

/// H.265 7.3.7: st_ref_pic_set(idx) as it stands in an SPS; returns the
/// set's NumDeltaPocs.
std::optional<uint32_t> skip_st_ref_pic_set(BitReader& in, uint32_t idx,
                                            const std::array<uint32_t, kMaxShortTermSets>& num_delta_pocs)
{
    const bool predicted = idx != 0 && SPS_READ(in.flag()); // inter_ref_pic_set_prediction_flag
    if (predicted) {
        SPS_SKIP(in.skip(1)); // delta_rps_sign
        SPS_READ(in.ue());    // abs_delta_rps_minus1
        const uint32_t reference = num_delta_pocs[idx - 1];
        uint32_t count = 0;
        for (uint32_t j = 0; j <= reference; ++j) {
            const bool used = SPS_READ(in.flag());
            const bool use_delta = used || SPS_READ(in.flag());
            count += use_delta ? 1 : 0;
        }
        if (count > kMaxDeltaPocs)
            return std::nullopt;
        return count;
    }
    const uint32_t negative = SPS_READ(in.ue_max(kMaxPicsPerDirection));
    const uint32_t positive = SPS_READ(in.ue_max(kMaxPicsPerDirection));
    for (uint32_t i = 0; i < negative + positive; ++i) {
        SPS_READ(in.ue());    // delta_poc_s0/s1_minus1
        SPS_SKIP(in.skip(1)); // used_by_curr_pic_s0/s1_flag
    }
    return negative + positive;
}

/// An HEVC SPS as far as log2_max_pic_order_cnt_lsb_minus4.
struct HevcSpsHead {
    uint32_t max_sub_layers_minus1 = 0;
    uint8_t sps_id = 0;
    HevcSliceSyntax syntax;
};

std::optional<HevcSpsHead> read_hevc_sps_head(BitReader& in)
{
    HevcSpsHead head;
    SPS_SKIP(in.skip(4)); // sps_video_parameter_set_id
    head.max_sub_layers_minus1 = SPS_READ(in.bits(3));
    if (head.max_sub_layers_minus1 > 6)
        return std::nullopt;
    SPS_SKIP(in.skip(1)); // sps_temporal_id_nesting_flag
    SPS_READ(skip_profile_tier_level(in, head.max_sub_layers_minus1));
    head.sps_id = uint8_t(SPS_READ(in.ue_max(15))); // sps_seq_parameter_set_id
    if (SPS_READ(in.ue_max(3)) == 3)                // chroma_format_idc
        head.syntax.separate_colour_plane = SPS_READ(in.flag());
    SPS_READ(in.ue());         // pic_width_in_luma_samples
    SPS_READ(in.ue());         // pic_height_in_luma_samples
    if (SPS_READ(in.flag())) { // conformance_window_flag
        for (int i = 0; i < 4; ++i)
            SPS_READ(in.ue());
    }
    SPS_READ(in.ue_max(8));                                          // bit_depth_luma_minus8
    SPS_READ(in.ue_max(8));                                          // bit_depth_chroma_minus8
    head.syntax.poc_lsb_bits = uint8_t(SPS_READ(in.ue_max(12)) + 4); // log2_max_pic_order_cnt_lsb_minus4
    return head;
}

std::optional<SpsTiming> hevc_timing(BitReader& in)
{
    const HevcSpsHead head = SPS_READ(read_hevc_sps_head(in));
    const uint32_t max_sub_layers_minus1 = head.max_sub_layers_minus1;
    const uint32_t log2_max_poc_lsb_minus4 = head.syntax.poc_lsb_bits - 4u;
    const bool ordering_info_present = SPS_READ(in.flag());
    for (uint32_t i = ordering_info_present ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
        SPS_READ(in.ue()); // sps_max_dec_pic_buffering_minus1
        SPS_READ(in.ue()); // sps_max_num_reorder_pics
        SPS_READ(in.ue()); // sps_max_latency_increase_plus1
    }
    for (int i = 0; i < 6; ++i)
        SPS_READ(in.ue());       // coding and transform block sizes, hierarchy depths
    if (SPS_READ(in.flag())) {   // scaling_list_enabled_flag
        if (SPS_READ(in.flag())) // sps_scaling_list_data_present_flag
            SPS_READ(skip_hevc_scaling_list_data(in));
    }
    SPS_SKIP(in.skip(2));      // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (SPS_READ(in.flag())) { // pcm_enabled_flag
        SPS_SKIP(in.skip(8));  // pcm sample bit depths
        SPS_READ(in.ue());     // log2_min_pcm_luma_coding_block_size_minus3
        SPS_READ(in.ue());     // log2_diff_max_min_pcm_luma_coding_block_size
        SPS_SKIP(in.skip(1));  // pcm_loop_filter_disabled_flag
    }
    const uint32_t sets = SPS_READ(in.ue_max(kMaxShortTermSets));
    std::array<uint32_t, kMaxShortTermSets> num_delta_pocs{};
    for (uint32_t i = 0; i < sets; ++i)
        num_delta_pocs[i] = SPS_READ(skip_st_ref_pic_set(in, i, num_delta_pocs));
    if (SPS_READ(in.flag())) { // long_term_ref_pics_present_flag
        const uint32_t long_term = SPS_READ(in.ue_max(32));
        for (uint32_t i = 0; i < long_term; ++i)
            SPS_SKIP(in.skip(log2_max_poc_lsb_minus4 + 4 + 1)); // lt_ref_pic_poc_lsb_sps, used flag
    }
    SPS_SKIP(in.skip(2));     // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (!SPS_READ(in.flag())) // vui_parameters_present_flag
        return std::nullopt;
    SPS_READ(skip_vui_head(in));
    SPS_SKIP(in.skip(1));    // neutral_chroma_indication_flag
    if (SPS_READ(in.flag())) // field_seq_flag: field-coded timing is not a frame rate
        return std::nullopt;
    SPS_SKIP(in.skip(1));      // frame_field_info_present_flag
    if (SPS_READ(in.flag())) { // default_display_window_flag
        for (int i = 0; i < 4; ++i)
            SPS_READ(in.ue());
    }
    if (!SPS_READ(in.flag())) // vui_timing_info_present_flag
        return std::nullopt;
    return read_timing(in);
}

/// H.264 7.3.2.2: pic_parameter_set_id, seq_parameter_set_id.
std::optional<std::pair<uint32_t, uint32_t>> read_h264_pps_ids(BitReader& in)
{
    const uint32_t pps_id = SPS_READ(in.ue_max(255));
    const uint32_t sps_id = SPS_READ(in.ue_max(31));
    return std::pair{pps_id, sps_id};
}

/// The bytes of a parameter set after its one-byte H.264 NAL header, at most
/// as many as are ever looked at.
ByteView h264_payload(ByteView nal)
{
    return nal.empty() ? ByteView{} : nal.subspan(1, std::min(kMaxSpsBytes, nal.size() - 1));
}

} // namespace

std::optional<SpsTiming> sps_frame_rate(ByteView nal, bool is_hevc)
{
    const size_t header = is_hevc ? 2 : 1;
    if (nal.size() < header)
        return std::nullopt;
    BitReader in(nal.subspan(header, std::min(kMaxSpsBytes, nal.size() - header)));
    return is_hevc ? hevc_timing(in) : h264_timing(in);
}

std::optional<H264SliceSyntax> h264_slice_syntax(ByteView sps_nal)
{
    if (sps_nal.empty())
        return std::nullopt;
    BitReader in(h264_payload(sps_nal));
    return read_h264_sps_head(in);
}

void H264ParameterSets::add_sps(ByteView nal)
{
    if (const auto syntax = h264_slice_syntax(nal))
        sps_[syntax->sps_id] = *syntax;
}

void H264ParameterSets::add_pps(ByteView nal)
{
    if (nal.empty())
        return;
    BitReader in(h264_payload(nal));
    if (const auto ids = read_h264_pps_ids(in))
        pps_sps_[ids->first] = uint8_t(ids->second);
}

std::optional<H264PictureStructure> H264ParameterSets::picture(ByteView slice_nal) const
{
    // H.264 7.3.3: the slice header as far as pic_order_cnt_lsb.
    if (slice_nal.size() < 2)
        return std::nullopt;
    constexpr uint8_t kIdrSlice = 5;
    H264PictureStructure picture;
    picture.idr = (slice_nal[0] & 0x1F) == kIdrSlice;
    picture.reference = (slice_nal[0] & 0x60) != 0;
    BitReader in(slice_nal.subspan(1));
    SPS_READ(in.ue());      // first_mb_in_slice
    SPS_READ(in.ue_max(9)); // slice_type
    const uint32_t pps_id = SPS_READ(in.ue_max(255));
    const uint8_t sps_id = pps_sps_[pps_id];
    if (sps_id == kUnknown || !sps_[sps_id])
        return std::nullopt;
    const H264SliceSyntax& syntax = *sps_[sps_id];
    if (syntax.separate_colour_plane)
        SPS_SKIP(in.skip(2)); // colour_plane_id
    picture.frame_num = SPS_READ(in.bits(syntax.frame_num_bits));
    picture.poc_type = syntax.poc_type;
    picture.poc_lsb_bits = syntax.poc_lsb_bits;
    picture.frame_num_bits = syntax.frame_num_bits;
    if (!syntax.frame_mbs_only && SPS_READ(in.flag())) // field_pic_flag
        picture.field = SPS_READ(in.flag()) ? FieldParity::Bottom : FieldParity::Top;
    if (syntax.poc_type != 0)
        return picture;
    if (picture.idr)
        SPS_READ(in.ue()); // idr_pic_id
    picture.poc_lsb = SPS_READ(in.bits(syntax.poc_lsb_bits));
    return picture;
}

std::optional<int64_t> H264PocCounter::next(const H264PictureStructure& picture)
{
    if (picture.idr || !started_) {
        period_ += started_ ? 1 : 0;
        started_ = true;
        prev_msb_ = 0;
        prev_lsb_ = 0;
        prev_frame_num_ = 0;
        frame_num_offset_ = 0;
    }
    switch (picture.poc_type) {
    case 0: {
        // 8.2.1.1: the most significant part follows the lsb's wraps.
        const int64_t max_lsb = int64_t(1) << picture.poc_lsb_bits;
        const int64_t lsb = picture.poc_lsb;
        const int64_t prev = prev_lsb_;
        int64_t msb = prev_msb_;
        if (lsb < prev && prev - lsb >= max_lsb / 2)
            msb += max_lsb;
        else if (lsb > prev && lsb - prev > max_lsb / 2)
            msb -= max_lsb;
        if (picture.reference) {
            prev_msb_ = msb;
            prev_lsb_ = picture.poc_lsb;
        }
        return msb + lsb;
    }
    case 2: {
        // 8.2.1.3: output order is decode order, counted from frame_num.
        if (!picture.idr && picture.frame_num < prev_frame_num_)
            frame_num_offset_ += int64_t(1) << picture.frame_num_bits;
        prev_frame_num_ = picture.frame_num;
        const int64_t count = 2 * (frame_num_offset_ + picture.frame_num);
        return picture.idr ? 0 : picture.reference ? count : count - 1;
    }
    default: return std::nullopt;
    }
}

namespace {

// HEVC NAL unit types (ITU-T H.265 table 7-1).
constexpr uint8_t kHevcRadlN = 6;
constexpr uint8_t kHevcRaslR = 9;
constexpr uint8_t kHevcLastSubLayerNonReference = 14;
constexpr uint8_t kHevcFirstIrap = 16; // BLA_W_LP
constexpr uint8_t kHevcLastBla = 18;   // BLA_N_LP
constexpr uint8_t kHevcIdrWRadl = 19;
constexpr uint8_t kHevcIdrNLp = 20;
constexpr uint8_t kHevcLastIrap = 23;
/// At most this many PPS bytes after the header are looked at.
constexpr size_t kMaxPpsBytes = 64;

/// The bytes of an HEVC NAL unit after its two-byte header, at most `limit`.
ByteView hevc_payload(ByteView nal, size_t limit)
{
    return nal.size() < 2 ? ByteView{} : nal.subspan(2, std::min(limit, nal.size() - 2));
}

bool is_idr(uint8_t type)
{
    return type == kHevcIdrWRadl || type == kHevcIdrNLp;
}
bool is_irap(uint8_t type)
{
    return type >= kHevcFirstIrap && type <= kHevcLastIrap;
}

} // namespace

void HevcParameterSets::add_sps(ByteView nal)
{
    BitReader in(hevc_payload(nal, kMaxSpsBytes));
    if (const auto head = read_hevc_sps_head(in))
        sps_[head->sps_id] = head->syntax;
}

void HevcParameterSets::add_pps(ByteView nal)
{
    // H.265 7.3.2.3.1, as far as num_extra_slice_header_bits.
    BitReader in(hevc_payload(nal, kMaxPpsBytes));
    const auto pps_id = in.ue_max(63);
    const auto sps_id = in.ue_max(15);
    const auto dependent_slices = in.flag(); // dependent_slice_segments_enabled_flag
    const auto output_flag = in.flag();      // output_flag_present_flag
    const auto extra_bits = in.bits(3);      // num_extra_slice_header_bits
    if (!pps_id || !sps_id || !dependent_slices || !output_flag || !extra_bits)
        return;
    pps_[*pps_id] = PpsSyntax{uint8_t(*sps_id), *output_flag, uint8_t(*extra_bits)};
}

std::optional<HevcPicture> HevcParameterSets::picture(ByteView slice_nal) const
{
    // H.265 7.3.6.1: the first slice segment header as far as
    // slice_pic_order_cnt_lsb.
    if (slice_nal.size() < 3)
        return std::nullopt;
    const uint8_t temporal_id_plus1 = slice_nal[1] & 0x07;
    if (temporal_id_plus1 == 0)
        return std::nullopt; // forbidden
    HevcPicture picture;
    picture.nal_type = (slice_nal[0] >> 1) & 0x3F;
    picture.temporal_id = uint8_t(temporal_id_plus1 - 1);
    BitReader in(slice_nal.subspan(2));
    if (!SPS_READ(in.flag())) // first_slice_segment_in_pic_flag
        return std::nullopt;
    if (is_irap(picture.nal_type))
        SPS_SKIP(in.skip(1)); // no_output_of_prior_pics_flag
    const uint32_t pps_id = SPS_READ(in.ue_max(63));
    const PpsSyntax& pps = pps_[pps_id];
    if (pps.sps_id == kUnknown || !sps_[pps.sps_id])
        return std::nullopt;
    const HevcSliceSyntax& syntax = *sps_[pps.sps_id];
    picture.poc_lsb_bits = syntax.poc_lsb_bits;
    SPS_SKIP(in.skip(pps.extra_slice_header_bits)); // slice_reserved_flag
    SPS_READ(in.ue_max(2));                         // slice_type
    if (pps.output_flag_present)
        SPS_SKIP(in.skip(1)); // pic_output_flag
    if (syntax.separate_colour_plane)
        SPS_SKIP(in.skip(2)); // colour_plane_id
    if (!is_idr(picture.nal_type))
        picture.poc_lsb = SPS_READ(in.bits(syntax.poc_lsb_bits));
    return picture;
}

int64_t HevcPocCounter::next(const HevcPicture& picture)
{
    const uint8_t type = picture.nal_type;
    const bool bla = type >= kHevcFirstIrap && type <= kHevcLastBla;
    // The first picture of the stream starts the counts whatever its type:
    // a recording that begins inside a GOP has pictures before its first
    // IRAP picture, and these must not share a period with the pictures
    // after an IDR picture, whose counts start again from 0.
    const bool no_rasl_output = is_irap(type) && (is_idr(type) || bla || restart_);
    const bool first = !started_;
    int64_t msb = 0;
    if (no_rasl_output || first) {
        period_ += started_ ? 1 : 0;
        started_ = true;
        restart_ = false;
    } else {
        // 8.3.1: the most significant part follows the lsb's wraps.
        const int64_t max_lsb = int64_t(1) << picture.poc_lsb_bits;
        const int64_t lsb = picture.poc_lsb;
        const int64_t prev = prev_lsb_;
        msb = prev_msb_;
        if (lsb < prev && prev - lsb >= max_lsb / 2)
            msb += max_lsb;
        else if (lsb > prev && lsb - prev > max_lsb / 2)
            msb -= max_lsb;
    }
    const bool leading = type >= kHevcRadlN && type <= kHevcRaslR;
    const bool sub_layer_non_reference = type <= kHevcLastSubLayerNonReference && type % 2 == 0;
    // The first picture is also where the counts after it are measured from,
    // even when it is one that no other picture refers to (the B-picture a
    // cut often begins with): measured from a count of 0 instead, a picture
    // whose lsb lies more than half the range above it would be counted a
    // whole range early.
    if (first || (picture.temporal_id == 0 && !leading && !sub_layer_non_reference)) {
        prev_msb_ = msb;
        prev_lsb_ = picture.poc_lsb;
    }
    return msb + picture.poc_lsb;
}

#undef SPS_READ
#undef SPS_SKIP

} // namespace lum::essence
