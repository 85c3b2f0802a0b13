#pragma once
/// CEA-708 (DTVCC) decoder: assembles caption channel packets from cc_type 2
/// and 3 triplets, splits them into service blocks and runs the commands and
/// characters of services 1 to 6 against up to eight windows per service.
///
/// Only what shows on the picture is kept: window geometry, fill, text and
/// the pen's italic, underline and colours. Pen size, fonts, edge styles,
/// borders, print and scroll directions, word wrap, display effects and
/// delays are read past and dropped. Malformed data never raises an error:
/// unknown codes are skipped by their length, a command cut short ends its
/// service block, and characters without a current window are dropped.
///
/// Everything here is a plain value; the decoder state with checkpoints
/// copies whole decoders. No threads, no locks: one caller at a time.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lum-base/bytes.h"

namespace orv::captions::cea708 {

/// A cell's character when the cell holds nothing.
inline constexpr uint32_t kEmptyCell = 0xFFFFFFFF;

inline constexpr uint64_t kServiceCount = 6;
inline constexpr uint64_t kWindowCount = 8;
inline constexpr uint64_t kMaxRows = 15;
inline constexpr uint64_t kMaxColumns = 42;

/// Colour components 0 to 3 as coded in the stream. Opacity: 0 solid,
/// 1 flash, 2 translucent, 3 transparent.
struct Cea708PenStyle {
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t fg_opacity = 0;
    uint8_t fg_r = 2;
    uint8_t fg_g = 2;
    uint8_t fg_b = 2;
    uint8_t bg_opacity = 0;
    uint8_t bg_r = 0;
    uint8_t bg_g = 0;
    uint8_t bg_b = 0;

    friend bool operator==(const Cea708PenStyle&, const Cea708PenStyle&) = default;
};

/// One character cell with the pen it was written with. Emptying a cell
/// changes only its character.
struct Cea708Cell {
    uint32_t character = kEmptyCell;
    Cea708PenStyle pen;

    bool empty() const { return character == kEmptyCell; }
    friend bool operator==(const Cea708Cell&, const Cea708Cell&) = default;
};

using Cea708Row = std::vector<Cea708Cell>;

/// One caption window. Invariant: `rows` holds `row_count` rows of
/// `column_count` cells, and the pen lies inside the window.
struct Cea708Window {
    std::vector<Cea708Row> rows;
    uint64_t row_count = 1;    ///< 1 to 15
    uint64_t column_count = 1; ///< 1 to 42
    uint64_t pen_row = 0;
    uint64_t pen_column = 0;
    uint8_t fill_opacity = 0;
    uint8_t fill_r = 0;
    uint8_t fill_g = 0;
    uint8_t fill_b = 0;
    Cea708PenStyle pen;
    bool visible = false;
    bool relative = false;         ///< anchor given in percent
    uint8_t justify = 0;           ///< 0 left, 1 right, 2 centre, 3 full
    uint8_t id = 0;                ///< window number 0 to 7
    uint8_t priority = 0;          ///< 0 to 7; 0 is drawn on top
    uint8_t anchor_vertical = 0;   ///< 0 to 127
    uint8_t anchor_horizontal = 0; ///< 0 to 255
    uint8_t anchor_point = 0;      ///< 0 top left, 1 top centre, … 8 bottom right

    /// A fresh window as DefineWindow creates it: one empty cell, white on
    /// black, hidden, at anchor 0.
    static Cea708Window created(uint8_t id);

    /// Whether any cell holds a character other than a space.
    bool has_text() const;

    friend bool operator==(const Cea708Window&, const Cea708Window&) = default;
};

/// One DTVCC caption service.
struct Cea708Service {
    /// Target of pen, text and attribute commands; always a defined slot.
    std::optional<uint8_t> current_window;
    std::array<std::optional<Cea708Window>, kWindowCount> windows;
    /// Set for good once a window was defined with more than 32 columns or
    /// an absolute horizontal anchor above 159; only a blank decoder clears
    /// it. The overlay then uses the 16:9 grid of 42 columns.
    bool wide = false;

    /// Writes a character with the current window's pen and advances the
    /// pen, saturating at the last column (no wrap, no line feed).
    void put_char(uint32_t code_point);

    /// The defined, visible windows in drawing order: priority 7 first down
    /// to 0 (which ends on top), equal priorities in window-number order.
    /// The pointers are valid until the service changes.
    std::vector<const Cea708Window*> visible_windows() const;

    /// The current window, when there is one.
    Cea708Window* window();

    friend bool operator==(const Cea708Service&, const Cea708Service&) = default;
};

/// The six services and the caption channel packet assembler.
struct Cea708Decoder {
    /// Index = service number − 1.
    std::array<Cea708Service, kServiceCount> services;

    bool in_packet = false;
    uint64_t expected = 0; ///< packet size in bytes, 2 to 128
    std::vector<uint8_t> buffer;
    /// Packets dropped because the next packet start arrived first.
    uint64_t incomplete_packets = 0;

    /// One DTVCC triplet: cc_type 3 starts a packet, 2 continues it, others
    /// are ignored. `pair` holds cc_data_1 in its low byte, cc_data_2 in its
    /// high byte.
    void feed(uint8_t cc_type, uint16_t pair);

    friend bool operator==(const Cea708Decoder&, const Cea708Decoder&) = default;
};

/// Decodes one complete caption channel packet (header byte first) into
/// the services. `feed` calls it; exposed for tests and tools that hold
/// whole packets.
void decode_packet(Cea708Decoder& decoder, lum::ByteView packet);

} // namespace orv::captions::cea708
