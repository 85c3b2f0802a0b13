#pragma once
/// The two steps between a decoded picture and the screen: deinterlacing
/// with FFmpeg's bwdif filter, and conversion of any pixel format to packed
/// RGBA of the same size with swscale, in the picture's own colour matrix
/// and range.
///
/// Both keep their FFmpeg objects between pictures and rebuild them only
/// when the pictures change size, format or colour description. Both belong
/// to the decoder worker's thread; the `DecodedFrame` they make is immutable
/// and may be shared.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lum-base/result.h"
#include "orv-media/av_handles.h"
#include "orv-media/error.h"
#include "orv-media/video.h"

namespace orv::media {

/// Which pictures are deinterlaced. Stored in one byte shared between
/// threads; any other value reads as `Auto`.
enum class DeinterlaceMode : uint8_t {
    Off = 0,  ///< Pictures pass unchanged.
    Auto = 1, ///< Only pictures flagged as interlaced.
    On = 2,   ///< Every picture.
};

DeinterlaceMode deinterlace_mode_from_byte(uint8_t value);

/// Pixel buffers of one size kept for the next pictures: a picture's buffer
/// comes back here when its last holder lets it go, and the next picture of
/// that size takes it instead of fresh memory, whose pages the system would
/// fault in and clear once more (8 MB for each HD picture). A few buffers
/// are kept, as many as pictures wait in the decoder's queue and on
/// screen; a new size lets the old ones go. Safe from any thread.
class PixelPool {
public:
    PixelPool() = default;
    ~PixelPool();
    PixelPool(const PixelPool&) = delete;
    PixelPool& operator=(const PixelPool&) = delete;

    /// A block of `bytes`, kept or new; its contents are undefined.
    uint8_t* take(size_t bytes);
    /// Keeps `block`, which `take` gave for `bytes`, or frees it.
    void give(uint8_t* block, size_t bytes) noexcept;

private:
    std::mutex mutex_;
    size_t bytes_ = 0;
    std::vector<uint8_t*> kept_;
};

/// A vector's allocator that leaves new bytes uninitialised (the scaler
/// writes every byte of a picture, so zeroing it first would only cost a
/// pass over 8 MB for each HD picture) and, given a pool, takes its
/// storage from the pool and gives it back. Storage from any of them may
/// be released by any other: all of it comes from the global operator new.
template <typename T>
struct UninitialisedAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    UninitialisedAllocator() = default;
    explicit UninitialisedAllocator(std::shared_ptr<PixelPool> from) : pool(std::move(from)) {}
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>& other) : pool(other.pool)
    {
    }

    T* allocate(size_t n)
    {
        if (pool)
            return reinterpret_cast<T*>(pool->take(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (pool)
            pool->give(reinterpret_cast<uint8_t*>(p), n * sizeof(T));
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    friend bool operator==(const UninitialisedAllocator&, const UninitialisedAllocator<U>&)
    {
        return true;
    }

    std::shared_ptr<PixelPool> pool; ///< Plain global new and delete without one.
};

using PixelBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

/// One display-ready picture: red, green, blue, alpha bytes per pixel, rows
/// from the top, packed without padding (width × 4 bytes a row).
struct DecodedFrame {
    PixelBytes rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

} // namespace orv::media

namespace orv::media::deint {

/// bwdif over a small filter graph, one output picture per input picture,
/// with the field order taken from each picture. The filter may hold one
/// picture back until the next arrives; `filter(nullptr)` releases it.
class Deinterlacer {
public:
    /// `time_base` is the stream's: pictures go in and come out with
    /// timestamps in it.
    explicit Deinterlacer(Rational time_base, DeinterlaceMode mode = DeinterlaceMode::Auto);

    DeinterlaceMode mode() const { return mode_; }
    /// Takes effect with the next graph: callers `discard()` at the same time.
    void set_mode(DeinterlaceMode mode) { mode_ = mode; }

    /// Consumes one picture and returns those ready, in presentation order:
    /// in mode off the picture itself. A picture of another size or format
    /// first flushes the old graph, whose pictures come first.
    lum::Result<std::vector<av::Frame>, MediaError> process(av::Frame picture);

    /// Pushes a picture, or the end-of-stream marker when given none, and
    /// pulls every picture that is ready; nothing without a graph.
    lum::Result<std::vector<av::Frame>, MediaError> filter(const AVFrame* picture);

    /// Throws the graph away without flushing it (after a seek).
    void discard();
    bool has_graph() const { return graph_ != nullptr; }

    /// The buffer source's arguments for pictures of this description.
    static std::string source_arguments(int width, int height, int format, Rational time_base);

private:
    lum::Result<void, MediaError> build(int width, int height, int format);

    Rational time_base_;
    DeinterlaceMode mode_;
    av::FilterGraph graph_;
    AVFilterContext* source_ = nullptr; // owned by graph_
    AVFilterContext* sink_ = nullptr;   // owned by graph_
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
};

} // namespace orv::media::deint

namespace orv::media::convert {

/// The scaler, kept while pictures keep their size, pixel format, colour
/// space and range. It writes each `DecodedFrame`'s buffer itself when the
/// rows need no padding of their own (a width that is a multiple of 16
/// pixels), and otherwise into a padded target of FFmpeg's, kept while the
/// size stays, from which the frame is copied.
class DisplayConverter {
public:
    DisplayConverter() = default;

private:
    struct Key {
        int width = 0;
        int height = 0;
        int format = -1;
        int colorspace = 0;
        int range = 0;
        bool operator==(const Key&) const = default;
    };

    av::Scaler scaler_;
    av::Frame target_; ///< The padded pixels, at the scaler's size; made when first needed.
    std::shared_ptr<PixelPool> pool_ = std::make_shared<PixelPool>(); ///< The frames' buffers.
    av::Frame output_; ///< A reference to the pixels written, handed to the scaler.
    Key key_;

    friend lum::Result<DecodedFrame, MediaError> to_display(DisplayConverter& converter,
                                                            const AVFrame& picture);
};

/// The picture as packed RGBA of the same size, in the colour matrix of its
/// colour space (BT.601 below 577 lines and BT.709 from there when it is not
/// stated) and its own range, to full range. A pixel format swscale cannot
/// read fails with invalid data and leaves the converter as it was.
lum::Result<DecodedFrame, MediaError> to_display(DisplayConverter& converter, const AVFrame& picture);

} // namespace orv::media::convert
