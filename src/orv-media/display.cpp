#include "orv-media/display.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lum-base/checked.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace orv::media {

DeinterlaceMode deinterlace_mode_from_byte(uint8_t value)
{
    switch (value) {
    case 0: return DeinterlaceMode::Off;
    case 2: return DeinterlaceMode::On;
    default: return DeinterlaceMode::Auto;
    }
}

namespace {

/// Buffers kept: the decoder's queue of eight pictures, the one on screen
/// and the one being made.
constexpr size_t kKeptPictures = 10;

} // namespace

PixelPool::~PixelPool()
{
    for (uint8_t* block : kept_)
        ::operator delete(block, bytes_);
}

uint8_t* PixelPool::take(size_t bytes)
{
    std::vector<uint8_t*> stale;
    size_t stale_bytes = 0;
    {
        std::lock_guard lock(mutex_);
        if (bytes == bytes_ && !kept_.empty()) {
            uint8_t* block = kept_.back();
            kept_.pop_back();
            return block;
        }
        if (bytes != bytes_) {
            stale.swap(kept_);
            stale_bytes = bytes_;
            bytes_ = bytes;
            // Reserved up front, so that `give` never allocates.
            kept_.reserve(kKeptPictures);
        }
    }
    for (uint8_t* block : stale)
        ::operator delete(block, stale_bytes);
    return static_cast<uint8_t*>(::operator new(bytes));
}

void PixelPool::give(uint8_t* block, size_t bytes) noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (bytes == bytes_ && kept_.size() < kKeptPictures) {
            kept_.push_back(block);
            return;
        }
    }
    ::operator delete(block, bytes);
}

} // namespace orv::media

namespace orv::media::deint {
namespace {

using lum::int128;

int at_least_one(int value)
{
    return value < 1 ? 1 : value;
}

/// a / b rounded toward negative infinity.
int128 floor_div(int128 a, int128 b)
{
    int128 q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}

/// The nearest timestamp in the stream's time base to one in the sink's.
int64_t to_stream_time(int64_t pts, AVRational sink, Rational stream)
{
    const int128 c = static_cast<int128>(at_least_one(sink.den)) * at_least_one(stream.num);
    const int128 n = static_cast<int128>(pts) * sink.num * at_least_one(stream.den) + c / 2;
    return static_cast<int64_t>(floor_div(n, c));
}

std::string filter_chain(DeinterlaceMode mode)
{
    return fmt::format("bwdif=mode=send_frame:parity=auto:deint={}",
                       mode == DeinterlaceMode::On ? "all" : "interlaced");
}

} // namespace

Deinterlacer::Deinterlacer(Rational time_base, DeinterlaceMode mode) : time_base_(time_base), mode_(mode) {}

std::string Deinterlacer::source_arguments(int width, int height, int format, Rational time_base)
{
    return fmt::format("video_size={}x{}:pix_fmt={}:time_base={}/{}:pixel_aspect=1/1", width, height, format,
                       time_base.num, at_least_one(time_base.den));
}

void Deinterlacer::discard()
{
    graph_.reset();
    source_ = nullptr;
    sink_ = nullptr;
}

lum::Result<void, MediaError> Deinterlacer::build(int width, int height, int format)
{
    av::FilterGraph graph(avfilter_graph_alloc());
    if (!graph)
        return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    const std::string arguments = source_arguments(width, height, format, time_base_);
    if (int code = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in",
                                                arguments.c_str(), nullptr, graph.get());
        code < 0)
        return lum::fail(MediaError::ffmpeg(code));
    if (int code = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                                nullptr, graph.get());
        code < 0)
        return lum::fail(MediaError::ffmpeg(code));

    // The chain's open input is fed by "in", its open output feeds "out".
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    const std::string chain = filter_chain(mode_);
    int code = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (code >= 0)
        code = avfilter_graph_config(graph.get(), nullptr);
    if (code < 0)
        return lum::fail(MediaError::ffmpeg(code));

    graph_ = std::move(graph);
    source_ = source;
    sink_ = sink;
    width_ = width;
    height_ = height;
    format_ = format;
    return {};
}

