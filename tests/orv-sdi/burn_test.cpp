// Burn-in: the RGBA-to-v210 blend, legal codes, caching, and captions and
// guides drawn into a real 1080 picture (written as a PNG by FFmpeg for
// looking at).

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "frame_fixtures.h"
#include "orv-overlay/burn_in.h"
#include "orv-sdi/burn.h"
#include "orv-sdi/frame.h"
#include "support/caption_sequence.h"

namespace {

using namespace orv::sdi;
using orv::media::v210::Placement;
using orv::media::v210::V210Frame;

/// The 10-bit components of a v210 group, in the order Y0..Y5, Cb0..Cb2, Cr0..Cr2.
struct Group {
    uint32_t y[6];
    uint32_t cb[3];
    uint32_t cr[3];
};

uint32_t word(const V210Frame& f, size_t row, size_t group, size_t i)
{
    const uint8_t* p = f.bytes.data() + row * f.row_bytes + group * 16 + i * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Group group_at(const V210Frame& f, size_t row, size_t group)
{
    uint32_t w[4];
    for (size_t i = 0; i < 4; ++i)
        w[i] = word(f, row, group, i);
    auto c = [&](size_t i, unsigned slot) { return w[i] >> (10 * slot) & 0x3FF; };
    return {{c(0, 1), c(1, 0), c(1, 2), c(2, 1), c(3, 0), c(3, 2)},
            {c(0, 0), c(1, 1), c(2, 2)},
            {c(0, 2), c(2, 0), c(3, 1)}};
}

/// A picture whose every luma is `y` and every chroma `c`, written word by
/// word (the packer would hold reserved codes back) for whole groups.
V210Frame flat(uint32_t width, uint32_t height, uint32_t y, uint32_t c)
{
    V210Frame f{std::vector<uint8_t>(orv::media::v210::row_bytes(width) * height),
                orv::media::v210::row_bytes(width), width, height};
    const uint32_t words[4] = {c | y << 10 | c << 20, y | c << 10 | y << 20, c | y << 10 | c << 20,
                               y | c << 10 | y << 20};
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t g = 0; g < (width + 5) / 6; ++g)
            for (size_t w = 0; w < 4; ++w)
                for (size_t b = 0; b < 4; ++b)
                    f.bytes[r * f.row_bytes + 16 * g + 4 * w + b] = uint8_t(words[w] >> (8 * b));
    return f;
}

std::vector<uint8_t> rgba(uint32_t width, uint32_t height,
                          std::initializer_list<std::pair<uint32_t, std::array<uint8_t, 4>>> pixels)
{
    std::vector<uint8_t> out(size_t(width) * height * 4, 0);
    for (const auto& [at, px] : pixels)
        std::copy(px.begin(), px.end(), out.begin() + at * 4);
    return out;
}

TEST(BurnBlend, WhiteOverHdAndHalfCoveredPairs)
{
    const V210Frame picture = flat(12, 2, 300, 600);
    const Placement rect{0, 0, 12, 2};
    // Pixel 0 opaque white (its pair partner clear), pixels 2–3 opaque white.
    const auto spans = burn::make_spans(
        rgba(12, 2, {{0, {255, 255, 255, 255}}, {2, {255, 255, 255, 255}}, {3, {255, 255, 255, 255}}}), rect,
        false);
    ASSERT_EQ(spans.size(), 1u); // only the group with visible pixels
    const Group g = group_at(burn::blend(picture, spans), 0, 0);
    EXPECT_EQ(g.y[0], 940u);
    EXPECT_EQ(g.y[1], 300u);
    EXPECT_EQ(g.y[2], 940u);
    EXPECT_EQ(g.y[3], 940u);
    // Pair 0 is half covered: (1 − 0.5) × 600 + 0.5 × 512.
    EXPECT_EQ(g.cb[0], 556u);
    EXPECT_EQ(g.cr[0], 556u);
    EXPECT_EQ(g.cb[1], 512u);
    EXPECT_EQ(g.cr[1], 512u);
    EXPECT_EQ(g.cb[2], 600u); // untouched pair
    const Group other = group_at(burn::blend(picture, spans), 1, 1);
    EXPECT_EQ(other.y[0], 300u);
    EXPECT_EQ(picture.bytes, flat(12, 2, 300, 600).bytes); // the input is never modified
}

TEST(BurnBlend, ColourMatrixFollowsTheRaster)
{
    // Opaque red: BT.709 gives Y′CbCr 250, 409, 960; BT.601 326, 361, 960.
    struct Case {
        bool sd;
        uint32_t y, cb, cr;
    };
    for (const Case c : {Case{false, 250, 409, 960}, Case{true, 326, 361, 960}}) {
        const auto spans = burn::make_spans(rgba(6, 1, {{0, {255, 0, 0, 255}}, {1, {255, 0, 0, 255}}}),
                                            Placement{0, 0, 6, 1}, c.sd);
        const Group g = group_at(burn::blend(flat(6, 1, 64, 512), spans), 0, 0);
        EXPECT_EQ(g.y[0], c.y) << c.sd;
        EXPECT_EQ(g.cb[0], c.cb) << c.sd;
        EXPECT_EQ(g.cr[0], c.cr) << c.sd;
    }
}

TEST(BurnBlend, ResultsStayWithinLegalCodes)
{
    // Faint black over a code-0 picture and faint white over code 1023
    // would round to 0 and 1023: they are held at 4 and 1019.
    const auto dark =
        burn::make_spans(rgba(6, 1, {{0, {0, 0, 0, 1}}, {1, {0, 0, 0, 1}}}), Placement{0, 0, 6, 1}, false);
    EXPECT_EQ(group_at(burn::blend(flat(6, 1, 0, 0), dark), 0, 0).y[0], 4u);
    EXPECT_EQ(group_at(burn::blend(flat(6, 1, 0, 0), dark), 0, 0).cb[0], 4u);
    const auto light =
        burn::make_spans(rgba(6, 1, {{0, {1, 1, 1, 1}}, {1, {1, 1, 1, 1}}}), Placement{0, 0, 6, 1}, false);
    EXPECT_EQ(group_at(burn::blend(flat(6, 1, 1023, 1023), light), 0, 0).y[0], 1019u);
}

TEST(BurnBlend, OverlayOffsetIntoTheRaster)
{
    // The picture rectangle starts at x = 4: overlay column 0 is pixel 4 of
    // group 0, column 2 is pixel 0 of group 1. Rows start at y = 1.
    const auto spans = burn::make_spans(rgba(8, 1, {{0, {255, 255, 255, 255}}, {2, {255, 255, 255, 255}}}),
                                        Placement{4, 1, 8, 1}, false);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].row, 1u);
    EXPECT_EQ(spans[0].group, 0u);
    EXPECT_EQ(spans[1].group, 1u);
    const V210Frame out = burn::blend(flat(18, 3, 100, 500), spans);
    EXPECT_EQ(group_at(out, 1, 0).y[4], 940u);
    EXPECT_EQ(group_at(out, 1, 0).y[5], 100u);
    EXPECT_EQ(group_at(out, 1, 0).y[3], 100u);
    EXPECT_EQ(group_at(out, 1, 1).y[0], 940u);
    EXPECT_EQ(group_at(out, 0, 0).y[4], 100u);
    // Records beyond the picture are skipped.
    EXPECT_EQ(burn::blend(flat(6, 1, 100, 500), spans).bytes, flat(6, 1, 100, 500).bytes);
}

