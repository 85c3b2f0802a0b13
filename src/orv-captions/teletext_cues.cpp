#include "orv-captions/teletext_cues.h"

#include <algorithm>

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

/// What a cell shows: its character, or a space for a spacing attribute or
/// a mosaic.
char32_t shown(const TeletextCell& cell)
{
    return cell.kind == CellKind::Character ? cell.character : U' ';
}

/// One row as runs by colour, trimmed of spaces at both ends.
CueLine row_line(const TeletextPageRow& row)
{
    size_t first = row.cells.size(), last = 0;
    for (size_t i = 0; i < row.cells.size(); ++i) {
        if (shown(row.cells[i]) != U' ') {
            first = std::min(first, i);
            last = i;
        }
    }
    CueLine line;
    if (first > last)
        return line;
    uint8_t colour = kWhite;
    for (size_t i = 0; i <= last; ++i) {
        const TeletextCell& cell = row.cells[i];
        if (i >= first) {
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

} // namespace

Cue page_cue(const TeletextPage& page, lum::FrameRate rate)
{
    Cue cue;
    for (const TeletextPageRow& row : page.rows) {
        CueLine line = row_line(row);
        if (!line.empty())
            cue.lines.push_back(std::move(line));
    }
    cue.start = double(page.start) / rate.fps();
    cue.end = double(page.end) / rate.fps();
    cue.horizontal = uint8_t(Align::Centre);
    cue.alignment = uint8_t(Align::Centre);
    cue.vertical = uint8_t(VerticalAlign::Bottom);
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
