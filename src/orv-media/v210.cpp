#include "orv-media/v210.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "lum-base/checked.h"
#include "lum-platform/thread.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace orv::media::v210 {
namespace {

constexpr uint32_t kPixelsPerGroup = 6;
constexpr size_t kGroupBytes = 16;
constexpr uint32_t kPixelsPerBlock = 48; ///< Rows are padded to whole 128-byte blocks.
constexpr size_t kBlockBytes = 128;
/// SDI reserves codes 0–3 and 1020–1023 for timing references (SMPTE
/// 292M / 259M): every sample sent is held within 4 … 1019.
constexpr uint32_t kLowestCode = 4;
constexpr uint32_t kHighestCode = 1019;
/// Standard-definition rasters use the BT.601 matrix, others BT.709.
constexpr int kStandardDefinitionLines = 576;
/// Aspect ratios closer than this are stretched rather than framed.
constexpr double kAspectTolerance = 0.01;
/// Line sizes of the planes libswscale writes are multiples of this many
/// bytes, and this many bytes follow the last line: its vector code
/// writes whole vectors (up to 64 bytes with AVX-512), past a row's end.
constexpr size_t kPlaneAlignment = 64;
constexpr size_t kPlanePadding = 64;

/// Samples from one row's start to the next for `width` 16-bit samples.
size_t plane_stride(uint32_t width)
{
    constexpr size_t kSamples = kPlaneAlignment / sizeof(uint16_t);
    return (size_t(width) + kSamples - 1) / kSamples * kSamples;
}

/// A plane of `height` rows `stride` samples apart, every sample `value`.
void make_plane(std::vector<uint16_t>& plane, size_t stride, uint32_t height, uint16_t value)
{
    plane.assign(stride * height + kPlanePadding / sizeof(uint16_t), value);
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

/// A sample held to the codes SDI may carry.
constexpr uint32_t legal(uint32_t sample)
{
    return std::min(std::max(sample, kLowestCode), kHighestCode);
}

uint32_t sample_or(std::span<const uint16_t> row, size_t index, uint16_t black)
{
    return legal(index < row.size() ? row[index] : black);
}

void put_word(uint8_t* out, uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t word = a | b << 10 | c << 20;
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

/// Slice threads for a large picture's scaler. libswscale (FFmpeg 5.0 on)
/// cuts the output of its frame interface into bands, one per thread, each
/// computed from the whole source exactly as one thread computes it, so
/// the samples do not depend on the count.
int scaler_threads(const V210Converter& converter, int divisor)
{
    return converter.placement.height / uint32_t(divisor) >= RowWorkers::kMinRows
               ? int(RowWorkers::kWorkers) + 1
               : 1;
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
                            av_opt_set_int(scaler, "dst_range", 0, 0) >= 0 &&
                            av_opt_set_int(scaler, "threads", scaler_threads(converter, divisor), 0) >= 0;
    if (!configured || sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        return nullptr;
    }
    const int destination =
        converter.output_height <= uint32_t(kStandardDefinitionLines) ? SWS_CS_ITU601 : SWS_CS_ITU709;
    constexpr int kUnity = 1 << 16; // 16.16 fixed point
    sws_setColorspaceDetails(scaler, sws_getCoefficients(source_matrix(frame)), full_range ? 1 : 0,
                             sws_getCoefficients(destination), 0, 0, kUnity, kUnity);
    return scaler;
}

bool ensure_scaler(V210Converter& converter, const AVFrame& frame, bool field_mode)
{
    const ScalerKey key{frame.format,           frame.width,           frame.height,
                        int(frame.color_range), int(frame.colorspace), field_mode};
    if (converter.scaler && converter.scaler_key == key)
        return true;
    converter.scaler.reset(make_scaler(converter, frame, field_mode));
    converter.scaler_key.reset();
    if (!converter.scaler)
        return false;
    converter.scaler_key = key;
    return true;
}

/// A reference-counted view of planes the converter owns: the scaler's
/// frame interface takes references, and the converter outlives the call.
void keep_planes(void*, uint8_t*) {}

/// Scales lines `first`, `first + step`, … of the frame into the same lines
/// of the planes; false when libswscale fails.
bool scale_lines(V210Converter& converter, const AVFrame& frame, int first, int step)
{
    av::Frame source = av::make_frame();
    av::Frame dest = av::make_frame();
    if (!source || !dest || av_frame_ref(source.get(), &frame) < 0)
        return false;
    for (int p = 0; p < 4 && frame.data[p]; ++p) {
        source->data[p] = frame.data[p] + ptrdiff_t(first) * frame.linesize[p];
        source->linesize[p] = frame.linesize[p] * step;
    }
    source->height = frame.height / step;
    const uint32_t width = converter.placement.width;
    dest->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(converter.luma.data()),
                                    converter.luma.size() * sizeof(uint16_t), keep_planes, nullptr, 0);
    if (!dest->buf[0])
        return false;
    const size_t luma_stride = converter.luma_stride;
    const size_t chroma_stride = converter.chroma_stride;
    dest->format = AV_PIX_FMT_YUV422P10LE;
    dest->width = int(width);
    dest->height = int(converter.placement.height) / step;
    dest->data[0] = reinterpret_cast<uint8_t*>(converter.luma.data() + size_t(first) * luma_stride);
    dest->data[1] = reinterpret_cast<uint8_t*>(converter.cb.data() + size_t(first) * chroma_stride);
    dest->data[2] = reinterpret_cast<uint8_t*>(converter.cr.data() + size_t(first) * chroma_stride);
    dest->linesize[0] = int(luma_stride * sizeof(uint16_t)) * step;
    dest->linesize[1] = int(chroma_stride * sizeof(uint16_t)) * step;
    dest->linesize[2] = int(chroma_stride * sizeof(uint16_t)) * step;
    return sws_scale_frame(converter.scaler.get(), dest.get(), source.get()) >= 0;
}

/// A picture already in 4:2:2 video range at the placement's size, in the
/// output's colour space, needs no scaler: its samples are taken as they
/// are (8-bit ones times 4, as BT.709 and BT.601 define 10-bit codes).
bool direct_copy(const V210Converter& converter, const AVFrame& frame)
{
    const Placement& place = converter.placement;
    if ((frame.format != AV_PIX_FMT_YUV422P10LE && frame.format != AV_PIX_FMT_YUV422P) ||
        frame.color_range == AVCOL_RANGE_JPEG || uint32_t(frame.width) != place.width ||
        uint32_t(frame.height) != place.height || place.width % 2 != 0)
        return false;
    const int destination =
        converter.output_height <= uint32_t(kStandardDefinitionLines) ? SWS_CS_ITU601 : SWS_CS_ITU709;
    return source_matrix(frame) == destination;
}

bool copy_planes(V210Converter& converter, const AVFrame& frame)
{
    if (!direct_copy(converter, frame))
        return false;
    const Placement& place = converter.placement;
    const bool ten_bit = frame.format == AV_PIX_FMT_YUV422P10LE;
    const size_t widths[3] = {place.width, place.width / 2, place.width / 2};
    const size_t strides[3] = {converter.luma_stride, converter.chroma_stride, converter.chroma_stride};
    uint16_t* planes[3] = {converter.luma.data(), converter.cb.data(), converter.cr.data()};
    for (size_t p = 0; p < 3; ++p) {
        for (uint32_t line = 0; line < place.height; ++line) {
            const uint8_t* source = frame.data[p] + ptrdiff_t(line) * frame.linesize[p];
            uint16_t* dest = planes[p] + line * strides[p];
            const size_t n = widths[p];
            if (ten_bit) {
                std::memcpy(dest, source, n * 2);
            } else {
                for (size_t i = 0; i < n; ++i)
                    dest[i] = uint16_t(source[i] << 2);
            }
        }
    }
    return true;
}

/// Every sample's legal 10-bit code already in its place in a word (bits
/// 0–9, 10–19, 20–29), so that packing a group is twelve look-ups and
/// eight ORs: 10-bit samples (above 1023 counts as 1023) and 8-bit ones
/// (times 4).
struct WordTables {
    std::array<std::array<uint32_t, 1024>, 3> ten{};
    std::array<std::array<uint32_t, 256>, 3> eight{};
};

constexpr WordTables make_word_tables()
{
    WordTables tables;
    for (uint32_t slot = 0; slot < 3; ++slot) {
        for (uint32_t v = 0; v < 1024; ++v)
            tables.ten[slot][v] = legal(v) << (10 * slot);
        for (uint32_t v = 0; v < 256; ++v)
            tables.eight[slot][v] = legal(v << 2) << (10 * slot);
    }
    return tables;
}

constexpr WordTables kWordTables = make_word_tables();

template <typename Sample>
constexpr const auto& tables_for()
{
    if constexpr (sizeof(Sample) == 1)
        return kWordTables.eight;
    else
        return kWordTables.ten;
}

/// Packs `groups` whole groups of six pixels from planar 4:2:2 rows of
/// 8-bit (`uint8_t`) or 10-bit (`uint16_t`) samples, held to legal codes.
template <typename Sample>
void pack_groups(const Sample* y, const Sample* u, const Sample* v, size_t groups, uint8_t* out)
{
    const auto& [a, b, c] = tables_for<Sample>();
    const auto at = [](Sample x) -> size_t {
        if constexpr (sizeof(Sample) == 1)
            return x;
        else
            return std::min<uint32_t>(x, 1023);
    };
    for (size_t g = 0; g < groups; ++g, y += 6, u += 3, v += 3, out += kGroupBytes) {
        const uint32_t words[4] = {
            a[at(u[0])] | b[at(y[0])] | c[at(v[0])],
            a[at(y[1])] | b[at(u[1])] | c[at(y[2])],
            a[at(v[1])] | b[at(y[3])] | c[at(u[2])],
            a[at(y[4])] | b[at(v[2])] | c[at(y[5])],
        };
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, words, sizeof words);
        } else {
            for (size_t i = 0; i < 4; ++i)
                put_word(out + 4 * i, words[i] & 0x3FF, words[i] >> 10 & 0x3FF, words[i] >> 20);
        }
    }
}

