// v210 pictures checked by FFmpeg's own v210 decoder: what we pack must
// decode to the picture we started from, framed in legal black.

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-media/v210.h"
#include "support/oracle.h"
#include "support/samples.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

using namespace orv::media;
using namespace orv::media::v210;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

FramePtr blank_frame(AVPixelFormat format, int width, int height)
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

/// One picture of a lavfi source, decoded by ffmpeg into `format`.
FramePtr lavfi_frame(const std::string& source, AVPixelFormat format, int width, int height)
{
    const auto out =
        orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i", source, "-frames:v",
                                       "1", "-pix_fmt", av_get_pix_fmt_name(format), "-f", "rawvideo", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    FramePtr frame = blank_frame(format, width, height);
    uint8_t* planes[4];
    int strides[4];
    const int size = av_image_fill_arrays(planes, strides, reinterpret_cast<const uint8_t*>(out.out.data()),
                                          format, width, height, 1);
    EXPECT_EQ(size_t(size), out.out.size());
    if (size_t(size) == out.out.size())
        av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes), strides, format,
                      width, height);
    return frame;
}

struct Planes {
    std::vector<uint16_t> y, cb, cr;
};

/// FFmpeg's decoding of our packed picture.
Planes ffmpeg_decode(const V210Frame& picture)
{
    const auto path = orv::test::temp_dir() / "picture.v210";
    EXPECT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(picture.bytes)));
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    const auto out =
        orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-f", "v210", "-s", size, "-i",
                                       path.string(), "-f", "rawvideo", "-pix_fmt", "yuv422p10le", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const size_t luma = size_t(picture.width) * picture.height;
    const size_t chroma = luma / 2;
    Planes planes;
    if (out.out.size() != 2 * (luma + 2 * chroma)) {
        ADD_FAILURE() << "ffmpeg gave " << out.out.size() << " bytes";
        return planes;
    }
    planes.y.resize(luma);
    planes.cb.resize(chroma);
    planes.cr.resize(chroma);
    std::memcpy(planes.y.data(), out.out.data(), 2 * luma);
    std::memcpy(planes.cb.data(), out.out.data() + 2 * luma, 2 * chroma);
    std::memcpy(planes.cr.data(), out.out.data() + 2 * (luma + chroma), 2 * chroma);
    return planes;
}

std::vector<uint16_t> plane_of(const AVFrame& frame, int plane, int width, int height)
{
    std::vector<uint16_t> out(size_t(width) * height);
    for (int line = 0; line < height; ++line)
        std::memcpy(out.data() + size_t(line) * width,
                    frame.data[plane] + ptrdiff_t(line) * frame.linesize[plane], 2 * size_t(width));
    return out;
}

bool row_is(const std::vector<uint16_t>& plane, size_t width, size_t line, uint16_t value, size_t from = 0,
            size_t to = SIZE_MAX)
{
    for (size_t x = from; x < std::min(width, to); ++x)
        if (plane[line * width + x] != value)
            return false;
    return true;
}

double row_mean(const std::vector<uint16_t>& plane, size_t width, size_t line, size_t from, size_t to)
{
    const auto begin = plane.begin() + ptrdiff_t(line * width);
    return std::accumulate(begin + ptrdiff_t(from), begin + ptrdiff_t(to), 0.0) / double(to - from);
}

TEST(V210, FitGeometry)
{
    const struct {
        uint32_t sw, sh;
        int32_t sar_num, sar_den;
        uint32_t ow, oh;
        int32_t par_num, par_den;
        Placement expected;
    } cases[] = {
        {1920, 1080, 1, 1, 720, 486, 10, 11, {0, 58, 720, 368}},    // letterbox, even offset
        {720, 576, 16, 15, 720, 576, 12, 11, {8, 0, 704, 576}},     // pillarbox
        {720, 486, 10, 11, 1920, 1080, 1, 1, {232, 0, 1454, 1080}}, // 1454.5 rounds up, then even
        {1280, 720, 1, 1, 1920, 1080, 1, 1, {0, 0, 1920, 1080}},
        {3840, 2160, 0, 0, 1920, 1080, 1, 1, {0, 0, 1920, 1080}}, // unknown aspect counts as square
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_geometry(c.sw, c.sh, c.sar_num, c.sar_den, c.ow, c.oh, c.par_num, c.par_den),
                  c.expected)
            << c.sw << "x" << c.sh << " into " << c.ow << "x" << c.oh;
}

