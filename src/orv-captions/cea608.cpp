#include "orv-captions/cea608.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace orv::captions::cea608 {

namespace {

// Byte values of CEA-608 line 21 data (without parity).
constexpr uint8_t kXdsEnd = 0x0F;         // XDS end-of-packet code
constexpr uint8_t kFirstControl = 0x10;   // first byte of a control code
constexpr uint8_t kFirstCharacter = 0x20; // first printable code
constexpr uint8_t kFirstPreambleSecond = 0x40;
constexpr uint8_t kChannelBit = 0x08;     // first byte: data channel 2 of the field
constexpr uint8_t kPreambleRowBit = 0x20; // second byte of a PAC: the odd row of a pair
constexpr char32_t kSpace = U' ';

// Miscellaneous control codes (second byte after 0x14/0x15/0x1C/0x1D).
enum MiscCode : uint8_t {
    kResumeCaptionLoading = 0x20,    // RCL
    kBackspace = 0x21,               // BS
    kAlarmOff = 0x22,                // AOF
    kAlarmOn = 0x23,                 // AON
    kDeleteToEndOfRow = 0x24,        // DER
    kRollUp2 = 0x25,                 // RU2
    kRollUp3 = 0x26,                 // RU3
    kRollUp4 = 0x27,                 // RU4
    kFlashOn = 0x28,                 // FON
    kResumeDirectCaptioning = 0x29,  // RDC
    kTextRestart = 0x2A,             // TR
    kResumeTextDisplay = 0x2B,       // RTD
    kEraseDisplayedMemory = 0x2C,    // EDM
    kCarriageReturn = 0x2D,          // CR
    kEraseNonDisplayedMemory = 0x2E, // ENM
    kEndOfCaption = 0x2F,            // EOC
};

// Second bytes after 0x17/0x1F.
constexpr uint8_t kTabOffset1 = 0x21;
constexpr uint8_t kTabOffset3 = 0x23;
constexpr uint8_t kBlackForeground = 0x2E;
constexpr uint8_t kBlackForegroundUnderline = 0x2F;

// Special characters 0x30-0x3F; 0x39 is the transparent space.
constexpr std::array<char32_t, 16> kSpecial = {
    U'®', U'°', U'½', U'¿', U'™', U'¢', U'£', U'♪', U'à', U' ', U'è', U'â', U'ê', U'î', U'ô', U'û',
};

// First extended set 0x20-0x3F (Spanish, miscellaneous, French).
constexpr std::array<char32_t, 32> kExtended1 = {
    U'Á', U'É',      U'Ó',      U'Ú',      U'Ü',      U'ü', U'\u2018', U'¡', U'*', U'\u2019', U'\u2014',
    U'©', U'\u2120', U'\u2022', U'\u201C', U'\u201D', U'À', U'Â',      U'Ç', U'È', U'Ê',      U'Ë',
    U'ë', U'Î',      U'Ï',      U'ï',      U'Ô',      U'Ù', U'ù',      U'Û', U'«', U'»',
};

// Second extended set 0x20-0x3F (Portuguese, German, Danish).
constexpr std::array<char32_t, 32> kExtended2 = {
    U'Ã',  U'ã', U'Í', U'Ì',      U'ì', U'Ò', U'ò',      U'Õ',      U'õ',      U'{',      U'}',
    U'\\', U'^', U'_', U'\u00A6', U'~', U'Ä', U'ä',      U'Ö',      U'ö',      U'ß',      U'¥',
    U'¤',  U'|', U'Å', U'å',      U'Ø', U'ø', U'\u250C', U'\u2510', U'\u2514', U'\u2518',
};

// Basic characters 0x20-0x7F: ASCII except where CEA-608 puts accented
// letters and symbols.
constexpr std::array<char32_t, 96> kBasic = [] {
    std::array<char32_t, 96> table{};
    for (uint8_t code = kFirstCharacter; code <= 0x7F; ++code)
        table[code - kFirstCharacter] = code;
    constexpr std::pair<uint8_t, char32_t> kDifferent[] = {
        {0x2A, U'á'}, {0x5C, U'é'}, {0x5E, U'í'}, {0x5F, U'ó'}, {0x60, U'ú'},
        {0x7B, U'ç'}, {0x7C, U'÷'}, {0x7D, U'Ñ'}, {0x7E, U'ñ'}, {0x7F, U'\u25A0'},
    };
    for (const auto& [code, character] : kDifferent)
        table[code - kFirstCharacter] = character;
    return table;
}();

constexpr uint16_t row_bit(uint64_t row)
{
    return uint16_t(1u << row);
}

// One memory of a channel with its row occupancy bits (see
// `Cea608Channel::displayed_rows`).
struct Memory {
    Cea608Grid& grid;
    uint16_t& rows;
};

Memory displayed_memory(Cea608Channel& channel)
{
    return {channel.displayed, channel.displayed_rows};
}

Memory non_displayed_memory(Cea608Channel& channel)
{
    return {channel.non_displayed, channel.non_displayed_rows};
}

Memory active_memory(Cea608Channel& channel)
{
    return channel.mode.style == Cea608Mode::Style::PopOn ? non_displayed_memory(channel)
                                                          : displayed_memory(channel);
}

// Erasing sets only the character of a cell and keeps its style bytes.
void empty_cells(Cea608Row& row, uint64_t from)
{
    for (uint64_t column = from; column < kColumns; ++column)
        row[column].character = kEmptyCharacter;
}

void empty_row(Memory memory, uint64_t row)
{
    if ((memory.rows & row_bit(row)) == 0)
        return;
    empty_cells(memory.grid[row], 0);
    memory.rows &= uint16_t(~row_bit(row));
}

// Empties the rows selected by `rows` (bit r for row r).
void empty_rows(Memory memory, uint16_t rows)
{
    for (uint16_t left = memory.rows & rows; left != 0; left &= uint16_t(left - 1))
        empty_cells(memory.grid[uint64_t(std::countr_zero(left))], 0);
    memory.rows &= uint16_t(~rows);
}

void empty_memory(Memory memory)
{
    empty_rows(memory, memory.rows);
}

// Copies a whole row, style bytes of empty cells included.
void copy_row(Memory memory, uint64_t from, uint64_t to)
{
    memory.grid[to] = memory.grid[from];
    if (memory.rows & row_bit(from))
        memory.rows |= row_bit(to);
    else
        memory.rows &= uint16_t(~row_bit(to));
}

// EOC: exchanges the two memories row by row (as whole rows the copies
// vectorise, where a swap of the grids goes cell by cell).
void swap_memories(Cea608Channel& channel)
{
    for (uint64_t row = 0; row < kRows; ++row) {
        const Cea608Row saved = channel.displayed[row];
        channel.displayed[row] = channel.non_displayed[row];
        channel.non_displayed[row] = saved;
    }
    std::swap(channel.displayed_rows, channel.non_displayed_rows);
}

void reset_pen(Cea608Channel& channel)
{
    channel.italic = false;
    channel.underline = false;
    channel.colour = kWhite;
}

// Moves the cursor to column 0 of `row` with a plain white pen, as a carriage
// return or a roll-up command leave it.
void home_cursor(Cea608Channel& channel, uint64_t row)
{
    channel.cursor_row = row;
    channel.cursor_column = 0;
    reset_pen(channel);
}

// A preamble address code in roll-up mode moves the whole window so that it
// ends at the new row.
void move_roll_up_window(Cea608Channel& channel, uint64_t new_base)
{
    // Only the rows of the window are kept, so only they are saved.
    constexpr uint64_t kMaxWindow = 4;
    std::array<Cea608Row, kMaxWindow> saved;
    std::array<bool, kMaxWindow> saved_used{};
    const uint64_t rows = std::min<uint64_t>(channel.mode.roll_up_rows, kMaxWindow);
    const uint64_t old_base = channel.base_row;
    for (uint64_t j = 0; j < rows && j <= old_base; ++j) {
        saved[j] = channel.displayed[old_base - j];
        saved_used[j] = (channel.displayed_rows & row_bit(old_base - j)) != 0;
    }
    const Memory displayed = displayed_memory(channel);
    empty_memory(displayed);
    for (uint64_t j = 0; j < rows; ++j) {
        if (old_base >= j && new_base >= j) {
            channel.displayed[new_base - j] = saved[j];
            if (saved_used[j])
                displayed.rows |= row_bit(new_base - j);
        }
    }
    channel.base_row = new_base;
}

void enter_roll_up(Cea608Channel& channel, uint8_t rows)
{
    if (!channel.mode.is_roll_up()) {
        empty_memory(displayed_memory(channel));
        empty_memory(non_displayed_memory(channel));
        channel.base_row = kLastRow;
    }
    channel.mode = Cea608Mode::roll_up(rows);
    channel.text_mode = false;
    clear_outside_roll_up(channel, rows);
    home_cursor(channel, channel.base_row);
}

// Scrolls the roll-up window one row up: its top row is lost and the base row
// starts empty.
void carriage_return(Cea608Channel& channel)
{
    if (!channel.mode.is_roll_up() || channel.text_mode)
        return;
    const uint64_t rows = channel.mode.roll_up_rows;
    const uint64_t base = channel.base_row;
    const uint64_t top = base + 1 >= rows ? base + 1 - rows : 0;
    const Memory displayed = displayed_memory(channel);
    for (uint64_t k = top; k < base; ++k)
        copy_row(displayed, k + 1, k);
    empty_row(displayed, base);
    clear_outside_roll_up(channel, rows);
    home_cursor(channel, base);
}

// A tab offset leaves `last_column_written` alone: that is set only in the
// last column, where a tab cannot move the cursor off the character.
void tab_offset(Cea608Channel& channel, uint8_t second)
{
    channel.cursor_column = std::min<uint64_t>(channel.cursor_column + (second - 0x20), kLastColumn);
}

// The extended characters follow a basic character that stands in for them
// on older decoders; a decoder that knows them backs over that character.
void put_extended(Cea608Channel& channel, std::optional<char32_t> character)
{
    if (!character)
        return;
    backspace(channel);
    put_char(channel, *character);
}

void put_basic(Cea608Channel& channel, uint8_t code)
{
    if (const auto character = basic_character(code))
        put_char(channel, *character);
}

} // namespace

