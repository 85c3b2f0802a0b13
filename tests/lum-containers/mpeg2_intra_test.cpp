/*
 * Checks an MPEG-2 intra picture decoder in two ways: against luma that ffmpeg decodes from
 * streams it encoded itself, and against small pictures built bit by bit. The ffmpeg tests get
 * their data from encode(), which cuts the stream into pictures at the sequence headers. The
 * hand-made ones join headers() and slice() into one element with picture_with(). Both then parse
 * the headers first and pass the parsed picture to decode_line21_rows, which returns a band of
 * macroblock rows. Several tests share one encoded reference picture and only read it.
 */
#include "lum-containers/essence/mpeg2_intra.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace lum::essence::mpeg2_intra;
using lum::Bytes;
using lum::ByteView;

std::string error_text(const lum::ContainerError& error)
{
    return error.display();
}

// ---------------------------------------------------------------------------
// Pictures made by ffmpeg, checked against ffmpeg's own decoding

struct Encoded {
    std::vector<Bytes> pictures; ///< Each from its sequence header to the next.
    /// ffmpeg's decoded luma, frame after frame, as coded (the plane itself,
    /// not converted to full-range gray).
    Bytes gray;
    // The size asked for, not rounded up to macroblocks. It is set before the files are read, so
    // it holds even when pictures is empty.
    size_t width = 0, height = 0;
};

