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

/// A vector's allocator that leaves new bytes uninitialised: the scaler
/// writes every byte of a picture, so zeroing it first would only cost a
/// pass over 8 MB for each HD picture.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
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
/// space and range, and the target picture it writes into (FFmpeg's own
/// padded buffers), from which each `DecodedFrame` is copied.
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
    av::Frame target_; ///< Owns the pixels, at the scaler's size.
    av::Frame output_; ///< A reference to them, handed to the scaler.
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