std::optional<char32_t> basic_character(uint8_t code)
{
    if (code < kFirstCharacter || code > 0x7F)
        return std::nullopt;
    return kBasic[code - kFirstCharacter];
}

std::optional<char32_t> special_character(uint8_t code)
{
    if (code < 0x30 || code > 0x3F)
        return std::nullopt;
    return kSpecial[code - 0x30];
}

std::optional<char32_t> extended_character_1(uint8_t code)
{
    if (code < 0x20 || code > 0x3F)
        return std::nullopt;
    return kExtended1[code - 0x20];
}

std::optional<char32_t> extended_character_2(uint8_t code)
{
    if (code < 0x20 || code > 0x3F)
        return std::nullopt;
    return kExtended2[code - 0x20];
}

std::optional<uint64_t> preamble_row(uint8_t first, uint8_t second)
{
    const bool odd = (second & kPreambleRowBit) != 0;
    // Caption row (1-based) of the first row of each pair, by first byte & 7.
    switch (first & 0x07) {
    case 0: return odd ? std::nullopt : std::optional<uint64_t>(10); // row 11 only
    case 1: return odd ? 1 : 0;
    case 2: return odd ? 3 : 2;
    case 3: return odd ? 12 : 11;
    case 4: return odd ? 14 : 13;
    case 5: return odd ? 5 : 4;
    case 6: return odd ? 7 : 6;
    case 7: return odd ? 9 : 8;
    }
    return std::nullopt;
}