// Runs ffmpeg twice, first to encode two frames of a test pattern, then to decode the result to
// raw luma. Failures are only recorded here and do not stop the test, so a caller must check
// pictures before indexing it.
Encoded encode(const std::vector<std::string>& options, size_t width = 720, size_t height = 512,
               const std::string& filter = "")
{
    const auto dir = orv::test::temp_dir();
    const auto m2v = dir / "out.m2v", gray = dir / "out.gray";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // With -g 1 every frame is an intra picture, the only kind the row decoder accepts.
    std::vector<std::string> args = {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=" + size + ":rate=30000/1001" + filter,
                                     "-frames:v",
                                     "2",
                                     "-c:v",
                                     "mpeg2video",
                                     "-g",
                                     "1"};
    // ffmpeg applies options to the next file named, so the caller's options must stand after the
    // input and before the output path.
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", "mpeg2video", m2v.string()});
    const auto made = orv::test::run_tool("ffmpeg", args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    const auto decoded =
        orv::test::run_tool("ffmpeg", {"-v", "error", "-y", "-i", m2v.string(), "-vf", "extractplanes=y",
                                       "-f", "rawvideo", "-pix_fmt", "gray", gray.string()});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;

    Encoded out;
    out.width = width;
    out.height = height;
    const auto stream = lum::platform::read_file(m2v);
    const auto luma = lum::platform::read_file(gray);
    // If either file can't be read, pictures stays empty, and the callers' checks on it fail the
    // test.
    if (!stream || !luma)
        return out;
    out.gray = *luma;
    // The start code of a sequence header. Cutting here gives one element per picture because the
    // encoder repeats this header before each intra frame.
    const Bytes header = {0x00, 0x00, 0x01, 0xB3};
    std::vector<size_t> starts;
    // Stepping on by one byte after a match keeps the search from finding the same header again.
    for (auto it = stream->begin();
         (it = std::search(it, stream->end(), header.begin(), header.end())) != stream->end(); ++it)
        starts.push_back(size_t(it - stream->begin()));
    // The end of the stream closes the last picture. N headers thus give N pictures, and without a
    // header the loop below does not run.
    starts.push_back(stream->size());
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        out.pictures.emplace_back(stream->begin() + long(starts[i]), stream->begin() + long(starts[i + 1]));
    return out;
}

/// The first picture of a default 4:2:2 encoding, shared by the tests that
/// take one apart.
const Encoded& reference()
{
    // A static local, so ffmpeg runs on the first call only and later tests reuse the result.
    static const Encoded encoded = encode({"-pix_fmt", "yuv422p", "-q:v", "4"});
    return encoded;
}

// The program check must come first, because the first call of reference() runs ffmpeg. This is a
// macro because a failed ASSERT returns from the function it stands in, which has to be the test
// body.
#define REQUIRE_FFMPEG_PICTURE()                                                                             \
    ORV_REQUIRE_PROGRAM("ffmpeg");                                                                           \
    ASSERT_FALSE(reference().pictures.empty())

// One encoder setting with the header values it must lead to. The defaults describe a plain 4:2:2
// picture with frame DCT and 8-bit DC, so a case names only what it changes.
struct OptionCase {
    std::string name;
    std::vector<std::string> options;
    size_t width = 720, height = 512;
    std::string filter; ///< Appended to the lavfi source.
    /// What the headers must then say, so that the option was really used.
    bool intra_vlc = false, non_linear = false, alternate = false;
    bool frame_pred_frame_dct = true; ///< Frame DCT only; false lets macroblocks choose field DCT.
    // The number of DC bits minus 8: the 9, 10 and 11-bit cases expect 1, 2 and 3.
    uint8_t dc_precision = 0;
    // As coded in the sequence extension: 1 is 4:2:0, 2 is 4:2:2.
    uint8_t chroma_format = 2;
};

// Decodes each picture in full and compares it sample by sample with ffmpeg. The header checks
// come first, so that an option the encoder ignored shows up as a failure and not as a pass for
// the wrong path.
TEST(Mpeg2Intra, MatchesFfmpegLumaAcrossEncoderOptions)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const std::string noise = ",noise=alls=40:allf=t";
    // The last entry breaks the pattern, which would have ended in 22. Finding 99 at index 63
    // shows that the matrix was read to its end.
    const std::vector<std::string> matrix = {
        "-intra_matrix",
        "8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,"
        "12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,99"};
    std::vector<OptionCase> cases = {
        {.name = "4:2:0 defaults", .options = {"-pix_fmt", "yuv420p"}, .chroma_format = 1},
        {.name = "4:2:2", .options = {"-pix_fmt", "yuv422p"}},
        {.name = "intra VLC", .options = {"-pix_fmt", "yuv422p", "-intra_vlc", "1"}, .intra_vlc = true},
        {.name = "non-linear quantiser",
         .options = {"-pix_fmt", "yuv422p", "-non_linear_quant", "1", "-qmax", "28", "-q:v", "3"},
         .non_linear = true},
        // The encoder marks alternate-scan pictures as interlaced.
        {.name = "alternate scan",
         .options = {"-pix_fmt", "yuv422p", "-alternate_scan", "1"},
         .alternate = true,
         .frame_pred_frame_dct = false},
        {.name = "9-bit DC", .options = {"-pix_fmt", "yuv422p", "-dc", "9"}, .dc_precision = 1},
        {.name = "10-bit DC", .options = {"-pix_fmt", "yuv422p", "-dc", "10"}, .dc_precision = 2},
        {.name = "11-bit DC", .options = {"-pix_fmt", "yuv422p", "-dc", "11"}, .dc_precision = 3},
        {.name = "interlaced DCT",
         .options = {"-pix_fmt", "yuv422p", "-flags", "+ildct"},
         .frame_pred_frame_dct = false},
        // Fine quantisation of noise: long codes, escapes and saturation.
        {.name = "everything, fine quantiser, noise",
         .options = {"-pix_fmt", "yuv422p", "-intra_vlc", "1", "-non_linear_quant", "1", "-alternate_scan",
                     "1", "-dc", "10", "-flags", "+ildct", "-qmin", "1", "-qmax", "28", "-q:v", "1"},
         .filter = noise,
         .intra_vlc = true,
         .non_linear = true,
         .alternate = true,
         .frame_pred_frame_dct = false,
         .dc_precision = 2},
        {.name = "table zero, linear, fine quantiser, noise",
         .options = {"-pix_fmt", "yuv420p", "-qmin", "1", "-q:v", "1"},
         .filter = noise,
         .chroma_format = 1},
        {.name = "loaded intra matrix", .options = {"-pix_fmt", "yuv422p"}},
        {.name = "partial macroblocks (718x486)",
         .options = {"-pix_fmt", "yuv422p"},
         .width = 718,
         .height = 486},
    };
    // Picks "loaded intra matrix" by its place, second from the end. A case added behind it needs
    // a new index here, or the matrix goes to another case.
    auto& loaded = cases[cases.size() - 2].options;
    loaded.insert(loaded.end(), matrix.begin(), matrix.end());

    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = encode(c.options, c.width, c.height, c.filter);
        ASSERT_EQ(e.pictures.size(), 2u);
        // Two frames of one byte per sample without padding. The comparison below indexes gray
        // without further checks and relies on this.
        ASSERT_EQ(e.gray.size(), 2 * c.width * c.height);
        for (size_t f = 0; f < e.pictures.size(); ++f) {
            // The result has two levels: an error for damaged headers, and success without a value
            // for data that is not an MPEG-2 sequence start.
            const auto picture = parse_picture(e.pictures[f]);
            ASSERT_TRUE(picture && *picture) << (picture ? "absent" : error_text(picture.error()));
            EXPECT_EQ(picture.value()->width, c.width);
            EXPECT_EQ(picture.value()->height, c.height);
            EXPECT_EQ(picture.value()->chroma_format, c.chroma_format);
            EXPECT_EQ(picture.value()->intra_vlc_format, c.intra_vlc);
            EXPECT_EQ(picture.value()->q_scale_type, c.non_linear);
            EXPECT_EQ(picture.value()->alternate_scan, c.alternate);
            EXPECT_EQ(picture.value()->frame_pred_frame_dct, c.frame_pred_frame_dct);
            EXPECT_EQ(picture.value()->intra_dc_precision, c.dc_precision);
            if (c.name == "loaded intra matrix") {
                EXPECT_EQ(picture.value()->intra_quantiser_matrix[63], 99);
            }

            // The end row 1000 is far past the picture and is clipped, so this decodes all of it.
            // The final true says that no more data will come, so the last row need not wait for a
            // following slice.
            const auto rows = decode_line21_rows(e.pictures[f], **picture, 0, 1000, true);
            ASSERT_TRUE(rows && *rows) << (rows ? "absent" : error_text(rows.error()));
            const LumaRows& band = **rows;
            ASSERT_EQ(band.first_line, 0u);
            // The band holds whole macroblocks. For 718x486 the stride is 720 and there are 496
            // lines, and the loops below leave out the padding on the right and at the bottom.
            ASSERT_EQ(band.stride, (c.width + 15) / 16 * 16);
            ASSERT_EQ(band.samples.size(), band.stride * ((c.height + 15) / 16 * 16));
            // Samples off by one are counted apart because they are tolerated up to a twentieth of
            // the frame: 18432 of 368640 at 720x512.
            size_t off_by_one = 0, worse = 0;
            for (size_t y = 0; y < c.height; ++y)
                for (size_t x = 0; x < c.width; ++x) {
                    const int ours = band.samples[y * band.stride + x];
                    // gray is packed at the picture width with the frames one after another, while
                    // the band has its own stride and holds only this picture.
                    const int theirs = e.gray[(f * c.height + y) * c.width + x];
                    off_by_one += std::abs(ours - theirs) == 1;
                    worse += std::abs(ours - theirs) > 1;
                }
            EXPECT_EQ(worse, 0u) << "frame " << f;
            // The exact inverse DCT and FFmpeg's integer one round apart now
            // and then (more often in noise), not as a rule.
            EXPECT_LT(off_by_one, c.width * c.height / 20) << "frame " << f;
        }
    }
}