// A tall picture is copied and blended in bands of rows on worker threads,
// with opaque groups written from their settled words: the result must be
// the one-thread blend of the formula, byte for byte, at every band edge.
TEST(BurnBlend, BandsAndOpaqueGroupsGiveTheFormulasResult)
{
    const uint32_t width = 60, height = 600; // enough rows for the workers to share
    std::vector<uint8_t> overlay(size_t(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* px = overlay.data() + (size_t(y) * width + x) * 4;
            const bool solid = (x / 12 + y / 7) % 3 == 0; // opaque blocks with group-aligned runs
            const uint8_t a = solid ? 255 : uint8_t((x * 7 + y * 3) % 5 == 0 ? 128 : 0);
            px[0] = uint8_t(a * (x % 2));
            px[1] = uint8_t(a / 2);
            px[2] = a;
            px[3] = a;
        }
    const auto spans = burn::make_spans(overlay, Placement{0, 0, width, height}, false);
    ASSERT_TRUE(std::ranges::any_of(spans, [](const BurnSpan& s) { return s.opaque; }));
    ASSERT_TRUE(std::ranges::any_of(spans, [](const BurnSpan& s) { return !s.opaque; }));
    auto by_formula = spans;
    for (BurnSpan& s : by_formula)
        s.opaque = false;
    const V210Frame picture = flat(width, height, 300, 700);
    const V210Frame expected = burn::blend(picture, by_formula);
    orv::media::v210::RowWorkers workers;
    V210Frame banded;
    burn::blend_into(picture, spans, banded, workers);
    EXPECT_EQ(banded.bytes, expected.bytes);
    EXPECT_NE(expected.bytes, picture.bytes);

    // Reduced on the workers, the overlay gives the same spans in the same
    // order, and so the same picture.
    const auto shared = burn::make_spans(overlay, Placement{0, 0, width, height}, false, workers);
    ASSERT_EQ(shared.size(), spans.size());
    for (size_t i = 0; i < spans.size(); ++i)
        ASSERT_TRUE(shared[i].row == spans[i].row && shared[i].group == spans[i].group) << "span " << i;
    V210Frame from_shared;
    burn::blend_into(picture, shared, from_shared, workers);
    EXPECT_EQ(from_shared.bytes, expected.bytes);

    // Drawn into the picture itself, few spans on the calling thread and
    // many (a full screen of boxes) in bands, the bytes are the copy's, and
    // the clean copy is the picture as it was.
    for (const uint32_t w : {width, 1920u}) {
        const uint32_t h = w == width ? height : 1080;
        std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* px = rgba.data() + (size_t(y) * w + x) * 4;
                const uint8_t a = (x / 40 + y / 30) % 4 == 0 ? 0 : (x + y) % 9 == 0 ? 100 : 255;
                px[0] = uint8_t(a * (y % 2));
                px[1] = uint8_t(a / 3);
                px[2] = a;
                px[3] = a;
            }
        auto spans_here =
            std::make_shared<const BurnSpans>(burn::make_spans(rgba, Placement{0, 0, w, h}, false, workers));
        const V210Frame source = flat(w, h, 200 + w % 7, 650);
        auto in_place = std::make_shared<V210Frame>(source);
        DrawnPicture drawn;
        burn::draw_in_place(in_place, spans_here, drawn, workers);
        EXPECT_EQ(in_place->bytes, burn::blend(source, *spans_here).bytes) << w;
        EXPECT_EQ(drawn.picture, in_place);
        EXPECT_EQ(burn::clean_copy(drawn)->bytes, source.bytes) << w;
    }
}

