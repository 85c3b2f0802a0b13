/*
 * Decodes the luma samples of a few macroblock rows from an MPEG-2 intra frame picture. A first
 * pass over the start-code units before the first slice fills an IntraPicture; a second pass over
 * the same data takes that picture and decodes the slices of the wanted rows. Within a slice,
 * control goes from macroblock address to macroblock to block, and each luma block passes through
 * mismatch control and the inverse DCT into the band. The quantiser scale and DC predictors live
 * for one slice, so a row can be decoded without those above it. Code trees and the cosine table
 * are built on first use and then shared read-only.
 */
#include "lum-containers/essence/mpeg2_intra.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <fmt/format.h>

namespace lum::essence::mpeg2_intra {
namespace {

// ---------------------------------------------------------------------------
// Syntax constants of ISO/IEC 13818-2

constexpr uint8_t kPictureStartCode = 0x00;
// A slice start code is its macroblock row plus one: 0x01 is row 0 and 0xAF is row 174.
constexpr uint8_t kFirstSliceCode = 0x01;
constexpr uint8_t kLastSliceCode = 0xAF;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kSequenceEndCode = 0xB7;

/// extension_start_code_identifier values.
constexpr uint8_t kSequenceExtension = 1;
constexpr uint8_t kQuantMatrixExtension = 3;
constexpr uint8_t kPictureCodingExtension = 8;

constexpr uint8_t kIntraPicture = 1;
constexpr uint8_t kFramePicture = 3;
// The 175 slice codes of 16 lines each reach exactly 2800 lines.
constexpr uint16_t kMaxHeight = 2800; ///< Taller pictures need slice_vertical_position_extension.

/// Where the intra quantiser matrix starts in a sequence header (after
/// load_intra_quantiser_matrix, bit 62) and in a quant matrix extension.
constexpr uint32_t kSequenceMatrixBit = 63;
// Four identifier bits and the load flag come first, so the 64 entries begin at bit 5.
constexpr uint32_t kExtensionMatrixBit = 5;

/// 11-bit codes that come before macroblock_address_increment.
constexpr uint32_t kMacroblockEscape = 0x008;   // 0000 0001 000
constexpr uint32_t kMacroblockStuffing = 0x00F; // 0000 0001 111
// The address table ends at 33, so an increment of 40 is sent as one escape followed by the code
// for 7.
constexpr uint32_t kEscapeIncrement = 33;
/// Fewer bits than this, or this many zero bits, end a slice.
constexpr uint32_t kSliceEndBits = 23;

// Reconstructed coefficients are clamped to this signed 12-bit range. The lower bound is also the
// escape level that read_block refuses.
constexpr int32_t kMinCoefficient = -2048;
constexpr int32_t kMaxCoefficient = 2047;

/// The zigzag and alternate scans: the raster index of each scan position.
constexpr std::array<uint8_t, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Applies to coefficients when the picture sets alternate_scan; quantiser matrices are stored in
// zigzag order whatever that flag says.
constexpr std::array<uint8_t, 64> kAlternateScan = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

/// The default intra quantiser matrix, raster order.
constexpr std::array<uint8_t, 64> kDefaultIntraMatrix = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

/// Table 7-6, quantiser_scale for q_scale_type 1, indexed by the code.
constexpr std::array<uint8_t, 32> kNonLinearScale = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10, 12,
                                                     14, 16, 18, 20, 22, 24, 28, 32, 36,  40, 44,
                                                     48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

/// Table B.1, macroblock_address_increment.
constexpr VlcEntry kAddressIncrement[] = {
    {0b1, 1, 1},
    {0b011, 3, 2},
    {0b010, 3, 3},
    {0b0011, 4, 4},
    {0b0010, 4, 5},
    {0b00011, 5, 6},
    {0b00010, 5, 7},
    {0b0000111, 7, 8},
    {0b0000110, 7, 9},
    {0b00001011, 8, 10},
    {0b00001010, 8, 11},
    {0b00001001, 8, 12},
    {0b00001000, 8, 13},
    {0b00000111, 8, 14},
    {0b00000110, 8, 15},
    {0b0000010111, 10, 16},
    {0b0000010110, 10, 17},
    {0b0000010101, 10, 18},
    {0b0000010100, 10, 19},
    {0b0000010011, 10, 20},
    {0b0000010010, 10, 21},
    {0b00000100011, 11, 22},
    {0b00000100010, 11, 23},
    {0b00000100001, 11, 24},
    {0b00000100000, 11, 25},
    {0b00000011111, 11, 26},
    {0b00000011110, 11, 27},
    {0b00000011101, 11, 28},
    {0b00000011100, 11, 29},
    {0b00000011011, 11, 30},
    {0b00000011010, 11, 31},
    {0b00000011001, 11, 32},
    {0b00000011000, 11, 33},
};

/// Table B.12, dct_dc_size_luminance.
constexpr VlcEntry kDcSizeLuminance[] = {
    {0b100, 3, 0},     {0b00, 2, 1},       {0b01, 2, 2},         {0b101, 3, 3},
    {0b110, 3, 4},     {0b1110, 4, 5},     {0b11110, 5, 6},      {0b111110, 6, 7},
    {0b1111110, 7, 8}, {0b11111110, 8, 9}, {0b111111110, 9, 10}, {0b111111111, 9, 11},
};

/// Table B.13, dct_dc_size_chrominance.
constexpr VlcEntry kDcSizeChrominance[] = {
    {0b00, 2, 0},       {0b01, 2, 1},        {0b10, 2, 2},           {0b110, 3, 3},
    {0b1110, 4, 4},     {0b11110, 5, 5},     {0b111110, 6, 6},       {0b1111110, 7, 7},
    {0b11111110, 8, 8}, {0b111111110, 9, 9}, {0b1111111110, 10, 10}, {0b1111111111, 10, 11},
};

/// The codes (without the sign bit) of run and level that tables B.14 and
/// B.15 share: all those of 12 bits and more but (0, 12) to (0, 15).
constexpr std::array<DctEntry, 70> kLongDctCodes = {{
    {0b0000000000011111, 16, 27, 1}, {0b0000000000011110, 16, 28, 1}, {0b0000000000011101, 16, 29, 1},
    {0b0000000000011100, 16, 30, 1}, {0b0000000000011011, 16, 31, 1}, {0b0000000000011010, 16, 11, 2},
    {0b0000000000011001, 16, 12, 2}, {0b0000000000011000, 16, 13, 2}, {0b0000000000010111, 16, 14, 2},
    {0b0000000000010110, 16, 15, 2}, {0b0000000000010101, 16, 16, 2}, {0b0000000000010100, 16, 6, 3},
    {0b0000000000010011, 16, 1, 15}, {0b0000000000010010, 16, 1, 16}, {0b0000000000010001, 16, 1, 17},
    {0b0000000000010000, 16, 1, 18}, {0b000000000011111, 15, 1, 8},   {0b000000000011110, 15, 1, 9},
    {0b000000000011101, 15, 1, 10},  {0b000000000011100, 15, 1, 11},  {0b000000000011011, 15, 1, 12},
    {0b000000000011010, 15, 1, 13},  {0b000000000011001, 15, 1, 14},  {0b000000000011000, 15, 0, 32},
    {0b000000000010111, 15, 0, 33},  {0b000000000010110, 15, 0, 34},  {0b000000000010101, 15, 0, 35},
    {0b000000000010100, 15, 0, 36},  {0b000000000010011, 15, 0, 37},  {0b000000000010010, 15, 0, 38},
    {0b000000000010001, 15, 0, 39},  {0b000000000010000, 15, 0, 40},  {0b00000000011111, 14, 0, 16},
    {0b00000000011110, 14, 0, 17},   {0b00000000011101, 14, 0, 18},   {0b00000000011100, 14, 0, 19},
    {0b00000000011011, 14, 0, 20},   {0b00000000011010, 14, 0, 21},   {0b00000000011001, 14, 0, 22},
    {0b00000000011000, 14, 0, 23},   {0b00000000010111, 14, 0, 24},   {0b00000000010110, 14, 0, 25},
    {0b00000000010101, 14, 0, 26},   {0b00000000010100, 14, 0, 27},   {0b00000000010011, 14, 0, 28},
    {0b00000000010010, 14, 0, 29},   {0b00000000010001, 14, 0, 30},   {0b00000000010000, 14, 0, 31},
    {0b0000000010110, 13, 1, 6},     {0b0000000010101, 13, 1, 7},     {0b0000000010100, 13, 2, 5},
    {0b0000000010011, 13, 3, 4},     {0b0000000010010, 13, 5, 3},     {0b0000000010001, 13, 9, 2},
    {0b0000000010000, 13, 10, 2},    {0b0000000011111, 13, 22, 1},    {0b0000000011110, 13, 23, 1},
    {0b0000000011101, 13, 24, 1},    {0b0000000011100, 13, 25, 1},    {0b0000000011011, 13, 26, 1},
    {0b000000011100, 12, 3, 3},      {0b000000010010, 12, 4, 3},      {0b000000011110, 12, 6, 2},
    {0b000000010101, 12, 7, 2},      {0b000000010001, 12, 8, 2},      {0b000000011111, 12, 17, 1},
    {0b000000011010, 12, 18, 1},     {0b000000011001, 12, 19, 1},     {0b000000010111, 12, 20, 1},
    {0b000000010110, 12, 21, 1},
}};

/// Table B.14, DCT coefficients table zero, as used for intra blocks (run 0
/// level 1 is 11 s; end of block is 10): its own codes.
constexpr std::array<DctEntry, 41> kShortDctCodesZero = {{
    {0b11, 2, 0, 1},
    {0b011, 3, 1, 1},
    {0b0100, 4, 0, 2},
    {0b0101, 4, 2, 1},
    {0b00101, 5, 0, 3},
    {0b00111, 5, 3, 1},
    {0b00110, 5, 4, 1},
    {0b000110, 6, 1, 2},
    {0b000111, 6, 5, 1},
    {0b000101, 6, 6, 1},
    {0b000100, 6, 7, 1},
    {0b0000110, 7, 0, 4},
    {0b0000100, 7, 2, 2},
    {0b0000111, 7, 8, 1},
    {0b0000101, 7, 9, 1},
    {0b00100110, 8, 0, 5},
    {0b00100001, 8, 0, 6},
    {0b00100101, 8, 1, 3},
    {0b00100100, 8, 3, 2},
    {0b00100111, 8, 10, 1},
    {0b00100011, 8, 11, 1},
    {0b00100010, 8, 12, 1},
    {0b00100000, 8, 13, 1},
    {0b0000001010, 10, 0, 7},
    {0b0000001100, 10, 1, 4},
    {0b0000001011, 10, 2, 3},
    {0b0000001111, 10, 4, 2},
    {0b0000001001, 10, 5, 2},
    {0b0000001110, 10, 14, 1},
    {0b0000001101, 10, 15, 1},
    {0b0000001000, 10, 16, 1},
    {0b000000011101, 12, 0, 8},
    {0b000000011000, 12, 0, 9},
    {0b000000010011, 12, 0, 10},
    {0b000000010000, 12, 0, 11},
    {0b000000011011, 12, 1, 5},
    {0b000000010100, 12, 2, 4},
    {0b0000000011010, 13, 0, 12},
    {0b0000000011001, 13, 0, 13},
    {0b0000000011000, 13, 0, 14},
    {0b0000000010111, 13, 0, 15},
}};

/// Table B.15, DCT coefficients table one (end of block is 0110): its own codes.
constexpr std::array<DctEntry, 41> kShortDctCodesOne = {{
    {0b10, 2, 0, 1},          {0b010, 3, 1, 1},        {0b110, 3, 0, 2},          {0b00101, 5, 2, 1},
    {0b0111, 4, 0, 3},        {0b00111, 5, 3, 1},      {0b000110, 6, 4, 1},       {0b00110, 5, 1, 2},
    {0b000111, 6, 5, 1},      {0b0000110, 7, 6, 1},    {0b0000100, 7, 7, 1},      {0b11100, 5, 0, 4},
    {0b0000111, 7, 2, 2},     {0b0000101, 7, 8, 1},    {0b1111000, 7, 9, 1},      {0b11101, 5, 0, 5},
    {0b000101, 6, 0, 6},      {0b1111001, 7, 1, 3},    {0b00100110, 8, 3, 2},     {0b1111010, 7, 10, 1},
    {0b00100001, 8, 11, 1},   {0b00100101, 8, 12, 1},  {0b00100100, 8, 13, 1},    {0b000100, 6, 0, 7},
    {0b00100111, 8, 1, 4},    {0b11111100, 8, 2, 3},   {0b11111101, 8, 4, 2},     {0b000000100, 9, 5, 2},
    {0b000000101, 9, 14, 1},  {0b000000111, 9, 15, 1}, {0b0000001101, 10, 16, 1}, {0b1111011, 7, 0, 8},
    {0b1111100, 7, 0, 9},     {0b00100011, 8, 0, 10},  {0b00100010, 8, 0, 11},    {0b00100000, 8, 1, 5},
    {0b0000001100, 10, 2, 4}, {0b11111010, 8, 0, 12},  {0b11111011, 8, 0, 13},    {0b11111110, 8, 0, 14},
    {0b11111111, 8, 0, 15},
}};

// Joins a table's own codes with the shared long ones at compile time. The order of rows does not
// matter, as build_vlc_tree places each code by its bits.
template <size_t A, size_t B>
constexpr std::array<DctEntry, A + B> concat(const std::array<DctEntry, A>& a,
                                             const std::array<DctEntry, B>& b)
{
    std::array<DctEntry, A + B> out{};
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + A);
    return out;
}

constexpr auto kDctTableZero = concat(kShortDctCodesZero, kLongDctCodes);
constexpr auto kDctTableOne = concat(kShortDctCodesOne, kLongDctCodes);

// 41 own codes plus 70 shared ones. This compares declared array sizes; it does not count the rows
// written in the initialisers.
static_assert(kDctTableZero.size() == 111 && kDctTableOne.size() == 111);

// The end of block differs by table because 10 is free in table zero, where run 0 level 1 is 11,
// but means run 0 level 1 in table one.
constexpr uint32_t kEndOfBlockZero = 0b10;
constexpr uint8_t kEndOfBlockZeroLength = 2;
constexpr uint32_t kEndOfBlockOne = 0b0110;
constexpr uint8_t kEndOfBlockOneLength = 4;
// Both tables use the same escape. A 6-bit run and a 12-bit signed level follow it, without the
// separate sign bit of the table codes.
constexpr uint32_t kEscapeCode = 0b000001;
constexpr uint8_t kEscapeLength = 6;

// ---------------------------------------------------------------------------
// Errors

ContainerError cut_short()
{
    return ContainerError::invalid("MPEG-2 slice", "ends in the middle of a field");
}

ContainerError slice_error(std::string msg)
{
    return ContainerError::invalid("MPEG-2 slice", std::move(msg));
}

// ---------------------------------------------------------------------------
// Start codes

/// The position of the next 00 00 01 prefix at or after `from` that has a
/// code byte after it.
std::optional<size_t> next_start_code(ByteView data, size_t from)
{
    size_t i = from + 2; // where the 01 of a prefix at `from` would be
    // The last byte is left out of the search, since a prefix counts only with a code byte behind
    // it. In 00 00 01 B3 the search covers index 2 and the result is 0.
    while (i + 1 < data.size()) {
        const void* hit = std::memchr(data.data() + i, 0x01, data.size() - 1 - i);
        if (hit == nullptr)
            return std::nullopt;
        i = size_t(static_cast<const uint8_t*>(hit) - data.data());
        // Looking back two bytes stays at or after `from`, because i starts at from + 2.
        if (data[i - 1] == 0 && data[i - 2] == 0)
            return i - 2;
        // This 01 belongs to no prefix; the search resumes right behind it.
        ++i;
    }
    return std::nullopt;
}

/// One start-code unit: its code and the bytes after the code up to the next
/// prefix.
struct Unit {
    uint8_t code = 0;
    ByteView bytes;
    bool runs_to_end = false; ///< No prefix follows it in the data.
};

/// Visits the units of `data` in order.
class UnitScanner {
public:
    // The scanner stays one prefix ahead, which is how a unit's end and runs_to_end are known when
    // it is returned. Bytes before the first prefix belong to no unit and are passed over.
    explicit UnitScanner(ByteView data) : data_(data), next_(next_start_code(data, 0)) {}

