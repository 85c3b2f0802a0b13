#pragma once
/// v210 pictures for SDI output: 10-bit 4:2:2 Y′CbCr, six pixels in four
/// little-endian 32-bit words, each row padded to a multiple of 128 bytes
/// (the v210 layout of SDI cards). A decoded picture of any size,
/// pixel format and colour space is fitted into the output raster with its
/// aspect ratio kept, scaled with libswscale and framed in legal black
/// (luma 64, chroma 512).
///
/// Threads: a `V210Converter` belongs to one thread (the SDI engine's).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lum-base/result.h"
#include "orv-media/av_handles.h"
#include "orv-media/error.h"

namespace orv::media::v210 {

/// 10-bit video-range black.
inline constexpr uint16_t kBlackLuma = 64;
inline constexpr uint16_t kBlackChroma = 512;

/// Where the picture sits in the output raster, in pixels and lines.
struct Placement {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Placement&) const = default;
};

/// A packed picture: `row_bytes` × `height` bytes, rows from the top.
struct V210Frame {
    std::vector<uint8_t> bytes;
    size_t row_bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// ceil(width / 48) × 128: the bytes of one v210 row.
size_t row_bytes(uint32_t width);

/// Pictures to be shared read-only, whose storage is used again once every
/// other holder has let go, so that pictures of one size are packed without
/// allocating. Holds at most `kMaxPictures`; beyond that `take` hands out
/// new pictures it does not keep.
///
/// Threads: the pool belongs to one thread; the pictures it hands out may be
/// read and released on any.
class PicturePool {
public:
    static constexpr size_t kMaxPictures = 16;
    /// A picture nobody else holds, of any size and content.
    std::shared_ptr<V210Frame> take();

private:
    /// The pictures let go of, under a lock: the last holder puts a picture
    /// back from whatever thread it is on, and the lock orders its reads
    /// before the next writer's.
    struct Shelf;
    std::shared_ptr<Shelf> shelf_;
};

/// What a cached scaler was built for.
struct ScalerKey {
    int pixel_format;
    int width;
    int height;
    int colour_range;
    int colour_space;
    bool field_mode;
    bool operator==(const ScalerKey&) const = default;
};

/// The planes and cached scaler of one output size and placement. Samples
/// are 10-bit values in the low bits of u16 (planar 4:2:2).
struct V210Converter {
    uint32_t output_width = 0;
    uint32_t output_height = 0;
    Placement placement;
    bool interlaced = false;    ///< The output mode is field-based.
    std::vector<uint16_t> luma; ///< placement.width × placement.height
    std::vector<uint16_t> cb;   ///< (placement.width / 2) × placement.height
    std::vector<uint16_t> cr;
    av::Scaler scaler;
    std::optional<ScalerKey> scaler_key;
    /// A black output row, unpacked and packed, for the bars around a
    /// placement smaller than the raster (filled on first use).
    std::vector<uint16_t> black_luma;
    std::vector<uint16_t> black_cb;
    std::vector<uint16_t> black_cr;
    std::vector<uint8_t> black_row;
    /// Storage for the shared pictures packed from this converter.
    PicturePool pictures;
};

/// The placement that shows a source picture (its sample aspect ratio; 0 in
/// either term counts as square) in an output raster (its pixel aspect
/// ratio) without distortion: the full raster when the display aspect
/// ratios differ by less than 1 %, else letterboxed or pillarboxed, with
/// even sizes and offsets so that 4:2:2 chroma stays aligned. The fitted
/// dimension of the output must be at least 2.
Placement fit_geometry(uint32_t source_width, uint32_t source_height, int32_t sar_num, int32_t sar_den,
                       uint32_t output_width, uint32_t output_height, int32_t par_num, int32_t par_den);

/// A converter with its planes all black and no scaler yet. The placement
/// must lie inside the output raster.
V210Converter new_black_planes(uint32_t output_width, uint32_t output_height, Placement placement,
                               bool interlaced);

/// Scales a decoded picture into the placement (field by field when the
/// output is interlaced and the picture must change height), frames it in
/// black and packs it. Fails with FFmpeg's invalid-data error when no
/// scaler can be made for the picture's format or size.
lum::Result<V210Frame, MediaError> frame_to_v210(V210Converter& converter, const AVFrame& frame);
/// The same into `out`, whose storage is reused (on failure it is left in
/// an unspecified state).
lum::Result<void, MediaError> frame_to_v210(V210Converter& converter, const AVFrame& frame, V210Frame& out);

/// An all-black picture.
V210Frame black_frame(uint32_t width, uint32_t height);

/// Packs one row: `luma` has W samples, `cb` and `cr` W / 2 each (a missing
/// sample is black); `dest` is `row_bytes(W)` long and is zeroed after the
/// last group. Nothing is written past `dest`: a shorter one holds only the
/// groups that fit.
void pack_row(std::span<const uint16_t> luma, std::span<const uint16_t> cb, std::span<const uint16_t> cr,
              std::span<uint8_t> dest);

} // namespace orv::media::v210
