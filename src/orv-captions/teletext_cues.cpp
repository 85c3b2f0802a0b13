#include "orv-captions/teletext_cues.h"

#include <algorithm>
#include <optional>

#include "lum-base/text.h"

namespace orv::captions {

namespace {

using lum::teletext::decoder::CellKind;
using lum::teletext::decoder::TeletextCell;
using lum::teletext::decoder::TeletextPage;
using lum::teletext::decoder::TeletextPageRow;

/// The alphanumeric colour attributes 0x00 to 0x07 (ETS 300 706, 12.2):
/// black, red, green, yellow, blue, magenta, cyan, white. White is the
/// overlay's own caption colour, so it is left unset.
constexpr uint8_t kLastAlphaColour = 0x07;
constexpr uint8_t kWhite = 0x07;
constexpr uint32_t kAlphaColours[] = {
    CueRun::rgb(0, 0, 0),   CueRun::rgb(255, 0, 0),   CueRun::rgb(0, 255, 0),   CueRun::rgb(255, 255, 0),
    CueRun::rgb(0, 0, 255), CueRun::rgb(255, 0, 255), CueRun::rgb(0, 255, 255), 0,
};

/// A subtitle whose first row is in the upper third of the page is shown at
/// the top, as the same subtitle read from an EBU STL file is (vertical
/// positions 1 to 7): its vertical position is the teletext row, moved down
/// to the next even row when the row is double height (ETS 300 706, 12.2).
constexpr uint8_t kLastTopRow = 7;
constexpr uint8_t kDoubleHeight = 0x0D;
constexpr uint8_t kDoubleSize = 0x0F;

/// Rows that begin in one column while their ends spread over at least this
/// many columns are left-justified (and the reverse right-justified):
/// centring by whole cells, with the indent of a full-width row cut to 0,
/// can leave rows two cells apart in length beginning in one column.
constexpr size_t kRaggedEdge = 3;

/// What a cell shows: its character, or a space for a spacing attribute or
/// a mosaic.
char32_t shown(const TeletextCell& cell)
{
    return cell.kind == CellKind::Character ? cell.character : U' ';
}

/// The first and last columns of a row that show a character.
struct Extent {
    size_t first = 0, last = 0;
};

std::optional<Extent> visible_extent(const TeletextPageRow& row)
{
    std::optional<Extent> extent;
    for (size_t i = 0; i < row.cells.size(); ++i) {
        if (shown(row.cells[i]) == U' ')
            continue;
        if (!extent)
            extent = Extent{i, i};
        extent->last = i;
    }
    return extent;
}

/// One row as runs by colour, over the columns of `extent`.
CueLine row_line(const TeletextPageRow& row, Extent extent)
{
    CueLine line;
    uint8_t colour = kWhite;
    for (size_t i = 0; i <= extent.last; ++i) {
        const TeletextCell& cell = row.cells[i];
        if (i >= extent.first) {
            const uint32_t wanted = kAlphaColours[colour];
            if (line.empty() || line.back().colour != wanted)
                line.push_back(CueRun{"", wanted});
            lum::append_utf8(line.back().text, shown(cell));
        }
        // A colour attribute takes effect from the next cell on ("set-after").
        if (cell.kind == CellKind::SpacingAttribute && cell.code <= kLastAlphaColour)
            colour = cell.code;
    }
    return line;
}

bool double_height(const TeletextPageRow& row)
{
    return std::ranges::any_of(row.cells, [](const TeletextCell& cell) {
        return cell.kind == CellKind::SpacingAttribute &&
               (cell.code == kDoubleHeight || cell.code == kDoubleSize);
    });
}

/// How the page justifies its rows, read from where they sit: rows that
/// begin in one column and end raggedly are left-justified, the reverse
/// right-justified, anything else centred.
Align row_alignment(const std::vector<Extent>& extents)
{
    if (extents.size() < 2)
        return Align::Centre;
    auto spread = [&](size_t Extent::*edge) {
        const auto [low, high] = std::ranges::minmax(extents, {}, edge);
        return high.*edge - low.*edge;
    };
    const size_t starts = spread(&Extent::first), ends = spread(&Extent::last);
    if (starts == 0 && ends >= kRaggedEdge)
        return Align::Start;
    if (ends == 0 && starts >= kRaggedEdge)
        return Align::End;
    return Align::Centre;
}

} // namespace

Cue page_cue(const TeletextPage& page, lum::FrameRate rate)
{
    Cue cue;
    std::vector<Extent> extents;
    const TeletextPageRow* first_row = nullptr;
    for (const TeletextPageRow& row : page.rows) {
        const std::optional<Extent> extent = visible_extent(row);
        if (!extent)
            continue;
        cue.lines.push_back(row_line(row, *extent));
        extents.push_back(*extent);
        if (!first_row)
            first_row = &row;
    }
    cue.start = double(page.start) / rate.fps();
    cue.end = double(page.end) / rate.fps();
    cue.horizontal = uint8_t(Align::Centre);
    cue.alignment = uint8_t(row_alignment(extents));
    const bool top = first_row && (first_row->row <= kLastTopRow ||
                                   (first_row->row == kLastTopRow + 1 && double_height(*first_row)));
    cue.vertical = uint8_t(top ? VerticalAlign::Top : VerticalAlign::Bottom);
    return cue;
}

TeletextRead read_teletext(lum::mxf::captions::SubtitlePages& source, lum::FrameRate rate,
                           const lum::extract::NoteList& notes, const std::atomic<bool>& cancel)
{
    TeletextRead read;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed)) {
            read.cancelled = true;
            break;
        }
        auto page = source.next();
        if (!page)
            break;
        if (!*page) {
            read.error = std::move(page->error());
            break;
        }
        Cue cue = page_cue((*page)->page, rate);
        if (!cue.lines.empty())
            read.cues.cues.push_back(std::move(cue));
    }
    sort_by_start(read.cues.cues);
    read.cues.stats = source.stats();
    if (notes)
        read.cues.notes = notes->snapshot();
    return read;
}

} // namespace orv::captions