    std::optional<Unit> next()
    {
        if (!next_)
            return std::nullopt;
        const size_t at = *next_;
        const size_t begin = at + 4;
        // Searching from behind the code byte keeps that byte out of the next prefix. `begin` is
        // at most the data size, so a unit may be empty but its range stays valid.
        next_ = next_start_code(data_, begin);
        // Zero padding before the next prefix stays in this unit: in 00 00 00 01 the first zero is
        // still its last byte. decode_slice therefore has to recognise trailing zeros.
        const size_t end = next_ ? *next_ : data_.size();
        return Unit{data_[at + 3], data_.subspan(begin, end - begin), !next_};
    }

private:
    ByteView data_;
    std::optional<size_t> next_;
};

bool is_slice(uint8_t code)
{
    return code >= kFirstSliceCode && code <= kLastSliceCode;
}

// ---------------------------------------------------------------------------
// Headers before the first slice

struct HeaderState {
    // The flags below tell which headers were seen along with these values; parse_picture judges
    // them once it reaches the first slice.
    IntraPicture picture;
    bool sequence_extension = false;
    bool picture_header = false;
    bool coding_extension = false;
};

ContainerResult<void> read_matrix_at(ByteView unit, uint32_t bit, std::array<uint8_t, 64>& matrix)
{
    // Matrices need not start on a byte boundary, hence the bit reader. From bit 63, the 512 bits
    // of a matrix run into byte 71, and a shorter unit fails in the reader.
    BitReader reader(unit);
    TRY(reader.skip_bits(bit));
    return read_quantiser_matrix(reader, matrix);
}

ContainerResult<void> read_sequence_header(ByteView u, HeaderState& state)
{
    // The flag for a loaded intra matrix sits in byte 7, so eight bytes are the least that can be
    // read.
    if (u.size() <= 7)
        return fail(ContainerError::invalid("sequence header", "too short"));
    // Width and height are 12 bits each, packed into three bytes: 2D 02 00 gives 0x2D0 = 720 and
    // 0x200 = 512.
    const uint32_t width = uint32_t(u[0]) << 4 | u[1] >> 4;
    const uint32_t height = uint32_t(u[1] & 0x0F) << 8 | u[2];
    if (width == 0 || height == 0 || height > kMaxHeight)
        return fail(ContainerError::invalid("MPEG-2 sequence header",
                                            fmt::format("picture size {}x{}", width, height)));
    // A sequence header starts everything anew.
    state = HeaderState{};
    IntraPicture& p = state.picture;
    p.width = uint16_t(width);
    p.height = uint16_t(height);
    p.frame_rate_code = u[3] & 0x0F;
    // The default stands unless this header, or a later quant matrix extension, brings its own
    // matrix.
    p.intra_quantiser_matrix = kDefaultIntraMatrix;
    // Mask 0x02 of byte 7 is bit 62 of the unit, directly before the matrix.
    const bool load_intra_matrix = (u[7] & 0x02) != 0;
    if (load_intra_matrix)
        TRY(read_matrix_at(u, kSequenceMatrixBit, p.intra_quantiser_matrix));
    return {};
}

ContainerResult<void> read_sequence_extension(ByteView u, HeaderState& state)
{
    if (u.size() < 3)
        return fail(ContainerError::invalid("sequence extension", "too short"));
    // The identifier takes 4 bits, profile and level 8 and progressive_sequence 1, which puts
    // chroma_format at bits 13 and 14.
    state.picture.chroma_format = (u[1] >> 1) & 3;
    // The two extension bits straddle a byte boundary, at bits 15 and 16. Either one set adds at
    // least 4096 to the 12-bit width of the sequence header.
    const bool horizontal_size_extension = (u[1] & 0x01) != 0 || (u[2] & 0x80) != 0;
    if (horizontal_size_extension)
        return fail(ContainerError::unsupported("MPEG-2 picture larger than 4095 samples"));
    state.sequence_extension = true;
    return {};
}

ContainerResult<void> read_picture_coding_extension(ByteView u, HeaderState& state)
{
    // The fields used end at bit 29 (alternate_scan).
    if (u.size() * 8 <= 24)
        return fail(cut_short());
    IntraPicture& p = state.picture;
    // The identifier and four 4-bit f_codes fill bits 0 to 19, so this field starts at bit 20. Its
    // values 0 to 3 stand for 8 to 11 bits of DC precision.
    p.intra_dc_precision = (u[2] >> 2) & 3;
    p.picture_structure = u[2] & 3;
    // Bit 24 is top_field_first.
    p.frame_pred_frame_dct = (u[3] & 0x40) != 0;
    p.concealment_motion_vectors = (u[3] & 0x20) != 0;
    p.q_scale_type = (u[3] & 0x10) != 0;
    p.intra_vlc_format = (u[3] & 0x08) != 0;
    p.alternate_scan = (u[3] & 0x04) != 0;
    state.coding_extension = true;
    return {};
}

// Dispatches on the identifier in the top four bits of the first byte. Empty units and other
// extensions are ignored, as nothing decoded here depends on them.
ContainerResult<void> read_extension(ByteView u, HeaderState& state)
{
    if (u.empty())
        return {};
    switch (u[0] >> 4) {
    case kSequenceExtension: return read_sequence_extension(u, state);
    // A matrix loaded here replaces that of the sequence header and holds until another one is
    // loaded or a new sequence header resets the state.
    case kQuantMatrixExtension: {
        const bool load_intra_matrix = (u[0] & 0x08) != 0;
        if (load_intra_matrix)
            return read_matrix_at(u, kExtensionMatrixBit, state.picture.intra_quantiser_matrix);
        return {};
    }
    case kPictureCodingExtension: return read_picture_coding_extension(u, state);
    default: return {};
    }
}

// The start code has to sit at the very first byte; data with leading zero padding does not match.
bool begins_with_sequence_header(ByteView data)
{
    return data.size() > 3 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == kSequenceHeaderCode;
}

// ---------------------------------------------------------------------------
// Slices

/// What one slice needs to know besides its bits.
struct SliceContext {
    // Both references and the band are borrowed from decode_line21_rows, so a context must not
    // outlive the picture or the sample buffer.
    const IntraPicture& picture;
    const VlcTables& tables;
    std::span<uint8_t> band;
    uint32_t stride = 0;
    uint32_t mb_width = 0;
    uint32_t top_line = 0; ///< Band line of the slice's first sample row.
};

/// One block's coefficients in raster order; lives on the stack of the slice.
using Coefficients = std::array<int32_t, 64>;

// Adds up escapes, passes over stuffing and then reads the actual code: an escape followed by 011
// gives 33 + 2 = 35.
ContainerResult<uint32_t> read_address_increment(BitReader& r, const VlcTree& tree)
{
    uint32_t escapes = 0;
    for (;;) {
        const uint32_t next = r.peek_bits(11);
        if (next == kMacroblockEscape)
            escapes += kEscapeIncrement;
        else if (next != kMacroblockStuffing)
            break;
        // Each round consumes 11 bits or fails. That bounds the loop at the end of the data, where
        // peek_bits supplies zeros instead of an error.
        TRY(r.skip_bits(11));
    }
    return escapes + TRY(r.read_vlc(tree));
}

ContainerResult<uint8_t> read_quantiser_scale(BitReader& r, bool q_scale_type)
{
    return quantiser_scale(uint8_t(TRY(r.read_bits(5))), q_scale_type);
}

/// The differential DC value that follows a dct_dc_size.
ContainerResult<int32_t> read_dc_differential(BitReader& r, uint32_t size)
{
    // Size 0 means an unchanged DC, and no further bits follow.
    if (size == 0)
        return 0;
    const int32_t d = int32_t(TRY(r.read_bits(size)));
    const int32_t half = int32_t(1) << (size - 1);
    // Values with a leading 1 are positive as they stand, the others negative. With size 3, bits
    // 101 give 5, while 010 gives 2 - 8 + 1 = -5.
    return d >= half ? d : d - (int32_t(1) << size) + 1;
}

/// Reads one intra block. For luma (`out` given) the coefficients are
/// reconstructed into `out`; chroma is parsed only.
ContainerResult<void> read_block(BitReader& r, const SliceContext& ctx, bool luma, uint8_t quantiser,
                                 int32_t& predictor, Coefficients* out)
{
    const IntraPicture& p = ctx.picture;
    const uint32_t size =
        TRY(r.read_vlc(luma ? ctx.tables.dc_size_luminance : ctx.tables.dc_size_chrominance));
    // The sum stays in the caller's predictor, unclamped, because the next block of the same
    // component codes its DC as a difference from it.
    predictor += TRY(read_dc_differential(r, size));
    // DC bypasses the quantiser; its step is 8 at precision 0 and 1 at precision 3.
    if (out)
        (*out)[0] = std::clamp((8 >> p.intra_dc_precision) * predictor, kMinCoefficient, kMaxCoefficient);

    const VlcTree& ac = p.intra_vlc_format ? ctx.tables.dct_table_one : ctx.tables.dct_table_zero;
    const auto& scan = p.alternate_scan ? kAlternateScan : kZigzag;
    // Position 0 is the DC just handled, so the AC coefficients start at 1.
    uint32_t position = 1;
    for (;;) {
        const uint16_t code = TRY(r.read_vlc(ac));
        // This is the one successful way out: even a block with all 64 coefficients must end with
        // the end-of-block code.
        if (code == kDctEndOfBlock)
            return {};
        uint32_t run = 0;
        int32_t level = 0;
        if (code == kDctEscape) {
            run = TRY(r.read_bits(6));
            const uint32_t raw = TRY(r.read_bits(12));
            // Converts 12-bit two's complement: 0xFFF becomes -1 and 0x800 becomes -2048, which
            // the next test rejects together with 0.
            level = raw >= 0x800 ? int32_t(raw) - 0x1000 : int32_t(raw);
            if (level == 0 || level == kMinCoefficient)
                return fail(ContainerError::invalid("MPEG-2 block", "forbidden escape level"));
        } else {
            // Unpacks what dct_coefficient_table packed: 0x0201 is run 2, level 1. The sign
            // follows as a bit of its own, 1 for negative.
            run = code >> 8;
            level = code & 0xFF;
            if (TRY(r.read_bits(1)))
                level = -level;
        }
        // The run counts zero coefficients to pass over: from position 1, run 2 lands on 3, which
        // is raster index 16 in zigzag order.
        position += run;
        // An escape can carry a run of 63, so this check has to come before the scan table is
        // indexed.
        if (position > 63)
            return fail(ContainerError::invalid("MPEG-2 block", "more than 64 coefficients"));
        if (out) {
            // The matrix and the output are both in raster order, so one index serves for the
            // weight and the destination.
            const uint8_t index = scan[position];
            // The division comes last and truncates toward zero: level -1, scale 2, weight 19
            // gives -76 / 32 = -2. The largest product, 2047 * 112 * 2 * 255, still fits 32 bits.
            const int32_t value = level * quantiser * 2 * p.intra_quantiser_matrix[index] / 32;
            (*out)[index] = std::clamp(value, kMinCoefficient, kMaxCoefficient);
        }
        ++position;
    }
}

/// Mismatch control: an even sum of the coefficients toggles the lowest bit
/// of the last one.
void control_mismatch(Coefficients& block)
{
    int32_t sum = 0;
    for (const int32_t c : block)
        sum += c;
    // An odd last coefficient goes down by one and an even one up, so 5 becomes 4 and 0 becomes 1.
    // The sum turns odd and the value stays within the clamp range. This has to follow the
    // clamping of the whole block and precede the inverse DCT.
    if ((sum & 1) == 0)
        block[63] += (block[63] & 1) != 0 ? -1 : 1;
}

void store_block(const SliceContext& ctx, uint32_t column, uint32_t b, bool field_dct,
                 const std::array<uint8_t, 64>& pixels)
{
    // The low bit of b selects the left or right half of the macroblock: column 3 with b = 1
    // starts at sample 56.
    const uint32_t x0 = 16 * column + 8 * (b & 1);
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t y = field_dct ? (b >> 1) + 2 * k : 8 * (b >> 1) + k;
        // No bounds check is made here. The write stays inside the band because decode_slice
        // limits the column and decode_line21_rows passes rows of the band.
        uint8_t* row = ctx.band.data() + size_t(ctx.top_line + y) * ctx.stride + x0;
        std::memcpy(row, pixels.data() + 8 * k, 8);
    }
}

