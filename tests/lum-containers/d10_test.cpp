#include "lum-containers/mxf/d10_line21.h"

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-containers/essence/mpeg2_intra.h"
#include "lum-containers/mxf/extract.h"
#include "lum-containers/mxf/klv.h"
#include "lum-platform/files.h"
#include "support/drain.h"
#include "support/mxf_builder.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using lum::Bytes;
using lum::ByteView;
using namespace lum::mxf::captions;

constexpr size_t kWidth = 720;
constexpr size_t kHeight = 512;
constexpr uint8_t kBlack = 16;

/// A CEA-608 line 21 row of `width` samples: seven cycles of clock run-in,
/// start bits 0 0 1 and the 16 data bits least significant first, at 26.8125
/// samples a bit, with two-sample ramps between black and peak.
Bytes line21_row(uint8_t b1, uint8_t b2, size_t width = kWidth)
{
    // The signal is 26 bit periods long (7 of run-in, 3 start bits, 16 data bits), so it ends at
    // 20.28 + 26 * 26.8125 = 717.4 and just fits a row of 720 samples. A later first edge or a
    // smaller width would cut off the last data bit.
    constexpr double kBit = 26.8125, kFirstEdge = 20.28;
    constexpr double kPeak = 126;
    std::vector<std::pair<double, bool>> edges;
    for (int c = 0; c < 7; ++c) {
        // One run-in cycle lasts one bit period, high in its first half and low in its second.
        edges.emplace_back(kFirstEdge + c * kBit, true);
        edges.emplace_back(kFirstEdge + (c + 0.5) * kBit, false);
    }
    std::vector<bool> bits = {false, false, true};
    for (int i = 0; i < 16; ++i)
        bits.push_back(((i < 8 ? b1 : b2) >> (i % 8)) & 1);
    // The first start bit begins at 20.28 + 7 * 26.8125 = 207.97; the third, the only one that is
    // high, rises two bits later at 261.59.
    const double start = kFirstEdge + 7 * kBit;
    bool level = false;
    for (size_t i = 0; i < bits.size(); ++i) {
        // Only a change of level makes an edge. The run-in ends low, so the two zero start bits
        // add none, and a run of equal data bits stays flat.
        if (bits[i] != level)
            edges.emplace_back(start + double(i) * kBit, bits[i]);
        level = bits[i];
    }
    edges.emplace_back(start + double(bits.size()) * kBit, false);
    Bytes row(width);
    for (size_t n = 0; n < width; ++n) {
        double high = 0;
        for (const auto& [at, rising] : edges) {
            // The ramp is centred on the edge: 0 one sample before it, 0.5 on it and 1 one sample
            // after it.
            const double ramp = std::clamp((double(n) - at) / 2.0 + 0.5, 0.0, 1.0);
            // Edges are stored from left to right, so the last one whose ramp has begun decides
            // the level. They lie at least half a bit (13.4 samples) apart, so two ramps never
            // overlap.
            if (ramp > 0)
                high = rising ? ramp : 1.0 - ramp;
        }
        row[n] = uint8_t(std::lround(kBlack + high * (kPeak - kBlack)));
    }
    return row;
}

// CEA-608 bytes carry odd parity in bit 7, so a good byte has an odd number of ones.
bool odd(uint8_t b)
{
    return std::popcount(b) % 2 == 1;
}

// The expected decode of two bytes: the values keep their parity bit, and the flags are worked out
// here, independently of the decoder.
lum::line21::Line21Pair pair_of(uint8_t b1, uint8_t b2)
{
    return {b1, b2, odd(b1), odd(b2)};
}

/// Frame rows 16 to 31 (macroblock row 1), black but for the given rows.
LumaRows band_with(const std::map<uint32_t, std::pair<uint8_t, uint8_t>>& waveforms)
{
    LumaRows rows{Bytes(kWidth * 16, kBlack), 16, kWidth, uint32_t(kWidth)};
    for (const auto& [row, bytes] : waveforms) {
        const Bytes line = line21_row(bytes.first, bytes.second);
        // Rows must lie between 16 and 31, or the copy leaves the buffer. Row 28, for example,
        // starts at sample 12 * 720 = 8640.
        std::copy(line.begin(), line.end(), rows.samples.begin() + long((row - 16) * kWidth));
    }
    return rows;
}