TEST(Mpeg2Intra, DecodesOnlyTheBandAsked)
{
    REQUIRE_FFMPEG_PICTURE();
    const Bytes& data = reference().pictures[0];
    const IntraPicture picture = require_sequence_header(data).value();
    // Stated as an equality because at this picture size the answer depends on the rate code
    // alone. ReadsHeaderFieldsAndMatrices checks fixed values.
    EXPECT_TRUE(is_d10_525_sequence(data) == (picture.frame_rate_code == 4));
    // 512 lines are 32 macroblock rows, so this is the whole picture.
    const LumaRows whole = decode_line21_rows(data, picture, 0, 32, true).value().value();
    const LumaRows band = decode_line21_rows(data, picture, 1, 2, true).value().value();
    EXPECT_EQ(band.first_line, 16u);
    EXPECT_EQ(band.stride, 720u);
    ASSERT_EQ(band.samples.size(), 720u * 16);
    // Row 1 starts at sample 720 * 16 = 11520 of the whole picture. The equality shows that its
    // samples do not depend on row 0 having been asked for.
    EXPECT_TRUE(std::equal(band.samples.begin(), band.samples.end(), whole.samples.begin() + 720 * 16));

    // Rows past the picture give an empty band; the band is clipped to it.
    EXPECT_TRUE(decode_line21_rows(data, picture, 40, 50, true).value().value().samples.empty());
    // Of rows 31 to 39 only 31 exists, so one row remains.
    EXPECT_EQ(decode_line21_rows(data, picture, 31, 40, true).value().value().samples.size(), 720u * 16);
}