ContainerResult<void> read_macroblock(BitReader& r, const SliceContext& ctx, uint32_t column,
                                      uint8_t& quantiser, std::array<int32_t, 3>& predictors)
{
    const IntraPicture& p = ctx.picture;
    // macroblock_type of an I picture (B.2): 1 intra, 01 intra with quantiser.
    bool with_quantiser = false;
    if (!TRY(r.read_bits(1))) {
        if (!TRY(r.read_bits(1)))
            return fail(ContainerError::invalid("MPEG-2 macroblock", "bad macroblock_type"));
        with_quantiser = true;
    }
    // The dct_type bit exists only when frame_pred_frame_dct is off, so the short circuit must
    // keep it from being read otherwise. It also comes before the quantiser code; another order
    // would misread everything after it.
    const bool field_dct = !p.frame_pred_frame_dct && TRY(r.read_bits(1)) != 0;
    // The new scale is written through the reference and stays in force for the following
    // macroblocks of the slice.
    if (with_quantiser)
        quantiser = TRY(read_quantiser_scale(r, p.q_scale_type));

    // Four luma blocks plus 2, 4 or 8 chroma blocks for 4:2:0, 4:2:2 and 4:4:4.
    const uint32_t blocks = p.chroma_format == 1 ? 6 : p.chroma_format == 2 ? 8 : 12;
    Coefficients coefficients;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (b < 4) {
            // read_block writes just the coefficients that are coded, so values from the previous
            // block have to be cleared first.
            coefficients.fill(0);
            TRY(read_block(r, ctx, true, quantiser, predictors[0], &coefficients));
            control_mismatch(coefficients);
            store_block(ctx, column, b, field_dct, idct_8x8(coefficients));
        } else {
            const size_t component = b % 2 == 0 ? 1 : 2; // Cb, Cr alternate
            // Chroma has to be read although its samples are dropped: block lengths vary, and the
            // next macroblock begins where the last chroma block ends.
            TRY(read_block(r, ctx, false, quantiser, predictors[component], nullptr));
        }
    }
    return {};
}

