// EBU STL subtitles laid out as teletext subtitle rows: each 0x8A segment of
// the text becomes a 40-cell row of G0 codes (in the page's national option
// subset) and the spacing attributes the text carries, justified, with
// double-height rows on even rows and the whole subtitle kept above row 24.

#include <algorithm>
#include <span>

#include "lum-base/text.h"
#include "lum-core/teletext/charset.h"
#include "lum-formats/stl.h"

namespace lum::stl {

namespace {

using Cells = std::vector<uint8_t>;
using teletext::kRowCells;

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kQuestionMark = 0x3F;
constexpr char32_t kCurrencySign = 0x00A4;

constexpr bool is_attribute(uint8_t b)
{
    return b < 0x20;
}
constexpr bool is_dropped_code(uint8_t b)
{
    return b >= 0x80 && b <= 0x9F;
}
constexpr bool is_visible(uint8_t b)
{
    return b > kSpace;
}
constexpr bool is_box_or_height(uint8_t b)
{
    return b >= kEndBox && b <= kDoubleHeight;
}

bool contains(std::span<const uint8_t> cells, uint8_t code)
{
    return std::find(cells.begin(), cells.end(), code) != cells.end();
}

/// The parts of a text between 0x8A row breaks, empty ones included.
std::vector<ByteView> split_segments(ByteView text)
{
    std::vector<ByteView> segments;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kRowBreak) {
            segments.push_back(text.subspan(start, i - start));
            start = i + 1;
        }
    }
    segments.push_back(text.subspan(start));
    return segments;
}

constexpr char32_t kNoBreakSpace = 0x00A0;

/// How one subtitle's characters are read and written.
struct Charset {
    CodeTable table;
    uint8_t subset;
};

/// One decoded character as a G0 code of the subset, counting what had to
/// give.
uint8_t g0_cell(char32_t c, Charset charset, TeletextLayoutStats& stats)
{
    const uint8_t subset = charset.subset;
    if (c == kNoBreakSpace) {
        c = U' '; // ISO/IEC 8859 tables have it on 0xA0; teletext's space is one
    }
    if (c == kCurrencySign && charset.table == CodeTable::Latin) {
        // EBU STL 0x24 decodes as '¤' in ISO/IEC 6937 but is meant as the
        // dollar. A subset without '$' that shows '¤' itself (Swedish,
        // Rumanian) keeps it rather than losing the sign to '?'. The 8859
        // tables have the dollar on 0x24, and their '¤' is one.
        if (const auto dollar = teletext::g0_code(subset, U'$')) {
            return *dollar;
        }
    }
    if (const auto code = teletext::g0_code(subset, c)) {
        return *code;
    }
    if (const auto base = base_letter(c)) {
        if (const auto code = teletext::g0_code(subset, *base)) {
            ++stats.unaccented;
            return *code;
        }
    }
    ++stats.replaced;
    return kQuestionMark;
}

void append_run(Cells& cells, ByteView run, Charset charset, TeletextLayoutStats& stats)
{
    const std::string text = decode_text(run, charset.table);
    for (size_t pos = 0; pos < text.size();) {
        cells.push_back(g0_cell(next_code_point(text, pos), charset, stats));
    }
}

/// The cells of one segment: attributes as they are, EBU STL codes
/// 0x80-0x9F dropped, character runs decoded and mapped into the subset.
Cells segment_cells(ByteView segment, Charset charset, TeletextLayoutStats& stats)
{
    Cells cells;
    size_t run_start = 0;
    const auto flush_run = [&](size_t end) {
        if (end > run_start) {
            append_run(cells, segment.subspan(run_start, end - run_start), charset, stats);
        }
    };
    for (size_t i = 0; i < segment.size(); ++i) {
        const uint8_t b = segment[i];
        if (is_attribute(b) || is_dropped_code(b)) {
            flush_run(i);
            run_start = i + 1;
            if (is_attribute(b)) {
                cells.push_back(b);
            }
        }
    }
    flush_run(segment.size());
    return cells;
}