TEST(BurnRect, PictureFitsTheOutputRaster)
{
    EXPECT_EQ(burn::picture_rect(1920, 1080, 1, 1, 1920, 1080), (Placement{0, 0, 1920, 1080}));
    EXPECT_EQ(burn::picture_rect(1440, 1080, 1, 1, 1920, 1080), (Placement{240, 0, 1440, 1080}));
    // A 625-line picture of unknown aspect in HD: its pixels are taken as
    // 12/11 (BT.601), which is wider than 4:3.
    EXPECT_EQ(burn::picture_rect(720, 576, 0, 0, 1920, 1080), (Placement{224, 0, 1472, 1080}));
    EXPECT_EQ(burn::picture_rect(720, 576, 16, 15, 1920, 1080), (Placement{240, 0, 1440, 1080}));
}

std::shared_ptr<orv::captions::timeline::SharedTrack> programme_track()
{
    auto track = std::make_shared<orv::captions::timeline::SharedTrack>();
    const auto frames = orv::test::captions::caption_programme(300);
    for (size_t k = 0; k < frames.size(); ++k)
        track->write()->push_cc_data(k, {}, frames[k]);
    return track;
}

std::unique_ptr<BurnState> hd_burn(uint8_t safe_area, bool captions, CaptionPick pick = {})
{
    auto state = std::make_unique<BurnState>();
    state->rect = {0, 0, 1920, 1080};
    state->sd = false;
    state->safe_area = safe_area;
    state->centre_cut = safe_area != 0;
    state->burn_captions = captions;
    state->pick = pick;
    state->track = programme_track();
    return state;
}