ContainerResult<void> skip_slice_extras(BitReader& r)
{
    const bool intra_slice_flag = TRY(r.read_bits(1)) != 0;
    if (!intra_slice_flag)
        return {};       // that bit was the final extra_bit_slice
    TRY(r.skip_bits(8)); // intra_slice, reserved_bits
    // Each 1 bit announces one more byte. The loop ends at the first 0 bit, or with an error when
    // the data runs out.
    while (TRY(r.read_bits(1)))
        TRY(r.skip_bits(8)); // extra_information_slice
    return {};
}

ContainerResult<void> decode_slice(ByteView bytes, const SliceContext& ctx)
{
    BitReader r(bytes);
    uint8_t quantiser = TRY(read_quantiser_scale(r, ctx.picture.q_scale_type));
    TRY(skip_slice_extras(r));
    // The predictor for mid grey at each precision: 128 at precision 0 and 1024 at precision 3.
    // Both give a DC coefficient of 1024, which is sample value 128.
    const int32_t reset = int32_t(1) << (ctx.picture.intra_dc_precision + 7);
    std::array<int32_t, 3> predictors = {reset, reset, reset};

    uint32_t column = 0;
    bool first = true;
    // A slice holds at least one macroblock, so the end test comes after the body. Stopping at 23
    // bits or fewer loses nothing: the shortest intra macroblock takes 30 bits, namely 2 for
    // address and type, 5 for each luma block and 4 for each of two chroma blocks. No address code
    // starts with 23 zeros either.
    do {
        const uint32_t increment = TRY(read_address_increment(r, ctx.tables.macroblock_address_increment));
        // The first increment counts from the left edge, so 1 is column 0 and a slice may start in
        // mid-row. The smallest table value is 1, so the subtraction cannot wrap.
        if (first)
            column = increment - 1;
        else if (increment != 1)
            return fail(slice_error("skipped macroblock in an I picture"));
        else
            ++column;
        first = false;
        // Keeps store_block from writing past the end of the row, so it must precede the
        // macroblock.
        if (column >= ctx.mb_width)
            return fail(slice_error("macroblock address past the row"));
        TRY(read_macroblock(r, ctx, column, quantiser, predictors));
    } while (r.bits_left() > kSliceEndBits && r.peek_bits(kSliceEndBits) != 0);
    return {};
}

