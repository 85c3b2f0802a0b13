#include "orv-sdi/burn.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>

#include "orv-overlay/burn_in.h"

namespace orv::sdi::burn {
namespace {

namespace raster = overlay::raster;
using media::v210::Placement;
using media::v210::V210Frame;

constexpr uint32_t kPixelsPerGroup = 6;
constexpr size_t kGroupBytes = 16;
// 10-bit video range (SMPTE 274M / BT.601): black 64, white 940, chroma
// 512 ± 448; SDI reserves 0–3 and 1020–1023.
constexpr float kLumaBlack = 64.0f;
constexpr float kLumaRange = 876.0f;
constexpr float kChromaZero = 512.0f;
constexpr float kChromaRange = 896.0f;
constexpr float kLowestCode = 4.0f;
constexpr float kHighestCode = 1019.0f;
/// The bits of a v210 word above its three 10-bit components.
constexpr uint32_t kSpareBits = 0xC0000000u;

struct LumaWeights {
    float kr;
    float kg;
    float kb;
};
constexpr LumaWeights kBt601{0.299f, 0.587f, 0.114f};
constexpr LumaWeights kBt709{0.2126f, 0.7152f, 0.0722f};

struct Rational {
    int32_t num;
    int32_t den;
};

Rational output_pixel_aspect(uint32_t width, uint32_t height)
{
    if (width == 720 && height == 576)
        return {12, 11};
    if (width == 720 && height == 486)
        return {10, 11};
    return {1, 1};
}

Rational assumed_sample_aspect(uint32_t width, uint32_t height)
{
    if (width == 720 && (height == 480 || height == 486))
        return {10, 11};
    if (width == 720 && height == 576)
        return {12, 11};
    return {1, 1};
}

uint32_t canvas_width(const Placement& rect)
{
    return std::max<uint32_t>(rect.width, 1);
}
uint32_t canvas_height(const Placement& rect)
{
    return std::max<uint32_t>(rect.height, 1);
}

void push_captions(BurnState& state, raster::ShapeList& list, uint64_t source_frame)
{
    const auto track = state.track->read();
    // Past a stopped caption load the decoder would hold its last caption.
    if (const auto unknown = track->unknown_from(); unknown && source_frame >= *unknown)
        return;
    state.decoder.decode_until(*track, source_frame);
    if (state.pick.kind == CaptionPick::Cea708) {
        const auto& service = state.decoder.service_708(std::clamp<uint64_t>(state.pick.number, 1, 6));
        const std::vector<const captions::cea708::Cea708Window*> windows = service.visible_windows();
        const bool wide = state.pick.wide || service.wide || std::ranges::any_of(windows, [](const auto* w) {
                              return raster::needs_wide_grid(*w);
                          });
        raster::push_708_shapes(list, windows, wide);
    } else {
        raster::push_608_shapes(
            list, state.decoder.channel_608(std::min<uint64_t>(state.pick.number, 3)).displayed);
    }
}

/// b / 255 for every byte b, as the division gives it.
constexpr std::array<float, 256> make_unit_table()
{
    std::array<float, 256> table{};
    for (size_t b = 0; b < table.size(); ++b)
        table[b] = float(b) / 255.0f;
    return table;
}
constexpr std::array<float, 256> kUnit = make_unit_table();

/// The first pixel from `column` on with a non-zero alpha, or `width`.
/// Most of an overlay is transparent: eight pixels are tested at a time.
int64_t first_visible(const uint8_t* row, int64_t column, int64_t width)
{
    constexpr int64_t kBlock = 8;
    // The alpha bytes (every fourth, from the fourth) of eight bytes as one
    // word loads them.
    constexpr uint64_t kAlphas =
        std::endian::native == std::endian::little ? 0xFF000000FF000000ull : 0x000000FF000000FFull;
    for (; column + kBlock <= width; column += kBlock) {
        uint64_t words[kBlock / 2];
        std::memcpy(words, row + column * 4, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & kAlphas) != 0)
            break;
    }
    while (column < width && row[column * 4 + 3] == 0)
        ++column;
    return column;
}

/// One 10-bit component blended with premultiplied value `v` at alpha `a`.
uint32_t blend_component(uint32_t c, float a, float v)
{
    if (a == 0.0f)
        return c;
    // Held to the legal codes first (a NaN becomes the lowest), then rounded
    // half away from zero: the same as rounding first, as both ends are whole.
    const float mixed = std::min(kHighestCode, std::max(kLowestCode, (1.0f - a) * float(c) + v));
    return uint32_t(mixed + 0.5f);
}

uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

/// Blends one span into the four words of a v210 group, which hold, in
/// bits 0–9, 10–19 and 20–29: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
void blend_words(uint32_t (&words)[4], const BurnSpan& s)
{
    auto part = [&](size_t word, unsigned slot) -> uint32_t { return words[word] >> (10 * slot) & 0x3FF; };
    auto set = [&](size_t word, unsigned slot, uint32_t value) {
        words[word] = (words[word] & ~(0x3FFu << (10 * slot))) | value << (10 * slot);
    };
    struct Place {
        size_t word;
        unsigned slot;
    };
    static constexpr Place kY[6] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 2}};
    static constexpr Place kCb[3] = {{0, 0}, {1, 1}, {2, 2}};
    static constexpr Place kCr[3] = {{0, 2}, {2, 0}, {3, 1}};
    for (size_t p = 0; p < 6; ++p)
        set(kY[p].word, kY[p].slot,
            blend_component(part(kY[p].word, kY[p].slot), s.alpha_y[p], s.value_y[p]));
    for (size_t p = 0; p < 3; ++p) {
        set(kCb[p].word, kCb[p].slot,
            blend_component(part(kCb[p].word, kCb[p].slot), s.alpha_c[p], s.value_cb[p]));
        set(kCr[p].word, kCr[p].slot,
            blend_component(part(kCr[p].word, kCr[p].slot), s.alpha_c[p], s.value_cr[p]));
    }
}

