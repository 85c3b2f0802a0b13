#include "lum-containers/essence/au.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace lum::essence::au {

namespace {

/// Bytes kept of a unit whose handler reads only its header fields: enough
/// for an H.264 slice header up to its pic_order_cnt_lsb, emulation
/// prevention included.
constexpr size_t kHeadBytes = 32;

// ISO/IEC 13818-2, 6.2: MPEG-2 video start code values.
constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kFirstSliceCode = 0x01;
constexpr uint8_t kLastSliceCode = 0xAF;
constexpr uint8_t kUserDataStartCode = 0xB2;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kGroupStartCode = 0xB8;
// 6.2.3.1: picture coding extension, its identifier and picture_structure.
constexpr uint8_t kPictureCodingExtensionId = 0x8;
constexpr uint8_t kTopFieldStructure = 1;
constexpr uint8_t kBottomFieldStructure = 2;
/// user data: start code value, "GA94", type code, flags, em_data.
constexpr size_t kMpeg2A53HeaderBytes = 8;

// ITU-T H.264 table 7-1: NAL unit types.
constexpr uint8_t kH264Sei = 6;
constexpr uint8_t kH264Sps = 7;
constexpr uint8_t kH264Pps = 8;
constexpr uint8_t kH264Aud = 9;
constexpr uint8_t kH264PrefixNal = 14;
constexpr uint8_t kH264SliceExtension = 20;

// ITU-T H.265 table 7-1: NAL unit types.
constexpr uint8_t kHevcVps = 32;
constexpr uint8_t kHevcSps = 33;
constexpr uint8_t kHevcPps = 34;
constexpr uint8_t kHevcAud = 35;
constexpr uint8_t kHevcPrefixSei = 39;
constexpr uint8_t kHevcSuffixSei = 40;
constexpr uint8_t kHevcEndOfSequence = 36;
constexpr uint8_t kHevcEndOfBitstream = 37;

uint8_t h264_type(uint8_t b)
{
    return b & 0x1F;
}
uint8_t hevc_type(uint8_t b)
{
    return (b >> 1) & 0x3F;
}

uint8_t cap_255(uint64_t v)
{
    return uint8_t(std::min<uint64_t>(v, 255));
}

/// The GOP header's time_code (ISO/IEC 13818-2, 6.2.2.6) from the four bytes
/// after its start code value; nothing when hours, minutes or seconds are out
/// of range. The marker bit and the pictures count are not checked.
std::optional<Timecode> gop_timecode(const uint8_t* p)
{
    const uint32_t w = load_u32be(p);
    Timecode tc;
    tc.drop_frame = (w >> 31) != 0;
    tc.hours = uint8_t((w >> 26) & 0x1F);
    tc.minutes = uint8_t((w >> 20) & 0x3F);
    tc.seconds = uint8_t((w >> 13) & 0x3F);
    tc.frames = uint8_t((w >> 7) & 0x3F);
    if (tc.hours >= 24 || tc.minutes >= 60 || tc.seconds >= 60)
        return std::nullopt;
    return tc;
}

} // namespace

EsSplitter::EsSplitter(VideoCodec codec, bool collect_edits) : codec_(codec), collect_edits_(collect_edits)
{
    unit_bytes_.reserve(kHeadBytes);
}

std::vector<AccessUnit> EsSplitter::take_units()
{
    std::vector<AccessUnit> out;
    out.swap(units_);
    return out;
}

void EsSplitter::drain_units(std::deque<AccessUnit>& into)
{
    for (AccessUnit& unit : units_)
        into.push_back(std::move(unit));
    units_.clear();
}

void EsSplitter::note_pts(std::optional<uint64_t> pts)
{
    if (!pts)
        return;
    // No access unit can open before the open unit's start code (or, outside
    // a unit, before the last two bytes pushed): of the entries at or before
    // that point only the last can still apply. So input that carries PES
    // headers without pictures keeps the list short.
    const uint64_t earliest_open = in_unit_ ? unit_offset_ : pushed_ - std::min<uint64_t>(pushed_, 2);
    while (pending_pts_.size() - pending_head_ >= 2 && pending_pts_[pending_head_ + 1].first <= earliest_open)
        ++pending_head_;
    if (pending_head_ == pending_pts_.size()) {
        pending_pts_.clear();
        pending_head_ = 0;
    } else if (pending_head_ > 0 && 2 * pending_head_ >= pending_pts_.size()) {
        pending_pts_.erase(pending_pts_.begin(), pending_pts_.begin() + ptrdiff_t(pending_head_));
        pending_head_ = 0;
    }
    pending_pts_.emplace_back(pushed_, *pts);
}