// ---------------------------------------------------------------------------
// Tables

VlcTables make_tables()
{
    VlcTables t;
    t.macroblock_address_increment = build_vlc_tree(kAddressIncrement);
    t.dc_size_luminance = build_vlc_tree(kDcSizeLuminance);
    t.dc_size_chrominance = build_vlc_tree(kDcSizeChrominance);
    // The coefficient tables first get their escape and end-of-block codes. The temporary vector
    // lives until build_vlc_tree has returned, and the tree keeps no view of it.
    t.dct_table_zero =
        build_vlc_tree(dct_coefficient_table(kDctTableZero, kEndOfBlockZero, kEndOfBlockZeroLength));
    t.dct_table_one =
        build_vlc_tree(dct_coefficient_table(kDctTableOne, kEndOfBlockOne, kEndOfBlockOneLength));
    return t;
}

// Entry [u][x] is the weight of frequency u at sample x in one dimension, with the DCT's scale
// factor split evenly between the two passes. For u = 0 it is 1 / (2 * sqrt 2), about 0.354.
IdctTable make_idct_table()
{
    IdctTable c{};
    for (size_t u = 0; u < 8; ++u) {
        const double scale = u == 0 ? 1.0 / std::numbers::sqrt2 : 1.0;
        for (size_t x = 0; x < 8; ++x)
            c[u][x] = scale / 2.0 * std::cos(double(2 * x + 1) * double(u) * std::numbers::pi / 16.0);
    }
    return c;
}

} // namespace