void blend_group(uint8_t* group, const BurnSpan& s)
{
    uint32_t words[4];
    for (size_t i = 0; i < 4; ++i)
        words[i] = load_le32(group + 4 * i);
    if (s.opaque) {
        // Only the two bits above the components are kept.
        for (size_t i = 0; i < 4; ++i)
            words[i] = (words[i] & kSpareBits) | s.opaque_words[i];
    } else {
        blend_words(words, s);
    }
    for (size_t i = 0; i < 4; ++i)
        store_le32(group + 4 * i, words[i]);
}

/// Marks a span whose every alpha is 1: (1 − 1) × c + v is v whatever c
/// is, so its group's words can be worked out once.
void settle_opaque(BurnSpan& span)
{
    const auto one = [](float a) { return a == 1.0f; };
    if (!std::ranges::all_of(span.alpha_y, one) || !std::ranges::all_of(span.alpha_c, one))
        return;
    const auto code = [](float v) { return blend_component(0, 1.0f, v); };
    const auto word = [&](float a, float b, float c) { return code(a) | code(b) << 10 | code(c) << 20; };
    span.opaque_words[0] = word(span.value_cb[0], span.value_y[0], span.value_cr[0]);
    span.opaque_words[1] = word(span.value_y[1], span.value_cb[1], span.value_y[2]);
    span.opaque_words[2] = word(span.value_cr[1], span.value_y[3], span.value_cb[2]);
    span.opaque_words[3] = word(span.value_y[4], span.value_cr[2], span.value_y[5]);
    span.opaque = true;
}

} // namespace

Placement picture_rect(uint32_t source_width, uint32_t source_height, int32_t sar_num, int32_t sar_den,
                       uint32_t output_width, uint32_t output_height)
{
    if (source_width == output_width && source_height == output_height)
        return {0, 0, output_width, output_height};
    Rational sar{sar_num, sar_den};
    if (sar_num <= 0 || sar_den <= 0)
        sar = assumed_sample_aspect(source_width, source_height);
    const Rational par = output_pixel_aspect(output_width, output_height);
    return media::v210::fit_geometry(source_width, source_height, sar.num, sar.den, output_width,
                                     output_height, par.num, par.den);
}