void EsSplitter::push(ByteView bytes)
{
    if (error_ || bytes.empty())
        return;
    scan(bytes, pushed_);
    pushed_ += bytes.size();
    if (bytes.size() >= 2) {
        tail_[0] = bytes[bytes.size() - 2];
        tail_[1] = bytes.back();
    } else {
        tail_[0] = tail_[1];
        tail_[1] = bytes[0];
    }
    tail_len_ = std::min(2u, tail_len_ + unsigned(bytes.size()));
    // The open unit as it stands: its start code and the bytes after it.
    if (in_unit_ && 3 + unit_length_ > kMaxUnitBytes)
        fail(fmt::format("no start code in {} bytes of video elementary stream", kMaxUnitBytes));
}

void EsSplitter::split(bool at_end)
{
    // Start codes are found as the bytes arrive (`push`); what is left is the
    // open unit, which only the end of the stream completes.
    if (at_end && in_unit_ && !error_) {
        close_unit(pushed_);
        in_unit_ = false;
    }
}

void EsSplitter::finish()
{
    split(true);
    close_current();
}

void EsSplitter::close_current()
{
    if (current_ && has_picture_) {
        pair_fields(*current_);
        units_.push_back(std::move(*current_));
    }
    current_.reset();
    has_picture_ = false;
}

void EsSplitter::pair_fields(AccessUnit& unit)
{
    if (!unit.field) {
        open_field_.reset();
        return;
    }
    if (open_field_ && open_field_->parity != *unit.field && field_key_ && open_field_->key == field_key_) {
        unit.second_field = true;
        open_field_.reset();
        return;
    }
    open_field_ = OpenField{*unit.field, field_key_};
}

void EsSplitter::fail(std::string text)
{
    error_ = std::move(text);
    in_unit_ = false;
    unit_bytes_.clear();
    unit_length_ = 0;
}

void EsSplitter::scan(ByteView bytes, uint64_t base)
{
    size_t from = 0; // first byte not yet given to the open unit
    auto at_start_code = [&](uint64_t start) {
        if (in_unit_ && start > base + from)
            append_to_unit(bytes.subspan(from, size_t(start - base) - from));
        if (in_unit_)
            close_unit(start);
        open_unit(start);
        from = size_t(start + 3 - base);
    };

    // A start code split across the previous push and this one.
    const size_t n = bytes.size();
    if (tail_len_ == 2 && tail_[0] == 0 && tail_[1] == 0 && bytes[0] == 1)
        at_start_code(base - 2);
    else if (tail_len_ >= 1 && tail_[1] == 0 && n >= 2 && bytes[0] == 0 && bytes[1] == 1)
        at_start_code(base - 1);

    // Start codes inside this push: every 01 preceded by two zero bytes.
    size_t i = std::max<size_t>(2, from);
    while (i < n) {
        const void* hit = std::memchr(bytes.data() + i, 0x01, n - i);
        if (!hit)
            break;
        const size_t j = size_t(static_cast<const uint8_t*>(hit) - bytes.data());
        if (bytes[j - 1] == 0 && bytes[j - 2] == 0 && j - 2 >= from) {
            at_start_code(base + j - 2);
            i = j + 3;
        } else {
            i = j + 1;
        }
    }
    if (in_unit_ && from < n)
        append_to_unit(bytes.subspan(from));
}

void EsSplitter::open_unit(uint64_t offset)
{
    in_unit_ = true;
    unit_offset_ = offset;
    unit_bytes_.clear();
    unit_length_ = 0;
    unit_trailing_zeros_ = 0;
    unit_typed_ = false;
    unit_keep_ = Keep::Head;
}

EsSplitter::Keep EsSplitter::keep_for(uint8_t first_byte) const
{
    switch (codec_) {
    case VideoCodec::Mpeg2: return first_byte == kUserDataStartCode ? Keep::Whole : Keep::Head;
    case VideoCodec::H264: {
        const uint8_t type = h264_type(first_byte);
        return type == kH264Sei || type == kH264Sps ? Keep::Whole : Keep::Head;
    }
    case VideoCodec::Hevc: {
        const uint8_t type = hevc_type(first_byte);
        return type == kHevcSps || type == kHevcPrefixSei || type == kHevcSuffixSei ? Keep::Whole
                                                                                    : Keep::Head;
    }
    }
    return Keep::Head;
}

void EsSplitter::append_to_unit(ByteView bytes)
{
    if (bytes.empty())
        return;
    if (!unit_typed_) {
        unit_keep_ = keep_for(bytes[0]);
        unit_typed_ = true;
    }
    const size_t take = unit_keep_ == Keep::Whole
                            ? bytes.size()
                            : std::min(bytes.size(), kHeadBytes - std::min(kHeadBytes, unit_bytes_.size()));
    if (take > 0)
        unit_bytes_.insert(unit_bytes_.end(), bytes.begin(), bytes.begin() + ptrdiff_t(take));
    unit_length_ += bytes.size();

    size_t k = bytes.size();
    while (k > 0 && bytes[k - 1] == 0)
        --k;
    const size_t zeros = bytes.size() - k;
    unit_trailing_zeros_ = k == 0 ? unit_trailing_zeros_ + zeros : zeros;
}