// ---------------------------------------------------------------------------
// Building blocks

ContainerResult<uint32_t> BitReader::read_bits(uint32_t n)
{
    // A failed read leaves the position where it was. n may be at most 32, the limit of peek_bits.
    if (n > bits_left())
        return fail(cut_short());
    const uint32_t value = peek_bits(n);
    pos_ += n;
    return value;
}

ContainerResult<void> BitReader::skip_bits(uint32_t n)
{
    if (n > bits_left())
        return fail(cut_short());
    pos_ += n;
    return {};
}

// Does not move the position and cannot fail: bits past the end read as zero. Callers that need
// real bits check bits_left or follow up with skip_bits.
uint32_t BitReader::peek_bits(uint32_t n) const
{
    if (n == 0)
        return 0;
    // Five bytes hold any 32 bits that start inside the first of them.
    const size_t first = size_t(pos_ >> 3);
    uint64_t window = 0;
    for (size_t i = 0; i < 5; ++i)
        window = window << 8 | (first + i < data_.size() ? data_[first + i] : 0);
    // The window holds 40 bits, so for position 10 and n = 3 the shift is 40 - 2 - 3 = 35. At the
    // extreme, offset 7 and n = 32, it is still 1.
    const uint32_t shift = 40 - uint32_t(pos_ & 7) - n;
    return uint32_t((window >> shift) & ((uint64_t(1) << n) - 1));
}