// A row decoder that ignores its input and gives a fixed answer. The rows are captured by value,
// so it stays valid after the argument is gone.
PictureRowDecoder returning(DecodedRows rows)
{
    return [rows](ByteView, bool) -> lum::Result<DecodedRows, lum::ContainerError> { return rows; };
}

// Even frame rows belong to field 1 and odd ones to field 2; each field is searched without regard
// to the other.
TEST(D10Line21, SearchesTheRowsOfEachFieldInOrder)
{
    using Waveforms = std::map<uint32_t, std::pair<uint8_t, uint8_t>>;
    struct Case {
        std::string name;
        Waveforms waveforms;
        std::optional<uint32_t> first_row, second_row;
    };
    const std::vector<Case> cases = {
        {"lines 21 and 284 in place", {{28, {0x94, 0xAE}}, {29, {0x80, 0x80}}}, 28, 29},
        {"field 1 one line up", {{26, {0x91, 0xD0}}}, 26, std::nullopt},
        {"the nominal row wins", {{26, {0x91, 0xD0}}, {28, {0x54, 0x68}}, {31, {0x15, 0x2C}}}, 28, 31},
        {"last resort rows", {{16, {0x94, 0x20}}, {17, {0x94, 0x20}}}, 16, 17},
        {"no waveform", {}, std::nullopt, std::nullopt},
    };
    lum::io::MemoryReader input(Bytes(100, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LumaRows rows = band_with(c.waveforms);
        const auto result = decode_d10_line21(input, 100, 0, returning(rows)).value();
        EXPECT_EQ(result.first_found, c.first_row.has_value());
        EXPECT_EQ(result.second_found, c.second_row.has_value());
        EXPECT_EQ(result.first_decode.has_value(), c.first_row.has_value());
        EXPECT_EQ(result.second_decode.has_value(), c.second_row.has_value());
        // The element is shorter than the first read step, so it is read whole and no further.
        EXPECT_EQ(result.bytes_read, 100u);
        if (c.first_row) {
            EXPECT_EQ(result.first_row, *c.first_row);
            const auto& [b1, b2] = c.waveforms.at(*c.first_row);
            EXPECT_EQ(result.first_decode, pair_of(b1, b2));
        }
        if (c.second_row) {
            EXPECT_EQ(result.second_row, *c.second_row);
            const auto& [b1, b2] = c.waveforms.at(*c.second_row);
            EXPECT_EQ(result.second_decode, pair_of(b1, b2));
        }
    }

    // A byte with even parity comes back as read, flagged.
    const auto even = decode_d10_line21(input, 100, 0, returning(band_with({{28, {0x14, 0x2C}}}))).value();
    // 0x14 has two bits set and fails odd parity; 0x2C has three and passes. The bad byte must not
    // make the decoder drop the pair.
    ASSERT_TRUE(even.first_decode);
    EXPECT_EQ(even.first_decode->byte1, 0x14);
    EXPECT_FALSE(even.first_decode->parity1_ok);
    EXPECT_TRUE(even.first_decode->parity2_ok);
}

TEST(D10Line21, ReadsMoreOfThePictureUntilRowOneIsComplete)
{
    // A decoder that needs `need` bytes before the row is complete.
    auto needing = [](size_t need, std::vector<std::pair<size_t, bool>>& calls) -> PictureRowDecoder {
        // The call list is held by reference, so it must outlive the decoder made here.
        return [need, &calls](ByteView bytes, bool whole) -> lum::Result<DecodedRows, lum::ContainerError> {
            // Recorded before the size check, so that tries which end in RowsIncomplete are listed
            // too.
            calls.emplace_back(bytes.size(), whole);
            if (bytes.size() < need)
                return RowsIncomplete{};
            // Complete rows without a waveform: enough to end the reading, with no captions to
            // find.
            return band_with({});
        };
    };
    using Calls = std::vector<std::pair<size_t, bool>>;
    lum::io::MemoryReader input(Bytes(200000, 0));
    {
        Calls calls;
        const auto r = decode_d10_line21(input, 100000, 1000, needing(20000, calls)).value();
        EXPECT_EQ(r.bytes_read, 65536u);
        // 16384 bytes are too few for a need of 20000, so the next try gets 65536. The flag stays
        // false because the element has 100000. The bytes read are the length reached, not the sum
        // of both tries, and do not include the offset of 1000.
        EXPECT_EQ(calls, (Calls{{16384, false}, {65536, false}}));
    }
    {
        Calls calls;
        const auto r = decode_d10_line21(input, 30000, 0, needing(20000, calls)).value();
        EXPECT_EQ(r.bytes_read, 30000u);
        // The second step is capped at the element's 30000 bytes, and the flag tells the decoder
        // that no more will come.
        EXPECT_EQ(calls, (Calls{{16384, false}, {30000, true}}));
    }
    {
        Calls calls;
        const auto r = decode_d10_line21(input, 30000, 0, needing(40000, calls));
        ASSERT_FALSE(r);
        // With the whole element given and the row still incomplete, the result is an error rather
        // than a picture without captions.
        EXPECT_EQ(r.error().display(), "invalid MPEG-2 picture: macroblock row 1 is incomplete");
    }
    {
        // An element that runs past the end of a cut input: the bytes there
        // are all there will be.
        lum::io::MemoryReader cut(Bytes(20000, 0));
        Calls calls;
        const auto r = decode_d10_line21(cut, 100000, 0, needing(40000, calls));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "invalid MPEG-2 picture: macroblock row 1 is incomplete");
        // The element claims 100000 bytes but the input ends at 20000, so the flag must follow
        // what could be read and not the stated length.
        EXPECT_EQ(calls, (Calls{{16384, false}, {20000, true}}));
    }
    const auto none = decode_d10_line21(input, 100, 0, returning(NoSequenceHeader{}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(),
              "unsupported: the picture does not start with an MPEG-2 sequence header");
    // The MPEG-2 decoder says the same of bytes that are no MPEG-2 picture.
    const auto zeros = decode_d10_line21(input, 100, 0);
    ASSERT_FALSE(zeros);
    EXPECT_EQ(zeros.error().display(),
              "unsupported: the picture does not start with an MPEG-2 sequence header");
}

/// Encodes one 720 x 512 4:2:2 intra picture at 29.97 Hz from `luma` (the
/// chroma neutral), as D-10 does.
Bytes encode_d10(const Bytes& luma, const std::vector<std::string>& options = {}, bool noisy_top = false)
{
    const auto dir = orv::test::temp_dir();
    const auto in = dir / "in.yuv", out = dir / "out.m2v";
    Bytes yuv = luma;
    // Planar 4:2:2 takes two bytes a pixel, so the 368640 luma bytes grow to 737280; the added
    // half is both chroma planes at neutral 128.
    yuv.resize(kWidth * kHeight * 2, 128);
    if (noisy_top) {
        // Chroma noise in the top macroblock row of both planes, too.
        uint32_t seed = 7;
        // The first chroma plane starts at 368640 and the second at 552960. 4:2:2 halves only the
        // width, so 16 picture rows are 16 chroma rows of 360 samples.
        for (const size_t plane : {kWidth * kHeight, kWidth * kHeight * 3 / 2})
            for (size_t i = 0; i < kWidth / 2 * 16; ++i) {
                // A fixed seed and unsigned wrap-around give the same noise on every run. The top
                // byte is used because the low bits of such a generator repeat quickly.
                seed = seed * 1664525u + 1013904223u;
                yuv[plane + i] = uint8_t(16 + (seed >> 24) % 224);
            }
    }
    EXPECT_TRUE(lum::platform::write_file_atomic(in, yuv));
    std::vector<std::string> args = {"-v",        "error", "-y",         "-f", "rawvideo",   "-pix_fmt",
                                     "yuv422p",   "-s",    "720x512",    "-r", "30000/1001", "-i",
                                     in.string(), "-c:v",  "mpeg2video", "-g", "1",          "-intra_vlc",
                                     "1",         "-dc",   "10"};
    // FFmpeg applies options to the next file named, so these must come after the input and before
    // the output path.
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", "mpeg2video", out.string()});
    const auto made = orv::test::run_tool("ffmpeg", args);
    // Not an ASSERT, since gtest allows those only in functions that return void. After a failure
    // the function goes on and may return empty bytes.
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return lum::platform::read_file(out).value_or(Bytes{});
}

TEST(D10Line21, DecodesWaveformsFromAnEncodedPicture)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // Field 1's waveform one line up (row 26), field 2's in place; noise in
    // macroblock row 0 pushes row 1 past the first 16 KiB of the picture.
    Bytes luma(kWidth * kHeight, kBlack);
    uint32_t seed = 1;
    for (size_t i = 0; i < kWidth * 16; ++i) {
        seed = seed * 1664525u + 1013904223u;
        luma[i] = uint8_t(16 + (seed >> 24) % 200);
    }
    const Bytes row26 = line21_row(0x94, 0x2C), row29 = line21_row(0x80, 0x80);
    std::copy(row26.begin(), row26.end(), luma.begin() + 26 * kWidth);
    std::copy(row29.begin(), row29.end(), luma.begin() + 29 * kWidth);
    // The finest quantiser keeps the noise expensive to code, which makes macroblock row 0 large.
    const Bytes picture = encode_d10(luma, {"-qmin", "1", "-q:v", "1"}, true);
    ASSERT_GT(picture.size(), 20000u);
    ASSERT_TRUE(is_d10_525_picture(picture));

    lum::io::MemoryReader input(picture);
    const auto result = decode_d10_line21(input, picture.size(), 0).value();
    // Proves that the first 16384 bytes were not enough and a further read took place.
    EXPECT_GT(result.bytes_read, 16384u);
    ASSERT_TRUE(result.first_decode);
    EXPECT_EQ(result.first_row, 26u);
    EXPECT_EQ(*result.first_decode, pair_of(0x94, 0x2C));
    ASSERT_TRUE(result.second_decode);
    EXPECT_EQ(result.second_row, 29u);
    EXPECT_EQ(*result.second_decode, pair_of(0x80, 0x80));

    // Cut inside macroblock row 1, the element is refused as incomplete or
    // as a cut bit stream; either way not taken as a picture without captions.
    const auto codes = lum::essence::mpeg2_intra::start_codes(picture);
    // A start code is 00 00 01 and a value byte, so the value is at offset 3. Slice values count
    // macroblock rows from 1, which makes 0x02 row 1.
    const auto row1 =
        std::find_if(codes.begin(), codes.end(), [&](size_t j) { return picture[j + 3] == 0x02; });
    ASSERT_NE(row1, codes.end());
    // The cut has to fall beyond the first read step, so that the decoder asks for more and meets
    // the end.
    ASSERT_GT(*row1, 16384u);
    const size_t cut_at = *row1 + 100;
    lum::io::MemoryReader cut_input(Bytes(picture.begin(), picture.begin() + long(cut_at)));
    const auto cut = decode_d10_line21(cut_input, cut_at, 0);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is<lum::ContainerError::Invalid>()) << cut.error().display();

    // A picture with no waveform is no error.
    const Bytes black = encode_d10(Bytes(kWidth * kHeight, kBlack));
    lum::io::MemoryReader black_input(black);
    const auto nothing = decode_d10_line21(black_input, black.size(), 0).value();
    EXPECT_FALSE(nothing.first_decode || nothing.second_decode);
}

