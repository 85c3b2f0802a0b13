#include "lum-core/line21.h"

#include <libzvbi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using lum::line21::decode_line;
using lum::line21::Line21Pair;

constexpr double kBit = 26.8125; // samples per bit at 720 samples per row

bool odd(uint8_t b)
{
    return std::popcount(b) % 2 == 1;
}

Line21Pair pair_of(uint8_t b1, uint8_t b2)
{
    return {b1, b2, odd(b1), odd(b2)};
}

// A line 21 row drawn as bit cells with short linear transitions: a clock
// run-in of `cycles` cycles (half a bit high, half low), start bits 0 0 1 and
// the 16 data bits, least significant bit first.
struct SquareRow {
    double first_edge = 20.28; // chosen so the last data bit centre lands on a whole sample
    int cycles = 7;
    double black = 16, peak = 126;
    size_t width = 720;

    // The cell boundaries where the level changes, each with the level after it.
    std::vector<std::pair<double, bool>> transitions(uint8_t b1, uint8_t b2) const
    {
        std::vector<std::pair<double, bool>> out;
        for (int c = 0; c < cycles; ++c) {
            out.emplace_back(first_edge + c * kBit, true);
            out.emplace_back(first_edge + (c + 0.5) * kBit, false);
        }
        const double start = first_edge + cycles * kBit; // two zero start bits, then a one
        std::vector<bool> bits = {false, false, true};
        for (int i = 0; i < 16; ++i)
            bits.push_back(((i < 8 ? b1 : b2) >> (i % 8)) & 1);
        bool level = false;
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i] != level)
                out.emplace_back(start + double(i) * kBit, bits[i]);
            level = bits[i];
        }
        out.emplace_back(start + double(bits.size()) * kBit, false);
        return out;
    }

    // Nominal centre of data bit 15.
    double last_bit_centre() const { return first_edge + (cycles + 2) * kBit + 16.5 * kBit; }

    std::vector<uint8_t> draw(uint8_t b1, uint8_t b2) const
    {
        const auto edges = transitions(b1, b2);
        std::vector<uint8_t> row(width);
        for (size_t n = 0; n < width; ++n) {
            double level = 0; // fraction of the way from black to peak
            for (const auto& [at, high] : edges) {
                const double ramp = std::clamp((double(n) - at) / 2.0 + 0.5, 0.0, 1.0);
                if (ramp > 0)
                    level = high ? ramp : 1.0 - ramp;
            }
            row[n] = uint8_t(std::lround(black + level * (peak - black)));
        }
        return row;
    }
};

TEST(Line21, DecodesASyntheticRow)
{
    const SquareRow shape;
    EXPECT_EQ(decode_line(shape.draw(0x94, 0x2C)), pair_of(0x94, 0x2C));

    // The same row stretched to twice the samples: the bit period scales with the width.
    const auto row = shape.draw(0x94, 0x2C);
    std::vector<uint8_t> wide;
    for (uint8_t s : row)
        wide.insert(wide.end(), 2, s);
    EXPECT_EQ(decode_line(wide), pair_of(0x94, 0x2C));

    // An even-parity byte keeps its value and clears its flag.
    EXPECT_EQ(decode_line(shape.draw(0x14, 0x2C)), (Line21Pair{0x14, 0x2C, false, true}));
    EXPECT_EQ(decode_line(shape.draw(0x94, 0x2D)), (Line21Pair{0x94, 0x2D, true, false}));
}

TEST(Line21, RefusesRowsWithoutAWaveform)
{
    const SquareRow shape;
    const auto good = shape.draw(0x94, 0x2C);

    std::vector<uint8_t> short_row(good.begin(), good.begin() + 359);
    EXPECT_FALSE(decode_line(short_row));
    EXPECT_FALSE(decode_line(std::vector<uint8_t>(720, 80))); // uniform

    SquareRow flat = shape;
    flat.black = 50;
    flat.peak = 73; // a swing of 23
    EXPECT_FALSE(decode_line(flat.draw(0x94, 0x2C)));
    flat.peak = 74; // 24 is enough
    EXPECT_EQ(decode_line(flat.draw(0x94, 0x2C)), pair_of(0x94, 0x2C));

    SquareRow five = shape;
    five.cycles = 5; // 5 edges, 4 good spacings: no run-in
    EXPECT_FALSE(decode_line(five.draw(0x94, 0x2C)));
    SquareRow six = shape;
    six.cycles = 6; // 5 good spacings are enough
    EXPECT_EQ(decode_line(six.draw(0x94, 0x2C)), pair_of(0x94, 0x2C));

    // Bit 15 needs a sample on each side of its centre.
    const auto centre = size_t(std::lround(shape.last_bit_centre()));
    EXPECT_FALSE(decode_line(std::span(good).first(centre + 1)));
    EXPECT_EQ(decode_line(std::span(good).first(centre + 2)), pair_of(0x94, 0x2C));

    // Start bits that are not 0 0 1.
    auto bad_start = good;
    const auto zero_bit = size_t(std::lround(shape.first_edge + (shape.cycles + 0.5) * kBit));
    for (size_t i = zero_bit - 4; i <= zero_bit + 4; ++i)
        bad_start[i] = 126;
    EXPECT_FALSE(decode_line(bad_start));
}

// libzvbi draws line 21 as the standard describes it: a sine-wave run-in at
// 50 IRE and shaped data bits. Rows are taken at BT.601 sampling (13.5 MHz,
// 720 samples per row) and at twice that, at several levels, offsets and
// noise amplitudes, and must decode to the bytes libzvbi was given.
struct ZvbiRow {
    int rate = 13500000;
    int width = 720;
    int offset = 122; // samples from 0H to the first sample of the row
    int blank = 16, white = 235;
    unsigned noise = 0;
};