TEST(V210, RowBytes)
{
    EXPECT_EQ(row_bytes(1920), 5120u);
    EXPECT_EQ(row_bytes(720), 1920u);
    EXPECT_EQ(row_bytes(1280), 3456u);
    EXPECT_EQ(row_bytes(1), 128u);
}

// A destination shorter than the row takes the groups that fit and no more.
TEST(V210, PackRowKeepsToItsDestination)
{
    const std::vector<uint16_t> luma(12, 940), chroma(6, 512);
    std::vector<uint8_t> buffer(32, 0xAA);
    pack_row(luma, chroma, chroma, std::span<uint8_t>(buffer.data(), 16));
    EXPECT_EQ(buffer[4] | buffer[5] << 8 | buffer[6] << 16 | buffer[7] << 24, 940 | 512 << 10 | 940 << 20);
    EXPECT_TRUE(std::all_of(buffer.begin() + 16, buffer.end(), [](uint8_t b) { return b == 0xAA; }));
}

TEST(V210, BlackFrameIsLegalBlack)
{
    const V210Frame one = black_frame(1, 1);
    ASSERT_EQ(one.bytes.size(), 128u);
    const uint32_t word0 = uint32_t(one.bytes[0]) | uint32_t(one.bytes[1]) << 8 |
                           uint32_t(one.bytes[2]) << 16 | uint32_t(one.bytes[3]) << 24;
    EXPECT_EQ(word0, 512u | 64u << 10 | 512u << 20);
    EXPECT_TRUE(std::all_of(one.bytes.begin() + 16, one.bytes.end(), [](uint8_t b) { return b == 0; }));

    ORV_REQUIRE_PROGRAM("ffmpeg");
    const Planes planes = ffmpeg_decode(black_frame(720, 16));
    ASSERT_FALSE(planes.y.empty());
    EXPECT_TRUE(std::all_of(planes.y.begin(), planes.y.end(), [](uint16_t v) { return v == 64; }));
    EXPECT_TRUE(std::all_of(planes.cb.begin(), planes.cb.end(), [](uint16_t v) { return v == 512; }));
    EXPECT_TRUE(std::all_of(planes.cr.begin(), planes.cr.end(), [](uint16_t v) { return v == 512; }));
}

// A 10-bit 4:2:2 picture at the output size passes unchanged.
TEST(V210, SameFormatAndSizeDecodesToTheSourcePicture)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const int w = 724, h = 32; // not a multiple of 6 or 48: the last group and the row padding
    const FramePtr source = lavfi_frame("testsrc2=s=724x32:d=1", AV_PIX_FMT_YUV422P10LE, w, h);
    V210Converter converter = new_black_planes(w, h, {0, 0, uint32_t(w), uint32_t(h)}, false);
    const auto packed = frame_to_v210(converter, *source);
    ASSERT_TRUE(packed) << to_string(packed.error());
    EXPECT_EQ(packed->row_bytes, row_bytes(w));
    const Planes planes = ffmpeg_decode(*packed);
    EXPECT_EQ(planes.y, plane_of(*source, 0, w, h));
    EXPECT_EQ(planes.cb, plane_of(*source, 1, w / 2, h));
    EXPECT_EQ(planes.cr, plane_of(*source, 2, w / 2, h));
}

TEST(V210, LetterboxIsFramedInLegalBlack)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const FramePtr source = lavfi_frame("testsrc2=s=1920x1080:d=1", AV_PIX_FMT_YUV420P, 1920, 1080);
    const Placement place = fit_geometry(1920, 1080, 1, 1, 720, 486, 10, 11);
    V210Converter converter = new_black_planes(720, 486, place, true);
    const auto packed = frame_to_v210(converter, *source);
    ASSERT_TRUE(packed) << to_string(packed.error());
    const Planes planes = ffmpeg_decode(*packed);
    ASSERT_FALSE(planes.y.empty());
    for (size_t line = 0; line < 486; ++line) {
        const bool border = line < place.y || line >= place.y + place.height;
        if (border) {
            EXPECT_TRUE(row_is(planes.y, 720, line, 64)) << line;
            EXPECT_TRUE(row_is(planes.cb, 360, line, 512) && row_is(planes.cr, 360, line, 512)) << line;
        } else {
            EXPECT_FALSE(row_is(planes.y, 720, line, planes.y[line * 720])) << "picture line " << line;
        }
    }
}

