#pragma once
/// One laid-out teletext row: what the EBU STL layout produces and the
/// teletext encoder sends as one row packet (ETS 300 706).

#include <array>
#include <cstddef>
#include <cstdint>

namespace lum::teletext {

inline constexpr size_t kRowCells = 40;

struct TeletextRow {
    uint8_t row = 0; ///< Teletext row number, 1 to 23.
    /// G0 character codes (0x20-0x7F) of the page's national option subset and
    /// spacing attributes (0x00-0x1F), 7-bit.
    std::array<uint8_t, kRowCells> cells{};

    friend bool operator==(const TeletextRow&, const TeletextRow&) = default;
};

} // namespace lum::teletext