TEST(D10Line21, CaptionsThatBeginAfterBlackPicturesAreFoundAndEveryPictureCounted)
{
    // A D-10 programme that opens with black: its first 60 pictures carry
    // no waveform (and the packages no ANC element), the next 20 carry
    // EDM on line 21. The captions are found on their frames, and the line
    // 21 report counts every picture, those read ahead and not kept too.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const Bytes black = encode_d10(Bytes(kWidth * kHeight, kBlack));
    Bytes luma(kWidth * kHeight, kBlack);
    const Bytes row28 = line21_row(0x94, 0x2C);
    std::copy(row28.begin(), row28.end(), luma.begin() + 28 * kWidth);
    const Bytes captioned = encode_d10(luma);
    ASSERT_TRUE(is_d10_525_picture(black) && is_d10_525_picture(captioned));
    constexpr size_t kLead = 60, kCaptioned = 20;
    orv::test::MxfLayout layout;
    for (size_t i = 0; i < kLead + kCaptioned; ++i)
        layout.frames.push_back({i < kLead ? black : captioned, std::nullopt});
    const Bytes file = orv::test::build_mxf(layout);

    auto counter = std::make_shared<std::atomic<uint64_t>>(0);
    auto input =
        std::make_shared<lum::io::CountingReader>(std::make_unique<lum::io::MemoryReader>(file), counter);
    auto extraction = lum::mxf::extract_mxf(input, file.size(), {}, counter);
    ASSERT_TRUE(extraction) << extraction.error().display();
    EXPECT_EQ(extraction->report.carriage, lum::extract::CarriageKind::Line21Vbi);
    const auto drained = orv::test::drain_source(*extraction->source, 1000);
    EXPECT_TRUE(drained.errors.empty());
    // Black pictures give no caption frame, yet they still count in the indexes, which run from 60
    // to 79.
    ASSERT_EQ(drained.frames.size(), kCaptioned);
    for (size_t k = 0; k < kCaptioned; ++k)
        EXPECT_EQ(drained.frames[k].frame_index, kLead + k);
    EXPECT_EQ(extraction->notes->snapshot(),
              std::vector<std::string>{
                  "line 21 waveform in 20 of 80 pictures in field 1 (line 21), 0 in field 2 (line 284)"});
}