bool has_text(const orv::overlay::raster::ShapeList& list)
{
    return std::ranges::any_of(
        list.shapes, [](const auto& s) { return std::holds_alternative<orv::overlay::raster::Text>(s); });
}

TEST(BurnShapes, ChoiceOfCaptionChannel)
{
    // CC3 holds a caption at frame 100; CC4 nothing. Choice 5 is CC4.
    auto cc3 = hd_burn(0, true, {CaptionPick::Cea608, false, 2});
    EXPECT_TRUE(has_text(burn::build_shapes(*cc3, 100)));
    auto cc4 = hd_burn(0, true, {CaptionPick::Cea608, false, 3});
    auto five = hd_burn(0, true, {CaptionPick::Cea608, false, 5});
    EXPECT_EQ(burn::build_shapes(*five, 100), burn::build_shapes(*cc4, 100));
    EXPECT_FALSE(has_text(burn::build_shapes(*five, 100)));
    // Captions off or kind "none": nothing is drawn, the picture passes.
    const Picture picture = std::make_shared<const V210Frame>(orv::media::v210::black_frame(1920, 1080));
    auto off = hd_burn(0, false, {CaptionPick::Cea608, false, 0});
    EXPECT_EQ(burn::burn_frame(*off, picture, 60), picture);
    auto none = hd_burn(0, true, {CaptionPick::None, false, 0});
    EXPECT_EQ(burn::burn_frame(*none, picture, 60), picture);
}

TEST(BurnShapes, NothingOfAStoppedLoadPastWhereItStopped)
{
    // The CC3 caption of frame 100 would stay on; the load stopped at 101.
    auto state = hd_burn(0, true, {CaptionPick::Cea608, false, 2});
    ASSERT_TRUE(has_text(burn::build_shapes(*state, 101)));
    auto stopped = programme_track();
    stopped->write()->stop_at(101);
    state = hd_burn(0, true, {CaptionPick::Cea608, false, 2});
    state->track = stopped;
    EXPECT_TRUE(has_text(burn::build_shapes(*state, 100)));
    EXPECT_FALSE(has_text(burn::build_shapes(*state, 101)));
    EXPECT_FALSE(has_text(burn::build_shapes(*state, 250)));
}

