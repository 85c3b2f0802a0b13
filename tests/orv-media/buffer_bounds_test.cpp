// FFmpeg writes into some buffers that we allocate ourselves: the RGBA
// picture for the screen and the 16-bit planes of the v210 converter. Its
// SIMD code writes whole vectors, past the last pixel of a row, and needs
// aligned line sizes and padding at the end of a buffer; a buffer sized to
// exactly width × height is overrun for some widths, which corrupts the heap
// without a sanitizer noticing (the write happens inside FFmpeg).
//
// This program replaces the global allocation functions with ones that put
// a run of guard bytes after every block, and checks them after each
// conversion and when a block is freed. It is a program of its own: the
// replacements would take the sanitizers' heap checks away from any other
// test linked with it.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#ifdef _WIN32
#include <malloc.h> // _aligned_malloc
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orv-media/display.h"
#include "orv-media/v210.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

/// Before each plain block: its size and a mark. After it: guard bytes.
constexpr std::size_t kHeader = 32; // keeps the block aligned for any type
constexpr std::size_t kGuard = 512;
constexpr uint8_t kGuardByte = 0xA7;
constexpr uint64_t kMark = 0x6775617264656421;

std::atomic<uint64_t> g_broken_on_free{0};

struct Header {
    std::size_t size;
    uint64_t mark;
};

uint8_t* block_of(void* p)
{
    return static_cast<uint8_t*>(p) - kHeader;
}

bool guard_intact(const uint8_t* user, std::size_t size)
{
    const uint8_t* guard = user + size;
    return std::all_of(guard, guard + kGuard, [](uint8_t b) { return b == kGuardByte; });
}

void* try_allocate(std::size_t size) noexcept
{
    auto* block = static_cast<uint8_t*>(std::malloc(kHeader + size + kGuard));
    if (!block)
        return nullptr;
    *reinterpret_cast<Header*>(block) = Header{size, kMark};
    std::memset(block + kHeader + size, kGuardByte, kGuard);
    return block + kHeader;
}

void* allocate(std::size_t size)
{
    void* p = try_allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    if (!p)
        return;
    uint8_t* block = block_of(p);
    const Header header = *reinterpret_cast<Header*>(block);
    if (header.mark != kMark || !guard_intact(static_cast<uint8_t*>(p), header.size))
        ++g_broken_on_free;
    std::free(block);
}

