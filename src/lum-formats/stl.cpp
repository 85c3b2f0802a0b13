/*
 * Reads EBU STL subtitle files and turns their text into UTF-8 rows. read_stl checks the sizes,
 * fills the header fields from a table of byte ranges and joins the 128-byte blocks into subtitles
 * whose text stays as raw bytes. Decoding is a separate step: text_table picks the character table
 * from the header, and text_rows uses it to split and decode one subtitle. A caller can therefore
 * inspect the file, or show the note about an unknown table, before decoding.
 */
#include "lum-formats/stl.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "lum-base/text.h"

namespace lum::stl {

namespace {

// GSI fields kept, by their EBU Tech 3264 byte ranges.
struct GsiField {
    size_t offset;
    size_t len;
    // A pointer to member lets read_stl fill every field in one loop, so a new field needs only a
    // new table entry.
    std::string StlFile::*member;
};

// Offsets count from the start of the file: {224, 6} covers bytes 224 to 229.
constexpr GsiField kGsiFields[] = {
    {0, 3, &StlFile::cpn},   {3, 8, &StlFile::dfc},   {11, 1, &StlFile::dsc},  {12, 2, &StlFile::cct},
    {14, 2, &StlFile::lc},   {80, 32, &StlFile::tpt}, {224, 6, &StlFile::cd},  {238, 5, &StlFile::tnb},
    {243, 5, &StlFile::tns}, {251, 2, &StlFile::mnc}, {253, 2, &StlFile::mnr}, {255, 1, &StlFile::tcs},
    {256, 8, &StlFile::tcp}, {264, 8, &StlFile::tcf}, {274, 3, &StlFile::co},
};

constexpr std::string_view kDiskFormatPrefix = "STL";

// TTI block offsets.
constexpr size_t kSn = 1;
constexpr size_t kEbn = 3;
constexpr size_t kCs = 4;
constexpr size_t kTci = 5;
constexpr size_t kTco = 9;
constexpr size_t kVp = 13;
constexpr size_t kJc = 14;
constexpr size_t kCf = 15;

using TtiBlock = std::span<const uint8_t, kTtiSize>;

// The four bytes are taken as plain binary numbers without a range check. offset must leave four
// bytes in the block.
StlTime time_at(TtiBlock block, size_t offset)
{
    return StlTime{block[offset], block[offset + 1], block[offset + 2], block[offset + 3]};
}

// The low byte comes first: 0x02 0x01 is 0x0102, or 258.
uint16_t subtitle_number(TtiBlock block)
{
    return static_cast<uint16_t>(block[kSn] | block[kSn + 1] << 8);
}

// Times, position and flags come from the first block of a subtitle; later blocks add only text.
StlSubtitle open_subtitle(TtiBlock block)
{
    StlSubtitle s;
    s.number = subtitle_number(block);
    s.cumulative_status = block[kCs];
    s.time_in = time_at(block, kTci);
    s.time_out = time_at(block, kTco);
    s.vertical_position = block[kVp];
    s.justification = block[kJc];
    s.comment_flag = block[kCf];
    return s;
}

// Filler is dropped wherever it stands, while row breaks and control codes stay in the text for
// text_rows to handle.
void append_text_field(StlSubtitle& subtitle, TtiBlock block)
{
    for (const uint8_t b : block.subspan<kTextFieldOffset, kTextFieldSize>()) {
        if (b != kFiller) {
            subtitle.text.push_back(b);
        }
    }
}

/// Joins the blocks of each subtitle: consecutive blocks with one SN, up to
/// and including a block marked last. User data blocks are skipped.
std::vector<StlSubtitle> read_subtitles(ByteView tti)
{
    std::vector<StlSubtitle> subtitles;
    std::optional<StlSubtitle> open;
    for (size_t at = 0; at + kTtiSize <= tti.size(); at += kTtiSize) {
        const TtiBlock block = tti.subspan(at).first<kTtiSize>();
        // This test precedes the number check, so a user data block between two blocks of a
        // subtitle does not split it.
        if (block[kEbn] == kUserDataBlock) {
            continue;
        }
        // A new number closes the open subtitle even if no last block was seen. The reset is
        // needed because a moved-from optional still counts as filled.
        if (open && open->number != subtitle_number(block)) {
            subtitles.push_back(std::move(*open));
            open.reset();
        }
        if (!open) {
            open = open_subtitle(block);
        }
        append_text_field(*open, block);
        // Closing here keeps two subtitles apart when they repeat a number: two last blocks in a
        // row, both numbered 5, give two entries.
        if (block[kEbn] == kLastBlock) {
            subtitles.push_back(std::move(*open));
            open.reset();
        }
    }
    // Keeps the text of a subtitle whose last block never came.
    if (open) {
        subtitles.push_back(std::move(*open));
    }
    return subtitles;
}

bool is_text_control(uint8_t b)
{
    return b <= 0x1F || (b >= 0x7F && b <= 0x9F);
}

} // namespace

std::string to_string(const StlError& error)
{
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, StlError::Io>) {
                return e.error.text;
            } else if constexpr (std::is_same_v<T, StlError::NoDisplayStandard>) {
                return fmt::format(
                    "EBU STL has no display standard for {} fps (only 25 and 30 frame timecode)",
                    e.rate.label());
            } else if constexpr (std::is_same_v<T, StlError::TooManySubtitles>) {
                return fmt::format("too many subtitles for one EBU STL file ({}): {}", e.count, e.detail);
            } else {
                return fmt::format("invalid EBU STL: {}", e.message);
            }
        },
        error.value);
}