raster::ShapeList build_shapes(BurnState& state, uint64_t source_frame)
{
    raster::ShapeList list;
    list.width = float(canvas_width(state.rect));
    list.height = float(canvas_height(state.rect));
    raster::push_guides(list, state.safe_area, state.centre_cut);
    if (state.burn_captions && state.track && state.pick.kind != CaptionPick::None)
        push_captions(state, list, source_frame);
    return list;
}

namespace {

/// The columns of overlay row `y` that may hold ink: all of them, or the
/// extent the rasteriser noted for the row.
struct Columns {
    int64_t begin;
    int64_t end;
};

Columns columns_of(const raster::RowExtent* extents, int64_t y, int64_t width)
{
    if (extents == nullptr)
        return {0, width};
    return {int64_t(extents[y].begin), std::min<int64_t>(width, extents[y].end)};
}

/// The column of the first pixel of the group that overlay column `column`
/// falls in (negative when the group starts left of the overlay).
int64_t group_start(const Placement& rect, int64_t column)
{
    const uint64_t group = (rect.x + uint64_t(column)) / kPixelsPerGroup;
    return int64_t(group * kPixelsPerGroup) - int64_t(rect.x);
}

/// The number of spans one overlay row gives: its groups that hold a pixel
/// with non-zero alpha, found as `row_spans` finds them.
size_t count_row_spans(const uint8_t* row, const Placement& rect, Columns columns)
{
    size_t count = 0;
    for (int64_t column = columns.begin; column < columns.end; ++count) {
        column = first_visible(row, column, columns.end);
        if (column >= columns.end)
            break;
        column = group_start(rect, column) + kPixelsPerGroup;
    }
    return count;
}

/// Writes the spans of overlay row `y` from `out` on (as many as
/// `count_row_spans` counts).
void row_spans(const uint8_t* row, const Placement& rect, const LumaWeights& k, int64_t y, Columns columns,
               BurnSpan* out)
{
    const int64_t width = canvas_width(rect);
    // The pixels of the last group worked out, when all lay inside: a
    // group of the same six pixels (a caption background is one colour)
    // has the same values.
    const uint8_t* last_pixels = nullptr;
    // And the last group worked out whose six pixels are one colour (the
    // background between the letters of a caption row).
    const uint8_t* plain_pixels = nullptr;
    const BurnSpan* plain = nullptr;
    int64_t column = columns.begin;
    while (column < columns.end) {
        column = first_visible(row, column, columns.end);
        if (column >= columns.end)
            break;
        const int64_t start = group_start(rect, column);
        BurnSpan& span = *out;
        const bool whole = start >= 0 && start + 6 <= width;
        const uint8_t* pixels = row + (whole ? start * 4 : 0);
        if (whole && last_pixels != nullptr && std::memcmp(pixels, last_pixels, 6 * 4) == 0) {
            span = out[-1];
        } else if (whole && plain_pixels != nullptr && std::memcmp(pixels, plain_pixels, 6 * 4) == 0) {
            span = *plain;
            last_pixels = pixels;
        } else {
            last_pixels = whole ? pixels : nullptr;
            // Worked out in locals and stored whole: every field of the
            // record is written, pixels outside the overlay as zeros.
            float alpha[6]{};
            float luma_value[6]{};
            float cb[6]{};
            float cr[6]{};
            for (int64_t p = 0; p < 6; ++p) {
                const int64_t x = start + p;
                if (x < 0 || x >= width)
                    continue;
                const uint8_t* px = row + x * 4;
                const float r = kUnit[px[0]];
                const float g = kUnit[px[1]];
                const float b = kUnit[px[2]];
                const float a = kUnit[px[3]];
                const float luma = (k.kg * g + k.kr * r) + k.kb * b;
                const float cb_prime = (b - luma) / (2 * (1 - k.kb));
                const float cr_prime = (r - luma) / (2 * (1 - k.kr));
                alpha[p] = a;
                luma_value[p] = a * kLumaBlack + luma * kLumaRange;
                cb[p] = a * kChromaZero + cb_prime * kChromaRange;
                cr[p] = a * kChromaZero + cr_prime * kChromaRange;
            }
            std::memcpy(span.alpha_y, alpha, sizeof alpha);
            std::memcpy(span.value_y, luma_value, sizeof luma_value);
            for (size_t q = 0; q < 3; ++q) {
                span.alpha_c[q] = (alpha[2 * q] + alpha[2 * q + 1]) * 0.5f;
                span.value_cb[q] = (cb[2 * q] + cb[2 * q + 1]) * 0.5f;
                span.value_cr[q] = (cr[2 * q] + cr[2 * q + 1]) * 0.5f;
            }
            span.opaque = false;
            std::memset(span.opaque_words, 0, sizeof span.opaque_words);
            settle_opaque(span);
            if (whole && std::memcmp(pixels, pixels + 4, 5 * 4) == 0) {
                plain_pixels = pixels;
                plain = &span;
            }
        }
        span.row = rect.y + uint64_t(y);
        span.group = (rect.x + uint64_t(column)) / kPixelsPerGroup;
        ++out;
        column = start + 6;
    }
}

/// The spans of overlay rows `first` … `end` − 1, appended to `spans`.
void spans_of_rows(const uint8_t* rgba, const Placement& rect, const LumaWeights& k, int64_t first,
                   int64_t end, BurnSpans& spans)
{
    const int64_t width = canvas_width(rect);
    for (int64_t y = first; y < end; ++y) {
        const uint8_t* row = rgba + size_t(y * width) * 4;
        const Columns columns = columns_of(nullptr, y, width);
        const size_t at = spans.size();
        spans.resize(at + count_row_spans(row, rect, columns));
        row_spans(row, rect, k, y, columns, spans.data() + at);
    }
}

bool covers_canvas(const std::vector<uint8_t>& rgba, const Placement& rect)
{
    return rgba.size() >= size_t(canvas_width(rect)) * canvas_height(rect) * 4;
}

/// Overlay rows reduced together by one worker: the unit of the parallel
/// reduction, whose results are joined in row order.
constexpr int64_t kSpanRowsPerChunk = 8;

} // namespace