void EsSplitter::close_unit(uint64_t end_offset)
{
    // The zero bytes of a start code that began in an earlier push were
    // appended to this unit before the code was recognised: take them back.
    const uint64_t length = end_offset - unit_offset_ - 3;
    const uint64_t excess = unit_length_ - length;
    unit_trailing_zeros_ -= std::min(unit_trailing_zeros_, excess);
    if (unit_bytes_.size() > length)
        unit_bytes_.resize(size_t(length));
    handle_unit(unit_offset_, unit_bytes_, length, unit_trailing_zeros_);
}

void EsSplitter::handle_unit(uint64_t offset, ByteView bytes, uint64_t length, uint64_t trailing_zeros)
{
    if (length == 0)
        return;
    if (codec_ == VideoCodec::Mpeg2) {
        handle_mpeg2(offset, bytes, length);
        return;
    }
    prev_trailing_zeros_ = trailing_zeros_;
    trailing_zeros_ = std::min(trailing_zeros, length - 1);
    handle_nal(offset, bytes, length);
}

void EsSplitter::push_unit(uint64_t offset, ByteView bytes)
{
    size_t k = bytes.size();
    while (k > 0 && bytes[k - 1] == 0)
        --k;
    handle_unit(offset, bytes, bytes.size(), bytes.size() - k);
}

void EsSplitter::handle_mpeg2(uint64_t offset, ByteView bytes, uint64_t length)
{
    const uint8_t code = bytes[0];
    if (code == kPictureStartCode || code == kSequenceHeaderCode || code == kGroupStartCode) {
        if (!current_ || has_picture_)
            finish_unit(offset);
        if (code == kSequenceHeaderCode) {
            // frame_rate_code: the low four bits of the fourth byte after the code.
            const uint8_t rate_code = length >= 5 ? bytes[4] & 0x0F : 0;
            if (!frame_rate_ && rate_code >= 1 && rate_code <= 8)
                frame_rate_ = FrameRate::from_code(uint8_t(rate_code - 1));
        } else if (code == kGroupStartCode) {
            if (!first_gop_timecode_ && length >= 5)
                first_gop_timecode_ = gop_timecode(bytes.data() + 1);
            ++gop_count_;
            current_->gop_index = gop_count_;
        } else {
            has_picture_ = true;
            if (length >= 3) {
                current_->temporal_reference = uint16_t(bytes[1] << 2 | bytes[2] >> 6);
                field_key_ = *current_->temporal_reference;
            }
        }
        return;
    }
    if (code == kExtensionStartCode) {
        // The picture coding extension tells a field picture from a frame.
        if (current_ && has_picture_ && length >= 4 && (bytes[1] >> 4) == kPictureCodingExtensionId) {
            const uint8_t structure = bytes[3] & 0x03;
            if (structure == kTopFieldStructure)
                current_->field = FieldParity::Top;
            else if (structure == kBottomFieldStructure)
                current_->field = FieldParity::Bottom;
        }
        return;
    }
    if (code == kUserDataStartCode) {
        if (!current_ || !has_picture_ || length < kMpeg2A53HeaderBytes)
            return;
        auto cc = sei::parse_a53_user_data(bytes.subspan(1));
        if (!cc)
            return;
        add_cc_data(std::move(*cc));
        if (collect_edits_)
            current_->edits->edits.push_back(NalEdit{sei::Remove{}, offset, length + 3, 0});
        return;
    }
    if (code >= kFirstSliceCode && code <= kLastSliceCode) {
        if (collect_edits_ && current_ && has_picture_ && !current_->edits->first_vcl_recorded)
            record_first_slice(offset, bytes);
    }
}

bool EsSplitter::opens_access_unit(uint8_t type, ByteView bytes) const
{
    if (codec_ == VideoCodec::H264) {
        if (type == kH264Aud)
            return true;
        if (!has_picture_)
            return false;
        if (type == kH264Sei || type == kH264Sps || type == 8 || (type >= kH264PrefixNal && type <= 18))
            return true;
        // first_mb_in_slice = 0: the ue(v) code "1".
        return is_vcl(false, type) && bytes.size() >= 2 && (bytes[1] & 0x80) != 0;
    }
    if (type == kHevcAud)
        return true;
    if (!has_picture_)
        return false;
    if (type == kHevcVps || type == kHevcSps || type == kHevcPps || type == kHevcPrefixSei ||
        (type >= 41 && type <= 44))
        return true;
    // first_slice_segment_in_pic_flag.
    return is_vcl(true, type) && bytes.size() >= 3 && (bytes[2] & 0x80) != 0;
}