// Feeds ever longer beginnings of one picture with the complete flag off. A band that may still
// grow must come back as success without a value, so that a caller can tell "not yet" from damaged
// data.
TEST(Mpeg2Intra, AsksForMoreDataUntilTheBandIsComplete)
{
    REQUIRE_FFMPEG_PICTURE();
    const Bytes& data = reference().pictures[0];
    const IntraPicture picture = require_sequence_header(data).value();
    const LumaRows full = decode_line21_rows(data, picture, 1, 2, true).value().value();

    // Where the slices of rows 0, 1 and 2 start.
    const auto codes = start_codes(data);
    // Finds the first start code whose fourth byte is the given one. For slices that byte is the
    // row number plus one, so row 0 has code 1. The result is dereferenced unchecked, so the code
    // must occur in the picture.
    auto slice_at = [&](uint8_t code) {
        return *std::find_if(codes.begin(), codes.end(), [&](size_t j) { return data[j + 3] == code; });
    };
    const size_t row0 = slice_at(1), row1 = slice_at(2), row2 = slice_at(3);
    // The cuts fall inside row 0, inside the start code of row 1, halfway through row 1 and one
    // byte short of row 2. Even at the last cut nothing yet shows that row 1 has ended.
    for (const size_t cut : {row0 + 10, row1 + 2, (row1 + row2) / 2, row2 - 1}) {
        SCOPED_TRACE(cut);
        const ByteView head = ByteView(data).first(cut);
        const auto partial = decode_line21_rows(head, picture, 1, 2, false);
        ASSERT_TRUE(partial);
        EXPECT_FALSE(*partial);
    }
    // Once the next row's slice has begun, the band is complete.
    const auto enough = decode_line21_rows(ByteView(data).first(row2 + 5), picture, 1, 2, false);
    // Five bytes are the start code of row 2 and one byte of its slice. Slices come in row order,
    // so nothing more can follow for row 1.
    ASSERT_TRUE(enough && *enough);
    EXPECT_EQ((*enough)->samples, full.samples);

    // The whole element cut inside row 1: an error or the rows decoded so
    // far, never a wrong sample before the cut macroblock.
    const auto cut = decode_line21_rows(ByteView(data).first((row1 + row2) / 2), picture, 1, 2, true);
    // Either outcome is accepted, but not the full band, since half the data of row 1 is absent.
    if (cut) {
        EXPECT_NE((*cut)->samples, full.samples);
    } else {
        EXPECT_EQ(error_text(cut.error()), "invalid MPEG-2 slice: ends in the middle of a field");
    }
}

// ---------------------------------------------------------------------------
// Hand-made pictures for the paths an encoder never takes

class BitWriter {
public:
    // Writes the low bits of value, highest first, as MPEG-2 fields are read: put(0b100, 3) into
    // an empty writer leaves the byte 0x80. Bits above the count are dropped, and the count must
    // not exceed 32.
    void put(uint32_t value, uint32_t bits)
    {
        for (uint32_t i = bits; i-- > 0;)
            bit((value >> i) & 1);
    }
    void align()
    {
        while (n_ % 8)
            bit(0);
    }
    // Pads with zero bits to a full byte before giving up the buffer, because the start code that
    // unit() puts after this body must be byte-aligned.
    Bytes take()
    {
        align();
        return std::move(out_);
    }

private:
    // A zero byte is added at each eighth bit, so setting a bit is a plain OR. The tenth bit, with
    // n_ at 9, lands in the second byte, shifted by 6.
    void bit(uint32_t b)
    {
        if (n_ % 8 == 0)
            out_.push_back(0);
        out_.back() |= uint8_t(b << (7 - n_ % 8));
        ++n_;
    }
    Bytes out_;
    size_t n_ = 0;
};

// Field values for a hand-made picture. The defaults give one that the decoder accepts, so a test
// that changes one field knows what caused the failure.
struct Headers {
    uint16_t width = 720, height = 512;
    uint8_t frame_rate_code = 4;
    uint8_t chroma_format = 2;
    uint8_t coding_type = 1;
    uint8_t dc_precision = 0;
    // 3 is a frame picture; 1 is a single field, which the decoder refuses.
    uint8_t structure = 3;
    bool frame_dct = true, concealment = false, q_scale_type = false;
    // Clearing one of these leaves out the whole unit. Without the sequence extension the data
    // reads as MPEG-1.
    bool sequence_extension = true, coding_extension = true;
    std::optional<std::vector<uint8_t>> extension_matrix; ///< Sent in a quant matrix extension.
};

// Appends a start code and its body. The body is copied as it is, so its bits must not form 00 00
// 01, which would read as the start of another unit.
void unit(Bytes& out, uint8_t code, const Bytes& body)
{
    out.insert(out.end(), {0x00, 0x00, 0x01, code});
    out.insert(out.end(), body.begin(), body.end());
}