void put_char(Cea608Channel& channel, char32_t character)
{
    if (channel.text_mode)
        return;
    const uint64_t column = channel.cursor_column;
    const Memory memory = active_memory(channel);
    memory.grid[channel.cursor_row][column] = {uint32_t(character), uint8_t(channel.italic),
                                               uint8_t(channel.underline), channel.colour, 0};
    memory.rows |= row_bit(channel.cursor_row);
    channel.last_column_written = column == kLastColumn;
    channel.cursor_column = std::min(column + 1, kLastColumn);
}

void backspace(Cea608Channel& channel)
{
    if (channel.cursor_column == 0 || channel.text_mode)
        return;
    // After a character in column 32 the cursor stands on it rather than
    // after it: that character is the one taken back.
    if (channel.last_column_written)
        channel.last_column_written = false;
    else
        --channel.cursor_column;
    channel.active()[channel.cursor_row][channel.cursor_column].character = kEmptyCharacter;
}

void mid_row_code(Cea608Channel& channel, uint8_t second)
{
    const uint8_t style = (second >> 1) & 0x07;
    if (style == 7) {
        channel.italic = true;
    } else {
        channel.colour = style;
        channel.italic = false;
    }
    channel.underline = (second & 1) != 0;
    // The code takes up one cell on screen, shown as a space in the new style.
    put_char(channel, kSpace);
}

void misc_command(Cea608Channel& channel, uint8_t second)
{
    switch (second) {
    case kBackspace: backspace(channel); return;
    case kAlarmOff:
    case kAlarmOn:
    case kFlashOn: return;
    default: break;
    }
    // Every other command moves the cursor, changes the memory it writes to
    // or erases the cell under it.
    channel.last_column_written = false;
    switch (second) {
    case kResumeCaptionLoading:
        channel.mode = Cea608Mode::pop_on();
        channel.text_mode = false;
        break;
    case kDeleteToEndOfRow:
        if (!channel.text_mode)
            empty_cells(channel.active()[channel.cursor_row], channel.cursor_column);
        break;
    case kRollUp2:
    case kRollUp3:
    case kRollUp4: enter_roll_up(channel, uint8_t(second - 0x23)); break;
    case kResumeDirectCaptioning:
        channel.mode = Cea608Mode::paint_on();
        channel.text_mode = false;
        break;
    case kTextRestart:
    case kResumeTextDisplay: channel.text_mode = true; break;
    case kEraseDisplayedMemory: empty_memory(displayed_memory(channel)); break;
    case kCarriageReturn: carriage_return(channel); break;
    case kEraseNonDisplayedMemory: empty_memory(non_displayed_memory(channel)); break;
    case kEndOfCaption:
        swap_memories(channel);
        channel.mode = Cea608Mode::pop_on();
        channel.text_mode = false;
        break;
    default: break;
    }
}

