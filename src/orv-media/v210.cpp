#include "orv-media/v210.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lum-base/checked.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace orv::media::v210 {
namespace {

constexpr uint32_t kPixelsPerGroup = 6;
constexpr size_t kGroupBytes = 16;
constexpr uint32_t kPixelsPerBlock = 48;  ///< Rows are padded to whole 128-byte blocks.
constexpr size_t kBlockBytes = 128;
constexpr uint16_t kTenBits = 0x3FF;
/// Standard-definition rasters use the BT.601 matrix, others BT.709.
constexpr int kStandardDefinitionLines = 576;
/// Aspect ratios closer than this are stretched rather than framed.
constexpr double kAspectTolerance = 0.01;

double ratio(int32_t num, int32_t den)
{
    return num > 0 && den > 0 ? double(num) / double(den) : 1.0;
}

/// `value` rounded, then even and within 2 … `limit`.
uint32_t even_size(double value, uint32_t limit)
{
    const uint32_t rounded = lum::saturating_round<uint32_t>(value);
    const uint32_t size = rounded < 2 ? 2 : rounded & ~1u;
    return std::min(size, limit);
}

uint32_t even_offset(uint32_t outer, uint32_t inner)
{
    return ((outer - inner) / 2) & ~1u;
}

uint16_t sample_or(std::span<const uint16_t> row, size_t index, uint16_t black)
{
    return uint16_t((index < row.size() ? row[index] : black) & kTenBits);
}

void put_word(uint8_t* out, uint16_t a, uint16_t b, uint16_t c)
{
    const uint32_t word = uint32_t(a) | uint32_t(b) << 10 | uint32_t(c) << 20;
    out[0] = uint8_t(word);
    out[1] = uint8_t(word >> 8);
    out[2] = uint8_t(word >> 16);
    out[3] = uint8_t(word >> 24);
}

int source_matrix(const AVFrame& frame)
{
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return frame.height <= kStandardDefinitionLines ? SWS_CS_ITU601 : SWS_CS_ITU709;
    }
}

/// A scaler into 10-bit planar 4:2:2 at the placement's size. The ranges
/// are set before initialisation: libswscale 5.1 ignores a range set
/// afterwards on a same-size conversion (and full-range black then comes
/// out at 0 instead of 64).
SwsContext* make_scaler(const V210Converter& converter, const AVFrame& frame, bool field_mode)
{
    const int divisor = field_mode ? 2 : 1;
    const bool full_range = frame.color_range == AVCOL_RANGE_JPEG;
    SwsContext* scaler = sws_alloc_context();
    if (!scaler)
        return nullptr;
    const bool configured = av_opt_set_int(scaler, "srcw", frame.width, 0) >= 0 &&
                            av_opt_set_int(scaler, "srch", frame.height / divisor, 0) >= 0 &&
                            av_opt_set_int(scaler, "src_format", frame.format, 0) >= 0 &&
                            av_opt_set_int(scaler, "dstw", converter.placement.width, 0) >= 0 &&
                            av_opt_set_int(scaler, "dsth", converter.placement.height / divisor, 0) >= 0 &&
                            av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV422P10LE, 0) >= 0 &&
                            av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0) >= 0 &&
                            av_opt_set_int(scaler, "src_range", full_range ? 1 : 0, 0) >= 0 &&
                            av_opt_set_int(scaler, "dst_range", 0, 0) >= 0;
    if (!configured || sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        return nullptr;
    }
    const int destination =
        converter.output_height <= uint32_t(kStandardDefinitionLines) ? SWS_CS_ITU601 : SWS_CS_ITU709;
    constexpr int kUnity = 1 << 16;  // 16.16 fixed point
    sws_setColorspaceDetails(scaler, sws_getCoefficients(source_matrix(frame)), full_range ? 1 : 0,
                             sws_getCoefficients(destination), 0, 0, kUnity, kUnity);
    return scaler;
}

bool ensure_scaler(V210Converter& converter, const AVFrame& frame, bool field_mode)
{
    const ScalerKey key{frame.format, frame.width, frame.height, int(frame.color_range), int(frame.colorspace),
                        field_mode};
    if (converter.scaler && converter.scaler_key == key)
        return true;
    converter.scaler.reset(make_scaler(converter, frame, field_mode));
    converter.scaler_key.reset();
    if (!converter.scaler)
        return false;
    converter.scaler_key = key;
    return true;
}

/// Scales lines `first`, `first + step`, … of the frame into the same lines
/// of the planes.
void scale_lines(V210Converter& converter, const AVFrame& frame, int first, int step)
{
    const uint8_t* source[4] = {};
    int source_strides[4] = {};
    for (int p = 0; p < 4 && frame.data[p]; ++p) {
        source[p] = frame.data[p] + ptrdiff_t(first) * frame.linesize[p];
        source_strides[p] = frame.linesize[p] * step;
    }
    const uint32_t width = converter.placement.width;
    uint8_t* planes[4] = {
        reinterpret_cast<uint8_t*>(converter.luma.data() + size_t(first) * width),
        reinterpret_cast<uint8_t*>(converter.cb.data() + size_t(first) * (width / 2)),
        reinterpret_cast<uint8_t*>(converter.cr.data() + size_t(first) * (width / 2)),
        nullptr,
    };
    const int strides[4] = {int(2 * width) * step, int(width) * step, int(width) * step, 0};
    sws_scale(converter.scaler.get(), source, source_strides, 0, frame.height / step, planes, strides);
}

}  // namespace

