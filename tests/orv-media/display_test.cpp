// Deinterlacing and RGBA conversion against ffmpeg's own filters: bwdif's
// pictures hash as ffmpeg's do, and the RGBA matches ffmpeg's conversion in
// the picture's colour matrix and range.

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "orv-media/display.h"
#include "orv-media/video.h"
#include "orv-media/video_fixtures.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using namespace orv::media;
using orv::test::video::ffmpeg_frame_md5s;
using orv::test::video::make_media;
using orv::test::video::moving_source;
using orv::test::video::picture_md5;

/// Every picture of the file through the deinterlacer, the last ones flushed.
std::vector<std::string> deinterlaced_md5s(const std::filesystem::path& path, DeinterlaceMode mode,
                                           std::vector<int64_t>* pts = nullptr)
{
    std::vector<std::string> hashes;
    auto video = open_video(path);
    EXPECT_TRUE(video) << to_string(video.error());
    if (!video)
        return hashes;
    deint::Deinterlacer deinterlacer(video->info.time_base, mode);
    auto take = [&](std::vector<av::Frame>& pictures) {
        for (const av::Frame& picture : pictures) {
            hashes.push_back(picture_md5(*picture));
            if (pts)
                pts->push_back(picture->pts);
        }
    };
    for (;;) {
        auto frame = decode_next_video(*video);
        EXPECT_TRUE(frame);
        if (!frame || !*frame)
            break;
        (*frame)->picture->pts = (*frame)->pts;
        auto out = deinterlacer.process(std::move((*frame)->picture));
        EXPECT_TRUE(out) << to_string(out.error());
        if (out)
            take(*out);
    }
    auto held = deinterlacer.filter(nullptr);
    EXPECT_TRUE(held);
    if (held)
        take(*held);
    return hashes;
}

std::filesystem::path interlaced_file(const char* name, const std::vector<std::string>& codec)
{
    // Two different fields in every frame: tinterlace weaves 50p into 25i.
    auto args = moving_source("720x576", "50", 1.6);
    args.insert(args.end(),
                {"-vf", "tinterlace=interleave_top,setfield=tff", "-flags", "+ildct+ilme", "-top", "1"});
    args.insert(args.end(), codec.begin(), codec.end());
    return make_media(name, args);
}

TEST(Deinterlacer, MatchesFfmpegsBwdif)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto mpeg2 =
        interlaced_file("interlaced.ts", {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "8M"});
    ASSERT_FALSE(mpeg2.empty());
    struct Case {
        DeinterlaceMode mode;
        const char* deint;
    };
    for (const Case& c : {Case{DeinterlaceMode::Auto, "interlaced"}, Case{DeinterlaceMode::On, "all"}}) {
        const auto expected =
            ffmpeg_frame_md5s(mpeg2, std::string("bwdif=mode=send_frame:parity=auto:deint=") + c.deint);
        ASSERT_EQ(expected.size(), 40u);
        EXPECT_EQ(deinterlaced_md5s(mpeg2, c.mode), expected) << c.deint;
    }
    // The filter changes the pictures: comparing with the plain decode
    // shows that the check above is not vacuous.
    EXPECT_NE(deinterlaced_md5s(mpeg2, DeinterlaceMode::On), ffmpeg_frame_md5s(mpeg2));
}

TEST(Deinterlacer, BufferSourceArguments)
{
    // Format 0 is AV_PIX_FMT_YUV420P; a time base without a denominator is
    // written over 1, and the pixel aspect is always square.
    EXPECT_EQ(deint::Deinterlacer::source_arguments(720, 576, 0, {1, 25}),
              "video_size=720x576:pix_fmt=0:time_base=1/25:pixel_aspect=1/1");
    EXPECT_EQ(deint::Deinterlacer::source_arguments(1920, 1080, 4, {1001, 0}),
              "video_size=1920x1080:pix_fmt=4:time_base=1001/1:pixel_aspect=1/1");
}

TEST(Deinterlacer, AutoLeavesProgressivePicturesAndOffPassesThrough)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    auto args = moving_source("320x240", "25", 0.8);
    args.insert(args.end(), {"-c:v", "mpeg2video", "-bf", "2"});
    const auto path = make_media("progressive.ts", args);
    ASSERT_FALSE(path.empty());
    const auto plain = ffmpeg_frame_md5s(path);
    ASSERT_EQ(plain.size(), 20u);

    std::vector<int64_t> pts;
    EXPECT_EQ(deinterlaced_md5s(path, DeinterlaceMode::Auto, &pts), plain);
    auto video = open_video(path);
    ASSERT_TRUE(video);
    ASSERT_EQ(pts.size(), 20u);
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_EQ(frame_index(video->info, pts[i]), i) << "timestamps keep the stream's time line";

    // Off: the very picture that went in comes out.
    auto frame = decode_next_video(*video);
    ASSERT_TRUE(frame && *frame);
    const AVFrame* raw = (*frame)->picture.get();
    deint::Deinterlacer off(video->info.time_base, DeinterlaceMode::Off);
    auto out = off.process(std::move((*frame)->picture));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].get(), raw);
    EXPECT_FALSE(off.has_graph());
}