ContainerResult<uint16_t> BitReader::read_vlc(const VlcTree& tree)
{
    // Walks from the root one bit at a time, most significant first. A slot is empty, a leaf
    // (negative) or the index of the next node. On failure the bits already walked remain
    // consumed.
    int32_t node = 0;
    for (;;) {
        if (pos_ >= uint64_t(data_.size()) * 8)
            return fail(cut_short());
        const uint32_t bit = (data_[size_t(pos_ >> 3)] >> (7 - (pos_ & 7))) & 1;
        ++pos_;
        const int32_t slot = tree.nodes[size_t(node)][bit];
        // Tested before the sign, so that an empty slot is not taken for a leaf or a child.
        if (slot == VlcTree::kEmpty)
            return fail(slice_error("invalid variable-length code"));
        if (slot < 0)
            return uint16_t(~slot);
        node = slot;
    }
}

VlcTree build_vlc_tree(std::span<const VlcEntry> entries)
{
    VlcTree tree;
    // The root takes index 0, so child indexes start at 1.
    tree.nodes.push_back({VlcTree::kEmpty, VlcTree::kEmpty});
    for (const VlcEntry& e : entries) {
        // An entry of length 0 has no code and adds nothing to the tree.
        if (e.length == 0)
            continue;
        size_t node = 0;
        for (int bit = e.length - 1; bit >= 0; --bit) {
            const uint32_t b = (e.code >> bit) & 1;
            const int32_t slot = tree.nodes[node][b];
            // A taken slot at the code's end, or a leaf on its way, is a fault
            // of the table itself.
            if (bit == 0) {
                if (slot != VlcTree::kEmpty)
                    std::abort();
                // The complement makes every 16-bit value negative, 0 included (stored as -1),
                // which sets leaves apart from child indexes. read_vlc complements again to get
                // the value back.
                tree.nodes[node][b] = ~int32_t(e.value);
            } else if (slot == VlcTree::kEmpty) {
                // The index is taken before the node is appended. Appending may move the storage,
                // so nodes are addressed by index and no reference is kept.
                const auto next = int32_t(tree.nodes.size());
                tree.nodes.push_back({VlcTree::kEmpty, VlcTree::kEmpty});
                tree.nodes[node][b] = next;
                node = size_t(next);
            } else if (slot < 0) {
                std::abort();
            } else {
                node = size_t(slot);
            }
        }
    }
    return tree;
}

// Packs run and level into one 16-bit value, run in the high byte: run 2, level 1 becomes 0x0201.
// The two marker values must differ from every packed pair, since read_block tests for them first.
std::vector<VlcEntry> dct_coefficient_table(std::span<const DctEntry> entries, uint32_t end_of_block_code,
                                            uint8_t end_of_block_length)
{
    std::vector<VlcEntry> out;
    out.reserve(entries.size() + 2);
    for (const DctEntry& e : entries)
        out.push_back({e.code, e.length, uint16_t(e.run << 8 | e.level)});
    out.push_back({kEscapeCode, kEscapeLength, kDctEscape});
    out.push_back({end_of_block_code, end_of_block_length, kDctEndOfBlock});
    return out;
}

const VlcTables& vlc_tables()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together. The tables are constant from then on.
    static const VlcTables tables = make_tables();
    return tables;
}

const IdctTable& idct_table()
{
    static const IdctTable table = make_idct_table();
    return table;
}

std::vector<size_t> start_codes(ByteView data)
{
    std::vector<size_t> out;
    // Resumes behind the code byte, as UnitScanner does, so both find the same positions.
    for (auto at = next_start_code(data, 0); at; at = next_start_code(data, *at + 4))
        out.push_back(*at);
    return out;
}

ContainerResult<void> read_quantiser_matrix(BitReader& reader, std::array<uint8_t, 64>& matrix)
{
    for (size_t k = 0; k < 64; ++k) {
        const auto value = uint8_t(TRY(reader.read_bits(8)));
        // Zero is not a legal weight. On this or a read error, the entries stored so far stay in
        // `matrix`.
        if (value == 0)
            return fail(ContainerError::invalid("MPEG-2 quantiser matrix", "zero entry"));
        // Entries arrive in zigzag order and are stored in raster order: the third one, k = 2,
        // goes to index 8.
        matrix[kZigzag[k]] = value;
    }
    return {};
}

ContainerResult<uint8_t> quantiser_scale(uint8_t code, bool q_scale_type)
{
    // Code 0 is forbidden, and the upper bound protects the table lookup. The 5-bit codes read in
    // this file stay below it.
    if (code == 0 || code >= kNonLinearScale.size())
        return fail(slice_error("quantiser_scale_code 0"));
    // Code 16 means 32 on the linear scale and 24 on the non-linear one; code 31 means 62 and 112.
    return q_scale_type ? kNonLinearScale[code] : uint8_t(2 * code);
}

// Splits the transform into two one-dimensional passes, so each sample needs two sums of 8
// products instead of one of 64.
std::array<uint8_t, 64> idct_8x8(const std::array<int32_t, 64>& block)
{
    const IdctTable& c = idct_table();
    // Rows first (over u), then columns (over v), without rounding between.
    std::array<double, 64> rows{};
    for (size_t v = 0; v < 8; ++v)
        for (size_t x = 0; x < 8; ++x) {
            double sum = 0;
            for (size_t u = 0; u < 8; ++u)
                sum += c[u][x] * double(block[v * 8 + u]);
            rows[v * 8 + x] = sum;
        }
    std::array<uint8_t, 64> out{};
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x) {
            double sum = 0;
            for (size_t v = 0; v < 8; ++v)
                sum += c[v][y] * rows[v * 8 + x];
            // Intra blocks carry sample values directly, so no offset is added. The clamp must
            // precede the cast, as converting a negative or too large double to uint8_t is
            // undefined.
            out[y * 8 + x] = uint8_t(std::clamp(std::round(sum), 0.0, 255.0));
        }
    return out;
}

