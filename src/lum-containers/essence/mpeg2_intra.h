#pragma once
/// Just enough MPEG-2 video (ISO/IEC 13818-2) to read the luma of a band of
/// macroblock rows at the top of an intra-coded frame picture: D-10 (IMX)
/// pictures carry lines of the vertical interval, line 21 among them, inside
/// the coded picture. Chroma blocks are parsed and thrown away; slices below
/// the band are not parsed at all.
///
/// Samples are 8-bit luma, row after row. The variable-length code trees and
/// the inverse DCT basis are built once per process on first use and then
/// only read, so any thread may decode; a call allocates only its result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"

namespace lum::essence::mpeg2_intra {

/// What the headers before the first slice say about a picture.
struct IntraPicture {
    uint16_t width = 0;  ///< horizontal_size, 1..4095.
    uint16_t height = 0; ///< vertical_size, 1..2800.
    uint8_t frame_rate_code = 0;
    uint8_t chroma_format = 1;       ///< 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4.
    uint8_t picture_coding_type = 0; ///< 1 = I, 2 = P, 3 = B.
    uint8_t intra_dc_precision = 0;  ///< 0..3 (8 to 11 bits).
    uint8_t picture_structure = 3;   ///< 1 top field, 2 bottom field, 3 frame.
    bool frame_pred_frame_dct = false;
    bool concealment_motion_vectors = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    /// In raster (row-major) order.
    std::array<uint8_t, 64> intra_quantiser_matrix{};

    friend bool operator==(const IntraPicture&, const IntraPicture&) = default;
};

/// A decoded band of macroblock rows. Rows of the band that no slice covered
/// stay 0.
struct LumaRows {
    Bytes samples;           ///< stride × 16 × (rows in the band) samples.
    uint32_t stride = 0;     ///< 16 × ⌈width / 16⌉.
    uint32_t first_line = 0; ///< Picture line of samples[0]: 16 × the band's first row.
};

/// Parses the headers of one coded picture that begins with its sequence
/// header. Nothing (not an error) when the data does not begin 00 00 01 B3
/// or has no sequence extension (MPEG-1).
ContainerResult<std::optional<IntraPicture>> parse_picture(ByteView data);

/// `parse_picture`, with a missing sequence header an `Unsupported` error.
ContainerResult<IntraPicture> require_sequence_header(ByteView data);

/// Decodes macroblock rows `first_row` ≤ row < `end_row` of `picture` (the
/// result of `parse_picture` over the same data). `complete` says whether
/// `data` is the whole coded picture; when it is not and a slice of the band
/// reaches the end of the data, the result is nothing: read more and call
/// again. With `complete` set, a picture cut between macroblocks yields the
/// rows decoded so far, one cut inside a code fails.
ContainerResult<std::optional<LumaRows>> decode_line21_rows(ByteView data, const IntraPicture& picture,
                                                            uint32_t first_row, uint32_t end_row,
                                                            bool complete);

/// Whether `data` begins with the sequence header of a 525-line D-10
/// picture: 720 × 512 at frame_rate_code 4 (29.97 Hz).
bool is_d10_525_sequence(ByteView data);

// ---------------------------------------------------------------------------
// The building blocks, exposed for their tests.

/// A binary code tree: each node has a slot for bit 0 and one for bit 1. A
/// slot holds `kEmpty`, the index of the next node, or the complement of a
/// 16-bit leaf value (leaves are negative). Node 0 is the root.
struct VlcTree {
    static constexpr int32_t kEmpty = INT32_MIN;
    std::vector<std::array<int32_t, 2>> nodes;
};

/// One code of a table: `length` bits of `code` (right-aligned) give `value`.
struct VlcEntry {
    uint32_t code = 0;
    uint8_t length = 0;
    uint16_t value = 0;
};

/// One (code, length) of a DCT coefficient table with its run and level.
struct DctEntry {
    uint16_t code = 0;
    uint8_t length = 0;
    uint8_t run = 0;
    uint8_t level = 0;
};

/// Leaf values of the DCT coefficient trees besides run × 256 + level.
inline constexpr uint16_t kDctEscape = 0xFFFE;
inline constexpr uint16_t kDctEndOfBlock = 0xFFFF;

/// Builds a tree from codes of positive length. Two equal codes, or a code
/// that is the prefix of another, are a fault of the table and abort.
VlcTree build_vlc_tree(std::span<const VlcEntry> entries);

/// The 113 codes of DCT coefficient table zero or one: the table's pairs,
/// then escape (000001) and end of block with the given code.
std::vector<VlcEntry> dct_coefficient_table(std::span<const DctEntry> entries, uint32_t end_of_block_code,
                                            uint8_t end_of_block_length);

/// The five trees: macroblock_address_increment (B.1), dct_dc_size for
/// luminance and chrominance (B.12, B.13), DCT coefficients tables zero and
/// one (B.14, B.15).
struct VlcTables {
    VlcTree macroblock_address_increment;
    VlcTree dc_size_luminance;
    VlcTree dc_size_chrominance;
    VlcTree dct_table_zero;
    VlcTree dct_table_one;
};
const VlcTables& vlc_tables();

/// The inverse DCT basis C[u][x] = c(u) / 2 × cos((2x + 1)uπ / 16).
using IdctTable = std::array<std::array<double, 8>, 8>;
const IdctTable& idct_table();

/// Reads bits most significant first over a byte slice. Running out of bits
/// is the error "ends in the middle of a field".
class BitReader {
public:
    explicit BitReader(ByteView data) : data_(data) {}

    /// The next `n` bits (0..32).
    ContainerResult<uint32_t> read_bits(uint32_t n);
    ContainerResult<void> skip_bits(uint32_t n);
    /// The next `n` bits (0..32) without consuming them; missing bits read as 0.
    uint32_t peek_bits(uint32_t n) const;
    /// Walks `tree` from its root one bit at a time to a leaf value.
    ContainerResult<uint16_t> read_vlc(const VlcTree& tree);

    uint64_t bits_left() const { return uint64_t(data_.size()) * 8 - pos_; }
    uint64_t position() const { return pos_; }

private:
    ByteView data_;
    uint64_t pos_ = 0; ///< In bits.
};

/// Positions j of the start code prefixes 00 00 01 in `data` (the unit of
/// each runs from j + 4 to the next position); after a hit the scan resumes
/// at j + 4.
std::vector<size_t> start_codes(ByteView data);

/// Reads 64 values sent in zigzag order into `matrix` (raster order).
ContainerResult<void> read_quantiser_matrix(BitReader& reader, std::array<uint8_t, 64>& matrix);

/// quantiser_scale from quantiser_scale_code 1..31: the non-linear table
/// (Table 7-6) or twice the code.
ContainerResult<uint8_t> quantiser_scale(uint8_t code, bool q_scale_type);

/// The 8 × 8 inverse DCT of one block of coefficients (raster order), in
/// double precision, rounded and clamped to 0..255.
std::array<uint8_t, 64> idct_8x8(const std::array<int32_t, 64>& block);

} // namespace lum::essence::mpeg2_intra
