#pragma once
/// Line 21 captions inside D-10 (IMX) pictures of 525-line video: the coded
/// MPEG-2 intra picture is 720 × 512 and includes lines of the vertical
/// interval, so each field's CEA-608 waveform can be read back from the
/// decoded luma of macroblock row 1 (frame rows 16 to 31; row 28 holds line
/// 21, row 29 line 284, the fields interleaved).
///
/// The rows come from a `PictureRowDecoder`: `mpeg2_row_decoder()` decodes
/// them from the MPEG-2 intra picture; this module reads the picture, asks the
/// decoder for the rows, and searches them.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-core/line21.h"

namespace lum::mxf::captions {

/// Decoded luma rows of a picture: `samples` holds `(length / stride)` rows
/// of `stride` bytes, the first being frame row `first_row`.
struct LumaRows {
    Bytes samples;
    uint32_t first_row = 0;
    size_t stride = 0;
    uint32_t horizontal_size = 0; ///< Samples per row that belong to the picture.
};

/// The hook's answer when the bytes end before the rows are decoded (and the
/// caller said they are not the whole picture).
struct RowsIncomplete {};
/// The hook's answer for bytes that hold no MPEG-2 sequence header.
struct NoSequenceHeader {};

using DecodedRows = std::variant<LumaRows, RowsIncomplete, NoSequenceHeader>;

/// Decodes macroblock row 1 (frame rows 16 to 31) of the MPEG-2 intra picture
/// whose first bytes are `bytes`; `whole` tells whether they are the entire
/// picture. Failures of the bit stream are `Invalid` or `Unsupported` errors.
using PictureRowDecoder = std::function<Result<DecodedRows, ContainerError>(ByteView bytes, bool whole)>;

/// Decodes macroblock row 1 of the MPEG-2 intra picture (chroma and the
/// other rows are not reconstructed). The decoder to use for real files.
PictureRowDecoder mpeg2_row_decoder();

/// Frame rows of line 21 (field 1) and line 284 (field 2).
inline constexpr uint32_t kLine21Row = 28;
inline constexpr uint32_t kLine284Row = 29;

struct Line21Result {
    bool first_found = false;
    uint32_t first_row = 0;
    bool second_found = false;
    uint32_t second_row = 0;
    std::optional<line21::Line21Pair> first_decode;
    std::optional<line21::Line21Pair> second_decode;
    uint64_t bytes_read = 0; ///< Bytes of the picture element read for the decode.
};

/// Decodes line 21 of the picture element whose value is `length` bytes at
/// `offset`: reads 16 KiB (four times more at each retry, never more than the
/// element) and searches rows 28, 26, 30, 24, 22, 20, 18, 16 for field 1 and
/// 29, 27, 31, 25, 23, 21, 19, 17 for field 2. A picture without a waveform
/// is not an error.
Result<Line21Result, ContainerError> decode_d10_line21(io::Reader& input, uint64_t length, uint64_t offset,
                                                       const PictureRowDecoder& decoder);
/// The same with `mpeg2_row_decoder()`.
Result<Line21Result, ContainerError> decode_d10_line21(io::Reader& input, uint64_t length, uint64_t offset);

/// Whether the first bytes of a picture element begin with the MPEG-2
/// sequence header of a 525-line D-10 picture: 720 × 512 at frame_rate_code 4.
bool is_d10_525_picture(ByteView head);

} // namespace lum::mxf::captions