// Writes the units in stream order, each with its own BitWriter so that it starts on a byte
// boundary. The sequence header fields add up to 64 bits, which with the start code makes 12
// bytes; HeaderFailuresAndRefusals counts on that offset.
Bytes headers(const Headers& h)
{
    Bytes out;
    BitWriter seq;
    seq.put(h.width, 12);
    seq.put(h.height, 12);
    seq.put(1, 4);
    seq.put(h.frame_rate_code, 4);
    seq.put(0x3FFFF, 18);
    seq.put(1, 1);
    seq.put(112, 10);
    seq.put(0, 3); // constrained, no matrices
    unit(out, 0xB3, seq.take());
    if (h.sequence_extension) {
        BitWriter ext;
        // The first four bits tell the units with code B5 apart: 1 is the sequence extension, 3
        // the quantiser matrices, 8 the picture coding extension.
        ext.put(1, 4);
        ext.put(0x48, 8); // main profile, main level
        ext.put(0, 1);
        ext.put(h.chroma_format, 2);
        // With zero size extensions the picture size is just the 12-bit values of the sequence
        // header.
        ext.put(0, 4 + 12); // size extensions, bit rate extension
        ext.put(1, 1);
        ext.put(0, 8 + 1 + 2 + 5);
        unit(out, 0xB5, ext.take());
    }
    if (h.extension_matrix) {
        BitWriter ext;
        ext.put(3, 4);
        ext.put(1, 1);
        for (const uint8_t v : *h.extension_matrix)
            ext.put(v, 8);
        // Three cleared flags: no other matrix follows the intra one.
        ext.put(0, 3);
        unit(out, 0xB5, ext.take());
    }
    BitWriter pic;
    pic.put(0, 10);
    pic.put(h.coding_type, 3);
    pic.put(0xFFFF, 16);
    pic.put(0, 1);
    unit(out, 0x00, pic.take());
    if (h.coding_extension) {
        BitWriter ext;
        ext.put(8, 4);
        ext.put(0xFFFF, 16); // f_codes
        ext.put(h.dc_precision, 2);
        ext.put(h.structure, 2);
        ext.put(1, 1); // top_field_first
        // While this is 1, macroblocks carry no bit that chooses field or frame DCT. dc_macroblock
        // writes none and so fits only this setting.
        ext.put(h.frame_dct, 1);
        ext.put(h.concealment, 1);
        ext.put(h.q_scale_type, 1);
        // 0 selects coefficient table zero, where end of block is 10, the code dc_macroblock
        // writes.
        ext.put(0, 1);                 // intra_vlc_format
        ext.put(0, 1);                 // alternate_scan
        ext.put(0, 1 + 1 + 1 + 1 + 1); // repeat, 420, progressive, composite
        unit(out, 0xB5, ext.take());
    }
    return out;
}

/// A macroblock of DC-only blocks (sizes 0, end of block each) after the
/// given address increment code; 4:2:2, frame DCT.
void dc_macroblock(BitWriter& w, uint32_t increment_code, uint32_t increment_bits)
{
    w.put(increment_code, increment_bits);
    // The one-bit type is intra without a new quantiser, so the scale from the slice header stays
    // in force.
    w.put(1, 1); // intra
    // Four luma and four chroma blocks, so this fits 4:2:2 only; 4:2:0 would have six. DC size 0
    // means no difference from the predictor, and no difference bits follow it.
    for (int b = 0; b < 8; ++b) {
        if (b < 4)
            w.put(0b100, 3); // luma dc size 0
        else
            w.put(0b00, 2); // chroma dc size 0
        w.put(0b10, 2);     // end of block (table zero)
    }
}

// Builds one slice that starts in the given zero-based row; row 1 gets start code 2. The body must
// write its macroblocks straight after the header. No vertical position extension is written,
// which suits pictures of up to 2800 lines.
Bytes slice(uint8_t row, const std::function<void(BitWriter&)>& body, uint8_t quantiser_code = 8)
{
    BitWriter w;
    w.put(quantiser_code, 5);
    w.put(0, 1); // extra_bit_slice
    body(w);
    Bytes out;
    unit(out, row + 1, w.take());
    return out;
}