void clear_outside_roll_up(Cea608Channel& channel, uint64_t rows)
{
    const uint64_t base = channel.base_row;
    const uint64_t top = base + 1 >= rows ? base + 1 - rows : 0;
    // Rows top..base (none when `rows` is 0).
    const uint32_t window = (uint32_t(1) << (base + 1)) - (uint32_t(1) << top);
    empty_rows(displayed_memory(channel), uint16_t(~window & ((1u << kRows) - 1)));
}

void preamble_address(Cea608Channel& channel, uint8_t first, uint8_t second)
{
    const auto row = preamble_row(first, second);
    if (!row || channel.text_mode)
        return;
    channel.last_column_written = false;
    if (channel.mode.is_roll_up() && *row != channel.base_row)
        move_roll_up_window(channel, *row);
    channel.cursor_row = *row;
    channel.italic = false;
    channel.underline = (second & 1) != 0;
    channel.colour = kWhite;
    const uint8_t attribute = (second >> 1) & 0x0F;
    if (attribute <= 6) {
        channel.colour = attribute;
        channel.cursor_column = 0;
    } else if (attribute == 7) {
        channel.italic = true;
        channel.cursor_column = 0;
    } else {
        channel.cursor_column = std::min<uint64_t>((attribute - 8) * 4, kLastColumn);
    }
}

void Cea608Decoder::feed(uint8_t field, uint16_t pair)
{
    if (field > 1)
        return;
    Cea608FieldControl& control = fields[field];
    const uint8_t b1 = uint8_t(pair);
    const uint8_t b2 = uint8_t(pair >> 8);
    const uint8_t c1 = b1 & 0x7F;
    const uint8_t c2 = b2 & 0x7F;

    if (!has_odd_parity(b1)) {
        ++parity_errors;
        control.last_was_control = false;
        return;
    }
    // Null padding between the two copies of a doubled code keeps the doubling.
    if (c1 == 0 && c2 == 0)
        return;

    if (c1 < kFirstControl) {
        // On field 2, 0x01-0x0E open or continue an XDS packet and 0x0F ends it.
        if (field == 1 && c1 != 0)
            control.in_xds = c1 != kXdsEnd;
        control.last_was_control = false;
        return;
    }

    if (c1 >= kFirstCharacter) {
        control.last_was_control = false;
        if (control.in_xds)
            return;
        Cea608Channel& channel = channels[field * 2 + control.channel];
        put_basic(channel, c1);
        if (c2 >= kFirstCharacter && has_odd_parity(b2))
            put_basic(channel, c2);
        return;
    }

    // Control codes are sent twice; the second copy is dropped.
    if (!has_odd_parity(b2)) {
        ++parity_errors;
        control.last_was_control = false;
        return;
    }
    const uint16_t code = pair & 0x7F7F;
    if (control.last_was_control && code == control.last_control) {
        control.last_was_control = false;
        return;
    }
    control.last_was_control = true;
    control.last_control = code;
    control.in_xds = false;
    control.channel = (b1 & kChannelBit) ? 1 : 0;
    Cea608Channel& channel = channels[field * 2 + control.channel];

    if (c2 >= kFirstPreambleSecond) {
        preamble_address(channel, c1, c2);
        return;
    }
    const bool low_range = c2 >= 0x20 && c2 <= 0x2F;
    const bool high_range = c2 >= 0x30 && c2 <= 0x3F;
    switch (c1 & 0x07) {
    case 1:
        if (low_range)
            mid_row_code(channel, c2);
        else if (high_range)
            put_char(channel, *special_character(c2));
        break;
    case 2:
        if (low_range || high_range)
            put_extended(channel, extended_character_1(c2));
        break;
    case 3:
        if (low_range || high_range)
            put_extended(channel, extended_character_2(c2));
        break;
    case 4:
    case 5:
        if (low_range)
            misc_command(channel, c2);
        break;
    case 7:
        if (c2 >= kTabOffset1 && c2 <= kTabOffset3) {
            tab_offset(channel, c2);
        } else if (c2 == kBlackForeground || c2 == kBlackForegroundUnderline) {
            channel.colour = kBlack;
            channel.underline = (c2 & 1) != 0;
        }
        break;
    default:
        // Background attributes and undefined codes change nothing on screen.
        break;
    }
}

} // namespace orv::captions::cea608
