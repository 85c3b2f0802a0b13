#pragma once
/// Overlapping subtitles on one teletext subtitle page. Every subtitle page
/// header erases the page (ETS 300 706, C4), so a page can show only one set
/// of rows at a time: while several subtitles are due, the page carries the
/// rows of all of them, and it is sent again whenever what is due changes.

#include <cstdint>
#include <span>
#include <vector>

#include "lum-core/teletext/encoder.h"

namespace lum::teletext {

struct ComposedPages {
    /// Sorted by start, none overlapping another; a page with no rows is
    /// never among them (the page is cleared at the end of the one before).
    std::vector<encoder::TeletextSubtitle> pages;
    /// Rows of a subtitle that a later subtitle's row took the place of
    /// (its own row, or the one below a double-height row), each counted once.
    uint64_t rows_overlapped = 0;
};

/// The pages that show `subtitles` as they are timed. Of subtitles due
/// together the later one (by start, then by the given order) wins a row
/// that two claim. Pure; any order in, any overlap.
ComposedPages compose_pages(std::span<const encoder::TeletextSubtitle> subtitles);

} // namespace lum::teletext