// ---------------------------------------------------------------------------
// Pictures

ContainerResult<std::optional<IntraPicture>> parse_picture(ByteView data)
{
    // An empty result means the data is not an MPEG-2 picture led by a sequence header; an error
    // means that it is one but is malformed.
    if (!begins_with_sequence_header(data))
        return std::nullopt;
    HeaderState state;
    UnitScanner units(data);
    while (const auto unit = units.next()) {
        // Everything needed stands before the first slice, so slice data is not parsed here.
        if (is_slice(unit->code) || unit->code == kSequenceEndCode)
            break;
        switch (unit->code) {
        case kSequenceHeaderCode: TRY(read_sequence_header(unit->bytes, state)); break;
        case kPictureStartCode:
            if (unit->bytes.size() <= 1)
                return fail(ContainerError::invalid("picture header", "too short"));
            // The 10-bit temporal_reference comes first, which places picture_coding_type at bits
            // 10 to 12, in the second byte.
            state.picture.picture_coding_type = (unit->bytes[1] >> 3) & 7;
            state.picture_header = true;
            break;
        case kExtensionStartCode: TRY(read_extension(unit->bytes, state)); break;
        default: break; // user data, GOP header, ...
        }
    }
    // This test precedes the next one because MPEG-1 has no coding extension either and would
    // otherwise be reported as an error.
    if (!state.sequence_extension)
        return std::nullopt; // MPEG-1
    if (!state.picture_header || !state.coding_extension)
        return fail(ContainerError::invalid("MPEG-2 picture",
                                            "no picture header and coding extension before the first slice"));
    // read_macroblock takes any format other than 1 and 2 as 4:4:4, so the reserved value 0 has to
    // be stopped here.
    if (state.picture.chroma_format == 0)
        return fail(ContainerError::invalid("MPEG-2 sequence extension", "reserved chroma_format"));
    return state.picture;
}

// For callers that cannot go on without a picture: the empty result of parse_picture, MPEG-1
// included, becomes an error.
ContainerResult<IntraPicture> require_sequence_header(ByteView data)
{
    auto picture = TRY(parse_picture(data));
    if (!picture)
        return fail(ContainerError::unsupported("the picture does not start with an MPEG-2 sequence header"));
    return *picture;
}

ContainerResult<std::optional<LumaRows>> decode_line21_rows(ByteView data, const IntraPicture& picture,
                                                            uint32_t first_row, uint32_t end_row,
                                                            bool complete)
{
    // Rows count macroblock rows, with end_row exclusive. An empty result asks for more data,
    // which can happen only when `complete` is false. The three checks turn away pictures whose
    // macroblock syntax or line layout the slice code does not handle; concealment vectors, for
    // one, would add bits that read_macroblock does not read.
    if (picture.picture_coding_type != kIntraPicture)
        return fail(ContainerError::unsupported("line 21 decoding needs intra (I) pictures"));
    if (picture.picture_structure != kFramePicture)
        return fail(ContainerError::unsupported("line 21 decoding of field pictures is not supported"));
    if (picture.concealment_motion_vectors)
        return fail(
            ContainerError::unsupported("intra pictures with concealment motion vectors are not supported"));

    // Rounds up to whole macroblocks: 720 samples give 45 and 486 lines give 31.
    const uint32_t mb_width = (uint32_t(picture.width) + 15) / 16;
    const uint32_t mb_height = (uint32_t(picture.height) + 15) / 16;
    const uint32_t lo = std::min(first_row, mb_height);
    const uint32_t hi = std::min(end_row, mb_height);
    LumaRows out;
    out.stride = 16 * mb_width;
    out.first_line = 16 * lo;
    // For 720 samples and rows 0 to 2 this is 720 * 16 * 2 = 23040 bytes. A row without a slice
    // keeps its zeros. An empty range leaves the buffer empty, and then no slice passes the row
    // tests below.
    if (first_row < hi)
        out.samples.assign(size_t(out.stride) * 16 * (hi - lo), 0);

    const VlcTables& tables = vlc_tables();
    bool in_slices = false;
    UnitScanner units(data);
    while (const auto unit = units.next()) {
        if (!is_slice(unit->code)) {
            // The next picture, or the end of the sequence, ends this one.
            const bool next_picture = unit->code == kPictureStartCode || unit->code == kSequenceHeaderCode ||
                                      unit->code == kSequenceEndCode;
            // Headers also precede the first slice, so they end the picture only once a slice has
            // been seen.
            if (in_slices && next_picture)
                return out;
            continue;
        }
        in_slices = true;
        const uint32_t row = unit->code - 1u;
        // Slices come in row order, so the first one below the band shows that the band is
        // finished, even if the data is still incomplete.
        if (row >= hi)
            return out;
        // Rows above the band can be passed over undecoded because each slice sets its own
        // quantiser and predictors.
        if (row < first_row)
            continue;
        // Without a following prefix the slice may still be cut off, so decoding waits for more
        // data instead of failing in mid-field.
        if (!complete && unit->runs_to_end)
            return std::nullopt;
        // The band starts at row `lo`, so the top line is relative to it. The sample buffer must
        // not be resized while contexts point into it.
        const SliceContext ctx{picture, tables, out.samples, out.stride, mb_width, 16 * (row - lo)};
        TRY(decode_slice(unit->bytes, ctx));
    }
    // The data ran out before anything marked the end of the band, so more of its slices may
    // follow unless the caller declared the data complete.
    if (!complete)
        return std::nullopt;
    return out;
}

// Offsets here include the 4-byte start code, so data[4] is the u[0] of read_sequence_header. The
// low half of data[7] is the frame rate code, where 4 stands for 30000/1001.
bool is_d10_525_sequence(ByteView data)
{
    // 720 × 512 packs into bytes 4..6 as 2D 02 00.
    return data.size() > 7 && begins_with_sequence_header(data) && data[4] == 0x2D && data[5] == 0x02 &&
           data[6] == 0x00 && (data[7] & 0x0F) == 4;
}

} // namespace lum::essence::mpeg2_intra