TEST(BurnFrame, CachesAndKeepsEveryCodeLegal)
{
    const Picture picture = std::make_shared<const V210Frame>(orv::media::v210::black_frame(1920, 1080));
    auto state = hd_burn(1, true, {CaptionPick::Cea608, false, 0});
    const Picture first = burn::burn_frame(*state, picture, 60);
    ASSERT_NE(first, picture);
    EXPECT_EQ(picture->bytes, orv::media::v210::black_frame(1920, 1080).bytes);
    // Same picture, same overlay: the very same output.
    EXPECT_EQ(burn::burn_frame(*state, picture, 61), first);
    // A new picture with the same overlay reuses the spans.
    const auto spans = state->cached_spans;
    const Picture other = std::make_shared<const V210Frame>(orv::media::v210::black_frame(1920, 1080));
    const Picture second = burn::burn_frame(*state, other, 62);
    EXPECT_NE(second, first);
    EXPECT_EQ(state->cached_spans, spans);
    EXPECT_EQ(second->bytes, first->bytes);
    // Pictures still held (on air) are never written again, whatever the
    // burner reuses: a grey picture burned now leaves the black ones be.
    const Picture grey = std::make_shared<const V210Frame>(flat(1920, 1080, 300, 400));
    const std::vector<uint8_t> before = first->bytes;
    const Picture burned_grey = burn::burn_frame(*state, grey, 63);
    EXPECT_NE(burned_grey, first);
    EXPECT_NE(burned_grey, second);
    EXPECT_EQ(first->bytes, before);
    EXPECT_EQ(second->bytes, before);
    EXPECT_EQ(group_at(*burned_grey, 0, 0).y[0], 300u);

    std::set<uint32_t> luma;
    for (size_t row = 0; row < 1080; ++row)
        for (size_t g = 0; g < 320; ++g) {
            const Group c = group_at(*first, row, g);
            for (uint32_t v : c.y) {
                ASSERT_GE(v, 4u);
                ASSERT_LE(v, 1019u);
                luma.insert(v);
            }
            for (size_t i = 0; i < 3; ++i) {
                ASSERT_GE(c.cb[i], 4u);
                ASSERT_LE(c.cb[i], 1019u);
                ASSERT_GE(c.cr[i], 4u);
                ASSERT_LE(c.cr[i], 1019u);
            }
        }
    EXPECT_TRUE(luma.contains(940u)); // white caption text was drawn

    // For looking at: FFmpeg decodes the burnt-in v210 into a PNG.
    if (lum::platform::find_program("ffmpeg")) {
        const auto dir = orv::test::temp_dir();
        {
            std::ofstream out(dir / "burn.v210", std::ios::binary);
            out.write(reinterpret_cast<const char*>(first->bytes.data()),
                      std::streamsize(first->bytes.size()));
        }
        const auto png = dir / "burn.png";
        const auto run = orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "v210", "-s",
                                                        "1920x1080", "-i", (dir / "burn.v210").string(),
                                                        "-frames:v", "1", png.string()});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(std::filesystem::exists(png));
        if (const char* keep = std::getenv("ORV_KEEP_BURN_PNG"))
            std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
    }
}

bool same_span(const BurnSpan& a, const BurnSpan& b)
{
    const auto same = [](const auto& x, const auto& y) { return std::memcmp(x, y, sizeof x) == 0; };
    return a.row == b.row && a.group == b.group && same(a.alpha_y, b.alpha_y) && same(a.value_y, b.value_y) &&
           same(a.alpha_c, b.alpha_c) && same(a.value_cb, b.value_cb) && same(a.value_cr, b.value_cr) &&
           a.opaque == b.opaque && (!a.opaque || same(a.opaque_words, b.opaque_words));
}

/// The span of group `group` of overlay row `y`, worked out pixel by pixel
/// as BT.709 / BT.601 and the 10-bit video range define it.
BurnSpan formula_span(const std::vector<uint8_t>& rgba, const Placement& rect, bool sd, uint32_t y,
                      uint64_t group)
{
    const float kr = sd ? 0.299f : 0.2126f, kg = sd ? 0.587f : 0.7152f, kb = sd ? 0.114f : 0.0722f;
    BurnSpan span;
    span.row = rect.y + y;
    span.group = group;
    float cb[6]{}, cr[6]{};
    for (int p = 0; p < 6; ++p) {
        const int64_t x = int64_t(group * 6) - int64_t(rect.x) + p;
        if (x < 0 || x >= int64_t(rect.width))
            continue;
        const uint8_t* px = rgba.data() + (size_t(y) * rect.width + size_t(x)) * 4;
        const float r = px[0] / 255.0f, g = px[1] / 255.0f, b = px[2] / 255.0f, a = px[3] / 255.0f;
        const float luma = (kg * g + kr * r) + kb * b;
        span.alpha_y[p] = a;
        span.value_y[p] = a * 64 + luma * 876;
        cb[p] = a * 512 + (b - luma) / (2 * (1 - kb)) * 896;
        cr[p] = a * 512 + (r - luma) / (2 * (1 - kr)) * 896;
    }
    for (int q = 0; q < 3; ++q) {
        span.alpha_c[q] = (span.alpha_y[2 * q] + span.alpha_y[2 * q + 1]) * 0.5f;
        span.value_cb[q] = (cb[2 * q] + cb[2 * q + 1]) * 0.5f;
        span.value_cr[q] = (cr[2 * q] + cr[2 * q + 1]) * 0.5f;
    }
    return span;
}