BurnSpans make_spans(const std::vector<uint8_t>& rgba, const Placement& rect, bool sd)
{
    BurnSpans spans;
    if (covers_canvas(rgba, rect))
        spans_of_rows(rgba.data(), rect, sd ? kBt601 : kBt709, 0, canvas_height(rect), spans);
    return spans;
}

BurnSpans make_spans(const std::vector<uint8_t>& rgba, const Placement& rect, bool sd,
                     media::v210::RowWorkers& workers)
{
    if (!covers_canvas(rgba, rect))
        return {};
    const int64_t height = canvas_height(rect);
    const int64_t chunks = (height + kSpanRowsPerChunk - 1) / kSpanRowsPerChunk;
    std::vector<BurnSpans> parts(size_t(chunks), BurnSpans{});
    workers.for_rows(uint32_t(chunks), [&](uint32_t first, uint32_t end) {
        for (uint32_t c = first; c < end; ++c)
            spans_of_rows(rgba.data(), rect, sd ? kBt601 : kBt709, int64_t(c) * kSpanRowsPerChunk,
                          std::min(height, int64_t(c + 1) * kSpanRowsPerChunk), parts[c]);
    });
    size_t total = 0;
    for (const BurnSpans& part : parts)
        total += part.size();
    BurnSpans spans;
    spans.reserve(total);
    for (const BurnSpans& part : parts)
        spans.insert(spans.end(), part.begin(), part.end());
    return spans;
}