TEST(D10Line21, ReadsTheBytesFfmpegReadsFromAD10File)
{
    ORV_REQUIRE_SAMPLE(gz, "mxf/made-d10-line21.mxf.gz");
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PYTHON_MODULE("gzip");
    const auto mxf = orv::test::temp_dir() / "d10.mxf";
    ASSERT_TRUE(orv::test::gunzip(gz, mxf));
    const auto expected = orv::test::readeia608(mxf);
    // Keyed by picture number and frame row. The lower bound keeps an empty or nearly empty FFmpeg
    // result from passing as agreement.
    ASSERT_GE(expected.size(), 40u);

    // The picture elements (SMPTE ST 379-1 picture items), in file order.
    auto file = lum::io::FileReader::open(mxf);
    ASSERT_TRUE(file);
    const uint64_t size = file->size().value();
    std::vector<lum::mxf::klv::Klv> pictures;
    for (uint64_t at = 0; at < size;) {
        const auto klv = lum::mxf::klv::read_klv(*file, at, size);
        ASSERT_TRUE(klv) << klv.error().display();
        const auto& k = klv->key;
        // Bytes 0 to 3 are the SMPTE label prefix and bytes 8 to 11 mark an essence element; bytes
        // 4 to 7 are not compared. Byte 12 then gives the item type, where 0x05 and 0x15 are the
        // two picture items.
        const bool essence = k[0] == 0x06 && k[1] == 0x0E && k[2] == 0x2B && k[3] == 0x34 && k[8] == 0x0D &&
                             k[9] == 0x01 && k[10] == 0x03 && k[11] == 0x01;
        if (essence && (k[12] == 0x05 || k[12] == 0x15))
            pictures.push_back(*klv);
        // Steps over the value to the next key; other packets are passed by in the same way.
        at = klv->end();
    }
    ASSERT_EQ(pictures.size(), 30u);

    size_t compared = 0;
    for (size_t f = 0; f < pictures.size(); ++f) {
        SCOPED_TRACE(f);
        const auto result = decode_d10_line21(*file, pictures[f].length, pictures[f].value_offset());
        ASSERT_TRUE(result) << result.error().display();
        // Macroblock row 1 must be complete within the first read step, or within the whole
        // element if that is shorter.
        EXPECT_EQ(result->bytes_read, std::min<uint64_t>(pictures[f].length, 16384));
        for (const auto& [found, row, decode] :
             {std::tuple{result->first_found, result->first_row, result->first_decode},
              std::tuple{result->second_found, result->second_row, result->second_decode}}) {
            ASSERT_TRUE(found);
            ASSERT_TRUE(decode);
            const auto theirs = expected.find({f, row});
            ASSERT_NE(theirs, expected.end()) << "ffmpeg read nothing on row " << row;
            // Both bytes as one number with the first on top: 0x94 and 0x2C give 0x942C.
            EXPECT_EQ(decode->byte1 << 8 | decode->byte2, theirs->second) << "row " << row;
            ++compared;
        }
        EXPECT_EQ(result->first_row, kLine21Row);
        EXPECT_EQ(result->second_row, kLine284Row);
    }
    // Each picture adds two comparisons, 60 in all. Equal counts show that FFmpeg found no pair
    // beyond those compared here.
    EXPECT_EQ(compared, expected.size());
}

} // namespace