bool same_values(const BurnSpan& a, const BurnSpan& b)
{
    BurnSpan plain = a;
    plain.opaque = b.opaque;
    std::memcpy(plain.opaque_words, b.opaque_words, sizeof plain.opaque_words);
    return same_span(plain, b);
}

// A changed overlay is drawn and reduced in bands of rows on the workers,
// into the storage of the last list: the spans must be those of the whole
// picture rasterised and reduced on one thread, whatever the placement cuts
// (a pillarbox whose left edge splits a group) and whatever the storage held.
TEST(BurnSpans, DrawnInBandsTheyAreTheWholePicturesSpans)
{
    struct Case {
        Placement rect;
        bool sd;
    };
    const Case cases[] = {{{0, 0, 1920, 1080}, false},
                          {{243, 0, 1434, 1080}, false},
                          {{0, 0, 720, 486}, true},
                          {{0, 0, 1920, 1080}, false}};
    orv::media::v210::RowWorkers workers;
    BurnSpans reused;
    for (const Case& c : cases) {
        auto state = hd_burn(1, true, {CaptionPick::Cea608, false, 2});
        state->rect = c.rect;
        state->sd = c.sd;
        const auto shapes = burn::build_shapes(*state, 100);
        ASSERT_TRUE(has_text(shapes));
        const std::vector<uint8_t> rgba =
            orv::overlay::raster::rasterize(shapes, c.rect.width, c.rect.height);
        const BurnSpans expected = burn::make_spans(rgba, c.rect, c.sd);
        ASSERT_GT(expected.size(), 1000u);
        // One span for each group holding a visible pixel, in order, with
        // the formula's values.
        size_t next = 0, wrong = 0;
        for (uint32_t y = 0; y < c.rect.height; ++y) {
            uint64_t last = UINT64_MAX;
            for (uint32_t x = 0; x < c.rect.width; ++x) {
                const uint64_t g = (c.rect.x + x) / 6;
                if (rgba[(size_t(y) * c.rect.width + x) * 4 + 3] == 0 || g == last)
                    continue;
                last = g;
                wrong += next >= expected.size() ||
                         !same_values(formula_span(rgba, c.rect, c.sd, y, g), expected[next]);
                ++next;
            }
        }
        EXPECT_EQ(next, expected.size());
        EXPECT_EQ(wrong, 0u) << c.rect.x << " " << c.rect.width;
        EXPECT_TRUE(std::ranges::any_of(expected, &BurnSpan::opaque));
        EXPECT_FALSE(std::ranges::all_of(expected, &BurnSpan::opaque));
        burn::draw_spans(shapes, c.rect, c.sd, workers, reused);
        ASSERT_EQ(reused.size(), expected.size()) << c.rect.x;
        size_t differing = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            differing += !same_span(reused[i], expected[i]);
        EXPECT_EQ(differing, 0u) << c.rect.x << " " << c.rect.width;
    }
}

