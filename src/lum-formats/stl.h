#pragma once
/// EBU STL subtitle files (EBU Tech 3264): reading a whole file into its
/// general subtitle information and its subtitles, decoding subtitle text
/// by the file's character code table and laying subtitles out as teletext
/// rows for OP-47.
///
///   0      GSI block, 1024 bytes of fixed-position ASCII fields
///   1024   TTI blocks, 128 bytes each:
///            0  SGN   subtitle group number
///            1  SN    subtitle number, little-endian u16
///            3  EBN   extension block number (0xFE user data, 0xFF last block)
///            4  CS    cumulative status
///            5  TCI   time code in: hours, minutes, seconds, frames (binary)
///            9  TCO   time code out, same layout
///            13 VP    vertical position
///            14 JC    justification code
///            15 CF    comment flag
///            16 TF    text field, 112 bytes, 0x8F filler
///
/// Everything here is pure and owns its results; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/format.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-core/frame_rate.h"
#include "lum-core/teletext/row.h"
#include "lum-formats/stl/code_tables.h"
#include "lum-formats/stl/iso6937.h"

namespace lum::stl {

inline constexpr size_t kGsiSize = 1024;
inline constexpr size_t kTtiSize = 128;
inline constexpr size_t kTextFieldOffset = 16;
inline constexpr size_t kTextFieldSize = 112;

/// Extension block numbers with a meaning of their own.
inline constexpr uint8_t kUserDataBlock = 0xFE;
inline constexpr uint8_t kLastBlock = 0xFF;

/// Text field codes (EBU Tech 3264, text field coding).
inline constexpr uint8_t kRowBreak = 0x8A;
inline constexpr uint8_t kFiller = 0x8F;

/// Teletext spacing attributes carried in text fields (ETS 300 706).
inline constexpr uint8_t kEndBox = 0x0A;
inline constexpr uint8_t kStartBox = 0x0B;
inline constexpr uint8_t kNormalHeight = 0x0C;
inline constexpr uint8_t kDoubleHeight = 0x0D;

/// Justification codes.
inline constexpr uint8_t kJustifyUnchanged = 0;
inline constexpr uint8_t kJustifyLeft = 1;
inline constexpr uint8_t kJustifyCentre = 2;
inline constexpr uint8_t kJustifyRight = 3;

/// A time code of a TTI block: hours, minutes, seconds, frames, each one
/// binary byte as stored (not checked).
struct StlTime {
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;

    friend bool operator==(const StlTime&, const StlTime&) = default;
};

/// One subtitle: the blocks of one SN, joined. All fields but `text` come
/// from its first block.
struct StlSubtitle {
    /// The text fields of its blocks in order with every filler byte 0x8F
    /// removed; still EBU STL coded (0x8A separates rows; bytes below 0x20
    /// and 0x80-0x85 are teletext and formatting control codes).
    Bytes text;
    StlTime time_in;
    StlTime time_out;
    uint16_t number = 0;
    uint8_t cumulative_status = 0;
    uint8_t vertical_position = 0;
    uint8_t justification = 0;
    uint8_t comment_flag = 0;

    friend bool operator==(const StlSubtitle&, const StlSubtitle&) = default;
};

/// A read file: the GSI fields the system uses, as text (see `gsi_text`),
/// and the subtitles in file order.
struct StlFile {
    std::string cpn; ///< Code page number.
    std::string dfc; ///< Disk format code, "STL25.01" or "STL30.01".
    std::string dsc; ///< Display standard code.
    std::string cct; ///< Character code table.
    std::string lc;  ///< Language code, two hexadecimal digits.
    std::string tpt; ///< Translated programme title.
    std::string cd;  ///< Creation date.
    std::string tnb; ///< Total number of TTI blocks.
    std::string tns; ///< Total number of subtitles.
    std::string mnc; ///< Maximum number of displayable characters in a row.
    std::string mnr; ///< Maximum number of displayable rows.
    std::string tcs; ///< Time code status.
    std::string tcp; ///< Time code: start of programme.
    std::string tcf; ///< Time code: first in-cue.
    std::string co;  ///< Country of origin.
    std::vector<StlSubtitle> subtitles;
};

/// The error of the module. Reading raises only `Invalid`; the other
/// variants belong to writing EBU STL.
struct StlError {
    struct Io {
        IoError error;
    };
    struct NoDisplayStandard {
        FrameRate rate;
    };
    struct TooManySubtitles {
        uint64_t count = 0;
        std::string detail;
    };
    struct Invalid {
        std::string message;
    };