std::vector<uint8_t> zvbi_row(const ZvbiRow& p, uint8_t b1, uint8_t b2, unsigned seed)
{
    vbi_sampling_par sp;
    std::memset(&sp, 0, sizeof sp);
    sp.scanning = 525;
    sp.sampling_format = VBI_PIXFMT_YUV420;
    sp.sampling_rate = p.rate;
    sp.bytes_per_line = p.width;
    sp.offset = p.offset;
    sp.start[0] = 21;
    sp.count[0] = 1;
    sp.start[1] = 284;
    sp.count[1] = 0;
    sp.synchronous = true;
    vbi_sliced sliced;
    std::memset(&sliced, 0, sizeof sliced);
    sliced.id = VBI_SLICED_CAPTION_525_F1;
    sliced.line = 21;
    sliced.data[0] = b1;
    sliced.data[1] = b2;
    std::vector<uint8_t> raw(size_t(p.width));
    EXPECT_TRUE(vbi_raw_vbi_image(raw.data(), raw.size(), &sp, p.blank, p.white, false, &sliced, 1));
    if (p.noise) {
        EXPECT_TRUE(vbi_raw_add_noise(raw.data(), &sp, 0, 5000000, p.noise, seed));
    }
    return raw;
}

TEST(Line21, DecodesRowsDrawnByLibzvbi)
{
    const std::vector<std::pair<std::string, ZvbiRow>> setups = {
        {"BT.601", {}},
        {"27 MHz", {.rate = 27000000, .width = 1440, .offset = 244}},
        {"early", {.offset = 100}},
        {"late", {.offset = 150}},
        {"raised black", {.blank = 60, .white = 220}},
        {"low level", {.blank = 10, .white = 70}},
        {"noise", {.noise = 20}},
        {"noise at 27 MHz", {.rate = 27000000, .width = 1440, .offset = 244, .noise = 25}},
        {"low level with noise", {.blank = 30, .white = 130, .noise = 8}},
    };
    const std::vector<std::pair<uint8_t, uint8_t>> pairs = {
        {0x94, 0x2C}, {0x80, 0x80}, {0x91, 0xD0}, {0x54, 0x68}, {0xFF, 0x01},
        {0x01, 0xFE}, {0x14, 0xAD}, {0x00, 0x00}, {0xAA, 0x55}, {0x7F, 0xE0},
    };
    unsigned seed = 1;
    for (const auto& [name, setup] : setups) {
        for (const auto& [b1, b2] : pairs) {
            const auto row = zvbi_row(setup, b1, b2, seed++);
            EXPECT_EQ(decode_line(row), pair_of(b1, b2))
                << name << " " << lum::hex_byte(b1) << " " << lum::hex_byte(b2);
        }
    }
}

TEST(Line21, ReadsTheSameBytesAsFfmpegInAD10File)
{
    ORV_REQUIRE_SAMPLE(gz, "mxf/made-d10-line21.mxf.gz");
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PYTHON_MODULE("gzip");
    const auto dir = orv::test::temp_dir();
    const auto mxf = dir / "d10.mxf";
    const auto luma = dir / "luma.gray";
    ASSERT_TRUE(orv::test::gunzip(gz, mxf));
    // FFmpeg's own line 21 reader, over the decoded pictures.
    const auto expected = orv::test::readeia608(mxf);
    ASSERT_GE(expected.size(), 40u);

    const auto dump = orv::test::run_tool("ffmpeg", {"-v", "error", "-i", mxf.string(), "-f", "rawvideo",
                                                     "-pix_fmt", "gray", "-y", luma.string()});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    const auto pixels = lum::platform::read_file(luma);
    ASSERT_TRUE(pixels);
    constexpr size_t kWidth = 720, kHeight = 512;
    ASSERT_EQ(pixels->size() % (kWidth * kHeight), 0u);
    const size_t frames = pixels->size() / (kWidth * kHeight);

    size_t compared = 0;
    for (const auto& [where, bytes] : expected) {
        const auto [f, row] = where;
        ASSERT_LT(size_t(f), frames);
        const auto samples = std::span(*pixels).subspan((size_t(f) * kHeight + size_t(row)) * kWidth, kWidth);
        const auto pair = decode_line(samples);
        ASSERT_TRUE(pair) << "frame " << f << " row " << row;
        EXPECT_EQ(pair->byte1 << 8 | pair->byte2, bytes) << "frame " << f << " row " << row;
        EXPECT_EQ(pair->parity1_ok, odd(pair->byte1));
        EXPECT_EQ(pair->parity2_ok, odd(pair->byte2));
        ++compared;
    }
    // Rows above the waveform hold picture black: nothing to read there.
    const auto blank = std::span(*pixels).subspan(10 * kWidth, kWidth);
    EXPECT_FALSE(decode_line(blank));
    EXPECT_EQ(compared, expected.size());
}

TEST(Line21, SurvivesDamagedRows)
{
    const auto row = SquareRow{}.draw(0x94, 0x2C);
    const orv::test::MutationBytes input(row.begin(), row.end());
    size_t decoded = 0;
    orv::test::for_each_mutation(input, 21, 4000, [&](const orv::test::MutationBytes& variant) {
        if (const auto pair = decode_line(variant)) {
            ++decoded;
            EXPECT_EQ(pair->parity1_ok, odd(pair->byte1));
            EXPECT_EQ(pair->parity2_ok, odd(pair->byte2));
        }
    });
    EXPECT_GT(decoded, 0u); // small damage away from the waveform still decodes
}

} // namespace