size_t row_bytes(uint32_t width)
{
    return size_t((width + kPixelsPerBlock - 1) / kPixelsPerBlock) * kBlockBytes;
}

Placement fit_geometry(uint32_t source_width, uint32_t source_height, int32_t sar_num, int32_t sar_den,
                       uint32_t output_width, uint32_t output_height, int32_t par_num, int32_t par_den)
{
    const double source = ratio(sar_num, sar_den) * std::max(source_width, 1u) / std::max(source_height, 1u);
    const double output = ratio(par_num, par_den) * std::max(output_width, 1u) / std::max(output_height, 1u);
    if (std::fabs(source / output - 1.0) < kAspectTolerance)
        return {0, 0, output_width, output_height};
    if (source > output) {
        const uint32_t height = even_size(output * output_height / source, output_height);
        return {0, even_offset(output_height, height), output_width, height};  // letterbox
    }
    const uint32_t width = even_size(source * output_width / output, output_width);
    return {even_offset(output_width, width), 0, width, output_height};  // pillarbox
}

V210Converter new_black_planes(uint32_t output_width, uint32_t output_height, Placement placement,
                               bool interlaced)
{
    V210Converter converter;
    converter.output_width = output_width;
    converter.output_height = output_height;
    converter.placement = placement;
    converter.interlaced = interlaced;
    const size_t luma = size_t(placement.width) * placement.height;
    const size_t chroma = size_t(placement.width / 2) * placement.height;
    converter.luma.assign(luma, kBlackLuma);
    converter.cb.assign(chroma, kBlackChroma);
    converter.cr.assign(chroma, kBlackChroma);
    return converter;
}

void pack_row(std::span<const uint16_t> luma, std::span<const uint16_t> cb, std::span<const uint16_t> cr,
              std::span<uint8_t> dest)
{
    const size_t groups =
        std::min((luma.size() + kPixelsPerGroup - 1) / kPixelsPerGroup, dest.size() / kGroupBytes);
    for (size_t g = 0; g < groups; ++g) {
        uint16_t y[6];
        for (size_t i = 0; i < 6; ++i)
            y[i] = sample_or(luma, 6 * g + i, kBlackLuma);
        uint16_t u[3];
        uint16_t v[3];
        for (size_t i = 0; i < 3; ++i) {
            u[i] = sample_or(cb, 3 * g + i, kBlackChroma);
            v[i] = sample_or(cr, 3 * g + i, kBlackChroma);
        }
        uint8_t* out = dest.data() + kGroupBytes * g;
        put_word(out, u[0], y[0], v[0]);
        put_word(out + 4, y[1], u[1], y[2]);
        put_word(out + 8, v[1], y[3], u[2]);
        put_word(out + 12, y[4], v[2], y[5]);
    }
    std::fill(dest.begin() + ptrdiff_t(groups * kGroupBytes), dest.end(), uint8_t(0));
}

V210Frame black_frame(uint32_t width, uint32_t height)
{
    V210Frame frame{{}, row_bytes(width), width, height};
    frame.bytes.resize(frame.row_bytes * height);
    if (height == 0)
        return frame;
    const std::vector<uint16_t> luma(width, kBlackLuma);
    const std::vector<uint16_t> chroma(width / 2, kBlackChroma);
    const std::span<uint8_t> first(frame.bytes.data(), frame.row_bytes);
    pack_row(luma, chroma, chroma, first);
    for (uint32_t line = 1; line < height; ++line)
        std::memcpy(frame.bytes.data() + line * frame.row_bytes, first.data(), frame.row_bytes);
    return frame;
}

lum::Result<V210Frame, MediaError> frame_to_v210(V210Converter& converter, const AVFrame& frame)
{
    const Placement& place = converter.placement;
    const bool field_mode = converter.interlaced && frame.height % 2 == 0 && place.height % 2 == 0 &&
                            uint32_t(frame.height) != place.height;
    if (!ensure_scaler(converter, frame, field_mode))
        return lum::fail(MediaError::ffmpeg(AVERROR_INVALIDDATA));
    if (field_mode) {
        scale_lines(converter, frame, 0, 2);
        scale_lines(converter, frame, 1, 2);
    } else {
        scale_lines(converter, frame, 0, 1);
    }

    const uint32_t width = converter.output_width;
    V210Frame out{{}, row_bytes(width), width, converter.output_height};
    out.bytes.assign(out.row_bytes * out.height, 0);
    std::vector<uint16_t> luma(width, kBlackLuma);
    std::vector<uint16_t> cb(width / 2, kBlackChroma);
    std::vector<uint16_t> cr(width / 2, kBlackChroma);
    std::vector<uint8_t> black(out.row_bytes);
    pack_row(luma, cb, cr, black);

    const uint32_t half = place.width / 2;
    for (uint32_t line = 0; line < out.height; ++line) {
        uint8_t* row = out.bytes.data() + size_t(line) * out.row_bytes;
        if (line < place.y || line >= place.y + place.height) {
            std::memcpy(row, black.data(), out.row_bytes);
            continue;
        }
        const size_t source = line - place.y;
        std::copy_n(converter.luma.begin() + ptrdiff_t(source * place.width), place.width,
                    luma.begin() + place.x);
        std::copy_n(converter.cb.begin() + ptrdiff_t(source * half), half, cb.begin() + place.x / 2);
        std::copy_n(converter.cr.begin() + ptrdiff_t(source * half), half, cr.begin() + place.x / 2);
        pack_row(luma, cb, cr, std::span<uint8_t>(row, out.row_bytes));
    }
    return out;
}

}  // namespace orv::media::v210