/// Packs a picture that `copy_planes` can take and that fills the whole
/// raster with whole groups straight from its planes, without the 16-bit
/// planes in between, in bands of rows on the converter's workers.
template <typename Sample>
void pack_direct(const AVFrame& frame, V210Frame& out, RowWorkers& workers)
{
    const size_t groups = out.width / kPixelsPerGroup;
    const size_t tail = out.row_bytes - groups * kGroupBytes;
    workers.for_rows(out.height, [&](uint32_t first, uint32_t end) {
        for (uint32_t line = first; line < end; ++line) {
            const auto row_of = [&](int plane) {
                return reinterpret_cast<const Sample*>(frame.data[plane] +
                                                       ptrdiff_t(line) * frame.linesize[plane]);
            };
            uint8_t* row = out.bytes.data() + size_t(line) * out.row_bytes;
            pack_groups(row_of(0), row_of(1), row_of(2), groups, row);
            std::memset(row + groups * kGroupBytes, 0, tail);
        }
    });
}

/// The bands one call is cut into: a few per thread, so that a band that
/// runs late (its thread descheduled) holds the others up little.
constexpr uint32_t kBandsPerThread = 2;

} // namespace

size_t row_bytes(uint32_t width)
{
    return size_t((width + kPixelsPerBlock - 1) / kPixelsPerBlock) * kBlockBytes;
}