// Appends the slices in the order given, without sorting or checking. An empty list leaves headers
// alone, which is still enough for parsing and for the band geometry.
Bytes picture_with(const Headers& h, const std::vector<Bytes>& slices)
{
    Bytes out = headers(h);
    for (const Bytes& s : slices)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Parses and decodes in one go, passing a header error on so that tests can compare either kind of
// message. The data must start with an MPEG-2 sequence, since the parsed picture is used without a
// further test. By default only row 1 is decoded.
lum::ContainerResult<std::optional<LumaRows>> decode(const Bytes& data, uint32_t first = 1, uint32_t end = 2)
{
    const auto picture = parse_picture(data);
    if (!picture)
        return std::unexpected(picture.error());
    EXPECT_TRUE(*picture);
    return decode_line21_rows(data, **picture, first, end, true);
}

TEST(Mpeg2Intra, ReadsHeaderFieldsAndMatrices)
{
    Headers h{.dc_precision = 3, .q_scale_type = true};
    std::vector<uint8_t> zigzag_sent(64);
    // Entry k holds k + 1, so each value tells where it was sent, and none is zero, which the
    // parser would reject.
    for (size_t k = 0; k < 64; ++k)
        zigzag_sent[k] = uint8_t(k + 1);
    h.extension_matrix = zigzag_sent;
    const auto picture = require_sequence_header(picture_with(h, {})).value();
    EXPECT_EQ(picture.width, 720);
    EXPECT_EQ(picture.height, 512);
    EXPECT_EQ(picture.chroma_format, 2);
    EXPECT_EQ(picture.intra_dc_precision, 3);
    EXPECT_TRUE(picture.q_scale_type);
    EXPECT_TRUE(picture.frame_pred_frame_dct);
    // Sent in zigzag order, kept in raster order: raster 8 is zigzag 2.
    EXPECT_EQ(picture.intra_quantiser_matrix[0], 1);
    EXPECT_EQ(picture.intra_quantiser_matrix[1], 2);
    EXPECT_EQ(picture.intra_quantiser_matrix[8], 3);
    EXPECT_EQ(picture.intra_quantiser_matrix[63], 64);
    // The accepted sequence is 720x512 at rate code 4. The two refusals below change one of these
    // each.
    EXPECT_TRUE(is_d10_525_sequence(picture_with(h, {})));
    EXPECT_FALSE(is_d10_525_sequence(picture_with(Headers{.height = 486}, {})));
    EXPECT_FALSE(is_d10_525_sequence(picture_with(Headers{.frame_rate_code = 3}, {})));
}

// Separates three outcomes: data without an MPEG-2 sequence start gives no picture, damaged
// headers give an error, and valid headers of unsupported pictures are refused by the time rows
// are decoded.
TEST(Mpeg2Intra, HeaderFailuresAndRefusals)
{
    EXPECT_FALSE(parse_picture(Bytes{0x00, 0x00, 0x01}).value());
    EXPECT_FALSE(parse_picture(Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00}).value()); // no sequence header
    EXPECT_FALSE(parse_picture(picture_with(Headers{.sequence_extension = false}, {})).value()); // MPEG-1
    // Where parse_picture merely reports nothing found, require_sequence_header makes it an error
    // with a message.
    EXPECT_EQ(error_text(require_sequence_header(Bytes{0x00, 0x00, 0x01, 0xB8, 0x00}).error()),
              "unsupported: the picture does not start with an MPEG-2 sequence header");

    Bytes odd_extension = picture_with(Headers{}, {});
    // Offset 17 is the second body byte of the extension. Identifier, profile, progressive flag
    // and chroma format fill bits 0 to 14, so the lowest bit here is the upper size bit: it adds
    // 8192, making the width 8912.
    odd_extension[12 + 4 + 1] |= 0x01; // horizontal_size_extension, after the 12-byte sequence header
    Bytes matrix_zero = picture_with(Headers{.extension_matrix = std::vector<uint8_t>(64, 0)}, {});
    // Each entry has one defect. In the first, 2D 02 00 reads as 720x512, so the size would pass
    // and only the absent rest can fail. 2801 is one line over the limit.
    const std::vector<std::pair<Bytes, std::string>> failures = {
        {{0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x00}, "invalid sequence header: too short"},
        {picture_with(Headers{.height = 0}, {}), "invalid MPEG-2 sequence header: picture size 720x0"},
        {picture_with(Headers{.height = 2801}, {}), "invalid MPEG-2 sequence header: picture size 720x2801"},
        {picture_with(Headers{.chroma_format = 0}, {}),
         "invalid MPEG-2 sequence extension: reserved chroma_format"},
        {picture_with(Headers{.coding_extension = false}, {}),
         "invalid MPEG-2 picture: no picture header and coding extension before the first slice"},
        {odd_extension, "unsupported: MPEG-2 picture larger than 4095 samples"},
        {matrix_zero, "invalid MPEG-2 quantiser matrix: zero entry"},
    };
    for (const auto& [data, message] : failures) {
        const auto picture = parse_picture(data);
        ASSERT_FALSE(picture) << message;
        EXPECT_EQ(error_text(picture.error()), message);
    }

    // These pictures have no slices. Without a refusal they would decode to a band of zeros, so
    // the error must come from the header fields alone.
    const std::vector<std::pair<Headers, std::string>> refused = {
        {Headers{.coding_type = 2}, "unsupported: line 21 decoding needs intra (I) pictures"},
        {Headers{.coding_type = 3}, "unsupported: line 21 decoding needs intra (I) pictures"},
        {Headers{.structure = 1}, "unsupported: line 21 decoding of field pictures is not supported"},
        {Headers{.concealment = true},
         "unsupported: intra pictures with concealment motion vectors are not supported"},
    };
    for (const auto& [h, message] : refused) {
        const auto rows = decode(picture_with(h, {}));
        ASSERT_FALSE(rows) << message;
        EXPECT_EQ(error_text(rows.error()), message);
    }
}