void draw_spans(const raster::ShapeList& shapes, const Placement& rect, bool sd,
                media::v210::RowWorkers& workers, BurnSpans& spans)
{
    raster::Rasteriser& rasteriser = raster::thread_rasteriser();
    const uint32_t width = canvas_width(rect);
    const uint32_t height = canvas_height(rect);
    rasteriser.begin(width, height);
    const raster::Raster& drawn = rasteriser.raster();
    if (drawn.width != width || drawn.height != height) {
        spans.clear();
        return;
    }
    const auto row_of = [&](uint32_t y) { return drawn.pixels.data() + size_t(y) * width * 4; };
    // Each band is drawn and its spans counted by one thread (which reads
    // only the rows it drew); then every row's spans are written in their
    // place in the one list, so that nothing is gathered afterwards.
    std::vector<size_t> first_span(size_t(height) + 1, 0);
    workers.for_rows(height, [&](uint32_t first, uint32_t end) {
        rasteriser.draw_rows(shapes, first, end);
        for (uint32_t y = first; y < end; ++y)
            first_span[y + 1] = count_row_spans(row_of(y), rect, columns_of(drawn.rows.data(), y, width));
    });
    for (uint32_t y = 0; y < height; ++y)
        first_span[y + 1] += first_span[y];
    spans.resize(first_span[height]);
    const LumaWeights& k = sd ? kBt601 : kBt709;
    workers.for_rows(height, [&](uint32_t first, uint32_t end) {
        for (uint32_t y = first; y < end; ++y)
            row_spans(row_of(y), rect, k, y, columns_of(drawn.rows.data(), y, width),
                      spans.data() + first_span[y]);
    });
}

BurnSpans draw_spans(const raster::ShapeList& shapes, const Placement& rect, bool sd,
                     media::v210::RowWorkers& workers)
{
    BurnSpans spans;
    draw_spans(shapes, rect, sd, workers, spans);
    return spans;
}

V210Frame blend(const V210Frame& picture, const BurnSpans& spans)
{
    V210Frame out;
    blend_into(picture, spans, out);
    return out;
}

namespace {

void shape_like(const V210Frame& picture, V210Frame& out)
{
    out.row_bytes = picture.row_bytes;
    out.width = picture.width;
    out.height = picture.height;
    out.bytes.resize(picture.bytes.size());
}

/// Copies the picture's rows `first` … `end` − 1 and blends the spans that
/// lie in them, skipping records outside the picture.
void blend_rows(const V210Frame& picture, std::span<const BurnSpan> spans, V210Frame& out, uint64_t first,
                uint64_t end)
{
    const size_t from = std::min(size_t(first) * picture.row_bytes, picture.bytes.size());
    const size_t to = std::min(size_t(end) * picture.row_bytes, picture.bytes.size());
    std::memcpy(out.bytes.data() + from, picture.bytes.data() + from, to - from);
    const uint64_t groups = (uint64_t(picture.width) + kPixelsPerGroup - 1) / kPixelsPerGroup;
    for (const BurnSpan& span : spans) {
        if (span.row < first || span.row >= end || span.group >= groups)
            continue;
        const size_t offset = size_t(span.row) * picture.row_bytes + size_t(span.group) * kGroupBytes;
        if (offset + kGroupBytes > to)
            continue;
        blend_group(out.bytes.data() + offset, span);
    }
}

/// The spans of rows `first` … `end` − 1 of spans in row order.
std::span<const BurnSpan> spans_in_rows(const BurnSpans& spans, uint64_t first, uint64_t end)
{
    const auto begin = std::ranges::partition_point(spans, [&](const BurnSpan& s) { return s.row < first; });
    const auto stop = std::ranges::partition_point(spans, [&](const BurnSpan& s) { return s.row < end; });
    return {begin, stop};
}

} // namespace

void blend_into(const V210Frame& picture, const BurnSpans& spans, V210Frame& out)
{
    shape_like(picture, out);
    blend_rows(picture, spans, out, 0, picture.height);
}

void blend_into(const V210Frame& picture, const BurnSpans& spans, V210Frame& out,
                media::v210::RowWorkers& workers)
{
    if (!std::ranges::is_sorted(spans, {}, &BurnSpan::row)) {
        blend_into(picture, spans, out);
        return;
    }
    shape_like(picture, out);
    // The copy is most of the work: bands of rows, each with its own spans.
    workers.for_rows(picture.height, [&](uint32_t first, uint32_t end) {
        blend_rows(picture, spans_in_rows(spans, first, end), out, first, end);
    });
}