lum::Result<std::vector<av::Frame>, MediaError> Deinterlacer::process(av::Frame picture)
{
    std::vector<av::Frame> out;
    if (mode_ == DeinterlaceMode::Off) {
        out.push_back(std::move(picture));
        return out;
    }
    const int width = picture->width;
    const int height = picture->height;
    const int format = picture->format;
    if (graph_ && (width != width_ || height != height_ || format != format_)) {
        out = TRY(filter(nullptr));
        discard();
    }
    if (!graph_)
        TRY(build(width, height, format));
    auto ready = TRY(filter(picture.get()));
    for (av::Frame& frame : ready)
        out.push_back(std::move(frame));
    return out;
}

lum::Result<std::vector<av::Frame>, MediaError> Deinterlacer::filter(const AVFrame* picture)
{
    std::vector<av::Frame> out;
    if (!graph_)
        return out;
    // The source takes its own reference; the caller keeps the picture.
    if (int code = av_buffersrc_write_frame(source_, picture); code < 0)
        return lum::fail(MediaError::ffmpeg(code));
    const AVRational sink_base = av_buffersink_get_time_base(sink_);
    for (;;) {
        av::Frame frame = av::make_frame();
        if (!frame)
            return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
        const int code = av_buffersink_get_frame(sink_, frame.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            break;
        if (code < 0)
            return lum::fail(MediaError::ffmpeg(code));
        if (frame->pts != AV_NOPTS_VALUE)
            frame->pts = to_stream_time(frame->pts, sink_base, time_base_);
        out.push_back(std::move(frame));
    }
    return out;
}

} // namespace orv::media::deint

namespace orv::media::convert {
namespace {

/// Pictures up to this many lines without a stated colour space are taken
/// as standard definition (BT.601), taller ones as HD (BT.709).
constexpr int kMaxSdLines = 576;

int matrix_of(AVColorSpace space, int height)
{
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return height <= kMaxSdLines ? SWS_CS_ITU601 : SWS_CS_ITU709;
    }
}

/// A scaler from the picture to RGBA of the same size. The ranges go in as
/// options before initialisation: swscale does not apply a range changed
/// afterwards to a same-size conversion in every release.
av::Scaler make_scaler(const AVFrame& picture)
{
    const auto format = static_cast<AVPixelFormat>(picture.format);
    if (picture.format < 0 || !sws_isSupportedInput(format))
        return nullptr;
    av::Scaler scaler(sws_alloc_context());
    if (!scaler)
        return nullptr;
    const int source_range = picture.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    SwsContext* c = scaler.get();
    av_opt_set_int(c, "srcw", picture.width, 0);
    av_opt_set_int(c, "srch", picture.height, 0);
    av_opt_set_int(c, "src_format", format, 0);
    av_opt_set_int(c, "dstw", picture.width, 0);
    av_opt_set_int(c, "dsth", picture.height, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_RGBA, 0);
    av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(c, "src_range", source_range, 0);
    av_opt_set_int(c, "dst_range", 1, 0);
    av_opt_set_int(c, "threads", 0, 0); // as many as the machine has; absent in old releases
    if (sws_init_context(c, nullptr, nullptr) < 0)
        return nullptr;
    const int* coefficients = sws_getCoefficients(matrix_of(picture.colorspace, picture.height));
    sws_setColorspaceDetails(c, coefficients, source_range, coefficients, 1, 0, 1 << 16, 1 << 16);
    return scaler;
}

/// What FFmpeg's own pictures give its vector code (`av_frame_get_buffer`):
/// line sizes that are multiples of the widest vector, a height rounded up
/// to whole blocks of rows, and room after the last plane.
constexpr size_t kLineAlign = 64;
constexpr size_t kRowsAlign = 32;
constexpr size_t kTailPadding = 16 + kLineAlign - 1;

/// Whether RGBA rows of `width` pixels are already as FFmpeg would lay them
/// out, so that the scaler can write the packed picture itself.
bool packed_rows_fit(uint32_t width)
{
    return size_t(width) * 4 % kLineAlign == 0;
}

/// The scaler's output picture at the scaler's size, in buffers that
/// FFmpeg allocates with the line alignment and padding its vector code
/// needs (rows of width × 4 bytes would be overrun at some widths).
lum::Result<av::Frame, MediaError> make_target(int width, int height)
{
    av::Frame target = av::make_frame();
    if (!target)
        return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    target->format = AV_PIX_FMT_RGBA;
    target->width = width;
    target->height = height;
    if (int code = av_frame_get_buffer(target.get(), 0); code < 0)
        return lum::fail(MediaError::ffmpeg(code));
    return target;
}

/// The buffer of a borrowed picture belongs to someone else.
void borrowed(void*, uint8_t*) {}

/// Scales `picture` into `pixels`, rows `linesize` bytes apart, through
/// `output`, which is emptied each time: the scaler copies the picture's
/// properties and side data into the frame it is given, which must not
/// pile up from picture to picture. `owner` holds the pixels; without one
/// the caller keeps its `size` bytes alive.
lum::Result<void, MediaError> scale_into(SwsContext& scaler, AVFrame& output, const AVFrame& picture,
                                         uint8_t* pixels, int linesize, size_t size, AVBufferRef* owner)
{
    av_frame_unref(&output);
    output.format = AV_PIX_FMT_RGBA;
    output.width = picture.width;
    output.height = picture.height;
    output.buf[0] = owner ? av_buffer_ref(owner) : av_buffer_create(pixels, size, borrowed, nullptr, 0);
    if (!output.buf[0])
        return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    output.data[0] = pixels;
    output.linesize[0] = linesize;
    const int code = sws_scale_frame(&scaler, &output, &picture);
    av_frame_unref(&output);
    if (code < 0)
        return lum::fail(MediaError::ffmpeg(code));
    return {};
}

} // namespace

