#pragma once
/// CEA-608 caption decoder: turns the line 21 byte pairs of both fields into
/// the screens of the four data channels CC1 to CC4, as a television set's
/// decoder holds them (a displayed and a non-displayed memory of 15 rows by 32
/// columns per channel; pop-on, roll-up, paint-on and text mode).
///
/// Everything here is a plain fixed-size value without heap storage: copying a
/// decoder (as the checkpoints of the decoder state do) is one memcpy-sized
/// copy and yields an exact, independent twin. The decoder never fails: bad
/// parity is counted and dropped. It runs on its caller's thread.
///
/// Field 2 also carries XDS; this decoder only steps around XDS packets, the
/// XDS decoder (xds.h) reads them from the same pairs.

#include <array>
#include <cstdint>
#include <optional>

namespace orv::captions::cea608 {

// Screen geometry and pen colours of CEA-608.
inline constexpr uint64_t kRows = 15;
inline constexpr uint64_t kColumns = 32;
inline constexpr uint64_t kLastRow = kRows - 1;
inline constexpr uint64_t kLastColumn = kColumns - 1;

/// Colour indexes of the pen (and of `Cea608Cell::colour`).
enum Cea608Colour : uint8_t {
    kWhite = 0,
    kGreen = 1,
    kBlue = 2,
    kCyan = 3,
    kRed = 4,
    kYellow = 5,
    kMagenta = 6,
    kBlack = 7,
};

/// The character value of an empty cell (draws nothing, not even a box).
inline constexpr uint32_t kEmptyCharacter = 0xFFFFFFFF;

/// One character cell, 64 bits: the code point in bits 0-31, italic in bits
/// 32-39, underline in bits 40-47, colour index in bits 48-55 (`packed`).
struct Cea608Cell {
    uint32_t character = kEmptyCharacter; ///< Unicode code point, or kEmptyCharacter.
    uint8_t italic = 0;                   ///< 0 or 1.
    uint8_t underline = 0;                ///< 0 or 1.
    uint8_t colour = kWhite;              ///< Cea608Colour, 0..7.
    uint8_t reserved = 0;                 ///< Always 0, so that equal cells pack equally.

    constexpr bool empty() const { return character == kEmptyCharacter; }

    constexpr uint64_t packed() const
    {
        return uint64_t(character) | uint64_t(italic) << 32 | uint64_t(underline) << 40 |
               uint64_t(colour) << 48;
    }
    static constexpr Cea608Cell unpack(uint64_t bits)
    {
        return {uint32_t(bits), uint8_t(bits >> 32), uint8_t(bits >> 40), uint8_t(bits >> 48), 0};
    }

    friend constexpr bool operator==(const Cea608Cell&, const Cea608Cell&) = default;
};
static_assert(sizeof(Cea608Cell) == 8);

using Cea608Row = std::array<Cea608Cell, kColumns>;
/// One caption memory: row 0 is caption row 1, column 0 is column 1.
using Cea608Grid = std::array<Cea608Row, kRows>;

/// The captioning style of a channel; `roll_up_rows` is 2, 3 or 4 in
/// roll-up and 0 otherwise.
struct Cea608Mode {
    enum class Style : uint8_t { PopOn, RollUp, PaintOn };
    Style style = Style::PopOn;
    uint8_t roll_up_rows = 0;

    static constexpr Cea608Mode pop_on() { return {Style::PopOn, 0}; }
    static constexpr Cea608Mode roll_up(uint8_t rows) { return {Style::RollUp, rows}; }
    static constexpr Cea608Mode paint_on() { return {Style::PaintOn, 0}; }
    constexpr bool is_roll_up() const { return style == Style::RollUp; }

    friend constexpr bool operator==(const Cea608Mode&, const Cea608Mode&) = default;
};

/// One data channel (CC1 to CC4). Rows and columns are indexes (0..14,
/// 0..31); they never leave the grid.
struct Cea608Channel {
    Cea608Grid displayed{};
    Cea608Grid non_displayed{};
    uint64_t cursor_row = kLastRow;
    uint64_t cursor_column = 0;
    uint64_t base_row = kLastRow; ///< Bottom row of the roll-up window.
    Cea608Mode mode{};
    /// Text Restart or Resume Text Display was received: caption writes are
    /// ignored until RCL, RDC, RU2-RU4 or EOC.
    bool text_mode = false;
    bool italic = false;
    bool underline = false;
    uint8_t colour = kWhite; ///< Pen colour for new cells.
    /// Bit r is set when row r of `displayed` (`non_displayed`) may hold a
    /// character; a clear bit means every cell of that row is empty, so that
    /// erasing skips it. Kept by the operations below, which are the only
    /// writers of the memories.
    uint16_t displayed_rows = 0;
    uint16_t non_displayed_rows = 0;
    /// The last write landed in column 32, where the cursor cannot advance:
    /// the cursor stands on that character rather than after it, so a
    /// backspace (and the one built into an extended character) takes back
    /// that character instead of the one before. Set only while
    /// `cursor_column` is the last column.
    bool last_column_written = false;