/// A YUV 4:2:0 picture of one colour.
av::Frame flat_picture(int width, int height, uint8_t y, uint8_t u, uint8_t v, AVColorSpace space,
                       AVColorRange range)
{
    av::Frame picture = av::make_frame();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    picture->colorspace = space;
    picture->color_range = range;
    EXPECT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : height / 2;
        for (int row = 0; row < rows; ++row)
            std::memset(picture->data[plane] + row * picture->linesize[plane],
                        plane == 0   ? y
                        : plane == 1 ? u
                                     : v,
                        size_t(plane == 0 ? width : width / 2));
    }
    return picture;
}

std::array<int, 3> first_pixel(const DecodedFrame& frame)
{
    return {frame.rgba[0], frame.rgba[1], frame.rgba[2]};
}

TEST(ToDisplay, RangeAndMatrixComeFromThePicture)
{
    convert::DisplayConverter converter;
    auto convert = [&](const av::Frame& picture) {
        auto frame = convert::to_display(converter, *picture);
        EXPECT_TRUE(frame) << to_string(frame.error());
        return frame ? *frame : DecodedFrame{};
    };
    // Limited-range black is black; the same code values in full range are
    // dark grey, and the range changes between pictures of the same size.
    const DecodedFrame black = convert(flat_picture(64, 48, 16, 128, 128, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG));
    EXPECT_EQ(first_pixel(black), (std::array{0, 0, 0}));
    EXPECT_EQ(black.rgba[3], 255);
    const DecodedFrame grey = convert(flat_picture(64, 48, 16, 128, 128, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG));
    EXPECT_EQ(first_pixel(grey), (std::array{16, 16, 16}));
    const DecodedFrame white =
        convert(flat_picture(64, 48, 235, 128, 128, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED));
    EXPECT_EQ(first_pixel(white), (std::array{255, 255, 255}));

    // Red in BT.709 (Y 63, Cb 102, Cr 240) read with each matrix: without a
    // stated colour space, 576 lines is SD (BT.601) and 720 lines is HD.
    auto red = [&](int height, AVColorSpace space) {
        return first_pixel(convert(flat_picture(64, height, 63, 102, 240, space, AVCOL_RANGE_MPEG)));
    };
    const auto hd = red(576, AVCOL_SPC_BT709);
    EXPECT_GE(hd[0], 250);
    EXPECT_LE(hd[1], 4);
    EXPECT_LE(hd[2], 4);
    EXPECT_EQ(red(720, AVCOL_SPC_UNSPECIFIED), hd);
    const auto sd = red(576, AVCOL_SPC_UNSPECIFIED);
    EXPECT_EQ(red(576, AVCOL_SPC_SMPTE170M), sd);
    // BT.601 has the smaller Cr weight for red: 1.164 × 47 + 1.596 × 112 = 233.
    EXPECT_NEAR(sd[0], 233, 2) << "BT.601 reads BT.709 red darker";
}

TEST(ToDisplay, AgreesWithFfmpegsConversion)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        const char* name;
        const char* size;
        std::vector<std::string> options;
        const char* ffmpeg_filter;
    };
    const Case cases[] = {
        {"hd422.mxf",
         "1280x720",
         {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-color_primaries", "bt709", "-colorspace", "bt709",
          "-color_trc", "bt709", "-b:v", "20M"},
         "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgba"},
        {"sd.mov",
         "720x576",
         {"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"},
         "scale=in_color_matrix=bt601:in_range=tv:out_range=pc,format=rgba"},
        {"full.mp4",
         "640x360",
         {"-c:v", "libx264", "-pix_fmt", "yuvj420p"},
         "scale=in_color_matrix=bt601:in_range=pc:out_range=pc,format=rgba"},
        // Rows of a width that is no multiple of 16 pixels need padding of
        // their own, and are copied out of a padded picture.
        {"narrow.mov",
         "362x240",
         {"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"},
         "scale=in_color_matrix=bt601:in_range=tv:out_range=pc,format=rgba"},
    };
    for (const Case& c : cases) {
        auto args = moving_source(c.size, "25", 0.12);
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto path = make_media(c.name, args);
        ASSERT_FALSE(path.empty());
        const auto theirs =
            orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-i", path.string(), "-vf",
                                           c.ffmpeg_filter, "-frames:v", "1", "-f", "rawvideo", "-"});
        ASSERT_EQ(theirs.exit_code, 0) << theirs.err;

        auto video = open_video(path);
        ASSERT_TRUE(video);
        auto frame = decode_next_video(*video);
        ASSERT_TRUE(frame && *frame);
        convert::DisplayConverter converter;
        auto ours = convert::to_display(converter, *(*frame)->picture);
        ASSERT_TRUE(ours) << to_string(ours.error());
        ASSERT_EQ(ours->rgba.size(), theirs.out.size()) << c.name;
        ASSERT_EQ(ours->rgba.size(), size_t(video->info.width) * video->info.height * 4);
        // swscale's paths differ in rounding and chroma interpolation by
        // flags; a wrong matrix or range is off by far more.
        int worst = 0;
        double total = 0;
        for (size_t i = 0; i < theirs.out.size(); ++i) {
            const int diff = std::abs(int(ours->rgba[i]) - int(uint8_t(theirs.out[i])));
            worst = std::max(worst, diff);
            total += diff;
        }
        EXPECT_LE(total / double(theirs.out.size()), 1.0) << c.name;
        EXPECT_LE(worst, 40) << c.name;
    }
}

