#pragma once
// Teletext rows for tests: a row of spaces with text written in from a column.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "lum-core/teletext/row.h"

namespace orv::test {

/// Row `number` all spaces, `text` from column `column` on (ASCII, cut at the
/// row's end).
inline lum::teletext::TeletextRow text_row(uint8_t number, std::string_view text, size_t column = 0)
{
    lum::teletext::TeletextRow row;
    row.row = number;
    row.cells.fill(0x20);
    const size_t room = row.cells.size() - std::min(column, row.cells.size());
    const size_t n = std::min(room, text.size());
    std::copy_n(text.begin(), n, row.cells.begin() + ptrdiff_t(column));
    return row;
}

} // namespace orv::test