    /// The memory that characters, backspace and delete act on:
    /// `non_displayed` in pop-on, `displayed` in roll-up and paint-on.
    Cea608Grid& active() { return mode.style == Cea608Mode::Style::PopOn ? non_displayed : displayed; }
    const Cea608Grid& active() const
    {
        return mode.style == Cea608Mode::Style::PopOn ? non_displayed : displayed;
    }

    friend bool operator==(const Cea608Channel&, const Cea608Channel&) = default;
};

/// The control state of one field.
struct Cea608FieldControl {
    uint8_t channel = 0;           ///< Data channel of this field chosen last: 0 CC1/CC3, 1 CC2/CC4.
    bool last_was_control = false; ///< The previous non-null pair was an executed control code.
    uint16_t last_control = 0;     ///< That pair without parity bits (first byte low).
    bool in_xds = false;           ///< Field 2 only: an XDS packet is running.

    friend bool operator==(const Cea608FieldControl&, const Cea608FieldControl&) = default;
};

/// The decoder of both fields: channels[field * 2 + channel] is CC1, CC2
/// (field 1), CC3, CC4 (field 2).
struct Cea608Decoder {
    std::array<Cea608Channel, 4> channels{};
    std::array<Cea608FieldControl, 2> fields{};
    uint64_t parity_errors = 0;

    /// Feeds one byte pair in stream order. `field` is 0 for cc_type 0
    /// (field 1) and 1 for cc_type 1 (field 2); other values are ignored.
    /// `pair` holds cc_data_1 in its low byte and cc_data_2 in its high
    /// byte, parity bits still set.
    void feed(uint8_t field, uint16_t pair);

    friend bool operator==(const Cea608Decoder&, const Cea608Decoder&) = default;
};

// Operations on one channel, as the control codes invoke them.

/// Writes `character` at the cursor of the active memory with the pen style
/// and advances the cursor (it stays on column 32). Nothing in text mode.
void put_char(Cea608Channel& channel, char32_t character);
/// Takes back the last character: moves the cursor one column left and
/// empties that cell, or, when the cursor stands on a character just written
/// in column 32, empties that cell in place. Nothing in column 1 or in text
/// mode.
void backspace(Cea608Channel& channel);
/// A mid-row code (second byte 0x20-0x2F): sets the pen style and, outside
/// text mode, writes the space that the code occupies.
void mid_row_code(Cea608Channel& channel, uint8_t second);
/// A miscellaneous control code (second byte 0x20-0x2F: RCL ... EOC).
void misc_command(Cea608Channel& channel, uint8_t second);
/// Empties the rows of `displayed` outside the roll-up window of `rows`
/// rows that ends at the base row.
void clear_outside_roll_up(Cea608Channel& channel, uint64_t rows);
/// A preamble address code: `first` is the first byte (parity cleared),
/// `second` the second byte (0x40-0x7F).
void preamble_address(Cea608Channel& channel, uint8_t first, uint8_t second);

// Character sets of CEA-608 (codes without parity).

/// Basic character 0x20-0x7F.
std::optional<char32_t> basic_character(uint8_t code);
/// Special character 0x30-0x3F after 0x11/0x19.
std::optional<char32_t> special_character(uint8_t code);
/// First extended set 0x20-0x3F after 0x12/0x1A.
std::optional<char32_t> extended_character_1(uint8_t code);
/// Second extended set 0x20-0x3F after 0x13/0x1B.
std::optional<char32_t> extended_character_2(uint8_t code);

/// Whether a byte has odd parity, as every line 21 byte must.
constexpr bool has_odd_parity(uint8_t byte)
{
    byte ^= byte >> 4;
    byte ^= byte >> 2;
    byte ^= byte >> 1;
    return (byte & 1) != 0;
}

/// Caption row index (0..14) of a preamble address code (codes without
/// parity, `second` 0x40-0x7F); nothing for 0x10 with bit 5 of the second
/// byte set, which addresses no row.
std::optional<uint64_t> preamble_row(uint8_t first, uint8_t second);

} // namespace orv::captions::cea608