Picture burn_frame(BurnState& state, const Picture& picture, uint64_t source_frame)
{
    return burn_frame(state, picture, source_frame, state.rows);
}

std::shared_ptr<const BurnSpans> overlay_spans(BurnState& state, uint64_t source_frame,
                                               media::v210::RowWorkers& workers)
{
    raster::ShapeList shapes = build_shapes(state, source_frame);
    if (shapes.shapes.empty())
        return nullptr;
    if (!state.cached_shapes || *state.cached_shapes != shapes) {
        // The list being replaced lends its storage when nothing else holds
        // it any more (it was made writable, below): a changed overlay is
        // then reduced without allocating or touching fresh memory.
        BurnSpans storage;
        state.cached_plan_spans.reset();
        if (state.cached_spans.use_count() == 1)
            storage = std::move(const_cast<BurnSpans&>(*state.cached_spans));
        state.cached_spans.reset();
        draw_spans(shapes, state.rect, state.sd, workers, storage);
        state.cached_spans = std::make_shared<BurnSpans>(std::move(storage));
        state.cached_shapes = std::move(shapes);
    }
    return state.cached_spans;
}

namespace {

/// Spans blended in place on the calling thread alone below this count.
constexpr size_t kSpansWorthSharing = 4096;

/// Whether a span's group lies wholly inside the picture: the others are skipped.
bool inside(const V210Frame& picture, const BurnSpan& span)
{
    const uint64_t groups = (uint64_t(picture.width) + kPixelsPerGroup - 1) / kPixelsPerGroup;
    return span.row < picture.height && span.group < groups &&
           size_t(span.row) * picture.row_bytes + size_t(span.group + 1) * kGroupBytes <=
               picture.bytes.size();
}

size_t group_offset(const V210Frame& picture, const BurnSpan& span)
{
    return size_t(span.row) * picture.row_bytes + size_t(span.group) * kGroupBytes;
}

} // namespace

BlendPlan plan_blend(const BurnSpans& spans)
{
    BlendPlan plan;
    for (size_t i = 0; i < spans.size(); ++i) {
        const BurnSpan& span = spans[i];
        if (!plan.empty()) {
            BlendRun& run = plan.back();
            const BurnSpan& first = spans[run.first_span];
            const bool follows = span.row == run.row && span.group == run.group + run.count;
            const bool alike = run.opaque ? span.opaque && std::memcmp(span.opaque_words, first.opaque_words,
                                                                       sizeof span.opaque_words) == 0
                                          : !span.opaque;
            if (follows && alike) {
                ++run.count;
                continue;
            }
        }
        plan.push_back({span.row, span.group, 1, i, span.opaque});
    }
    return plan;
}

const BlendPlan& blend_plan(BurnState& state, const std::shared_ptr<const BurnSpans>& spans)
{
    if (state.cached_plan_spans != spans) {
        state.cached_plan = spans ? plan_blend(*spans) : BlendPlan{};
        state.cached_plan_spans = spans;
    }
    return state.cached_plan;
}

namespace {

/// Blends one run of the plan into `out`, keeping the bytes it covered in
/// `clean` at its spans' places.
void draw_run(V210Frame& out, const BurnSpans& list, const BlendRun& run, uint8_t* clean)
{
    const uint64_t groups = (uint64_t(out.width) + kPixelsPerGroup - 1) / kPixelsPerGroup;
    const bool whole =
        run.row < out.height && run.group + run.count <= groups &&
        size_t(run.row) * out.row_bytes + size_t(run.group + run.count) * kGroupBytes <= out.bytes.size();
    if (!run.opaque || !whole) {
        for (size_t i = run.first_span; i < run.first_span + run.count; ++i) {
            if (!inside(out, list[i]))
                continue;
            uint8_t* group = out.bytes.data() + group_offset(out, list[i]);
            std::memcpy(clean + i * kGroupBytes, group, kGroupBytes);
            blend_group(group, list[i]);
        }
        return;
    }
    // Opaque groups of one colour side by side (a caption background):
    // every group takes the same words, and the spans need not be read.
    uint8_t* at = out.bytes.data() + size_t(run.row) * out.row_bytes + size_t(run.group) * kGroupBytes;
    std::memcpy(clean + run.first_span * kGroupBytes, at, size_t(run.count) * kGroupBytes);
    const uint32_t* words = list[run.first_span].opaque_words;
    for (uint32_t g = 0; g < run.count; ++g, at += kGroupBytes) {
        for (size_t i = 0; i < 4; ++i)
            store_le32(at + 4 * i, (load_le32(at + 4 * i) & kSpareBits) | words[i]);
    }
}

} // namespace