TEST(ToDisplay, SizeChangesRebuildTheScalerAndTheGraph)
{
    deint::Deinterlacer deinterlacer({1, 25}, DeinterlaceMode::On);
    convert::DisplayConverter converter;
    size_t out_pictures = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    auto run = [&](av::Frame picture) {
        auto out = deinterlacer.process(std::move(picture));
        ASSERT_TRUE(out) << to_string(out.error());
        for (const av::Frame& p : *out) {
            ++out_pictures;
            auto shown = convert::to_display(converter, *p);
            ASSERT_TRUE(shown);
            ASSERT_EQ(shown->rgba.size(), size_t(shown->width) * shown->height * 4);
            sizes.emplace_back(shown->width, shown->height);
        }
    };
    for (int i = 0; i < 3; ++i) {
        av::Frame p = flat_picture(1920, 1080, 100, 128, 128, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
        p->pts = i;
        run(std::move(p));
    }
    for (int i = 3; i < 6; ++i) {
        av::Frame p = flat_picture(1280, 720, 100, 128, 128, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
        p->pts = i;
        run(std::move(p));
    }
    auto held = deinterlacer.filter(nullptr);
    ASSERT_TRUE(held);
    out_pictures += held->size();
    EXPECT_EQ(out_pictures, 6u);
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes[2], (std::pair<uint32_t, uint32_t>{1920, 1080})) << "the old graph's last picture first";
    EXPECT_EQ(sizes.back(), (std::pair<uint32_t, uint32_t>{1280, 720}));
}

// The buffers of pictures let go are taken again by the next pictures of
// the same size, but never one that a picture still on hand holds: each
// keeps its own pixels while many more are made (a queue's worth and more),
// at both widths that are written in place and widths copied out.
TEST(ToDisplay, BuffersLetGoAreReusedAndHeldOnesAreLeftAlone)
{
    for (const int width : {1920, 362}) {
        SCOPED_TRACE(width);
        convert::DisplayConverter converter;
        const auto picture = [&](int k) {
            return flat_picture(width, 64, uint8_t(16 + 10 * k), 128, 128, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG);
        };
        std::vector<DecodedFrame> held;
        for (int k = 0; k < 14; ++k) {
            auto frame = convert::to_display(converter, *picture(k));
            ASSERT_TRUE(frame);
            held.push_back(std::move(*frame));
        }
        std::set<const uint8_t*> buffers;
        for (size_t k = 0; k < held.size(); ++k) {
            buffers.insert(held[k].rgba.data());
            EXPECT_NEAR(first_pixel(held[k])[0], 16 + 10 * int(k), 2) << "picture " << k;
            EXPECT_TRUE(std::all_of(held[k].rgba.begin(), held[k].rgba.end(),
                                    [&](uint8_t b) { return b == held[k].rgba[0] || b == 255; }))
                << "picture " << k << " was overwritten";
        }
        EXPECT_EQ(buffers.size(), held.size());

        held.resize(4);
        for (int k = 0; k < 6; ++k) {
            auto frame = convert::to_display(converter, *picture(k));
            ASSERT_TRUE(frame);
            EXPECT_TRUE(buffers.contains(frame->rgba.data())) << "a new buffer for picture " << k;
            for (const DecodedFrame& kept : held)
                EXPECT_NE(kept.rgba.data(), frame->rgba.data());
        }
    }
}

TEST(ToDisplay, AnUnconvertibleFormatFailsAndKeepsTheScaler)
{
    convert::DisplayConverter converter;
    av::Frame good = flat_picture(32, 32, 16, 128, 128, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
    ASSERT_TRUE(convert::to_display(converter, *good));
    av::Frame bad = av::make_frame();
    bad->format = AV_PIX_FMT_NONE;
    bad->width = 32;
    bad->height = 32;
    auto failed = convert::to_display(converter, *bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().ffmpeg_code(), AVERROR_INVALIDDATA);
    auto again = convert::to_display(converter, *good);
    ASSERT_TRUE(again);
    EXPECT_EQ(first_pixel(*again), (std::array{0, 0, 0}));
}

} // namespace