/// Floor division, for indents computed in signed arithmetic.
constexpr int64_t floor_half(int64_t v)
{
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

/// Re-aligns a segment's cells for justification left, centred or right.
Cells justify(const Cells& cells, uint8_t justification)
{
    const auto first = std::find_if(cells.begin(), cells.end(), is_visible);
    const auto last = std::find_if(cells.rbegin(), cells.rend(), is_visible).base();
    const bool double_height = contains(cells, kDoubleHeight);
    const bool boxed = contains(cells, kStartBox);
    const int64_t p = double_height ? 1 : 0;

    Cells body;
    for (auto it = cells.begin(); it != first; ++it) {
        if (is_attribute(*it) && !is_box_or_height(*it)) {
            body.push_back(*it); // colours and the like lead the text
        }
    }
    body.insert(body.end(), first, last);
    const auto w = static_cast<int64_t>(body.size());

    int64_t indent = 0;
    if (justification == kJustifyCentre) {
        indent = floor_half(static_cast<int64_t>(kRowCells) - w) - (boxed ? 3 : 0) - p;
    } else if (justification == kJustifyRight) {
        indent = (boxed ? 35 : static_cast<int64_t>(kRowCells)) - w - p;
    }

    Cells row(static_cast<size_t>(std::max<int64_t>(indent, 0)), kSpace);
    if (double_height) {
        row.push_back(kDoubleHeight);
    }
    if (boxed) {
        row.insert(row.end(), {kStartBox, kStartBox});
    }
    row.insert(row.end(), body.begin(), body.end());
    if (boxed) {
        row.insert(row.end(), justification == kJustifyRight ? 1 : 2, kSpace);
        row.insert(row.end(), {kEndBox, kEndBox});
    }
    return row;
}

struct LaidRow {
    int64_t number;
    bool double_height;
    std::array<uint8_t, kRowCells> cells;
};

/// Cuts or pads a row to 40 cells.
std::array<uint8_t, kRowCells> fit_row(const Cells& row, TeletextLayoutStats& stats)
{
    std::array<uint8_t, kRowCells> cells;
    cells.fill(kSpace);
    if (row.size() > kRowCells) {
        ++stats.rows_lost;
    }
    std::copy_n(row.begin(), std::min(row.size(), kRowCells), cells.begin());
    return cells;
}

/// Moves the subtitle up so its last row is row 23 at most, keeping double
/// height on even rows; rows still below 23 are lost.
void fit_page(std::vector<LaidRow>& rows, TeletextLayoutStats& stats)
{
    if (rows.empty()) {
        return;
    }
    int64_t excess = rows.back().number - kLastTeletextRow;
    if (excess > 0) {
        const bool any_double =
            std::any_of(rows.begin(), rows.end(), [](const LaidRow& r) { return r.double_height; });
        if (any_double && excess % 2 == 1) {
            ++excess;
        }
        if (rows.front().number > excess) {
            for (LaidRow& r : rows) {
                r.number -= excess;
            }
        }
    }
    const auto below = std::remove_if(rows.begin(), rows.end(),
                                      [](const LaidRow& r) { return r.number > kLastTeletextRow; });
    stats.rows_lost += static_cast<uint64_t>(rows.end() - below);
    rows.erase(below, rows.end());
}

} // namespace

std::vector<teletext::TeletextRow> teletext_rows(const StlSubtitle& subtitle, uint8_t subset, CodeTable table,
                                                 TeletextLayoutStats& stats)
{
    std::vector<LaidRow> laid;
    const int64_t first_row = std::max<int64_t>(subtitle.vertical_position, kFirstTeletextRow);
    const bool justified = subtitle.justification >= kJustifyLeft && subtitle.justification <= kJustifyRight;

    const std::vector<ByteView> segments = split_segments(subtitle.text);
    for (size_t k = 0; k < segments.size(); ++k) {
        const Cells cells = segment_cells(segments[k], Charset{table, subset}, stats);
        const int64_t candidate = first_row + static_cast<int64_t>(k);

        if (std::none_of(cells.begin(), cells.end(), is_visible)) {
            continue; // blank: no row, but its row number is used
        }
        const auto row_cells = fit_row(justified ? justify(cells, subtitle.justification) : cells, stats);
        const bool double_height = contains(row_cells, kDoubleHeight);

        int64_t number = candidate;
        if (double_height && number % 2 == 1 && number < kLastTeletextRow) {
            ++number;
        }
        if (!laid.empty() && number < laid.back().number + 2) {
            number = laid.back().number + 2;
            ++stats.rows_moved;
        }
        laid.push_back(LaidRow{number, double_height, row_cells});
    }

    fit_page(laid, stats);
    std::vector<teletext::TeletextRow> rows;
    rows.reserve(laid.size());
    for (const LaidRow& r : laid) {
        rows.push_back(teletext::TeletextRow{static_cast<uint8_t>(r.number), r.cells});
    }
    return rows;
}

uint8_t national_subset(std::string_view language_code)
{
    std::string_view digits = trim(language_code);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return 0;
    }
    uint32_t value = 0;
    for (const char c : digits) {
        const auto d = hex_digit(c);
        if (!d) {
            return 0;
        }
        value = value * 16 + *d;
        if (value > 0xFF) {
            return 0;
        }
    }
    switch (value) {
    case 0x08: return 4; // German
    case 0x0F: return 1; // French
    case 0x15: return 6; // Italian
    default: return 0;   // English, also for languages without their own subset
    }
}

} // namespace lum::stl