std::string gsi_text(ByteView gsi, uint64_t offset, uint64_t len)
{
    if (offset >= gsi.size()) {
        return {};
    }
    // Subtracting from the size, rather than adding offset and len, cannot overflow; the check
    // above ensures that the difference is positive.
    len = std::min<uint64_t>(len, gsi.size() - offset);
    std::string text;
    text.reserve(len);
    for (const uint8_t b : gsi.subspan(offset, len)) {
        // Bytes above 0x7F become a question mark, so the result is plain ASCII and valid UTF-8.
        text.push_back(b & 0x80 ? '?' : static_cast<char>(b));
    }
    return std::string(trim(text));
}

Result<StlFile, StlError> read_stl(ByteView bytes)
{
    if (bytes.size() < kGsiSize) {
        return fail(
            StlError::invalid(fmt::format("{} bytes is shorter than the 1024-byte GSI block", bytes.size())));
    }
    const ByteView tti = bytes.subspan(kGsiSize);
    // A file of 1280 bytes leaves 256, two blocks; one of 1300 leaves 276 and is refused. A header
    // with no blocks passes and gives no subtitles.
    if (tti.size() % kTtiSize != 0) {
        return fail(StlError::invalid(fmt::format(
            "{} bytes after the GSI block is not a whole number of 128-byte TTI blocks", tti.size())));
    }
    StlFile file;
    const ByteView gsi = bytes.first(kGsiSize);
    for (const GsiField& field : kGsiFields) {
        file.*field.member = gsi_text(gsi, field.offset, field.len);
    }
    if (file.dfc.size() <= 2 || !file.dfc.starts_with(kDiskFormatPrefix)) {
        return fail(
            StlError::invalid(fmt::format("disk format code {} does not start with STL", quoted(file.dfc))));
    }
    file.subtitles = read_subtitles(tti);
    return file;
}

// An unknown table falls back to Latin, the case that code_table_note reports.
CodeTable text_table(const StlFile& file)
{
    return code_table(file.cct).value_or(CodeTable::Latin);
}

std::optional<std::string> code_table_note(const StlFile& file)
{
    if (code_table(file.cct)) {
        return std::nullopt;
    }
    return fmt::format("character code table {} is not known: text is read as Latin (ISO/IEC 6937)",
                       quoted(file.cct));
}

namespace {

std::string decode_iso8859(ByteView bytes, CodeTable table)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        append_utf8(out, iso8859_char(table, b).value_or(kReplacementChar));
    }
    return out;
}

std::string decode_iso6937(ByteView bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        if (is_diacritic(b)) {
            if (i + 1 == bytes.size()) {
                break; // a mark with nothing to sit on
            }
            const uint8_t next = bytes[i + 1];
            // Only printable ASCII can carry a mark. Of two marks in a row, the first is dropped
            // and the second is tried with the byte after it.
            if (next < 0x20 || next > 0x7E) {
                continue; // the mark is dropped; `next` stands on its own
            }
            // Skips the letter, which is written together with its mark; otherwise it would appear
            // twice.
            ++i;
            // A pair without a composed letter shows the plain ASCII letter,
            // so a mark before 0x24 gives '$', not '¤'.
            append_utf8(out, combine(b, next).value_or(next));
            continue;
        }
        append_utf8(out, iso6937_char(b).value_or(kReplacementChar));
    }
    return out;
}

} // namespace

std::string decode_text(ByteView bytes, CodeTable table)
{
    return table == CodeTable::Latin ? decode_iso6937(bytes) : decode_iso8859(bytes, table);
}

// Splits on raw bytes before decoding, so a mark at the end of one row cannot join a letter of the
// next. Rows that are empty after trimming are left out, so two breaks in a row leave no gap in
// the result.
std::vector<std::string> text_rows(const StlSubtitle& subtitle, CodeTable table)
{
    std::vector<std::string> rows;
    Bytes part;
    const auto finish_part = [&] {
        std::string row = decode_text(part, table);
        if (const std::string_view trimmed = trim(row); !trimmed.empty()) {
            rows.emplace_back(trimmed);
        }
        part.clear();
    };
    for (const uint8_t b : subtitle.text) {
        if (b == kRowBreak) {
            finish_part();
        } else {
            // A control code becomes a space, so the words on either side stay apart: A, 0x07, B
            // reads as "A B".
            part.push_back(is_text_control(b) ? uint8_t{' '} : b);
        }
    }
    // The text after the last break has no break of its own to finish it.
    finish_part();
    return rows;
}

} // namespace lum::stl