lum::Result<DecodedFrame, MediaError> to_display(DisplayConverter& converter, const AVFrame& picture)
{
    const DisplayConverter::Key key{picture.width, picture.height, picture.format, picture.colorspace,
                                    picture.color_range};
    if (!converter.scaler_ || !(converter.key_ == key)) {
        av::Scaler scaler = make_scaler(picture);
        if (!scaler)
            return lum::fail(MediaError::ffmpeg(AVERROR_INVALIDDATA));
        converter.scaler_ = std::move(scaler);
        converter.key_ = key;
        converter.target_.reset();
    }
    if (!converter.output_) {
        converter.output_ = av::make_frame();
        if (!converter.output_)
            return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    }
    SwsContext& scaler = *converter.scaler_;
    AVFrame& output = *converter.output_;

    DecodedFrame frame{.rgba = PixelBytes(UninitialisedAllocator<uint8_t>(converter.pool_))};
    frame.width = static_cast<uint32_t>(picture.width);
    frame.height = static_cast<uint32_t>(picture.height);
    const size_t row = size_t(frame.width) * 4;
    const size_t size = row * frame.height;

    // Rows that need no padding of their own (HD and SD widths among them)
    // are scaled straight into the frame's buffer, given the room that
    // FFmpeg gives its own pictures after their last row; the room lies
    // beyond the frame's bytes.
    if (packed_rows_fit(frame.width)) {
        const size_t rows = (size_t(frame.height) + kRowsAlign - 1) / kRowsAlign * kRowsAlign;
        frame.rgba.reserve(row * rows + kTailPadding);
        frame.rgba.resize(size);
        TRY(scale_into(scaler, output, picture, frame.rgba.data(), static_cast<int>(row), frame.rgba.capacity(),
                       nullptr));
        return frame;
    }

    // Other widths go through a padded target of FFmpeg's, kept while the
    // size stays, and are copied out packed.
    if (!converter.target_)
        converter.target_ = TRY(make_target(picture.width, picture.height));
    const AVFrame& target = *converter.target_;
    TRY(scale_into(scaler, output, picture, target.data[0], target.linesize[0], 0, target.buf[0]));
    frame.rgba.resize(size);
    av_image_copy_plane(frame.rgba.data(), static_cast<int>(row), target.data[0], target.linesize[0],
                        static_cast<int>(row), picture.height);
    return frame;
}

} // namespace orv::media::convert
