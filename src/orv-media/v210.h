#pragma once
/// v210 pictures for SDI output: 10-bit 4:2:2 Y′CbCr, six pixels in four
/// little-endian 32-bit words, each row padded to a multiple of 128 bytes
/// (the v210 layout of SDI cards). A decoded picture of any size,
/// pixel format and colour space is fitted into the output raster with its
/// aspect ratio kept, scaled with libswscale and framed in legal black
/// (luma 64, chroma 512).
///
/// Threads: a `V210Converter` belongs to one thread (the SDI engine's or the
/// playout thread); its `RowWorkers` help it pack the rows of large pictures,
/// and the scaler of a large picture runs on libswscale's own slice threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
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

/// A few worker threads that share a picture's rows with the calling
/// thread, so that packing (and burn-in's copy) of a large picture takes a
/// fraction of one core's time: FFmpeg's own v210 encoder is frame-threaded
/// across every core. Threads "orv-v210-rows" are started on the first
/// large picture and end when the owner is dropped.
///
/// Threads: `for_rows` is called by one thread at a time (the owner's) and
/// returns once every band is done; the bands of one call run concurrently
/// and must touch disjoint memory.
class RowWorkers {
public:
    /// Worker threads besides the caller.
    static constexpr size_t kWorkers = 7;
    /// Pictures with fewer rows are done on the calling thread alone.
    static constexpr uint32_t kMinRows = 64;

    RowWorkers() = default;
    RowWorkers(RowWorkers&&) noexcept = default;
    RowWorkers& operator=(RowWorkers&&) noexcept;
    ~RowWorkers();

    /// Calls `band(first, end)` for consecutive bands of rows covering 0 …
    /// `rows` − 1, some on the worker threads; when they cannot be started
    /// every band runs on the calling thread.
    template <typename Band>
    void for_rows(uint32_t rows, Band&& band)
    {
        run(rows, &call<std::remove_reference_t<Band>>, const_cast<void*>(static_cast<const void*>(&band)));
    }

    /// What the workers share with the caller (in the source file).
    struct Crew;

private:
    using BandFn = void (*)(void*, uint32_t, uint32_t);
    template <typename Band>
    static void call(void* band, uint32_t first, uint32_t end)
    {
        (*static_cast<Band*>(band))(first, end); // Band keeps the caller's constness
    }
    void run(uint32_t rows, BandFn fn, void* band);
    /// Starts the workers; false (and the caller works alone from then on)
    /// when the system refuses a thread.
    bool start();
    /// Tells the workers to end and lets go of them.
    void halt();
    std::shared_ptr<Crew> crew_;
    bool unavailable_ = false;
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
    bool interlaced = false; ///< The output mode is field-based.
    /// The planes that libswscale writes: rows `luma_stride` and
    /// `chroma_stride` samples apart (64-byte multiples), with room after
    /// the last row, because its vector code writes whole vectors past a
    /// row's last sample.
    std::vector<uint16_t> luma; ///< placement.height rows of placement.width samples
    std::vector<uint16_t> cb;   ///< placement.height rows of placement.width / 2 samples
    std::vector<uint16_t> cr;
    size_t luma_stride = 0;
    size_t chroma_stride = 0;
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
    /// Packs the rows of large pictures in parallel.
    RowWorkers rows;
};

/// The value of a sample or pixel aspect ratio `num`:`den`; an unknown or
/// invalid one (0 or negative in either term) counts as square, 1. The
/// screen and the SDI output shape pictures by this one rule.
double aspect_value(int32_t num, int32_t den);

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