/// An 8-bit 4:2:2 picture of one grey level.
FramePtr flat_frame(int width, int height, uint8_t luma, AVColorRange range)
{
    FramePtr frame = blank_frame(AV_PIX_FMT_YUV422P, width, height);
    for (int line = 0; line < height; ++line) {
        std::memset(frame->data[0] + line * frame->linesize[0], luma, size_t(width));
        std::memset(frame->data[1] + line * frame->linesize[1], 128, size_t(width / 2));
        std::memset(frame->data[2] + line * frame->linesize[2], 128, size_t(width / 2));
    }
    frame->color_range = range;
    return frame;
}

// Full-range black (luma 0) arrives as video-range black, also when the
// conversion keeps the size, where libswscale needs the range up front. A
// change of range between frames builds a new scaler: video-range black
// (16) that went through the full-range one would come out grey.
TEST(V210, FullRangeSourceBecomesVideoRange)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const int w = 720, h = 16;
    V210Converter converter = new_black_planes(w, h, {0, 0, uint32_t(w), uint32_t(h)}, false);
    const std::pair<uint8_t, AVColorRange> blacks[] = {{0, AVCOL_RANGE_JPEG}, {16, AVCOL_RANGE_MPEG}};
    for (const auto& [luma, range] : blacks) {
        SCOPED_TRACE(av_color_range_name(range));
        const auto packed = frame_to_v210(converter, *flat_frame(w, h, luma, range));
        ASSERT_TRUE(packed) << to_string(packed.error());
        const Planes planes = ffmpeg_decode(*packed);
        ASSERT_FALSE(planes.y.empty());
        EXPECT_TRUE(std::all_of(planes.y.begin(), planes.y.end(), [](uint16_t v) { return v == 64; }));
        EXPECT_TRUE(std::all_of(planes.cb.begin(), planes.cb.end(), [](uint16_t v) { return v == 512; }));
    }
}

// 576 lines into a 1080-line interlaced raster are scaled field by field:
// a picture whose even lines are white and odd lines black keeps its
// fields apart instead of blending them into grey.
TEST(V210, InterlacedOutputScalesFieldByField)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const int w = 720, h = 576;
    FramePtr source = blank_frame(AV_PIX_FMT_YUV422P, w, h);
    for (int line = 0; line < h; ++line) {
        std::memset(source->data[0] + line * source->linesize[0], line % 2 == 0 ? 235 : 16, size_t(w));
        std::memset(source->data[1] + line * source->linesize[1], 128, size_t(w / 2));
        std::memset(source->data[2] + line * source->linesize[2], 128, size_t(w / 2));
    }
    const Placement place = fit_geometry(w, h, 16, 15, 1920, 1080, 1, 1);
    ASSERT_EQ(place, (Placement{240, 0, 1440, 1080}));
    for (const bool interlaced : {true, false}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        V210Converter converter = new_black_planes(1920, 1080, place, interlaced);
        const auto packed = frame_to_v210(converter, *source);
        ASSERT_TRUE(packed) << to_string(packed.error());
        const Planes planes = ffmpeg_decode(*packed);
        ASSERT_FALSE(planes.y.empty());
        size_t apart = 0;
        for (size_t line = 0; line < 1080; ++line) {
            EXPECT_TRUE(row_is(planes.y, 1920, line, 64, 0, place.x)) << "pillar, line " << line;
            const double mean = row_mean(planes.y, 1920, line, place.x, place.x + place.width);
            apart += (line % 2 == 0) ? mean > 900 : mean < 100;
        }
        if (interlaced)
            EXPECT_EQ(apart, 1080u);
        else
            EXPECT_LT(apart, 540u); // the same picture blended: the check above can fail
    }
}