void draw_in_place(std::shared_ptr<V210Frame> picture, std::shared_ptr<const BurnSpans> spans,
                   const BlendPlan& plan, DrawnPicture& drawn, media::v210::RowWorkers& workers)
{
    drawn.clean.resize(spans->size() * kGroupBytes);
    const BurnSpans& list = *spans;
    V210Frame& out = *picture;
    uint8_t* clean = drawn.clean.data();
    auto draw_runs = [&](std::span<const BlendRun> runs) {
        for (const BlendRun& run : runs)
            draw_run(out, list, run, clean);
    };
    // Only the touched groups are read and written: a few thousand take
    // less than waking the workers would. More are shared out in bands of
    // rows (the plan is in row order when the spans are).
    if (list.size() >= kSpansWorthSharing && std::ranges::is_sorted(plan, {}, &BlendRun::row)) {
        workers.for_rows(out.height, [&](uint32_t first, uint32_t end) {
            const auto from =
                std::ranges::partition_point(plan, [&](const BlendRun& r) { return r.row < first; });
            const auto to =
                std::ranges::partition_point(plan, [&](const BlendRun& r) { return r.row < end; });
            draw_runs({from, to});
        });
    } else {
        draw_runs(plan);
    }
    drawn.picture = std::move(picture);
    drawn.spans = std::move(spans);
}

void draw_in_place(std::shared_ptr<V210Frame> picture, std::shared_ptr<const BurnSpans> spans,
                   DrawnPicture& drawn, media::v210::RowWorkers& workers)
{
    const BlendPlan plan = plan_blend(*spans);
    draw_in_place(std::move(picture), std::move(spans), plan, drawn, workers);
}

std::shared_ptr<V210Frame> clean_copy(const DrawnPicture& drawn)
{
    auto copy = std::make_shared<V210Frame>(*drawn.picture);
    if (!drawn.spans)
        return copy;
    const BurnSpans& list = *drawn.spans;
    for (size_t i = 0; i < list.size() && (i + 1) * kGroupBytes <= drawn.clean.size(); ++i) {
        if (inside(*copy, list[i]))
            std::memcpy(copy->bytes.data() + group_offset(*copy, list[i]),
                        drawn.clean.data() + i * kGroupBytes, kGroupBytes);
    }
    return copy;
}

Picture blend_copy(BurnState& state, const Picture& picture, const std::shared_ptr<const BurnSpans>& spans,
                   media::v210::RowWorkers& workers)
{
    if (state.cached_output && state.cached_input == picture && state.cached_input_spans == spans)
        return state.cached_output;
    std::shared_ptr<V210Frame> output = state.pictures.take();
    blend_into(*picture, *spans, *output, workers);
    state.cached_output = std::move(output);
    state.cached_input = picture;
    state.cached_input_spans = spans;
    return state.cached_output;
}

Picture burn_frame(BurnState& state, const Picture& picture, uint64_t source_frame,
                   media::v210::RowWorkers& workers)
{
    if (!picture)
        return picture;
    const std::shared_ptr<const BurnSpans> spans = overlay_spans(state, source_frame, workers);
    if (!spans)
        return picture;
    return blend_copy(state, picture, spans, workers);
}

} // namespace orv::sdi::burn