TEST(Mpeg2Intra, DcOnlyBlocksAndBandGeometry)
{
    // Two macroblocks at columns 3 and 4 of row 1: 128 (the reset predictor
    // at 8-bit precision) there, 0 where no slice reached.
    const Bytes data = picture_with(Headers{}, {slice(1, [](BitWriter& w) {
                                        // The increment counts from the column before the first,
                                        // so 4 means column 3. The next macroblock, with increment
                                        // 1, is column 4; together they cover samples 48 to 79 of
                                        // each line.
                                        dc_macroblock(w, 0b0011, 4); // increment 4
                                        dc_macroblock(w, 0b1, 1);
                                    })});
    const LumaRows band = decode(data).value().value();
    ASSERT_EQ(band.samples.size(), 720u * 16);
    EXPECT_EQ(band.first_line, 16u);
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 720; ++x)
            ASSERT_EQ(band.samples[y * 720 + x], x >= 48 && x < 80 ? 128 : 0) << x << "," << y;

    // 720 x 486 has 31 macroblock rows; the last band row is 30.
    const Bytes short_picture = picture_with(Headers{.height = 486}, {});
    // No slice is present, yet the band has its full size, since the geometry comes from the
    // headers.
    EXPECT_EQ(decode(short_picture, 30, 40).value().value().samples.size(), 720u * 16);
    EXPECT_TRUE(decode(short_picture, 31, 40).value().value().samples.empty());
}

// Each body breaks one rule in a slice of row 1, and the exact message shows that this rule
// stopped the decoder and not a later one.
TEST(Mpeg2Intra, SliceAndBlockFailures)
{
    auto with_body = [](const std::function<void(BitWriter&)>& body, uint8_t quantiser_code = 8) {
        return picture_with(Headers{}, {slice(1, body, quantiser_code)});
    };
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {with_body([](BitWriter& w) { dc_macroblock(w, 1, 1); }, 0),
         "invalid MPEG-2 slice: quantiser_scale_code 0"},
        {with_body([](BitWriter& w) {
             dc_macroblock(w, 0b1, 1);
             // A slice may start at any column, so only a gap after its first macroblock counts as
             // skipping. Increment 2 leaves out column 1.
             dc_macroblock(w, 0b011, 3); // increment 2
         }),
         "invalid MPEG-2 slice: skipped macroblock in an I picture"},
        {with_body([](BitWriter& w) {
             // 720 samples are 45 columns, 0 to 44. The escape and the code after it add up to 43,
             // which is column 42.
             w.put(0b00000001000, 11);          // escape: +33
             dc_macroblock(w, 0b0000001011, 8); // increment 10: column 42 ...
             dc_macroblock(w, 1, 1);
             dc_macroblock(w, 1, 1);
             dc_macroblock(w, 1, 1); // ... column 45 is past the row
         }),
         "invalid MPEG-2 slice: macroblock address past the row"},
        {with_body([](BitWriter& w) {
             w.put(1, 1);
             w.put(0b00, 2); // macroblock_type 00
             // Ones after the bad code leave plenty of bits to read. Otherwise the reader could
             // run out first and report the message of the last case.
             w.put(0xFFFFFF, 24);
         }),
         "invalid MPEG-2 macroblock: bad macroblock_type"},
        {with_body([](BitWriter& w) {
             w.put(1, 1);
             w.put(1, 1);
             w.put(0b100, 3);
             w.put(0b000001, 6); // escape
             w.put(0, 6);
             w.put(0x800, 12); // level -2048
             w.put(0xFFFFFF, 24);
         }),
         "invalid MPEG-2 block: forbidden escape level"},
        {with_body([](BitWriter& w) {
             w.put(1, 1);
             w.put(1, 1);
             w.put(0b100, 3);
             w.put(0b000001, 6); // escape, run 63 from position 1
             w.put(63, 6);
             // Position 1 plus a run of 63 gives 64, one past the last index. The level 1 is
             // valid, so only the position can fail.
             w.put(1, 12);
             w.put(0xFFFFFF, 24);
         }),
         "invalid MPEG-2 block: more than 64 coefficients"},
        {with_body([](BitWriter& w) {
             w.put(1, 1);
             w.put(1, 1);
             w.put(0b100, 3);
             w.put(0b0000000000000000, 16); // no such coefficient code
             w.put(0xFFFFFF, 24);
         }),
         "invalid MPEG-2 slice: invalid variable-length code"},
        {with_body([](BitWriter& w) {
             w.put(1, 1);
             w.put(1, 1);
             // With the slice header this makes 12 bits, so take() adds four zeros. The first
             // completes 11110, the code for size 6, and only three bits remain where six are
             // needed.
             w.put(0b1111, 4); // a dc size code cut short
         }),
         "invalid MPEG-2 slice: ends in the middle of a field"},
    };
    for (const auto& [data, message] : cases) {
        const auto rows = decode(data);
        ASSERT_FALSE(rows) << message;
        EXPECT_EQ(error_text(rows.error()), message);
    }
}

// The linear scale is twice the code, so 31 gives 62; the non-linear one comes from a table that
// reaches 112. Code 0 is an error and not a scale of zero.
TEST(Mpeg2Intra, QuantiserScales)
{
    EXPECT_EQ(quantiser_scale(31, true).value(), 112);
    EXPECT_EQ(quantiser_scale(31, false).value(), 62);
    EXPECT_EQ(quantiser_scale(9, true).value(), 10);
    EXPECT_EQ(quantiser_scale(1, false).value(), 2);
    EXPECT_FALSE(quantiser_scale(0, true));
}