void EsSplitter::handle_nal(uint64_t offset, ByteView bytes, uint64_t length)
{
    const bool hevc = codec_ == VideoCodec::Hevc;
    const uint8_t type = hevc ? hevc_type(bytes[0]) : h264_type(bytes[0]);
    if (!current_ || opens_access_unit(type, bytes))
        finish_unit(offset);

    if (is_vcl(hevc, type)) {
        if (collect_edits_ && !current_->edits->first_vcl_recorded)
            record_first_slice(offset, bytes);
        if (!hevc && !has_picture_) {
            if (const auto picture = h264_params_.picture(bytes)) {
                current_->field = picture->field;
                field_key_ = picture->frame_num;
                current_->picture_order = h264_poc_.next(*picture);
                current_->order_period = h264_poc_.period();
                current_->order_unsupported = !current_->picture_order;
            }
        } else if (hevc && !has_picture_) {
            if (const auto picture = hevc_params_.picture(bytes)) {
                current_->picture_order = hevc_poc_.next(*picture);
                current_->order_period = hevc_poc_.period();
            }
        }
        has_picture_ = true;
    } else if ((!hevc && type == kH264Sei) || (hevc && (type == kHevcPrefixSei || type == kHevcSuffixSei))) {
        auto cc = sei::cc_data_from_sei_nal(bytes, hevc);
        if (!cc)
            return;
        add_cc_data(std::move(*cc));
        if (collect_edits_) {
            current_->edits->edits.push_back(
                NalEdit{sei::strip_a53_sei(bytes, hevc), offset - prev_trailing_zeros_,
                        length + prev_trailing_zeros_ - trailing_zeros_ + 3, cap_255(prev_trailing_zeros_)});
        }
    } else if ((!hevc && type == kH264Sps) || (hevc && type == kHevcSps)) {
        if (hevc)
            hevc_params_.add_sps(bytes);
        else
            h264_params_.add_sps(bytes);
        if (frame_rate_)
            return;
        if (const auto timing = sps_frame_rate(bytes, hevc)) {
            const uint64_t den = uint64_t(timing->num_units_in_tick) * (hevc ? 1 : 2);
            frame_rate_ = FrameRate::from_ratio(timing->time_scale, den);
        }
    } else if (!hevc && type == kH264Pps) {
        h264_params_.add_pps(bytes);
    } else if (hevc && type == kHevcPps) {
        hevc_params_.add_pps(bytes);
    } else if (hevc && (type == kHevcEndOfSequence || type == kHevcEndOfBitstream)) {
        hevc_poc_.end_of_sequence();
    } else if (!hevc && (type == kH264PrefixNal || type == kH264SliceExtension)) {
        if (collect_edits_ && !current_->edits->first_vcl_recorded)
            record_first_slice(offset, bytes);
    }
}

void EsSplitter::record_first_slice(uint64_t offset, ByteView bytes)
{
    const uint64_t zeros = codec_ == VideoCodec::Mpeg2 ? 0 : prev_trailing_zeros_;
    AuEdits& edits = *current_->edits;
    edits.first_vcl_recorded = true;
    edits.first_vcl_offset = offset - zeros;
    edits.first_vcl_leading_zeros = cap_255(zeros);
    edits.first_vcl_header = {bytes[0], bytes.size() > 1 ? bytes[1] : uint8_t(0)};
}

void EsSplitter::add_cc_data(CcData cc)
{
    if (current_->cc_data)
        current_->cc_data->append(cc);
    else
        current_->cc_data = std::move(cc);
}

void EsSplitter::finish_unit(uint64_t offset)
{
    close_current();

    // The PES header that applies: the last one whose payload began at or
    // before the access unit's first byte (ISO/IEC 13818-1, 2.4.3.7). In an
    // H.264 or HEVC byte stream that is the zero_byte of the four-byte start
    // code of its first NAL unit (ITU-T H.264 B.1.1, H.265 B.2.1), which a
    // PES packet can leave at the end of the one before.
    const uint64_t first_byte =
        codec_ == VideoCodec::Mpeg2 ? offset : offset - std::min<uint64_t>({prev_trailing_zeros_, 1, offset});
    std::optional<uint64_t> pts;
    while (pending_head_ < pending_pts_.size() && pending_pts_[pending_head_].first <= first_byte) {
        pts = pending_pts_[pending_head_].second;
        ++pending_head_;
    }
    if (pending_head_ == pending_pts_.size()) {
        pending_pts_.clear();
        pending_head_ = 0;
    }
    field_key_.reset();
    current_.emplace();
    current_->pts = pts;
    current_->gop_index = gop_count_;
    if (collect_edits_)
        current_->edits.emplace(AuEdits{.au_offset = offset});
}

} // namespace lum::essence::au