// SDI reserves codes 0–3 and 1020–1023 for its timing references.
// testsrc2's bars reach chroma 0 and 1023 on these lines; FFmpeg's own v210
// encoder clips them to 4 … 1019, and every path of ours must give the very
// same bytes: packed straight from the decoded planes (full raster) and
// through the converter's planes (a picture set one line down).
TEST(V210, ReservedCodesAreClippedAsFfmpegsEncoderDoes)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // Whole groups and whole 128-byte rows: FFmpeg's rows are ours. A whole
    // 525-line picture is packed in bands of rows on the row workers.
    const int w = 720, h = 486;
    const std::string source = "testsrc2=s=720x486:d=1";
    const FramePtr picture = lavfi_frame(source, AV_PIX_FMT_YUV422P10LE, w, h);
    const auto cr = plane_of(*picture, 2, w / 2, h);
    ASSERT_TRUE(std::ranges::any_of(cr, [](uint16_t v) { return v < 4; }));
    ASSERT_TRUE(std::ranges::any_of(cr, [](uint16_t v) { return v > 1019; }));
    const auto encoded = orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                                        source, "-frames:v", "1", "-pix_fmt", "yuv422p10le",
                                                        "-c:v", "v210", "-f", "rawvideo", "-"});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
    const size_t row = row_bytes(w);
    ASSERT_EQ(encoded.out.size(), row * h);
    const auto ffmpeg_row = [&](size_t line) { return encoded.out.substr(line * row, row); };
    const auto our_row = [&](const V210Frame& f, size_t line) {
        return std::string(reinterpret_cast<const char*>(f.bytes.data()) + line * f.row_bytes, f.row_bytes);
    };

    V210Converter direct = new_black_planes(w, h, {0, 0, uint32_t(w), uint32_t(h)}, false);
    const auto whole = frame_to_v210(direct, *picture);
    ASSERT_TRUE(whole) << to_string(whole.error());
    V210Converter framed = new_black_planes(w, h + 2, {0, 1, uint32_t(w), uint32_t(h)}, false);
    const auto shifted = frame_to_v210(framed, *picture);
    ASSERT_TRUE(shifted) << to_string(shifted.error());
    for (size_t line = 0; line < size_t(h); ++line) {
        EXPECT_EQ(our_row(*whole, line), ffmpeg_row(line)) << "full raster, line " << line;
        EXPECT_EQ(our_row(*shifted, line + 1), ffmpeg_row(line)) << "framed, line " << line;
    }
}

// 8-bit samples become 10-bit codes times 4, and 0 and 255 would land on
// reserved codes (0, 1020); the scaler's planes and stray high bits are held
// the same way.
TEST(V210, EveryPathHoldsSamplesToLegalCodes)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto legal = [](uint32_t v) { return uint16_t(std::clamp<uint32_t>(v, 4, 1019)); };
    const int w = 720, h = 32;
    const FramePtr eight = lavfi_frame("testsrc2=s=720x486:d=1,crop=720:32:0:230", AV_PIX_FMT_YUV422P, w, h);
    V210Converter converter = new_black_planes(w, h, {0, 0, uint32_t(w), uint32_t(h)}, false);
    const auto packed = frame_to_v210(converter, *eight);
    ASSERT_TRUE(packed) << to_string(packed.error());
    const Planes planes = ffmpeg_decode(*packed);
    const std::vector<uint16_t>* decoded[3] = {&planes.y, &planes.cb, &planes.cr};
    bool saw_reserved = false;
    for (int p = 0; p < 3; ++p) {
        const int pw = p == 0 ? w : w / 2;
        for (int line = 0; line < h; ++line)
            for (int x = 0; x < pw; ++x) {
                const uint8_t sample = eight->data[p][ptrdiff_t(line) * eight->linesize[p] + x];
                saw_reserved |= sample == 0 || sample == 255;
                ASSERT_EQ((*decoded[p])[size_t(line * pw + x)], legal(uint32_t(sample) << 2))
                    << "plane " << p << " line " << line << " x " << x;
            }
    }
    EXPECT_TRUE(saw_reserved);

    // Packed rows, whole group and partial group alike (four of them:
    // FFmpeg's v210 decoder gives nothing for pictures of one or two lines).
    const std::vector<uint16_t> luma{0, 3, 4, 1019, 1020, 1023, 0xFFFF, 2};
    const std::vector<uint16_t> cb{1023, 0, 600, 1021}, cr{5, 1022, 1, 3};
    const size_t lines = 4;
    V210Frame rows{std::vector<uint8_t>(row_bytes(8) * lines), row_bytes(8), 8, uint32_t(lines)};
    for (size_t line = 0; line < lines; ++line)
        pack_row(luma, cb, cr, std::span(rows.bytes).subspan(line * rows.row_bytes, rows.row_bytes));
    const Planes decoded_rows = ffmpeg_decode(rows);
    ASSERT_EQ(decoded_rows.y.size(), luma.size() * lines);
    for (size_t i = 0; i < luma.size() * lines; ++i)
        EXPECT_EQ(decoded_rows.y[i], legal(luma[i % luma.size()])) << "luma " << i;
    for (size_t i = 0; i < cb.size() * lines; ++i) {
        EXPECT_EQ(decoded_rows.cb[i], legal(cb[i % cb.size()])) << "cb " << i;
        EXPECT_EQ(decoded_rows.cr[i], legal(cr[i % cr.size()])) << "cr " << i;
    }
}