double aspect_value(int32_t num, int32_t den)
{
    return num > 0 && den > 0 ? double(num) / double(den) : 1.0;
}

Placement fit_geometry(uint32_t source_width, uint32_t source_height, int32_t sar_num, int32_t sar_den,
                       uint32_t output_width, uint32_t output_height, int32_t par_num, int32_t par_den)
{
    const double source =
        aspect_value(sar_num, sar_den) * std::max(source_width, 1u) / std::max(source_height, 1u);
    const double output =
        aspect_value(par_num, par_den) * std::max(output_width, 1u) / std::max(output_height, 1u);
    if (std::fabs(source / output - 1.0) < kAspectTolerance)
        return {0, 0, output_width, output_height};
    if (source > output) {
        const uint32_t height = even_size(output * output_height / source, output_height);
        return {0, even_offset(output_height, height), output_width, height}; // letterbox
    }
    const uint32_t width = even_size(source * output_width / output, output_width);
    return {even_offset(output_width, width), 0, width, output_height}; // pillarbox
}

V210Converter new_black_planes(uint32_t output_width, uint32_t output_height, Placement placement,
                               bool interlaced)
{
    V210Converter converter;
    converter.output_width = output_width;
    converter.output_height = output_height;
    converter.placement = placement;
    converter.interlaced = interlaced;
    converter.luma_stride = plane_stride(placement.width);
    converter.chroma_stride = plane_stride(placement.width / 2);
    make_plane(converter.luma, converter.luma_stride, placement.height, kBlackLuma);
    make_plane(converter.cb, converter.chroma_stride, placement.height, kBlackChroma);
    make_plane(converter.cr, converter.chroma_stride, placement.height, kBlackChroma);
    return converter;
}