    std::variant<Io, NoDisplayStandard, TooManySubtitles, Invalid> value;

    static StlError invalid(std::string message) { return StlError{Invalid{std::move(message)}}; }
};

/// "invalid EBU STL: {}", "too many subtitles for one EBU STL file ({}): {}",
/// "EBU STL has no display standard for {} fps (only 25 and 30 frame
/// timecode)", or the I/O error's own text.
std::string to_string(const StlError& error);

/// Reads a whole file held in memory. Checks only the sizes and that the disk
/// format code starts with "STL"; nothing in the TTI blocks can fail.
Result<StlFile, StlError> read_stl(ByteView bytes);

/// One GSI field as text: each byte as an ASCII character, bytes with the
/// high bit set as '?', ASCII white space trimmed at both ends (NUL bytes
/// stay). A range past the end of `gsi` is cut at its end.
std::string gsi_text(ByteView gsi, uint64_t offset, uint64_t len);

/// The table the text fields of `file` are written in: the one its GSI
/// names, else Latin (ISO/IEC 6937).
CodeTable text_table(const StlFile& file);

/// What an operator is told when the GSI names no known table and the text
/// is read as Latin: "character code table {:?} is not known: text is read
/// as Latin (ISO/IEC 6937)". Nothing for a known table.
std::optional<std::string> code_table_note(const StlFile& file);

/// Subtitle text bytes to UTF-8 in `table`; cannot fail. Control codes and
/// unassigned bytes become U+FFFD. In Latin (ISO/IEC 6937) 0x24 is '¤' and
/// a diacritical mark combines with the next byte when `DIACRITICS` has the
/// pair, else that byte stands plain; the other tables have no marks.
std::string decode_text(ByteView bytes, CodeTable table);

/// The display rows of a subtitle as plain UTF-8 text: split at 0x8A,
/// control codes as spaces, decoded in `table`, trimmed, empty rows left out.
std::vector<std::string> text_rows(const StlSubtitle& subtitle, CodeTable table);

// ---------------------------------------------------------------------------
// Teletext layout

/// What the layout had to change, summed over all subtitles of a file. The
/// caller creates it once and passes it to every `teletext_rows` call.
struct TeletextLayoutStats {
    uint64_t unaccented = 0; ///< Characters written as their base letter.
    uint64_t replaced = 0;   ///< Characters written as '?'.
    uint64_t rows_lost = 0;  ///< Rows cut to 40 cells, plus rows below row 23.
    uint64_t rows_moved = 0; ///< Rows moved down to keep two rows between rows.

    friend bool operator==(const TeletextLayoutStats&, const TeletextLayoutStats&) = default;
};

/// The lowest and highest teletext rows a subtitle may use.
inline constexpr int64_t kFirstTeletextRow = 1;
inline constexpr int64_t kLastTeletextRow = 23;

/// Lays one subtitle out as teletext subtitle rows in national option
/// `subset` (the header's 0-6 numbering), its text read in `table`; a
/// character the subset cannot show is written unaccented or as '?' and
/// counted in `stats`. One row per non-blank 0x8A
/// segment from row max(VP, 1) down, justified as JC asks, double height on
/// even rows two apart, shifted up to end by row 23. Rows in increasing
/// order; possibly none.
std::vector<teletext::TeletextRow> teletext_rows(const StlSubtitle& subtitle, uint8_t subset, CodeTable table,
                                                 TeletextLayoutStats& stats);

/// The national option subset for a GSI language code: German (0x08) 4,
/// French (0x0F) 1, Italian (0x15) 6, anything else (and anything that is not
/// a hexadecimal byte) 0, English.
uint8_t national_subset(std::string_view language_code);

} // namespace lum::stl

LUM_FORMAT_AS_STRING(lum::stl::StlError);