// A 4:2:0 picture (720p H.264's) goes through the converter's scaler, which
// runs on several slice threads for large pictures: what it packs must be
// what FFmpeg's own scale filter and v210 encoder give for the same
// samples, line for line, in video and full range. (1280 pixels end in a
// partial group, whose missing samples the encoder leaves at 0 where we
// send black: the whole groups are compared.)
TEST(V210, ScaledPicturesAreFfmpegsScaleAndV210Encoder)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const int w = 1280, h = 720;
    const FramePtr picture = lavfi_frame("testsrc2=s=1280x720:d=1", AV_PIX_FMT_YUV420P, w, h);
    const auto raw = orv::test::temp_dir() / "picture.yuv";
    {
        std::vector<uint8_t> bytes;
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? w : w / 2;
            for (int line = 0; line < (p == 0 ? h : h / 2); ++line) {
                const uint8_t* samples = picture->data[p] + ptrdiff_t(line) * picture->linesize[p];
                bytes.insert(bytes.end(), samples, samples + pw);
            }
        }
        ASSERT_TRUE(lum::platform::write_file_atomic(raw, lum::ByteView(bytes)));
    }
    const AVColorRange ranges[] = {AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG};
    for (const AVColorRange range : ranges) {
        SCOPED_TRACE(av_color_range_name(range));
        const std::string scale = std::string("scale=flags=bicubic:out_range=tv:in_range=") +
                                  (range == AVCOL_RANGE_JPEG ? "pc" : "tv");
        const auto encoded =
            orv::test::run_tool("ffmpeg", {"-v",         "error",   "-nostdin", "-f",       "rawvideo",
                                           "-pix_fmt",   "yuv420p", "-s",       "1280x720", "-i",
                                           raw.string(), "-vf",     scale,      "-pix_fmt", "yuv422p10le",
                                           "-c:v",       "v210",    "-f",       "rawvideo", "-"});
        ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
        const size_t row = row_bytes(w);
        ASSERT_EQ(encoded.out.size(), row * h);
        picture->color_range = range;
        V210Converter converter = new_black_planes(w, h, {0, 0, uint32_t(w), uint32_t(h)}, false);
        for (int repeat = 0; repeat < 2; ++repeat) { // a fresh scaler, then the cached one
            const auto packed = frame_to_v210(converter, *picture);
            ASSERT_TRUE(packed) << to_string(packed.error());
            const size_t whole = size_t(w / 6) * 16;
            size_t differing = 0;
            for (size_t line = 0; line < size_t(h); ++line)
                differing += std::memcmp(packed->bytes.data() + line * row, encoded.out.data() + line * row,
                                         whole) != 0;
            EXPECT_EQ(differing, 0u) << "lines of " << h << ", pass " << repeat;
        }
    }
}

// A picture still held elsewhere (on its way to the card) is never handed
// out again; a released one is, and a full pool stops keeping new ones.
TEST(V210, PicturePoolReusesOnlyReleasedPictures)
{
    PicturePool pool;
    std::shared_ptr<V210Frame> first = pool.take();
    const V210Frame* storage = first.get();
    const std::shared_ptr<const V210Frame> on_air = first; // a reader elsewhere
    first.reset();
    EXPECT_NE(pool.take().get(), storage);
    std::vector<std::shared_ptr<V210Frame>> held;
    for (size_t i = 0; i < PicturePool::kMaxPictures + 2; ++i) {
        held.push_back(pool.take());
        EXPECT_NE(held.back().get(), storage);
    }
    for (size_t i = 0; i < held.size(); ++i)
        for (size_t j = i + 1; j < held.size(); ++j)
            ASSERT_NE(held[i], held[j]);
    held.clear();
    const std::shared_ptr<const V210Frame> still = on_air;
    EXPECT_NE(pool.take().get(), storage);
    const V210Frame* kept = pool.take().get(); // released at once: handed out again
    EXPECT_EQ(pool.take().get(), kept);
}

TEST(V210, UnscalableFrameIsInvalidData)
{
    FramePtr source(av_frame_alloc());
    source->format = AV_PIX_FMT_NONE;
    source->width = 16;
    source->height = 16;
    V210Converter converter = new_black_planes(16, 16, {0, 0, 16, 16}, false);
    const auto packed = frame_to_v210(converter, *source);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error(), MediaError::ffmpeg(AVERROR_INVALIDDATA));
    EXPECT_FALSE(converter.scaler_key);
}

} // namespace