void pack_row(std::span<const uint16_t> luma, std::span<const uint16_t> cb, std::span<const uint16_t> cr,
              std::span<uint8_t> dest)
{
    const size_t groups =
        std::min((luma.size() + kPixelsPerGroup - 1) / kPixelsPerGroup, dest.size() / kGroupBytes);
    // Groups whose samples are all present are packed straight from the
    // rows; only the last, partial group needs the black fill-in.
    const size_t whole = std::min({groups, luma.size() / 6, cb.size() / 3, cr.size() / 3});
    pack_groups(luma.data(), cb.data(), cr.data(), whole, dest.data());
    for (size_t g = whole; g < groups; ++g) {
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

namespace {

void shape_picture(V210Frame& out, uint32_t width, uint32_t height)
{
    out.row_bytes = row_bytes(width);
    out.width = width;
    out.height = height;
    out.bytes.resize(out.row_bytes * height); // every byte is written by the packer
}

/// The picture fills the raster with whole groups and its samples can be
/// taken as they are: it is packed straight from the decoder's planes.
bool packs_directly(const V210Converter& converter, const AVFrame& frame)
{
    const Placement& place = converter.placement;
    return place.x == 0 && place.y == 0 && place.width == converter.output_width &&
           place.height == converter.output_height && place.width % kPixelsPerGroup == 0 &&
           direct_copy(converter, frame);
}

/// Fills the 16-bit planes from the frame: copied when its samples can be
/// taken as they are, else scaled (field by field when the output is
/// interlaced and the picture changes height). False when no scaler can
/// be made or scaling fails.
bool fill_planes(V210Converter& converter, const AVFrame& frame)
{
    if (copy_planes(converter, frame))
        return true;
    const Placement& place = converter.placement;
    const bool field_mode = converter.interlaced && frame.height % 2 == 0 && place.height % 2 == 0 &&
                            uint32_t(frame.height) != place.height;
    if (!ensure_scaler(converter, frame, field_mode))
        return false;
    if (field_mode)
        return scale_lines(converter, frame, 0, 2) && scale_lines(converter, frame, 1, 2);
    return scale_lines(converter, frame, 0, 1);
}

/// The black fill-in rows, made once per converter.
void ensure_black_rows(V210Converter& converter, size_t packed_bytes)
{
    const uint32_t width = converter.output_width;
    if (converter.black_luma.size() == width)
        return;
    converter.black_luma.assign(width, kBlackLuma);
    converter.black_cb.assign(width / 2, kBlackChroma);
    converter.black_cr.assign(width / 2, kBlackChroma);
    converter.black_row.assign(packed_bytes, 0);
    pack_row(converter.black_luma, converter.black_cb, converter.black_cr, converter.black_row);
}

/// Packs the planes of a placement as wide as the raster, in bands of rows;
/// the rows above and below it are black.
void pack_full_width(V210Converter& converter, V210Frame& out)
{
    const Placement& place = converter.placement;
    const uint32_t half = place.width / 2;
    converter.rows.for_rows(out.height, [&](uint32_t first, uint32_t end) {
        for (uint32_t line = first; line < end; ++line) {
            uint8_t* row = out.bytes.data() + size_t(line) * out.row_bytes;
            if (line < place.y || line >= place.y + place.height) {
                std::memcpy(row, converter.black_row.data(), out.row_bytes);
                continue;
            }
            const size_t source = line - place.y;
            pack_row(std::span(converter.luma).subspan(source * converter.luma_stride, place.width),
                     std::span(converter.cb).subspan(source * converter.chroma_stride, half),
                     std::span(converter.cr).subspan(source * converter.chroma_stride, half),
                     std::span(row, out.row_bytes));
        }
    });
}

/// Packs the planes of a narrower placement between black side bars: only
/// the picture's samples change from line to line, the bars stay black in
/// the fill-in rows, which are put back to black afterwards.
void pack_with_side_bars(V210Converter& converter, V210Frame& out)
{
    const Placement& place = converter.placement;
    const uint32_t half = place.width / 2;
    for (uint32_t line = 0; line < out.height; ++line) {
        uint8_t* row = out.bytes.data() + size_t(line) * out.row_bytes;
        if (line < place.y || line >= place.y + place.height) {
            std::memcpy(row, converter.black_row.data(), out.row_bytes);
            continue;
        }
        const size_t source = line - place.y;
        std::ranges::copy(std::span(converter.luma).subspan(source * converter.luma_stride, place.width),
                          converter.black_luma.begin() + place.x);
        std::ranges::copy(std::span(converter.cb).subspan(source * converter.chroma_stride, half),
                          converter.black_cb.begin() + place.x / 2);
        std::ranges::copy(std::span(converter.cr).subspan(source * converter.chroma_stride, half),
                          converter.black_cr.begin() + place.x / 2);
        pack_row(converter.black_luma, converter.black_cb, converter.black_cr, std::span(row, out.row_bytes));
    }
    std::fill_n(converter.black_luma.begin() + place.x, place.width, kBlackLuma);
    std::fill_n(converter.black_cb.begin() + place.x / 2, half, kBlackChroma);
    std::fill_n(converter.black_cr.begin() + place.x / 2, half, kBlackChroma);
}

} // namespace

lum::Result<void, MediaError> frame_to_v210(V210Converter& converter, const AVFrame& frame, V210Frame& out)
{
    const Placement& place = converter.placement;
    if (packs_directly(converter, frame)) {
        shape_picture(out, place.width, place.height);
        if (frame.format == AV_PIX_FMT_YUV422P10LE)
            pack_direct<uint16_t>(frame, out, converter.rows);
        else
            pack_direct<uint8_t>(frame, out, converter.rows);
        return {};
    }
    if (!fill_planes(converter, frame))
        return lum::fail(MediaError::ffmpeg(AVERROR_INVALIDDATA));
    shape_picture(out, converter.output_width, converter.output_height);
    const bool side_bars = place.x != 0 || place.width != converter.output_width;
    if (side_bars || place.height != out.height)
        ensure_black_rows(converter, out.row_bytes);
    if (side_bars)
        pack_with_side_bars(converter, out);
    else
        pack_full_width(converter, out);
    return {};
}

lum::Result<V210Frame, MediaError> frame_to_v210(V210Converter& converter, const AVFrame& frame)
{
    V210Frame out;
    TRY(frame_to_v210(converter, frame, out));
    return out;
}

// ---- row workers ----------------------------------------------------------

struct RowWorkers::Crew {
    std::mutex lock;
    std::condition_variable wake; ///< A job was posted, or the crew stops.
    std::condition_variable done; ///< The job's last band finished.
    BandFn fn = nullptr;
    void* band = nullptr;
    uint32_t rows = 0;
    uint32_t bands = 0;
    uint32_t next = 0;       ///< The next band to take.
    uint32_t unfinished = 0; ///< Bands taken or not, not yet done.
    bool stop = false;
};

namespace {

/// Runs bands of the posted job until none is left to take; `hold` is
/// released while a band runs.
void take_bands(RowWorkers::Crew& crew, std::unique_lock<std::mutex>& hold)
{
    while (crew.next < crew.bands) {
        const uint32_t band = crew.next++;
        const uint32_t first = uint32_t(uint64_t(crew.rows) * band / crew.bands);
        const uint32_t end = uint32_t(uint64_t(crew.rows) * (band + 1) / crew.bands);
        const auto fn = crew.fn;
        void* const context = crew.band;
        hold.unlock();
        fn(context, first, end);
        hold.lock();
        if (--crew.unfinished == 0)
            crew.done.notify_one();
    }
}

} // namespace

RowWorkers& RowWorkers::operator=(RowWorkers&& other) noexcept
{
    if (this != &other) {
        halt();
        crew_ = std::move(other.crew_);
        unavailable_ = other.unavailable_;
    }
    return *this;
}

RowWorkers::~RowWorkers()
{
    halt();
}

void RowWorkers::halt()
{
    if (!crew_)
        return;
    {
        std::lock_guard hold(crew_->lock);
        crew_->stop = true;
    }
    crew_->wake.notify_all();
    crew_.reset();
}

bool RowWorkers::start()
{
    crew_ = std::make_shared<Crew>();
    for (size_t i = 0; i < kWorkers; ++i) {
        auto started = lum::platform::spawn_detached("orv-v210-rows", 0, [crew = crew_] {
            std::unique_lock hold(crew->lock);
            while (true) {
                crew->wake.wait(hold, [&] { return crew->stop || crew->next < crew->bands; });
                if (crew->stop)
                    return;
                take_bands(*crew, hold);
            }
        });
        if (!started) {
            halt(); // the workers already started end
            unavailable_ = true;
            return false;
        }
    }
    return true;
}

void RowWorkers::run(uint32_t rows, BandFn fn, void* band)
{
    if (rows < kMinRows || unavailable_ || (!crew_ && !start())) {
        fn(band, 0, rows);
        return;
    }
    Crew& crew = *crew_;
    std::unique_lock hold(crew.lock);
    crew.fn = fn;
    crew.band = band;
    crew.rows = rows;
    crew.bands = uint32_t(kWorkers + 1) * kBandsPerThread;
    crew.next = 0;
    crew.unfinished = crew.bands;
    crew.wake.notify_all();
    take_bands(crew, hold);
    crew.done.wait(hold, [&] { return crew.unfinished == 0; });
    crew.fn = nullptr;
    crew.band = nullptr;
}

struct PicturePool::Shelf {
    std::mutex lock;
    std::vector<std::unique_ptr<V210Frame>> free;
    size_t made = 0; ///< Pictures of the pool, on the shelf or out.
};

std::shared_ptr<V210Frame> PicturePool::take()
{
    if (!shelf_) {
        shelf_ = std::make_shared<Shelf>();
        // Room for every picture of the pool, so that putting one back
        // never allocates.
        shelf_->free.reserve(kMaxPictures);
    }
    std::unique_ptr<V210Frame> picture;
    {
        std::lock_guard hold(shelf_->lock);
        if (!shelf_->free.empty()) {
            picture = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        } else if (shelf_->made == kMaxPictures) {
            return std::make_shared<V210Frame>();
        } else {
            ++shelf_->made;
        }
    }
    if (!picture)
        picture = std::make_unique<V210Frame>();
    return std::shared_ptr<V210Frame>(picture.release(), [shelf = shelf_](V210Frame* released) {
        std::lock_guard hold(shelf->lock);
        shelf->free.emplace_back(released);
    });
}

} // namespace orv::media::v210