// Over-aligned blocks (rare here) are left unguarded.
void* try_allocate_aligned(std::size_t size, std::size_t alignment) noexcept
{
    size = size == 0 ? 1 : size;
#ifdef _WIN32
    return _aligned_malloc(size, alignment);
#else
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void* allocate_aligned(std::size_t size, std::size_t alignment)
{
    void* p = try_allocate_aligned(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void release_aligned(void* p) noexcept
{
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

} // namespace

// clang-format off
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return try_allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return try_allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, std::size_t(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return try_allocate_aligned(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return try_allocate_aligned(n, std::size_t(a)); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }
// clang-format on

namespace orv::media {
namespace {

/// Whether the guard after the block that starts at `p` (a pointer that
/// global operator new returned) is untouched.
bool intact(const void* p)
{
    const uint8_t* user = static_cast<const uint8_t*>(p);
    const Header header = *reinterpret_cast<const Header*>(user - kHeader);
    return header.mark == kMark && guard_intact(user, header.size);
}

/// The guard finds what it is meant to find.
TEST(BufferBounds, TheGuardSeesAWritePastTheEnd)
{
    std::vector<uint8_t> bytes(100);
    EXPECT_TRUE(intact(bytes.data()));
    bytes.data()[100] = 0; // one byte past the end, inside the guard
    EXPECT_FALSE(intact(bytes.data()));
    bytes.data()[100] = kGuardByte;
    EXPECT_TRUE(intact(bytes.data()));
}

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

/// A picture whose every sample of plane p is `value[p]` (8-bit formats)
/// or `value[p] << 2` (10-bit ones), in FFmpeg's own padded buffers; the
/// padding holds the same samples, so that nothing the scaler reads is left
/// undefined. With interleaved chroma (NV12) both chroma samples take
/// `value[1]`.
FramePtr flat_frame(AVPixelFormat format, int width, int height, std::array<uint8_t, 3> value)
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool wide = d->comp[0].depth > 8;
    for (int p = 0; p < 3 && frame->data[p]; ++p) {
        const int h = p == 0 ? height : AV_CEIL_RSHIFT(height, d->log2_chroma_h);
        for (int line = 0; line < h; ++line) {
            uint8_t* row = frame->data[p] + ptrdiff_t(line) * frame->linesize[p];
            if (wide)
                std::fill_n(reinterpret_cast<uint16_t*>(row), frame->linesize[p] / 2,
                            uint16_t(value[size_t(p)] << 2));
            else
                std::memset(row, value[size_t(p)], size_t(frame->linesize[p]));
        }
    }
    return frame;
}

// Widths that FFmpeg's RGBA writers overran in buffers of exactly width × 4
// × height bytes (202, 360, 362), widths that happened to fit, and the
// smallest and odd sizes.
constexpr int kWidths[] = {1, 2, 3, 5, 17, 202, 351, 352, 360, 362, 368, 719, 854, 1281};
constexpr int kHeights[] = {1, 2, 3, 17, 239, 240};

TEST(BufferBounds, DisplayPicturesStayInsideTheirBuffers)
{
    constexpr uint8_t kNearlyWhite = 250;
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NV12}) {
        convert::DisplayConverter converter;
        for (const int width : kWidths) {
            for (const int height : kHeights) {
                SCOPED_TRACE(fmt::format("{} {}x{}", av_get_pix_fmt_name(format), width, height));
                // Limited-range white: every pixel converts to white (the
                // scaler's rounding leaves a little below 255 at the
                // smallest sizes).
                const FramePtr picture = flat_frame(format, width, height, {235, 128, 128});
                auto frame = convert::to_display(converter, *picture);
                ASSERT_TRUE(frame) << to_string(frame.error());
                ASSERT_EQ(frame->rgba.size(), size_t(width) * 4 * height);
                EXPECT_TRUE(intact(frame->rgba.data()));
                const auto off = std::find_if(frame->rgba.begin(), frame->rgba.end(),
                                              [](uint8_t b) { return b < kNearlyWhite; });
                ASSERT_EQ(off, frame->rgba.end())
                    << "pixel " << (off - frame->rgba.begin()) / 4 << " is " << int(*off);
            }
        }
    }
    EXPECT_EQ(g_broken_on_free.load(), 0u);
}

TEST(BufferBounds, V210PlanesStayInsideTheirBuffers)
{
    // Placements of even widths that are not multiples of the SIMD width,
    // scaled from twice their size (so that libswscale writes the planes),
    // and field by field for an interlaced output.
    for (const bool interlaced : {false, true}) {
        for (const uint32_t width : {2u, 4u, 202u, 360u, 362u, 706u, 1454u}) {
            for (const uint32_t height : {2u, 6u, 240u, 486u}) {
                SCOPED_TRACE(fmt::format("{}x{}{}", width, height, interlaced ? " interlaced" : ""));
                const v210::Placement place{0, 0, width, height};
                v210::V210Converter converter = v210::new_black_planes(width, height, place, interlaced);
                const FramePtr source =
                    flat_frame(AV_PIX_FMT_YUV420P, int(2 * width), int(2 * height), {180, 128, 128});
                auto packed = v210::frame_to_v210(converter, *source);
                ASSERT_TRUE(packed) << to_string(packed.error());
                EXPECT_TRUE(intact(converter.luma.data()));
                EXPECT_TRUE(intact(converter.cb.data()));
                EXPECT_TRUE(intact(converter.cr.data()));
                // The picture is flat grey: every row packs to the same bytes,
                // luma 180 × 4 = 720 in 10 bits.
                ASSERT_EQ(packed->bytes.size(), packed->row_bytes * height);
                const uint32_t first = packed->bytes[0] | packed->bytes[1] << 8 | packed->bytes[2] << 16 |
                                       uint32_t(packed->bytes[3]) << 24;
                EXPECT_NEAR(double(first >> 10 & 0x3FF), 720.0, 2.0);
                const auto row = [&](uint32_t line) {
                    const uint8_t* p = packed->bytes.data() + line * packed->row_bytes;
                    return std::vector<uint8_t>(p, p + packed->row_bytes);
                };
                for (uint32_t line = 1; line < height; ++line)
                    ASSERT_EQ(row(line), row(0)) << "line " << line;
            }
        }
    }
    EXPECT_EQ(g_broken_on_free.load(), 0u);
}

} // namespace
} // namespace orv::media