// Burn-in draws into a picture that was packed for the frame in place, and
// makes a clean copy when a repeat of it needs another overlay or none. The
// card must get the bytes of the copying path over the clean picture on
// every frame, and no picture handed out may change afterwards.
TEST(BurnInPlace, GivesTheCopysBytesAndMakesACleanCopyWhenTheOverlayChanges)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    constexpr uint32_t kW = 384, kH = 216;
    constexpr uint64_t kFrames = 90;
    // The segment starts five frames before the programme's first CC1
    // caption shows, so that the overlay changes within it.
    const auto programme = orv::test::captions::caption_programme(300);
    auto track = std::make_shared<orv::captions::timeline::SharedTrack>();
    for (size_t k = 0; k < programme.size(); ++k)
        track->write()->push_cc_data(k, {}, programme[k]);
    uint64_t shown = 0;
    {
        auto probe = hd_burn(0, true, {CaptionPick::Cea608, false, 0});
        probe->track = track;
        const auto blank = burn::build_shapes(*probe, 0);
        for (shown = 1; shown < programme.size() && burn::build_shapes(*probe, shown) == blank; ++shown) {
        }
    }
    ASSERT_LT(shown, programme.size());
    ASSERT_GE(shown, 5u);
    const uint64_t first = shown - 5;
    const auto clip = orv::test::sdi::make_clip(kW, kH, "25", int(first + 48));
    ASSERT_FALSE(clip.empty());
    auto options = [&](uint8_t safe_area) {
        auto state = std::make_unique<BurnState>();
        state->rect = {0, 0, kW, kH};
        state->safe_area = safe_area;
        state->centre_cut = true;
        state->burn_captions = true;
        state->pick = {CaptionPick::Cea608, false, 0};
        state->track = track;
        return state;
    };

    // The clean pictures of every source frame, from a run without burn-in.
    std::map<uint64_t, Picture> clean;
    {
        FrameState state(kW, kH);
        PlayoutControl control;
        control.post_command(PlayCommand{1, orv::test::sdi::open_segment(clip, 1, 25, first), 255, false});
        for (uint64_t b = 0; b < 48; ++b) {
            const PreparedFrame f = engine::prepare_frame(state, control, b);
            clean.emplace(f.source_frame, f.picture);
        }
    }
    // The copying path of a burn state of each setting, its own.
    std::unique_ptr<BurnState> reference[3] = {nullptr, options(1), options(2)};
    auto setting = [](uint64_t b) -> uint8_t { // safe-area mode; 0 is burn-in off
        return b < 21 ? 1 : b < 41 ? 2 : b < 51 ? 0 : b < 75 ? 1 : b < 80 ? 2 : 0;
    };

    // Played at 50 frames a second, every picture is shown twice; the
    // settings change on repeats (21, 41, 51) and while held (75, 80).
    FrameState state(kW, kH);
    PlayoutControl control;
    control.post_command(PlayCommand{2, orv::test::sdi::open_segment(clip, 1, 50, first), 255, false});
    control.post_burn(options(1));
    std::vector<PreparedFrame> sent;
    std::vector<std::vector<uint8_t>> bytes;
    std::set<const BurnSpans*> overlays;
    size_t drawn_in_place = 0;
    for (uint64_t b = 0; b < kFrames; ++b) {
        if (b > 0 && setting(b) != setting(b - 1))
            control.post_burn(setting(b) == 0 ? nullptr : options(setting(b)));
        if (b == 70)
            control.post_command(HoldCommand{});
        sent.push_back(engine::prepare_frame(state, control, b));
        const PreparedFrame& f = sent.back();
        ASSERT_TRUE(clean.contains(f.source_frame));
        EXPECT_EQ(f.source_frame, first + std::min<uint64_t>(b, 69) / 2);
        const Picture& source = clean.at(f.source_frame);
        Picture expected = source;
        if (BurnState* copy = reference[setting(b)].get()) {
            expected = burn::burn_frame(*copy, source, f.source_frame);
            overlays.insert(copy->cached_spans.get());
        }
        ASSERT_EQ(f.picture->bytes, expected->bytes) << "output frame " << b;
        drawn_in_place += f.picture == state.drawn.picture;
        bytes.push_back(f.picture->bytes);
    }
    // The burnt pictures were mostly the segment's own, drawn in place.
    EXPECT_GT(drawn_in_place, kFrames / 2);
    // Both settings drew, and the caption came in while the first was on.
    EXPECT_GE(overlays.size(), 3u);
    // A changed overlay on a repeat is drawn into a clean copy, not into the
    // picture already sent.
    EXPECT_NE(sent[21].picture, sent[20].picture);
    EXPECT_NE(sent[41].picture, sent[40].picture);
    for (size_t b = 0; b < sent.size(); ++b)
        ASSERT_EQ(sent[b].picture->bytes, bytes[b]) << "output frame " << b << " was written again";
}

} // namespace