TEST(Mpeg2Intra, InverseDctOfDcAndSaturation)
{
    std::array<int32_t, 64> block{};
    // A lone DC coefficient spreads evenly at an eighth of its value: 1024 / 8 = 128 in all 64
    // samples.
    block[0] = 1024; // DC 128 at 8-bit precision
    const auto flat = idct_8x8(block);
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](uint8_t v) { return v == 128; }));
    // At sample 0 the DC adds about 256 and block[1] about 355. The sum of about 611 must be
    // clamped to 255 and not wrap round.
    block[0] = 2047;
    block[1] = 2047;
    const auto bright = idct_8x8(block);
    EXPECT_EQ(bright[0], 255);
    block.fill(0);
    // -2048 / 8 is -256, which must clamp to 0.
    block[0] = -2048;
    const auto dark = idct_8x8(block);
    EXPECT_EQ(dark[63], 0);
}

TEST(Mpeg2Intra, CodeTablesAreCompletePrefixCodes)
{
    // Every code became a leaf; the DC size codes are complete prefix codes,
    // whose trees have one internal node fewer than leaves.
    const VlcTables& t = vlc_tables();
    // Counts the slots that are negative but not kEmpty, the ones that hold a decoded value. A
    // code lost to a clash with another would lower the count.
    auto leaves = [](const VlcTree& tree) {
        size_t n = 0;
        for (const auto& node : tree.nodes)
            for (const int32_t slot : node)
                n += slot != VlcTree::kEmpty && slot < 0;
        return n;
    };
    EXPECT_EQ(leaves(t.macroblock_address_increment), 33u);
    EXPECT_EQ(leaves(t.dc_size_luminance), 12u);
    EXPECT_EQ(leaves(t.dc_size_chrominance), 12u);
    EXPECT_EQ(leaves(t.dct_table_zero), 113u);
    EXPECT_EQ(leaves(t.dct_table_one), 113u);
    // Twelve sizes, 0 to 11, in eleven two-way nodes leave no slot empty, so no bit pattern is
    // without a meaning.
    EXPECT_EQ(t.dc_size_luminance.nodes.size(), 11u); // complete: leaves − 1
    EXPECT_EQ(t.dc_size_chrominance.nodes.size(), 11u);

    // The two codes take six of the eight bits and leave two zeros for the checks at the end.
    const Bytes bits = {0b01101000};
    BitReader r(bits);
    EXPECT_EQ(r.read_vlc(t.dct_table_one).value(), kDctEndOfBlock);  // 0110
    EXPECT_EQ(r.read_vlc(t.dct_table_zero).value(), kDctEndOfBlock); // 10
    EXPECT_EQ(r.bits_left(), 2u);
    // A read beyond the end fails without using up bits, so the read of two after it still
    // succeeds.
    EXPECT_FALSE(r.read_bits(3));
    EXPECT_EQ(r.read_bits(2).value(), 0u);
}

TEST(Mpeg2Intra, StartCodes)
{
    const Bytes data = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0x00,
                        0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01};
    // The extra zero at index 8 belongs to no start code, so the third one begins at 9. The 00 00
    // 01 at the very end has no code byte after it and is not reported.
    EXPECT_EQ(start_codes(data), (std::vector<size_t>{0, 4, 9}));
}

// Damaged input may be refused or decoded to wrong samples, but must not crash or give an
// oversized band.
TEST(Mpeg2Intra, SurvivesMutatedPictures)
{
    REQUIRE_FFMPEG_PICTURE();
    // The head of a real picture: its headers and the first rows' slices.
    const Bytes& data = reference().pictures[0];
    const Bytes head(data.begin(), data.begin() + long(std::min<size_t>(data.size(), 6000)));
    size_t decoded = 0;
    orv::test::for_each_mutation(head, 0xD10, 3000, [&](const orv::test::MutationBytes& bytes) {
        const auto picture = parse_picture(bytes);
        if (!picture || !*picture)
            return;
        // Both modes run on the same bytes, since an unfinished band is handled differently when
        // more data may come.
        for (const bool complete : {false, true}) {
            const auto rows = decode_line21_rows(bytes, **picture, 1, 2, complete);
            if (rows && *rows) {
                ++decoded;
                // Widths end at 4095, which rounds up to 4096 samples per line, and one macroblock
                // row was asked for.
                ASSERT_LE((*rows)->samples.size(), size_t(4096) * 16);
            }
        }
    });
    // If each damaged picture were refused, the size check above would never run and the test
    // would pass without testing anything.
    EXPECT_GT(decoded, 0u);
}

} // namespace
