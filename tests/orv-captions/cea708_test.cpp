/*
 * Checks the CEA-708 caption decoder by building byte-exact packets and inspecting the state it
 * leaves behind. Small helpers turn commands and text into service blocks, wrap the blocks in a
 * packet and feed it as byte pairs; the tests then read windows, pens and flags straight from the
 * decoder's public fields. State carries over between packets fed to the same decoder, so the
 * order of feeds within a test matters. The closing test replaces exact expectations with bounds
 * checks over damaged and random input.
 */
#include "orv-captions/cea708.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/mutate.h"

namespace orv::captions::cea708 {
namespace {

using Bytes = std::vector<uint8_t>;

/// A service block: header (service number, size) and its data. Services
/// above 6 use the extended header.
Bytes block(uint8_t service, const Bytes& data)
{
    // The size field has five bits, so 32 bytes would spill into the service number. EXPECT only
    // reports this; the malformed block is still built and returned.
    EXPECT_LE(data.size(), 31u) << "a service block holds at most 31 bytes";
    Bytes out;
    if (service < 7) {
        // The service sits in the top three bits and the size in the low five: service 1 with 3
        // bytes gives 0x23.
        out.push_back(uint8_t(service << 5 | data.size()));
    } else {
        // A 7 in the service bits marks the extended form, so service 7 itself needs the second
        // byte too. Service 10 with 3 bytes gives 0xE3, 0x0A.
        out.push_back(uint8_t(7 << 5 | data.size()));
        out.push_back(service);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

/// Feeds one caption channel packet holding `body` (service blocks) as
/// cc_type 3 and 2 pairs.
void feed_packet(Cea708Decoder& decoder, Bytes body, uint8_t sequence = 0)
{
    // Holds the place of the header byte, which can only be filled in once the padded length is
    // known.
    Bytes packet{0};
    packet.insert(packet.end(), body.begin(), body.end());
    // Pairs carry two bytes, so an odd packet gets a zero. After complete blocks that zero reads
    // as service 0 with size 0, which ends the packet.
    if (packet.size() % 2)
        packet.push_back(0);
    // The size is counted in pairs, and modulo 64 turns a full 128-byte packet into code 0. A
    // packet of 12 bytes gets code 6.
    const uint8_t size_code = uint8_t(packet.size() / 2 % 64);
    packet[0] = uint8_t(sequence << 6 | size_code);
    // The earlier byte of each pair goes into the low half of the word. Type 3 may appear only on
    // the first pair, because it starts a new packet.
    for (size_t i = 0; i < packet.size(); i += 2)
        decoder.feed(i == 0 ? 3 : 2, uint16_t(packet[i] | packet[i + 1] << 8));
}

// Bytes pass through unconverted, so the literals passed here are plain ASCII. Other characters
// and control codes are written as raw bytes.
Bytes text(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Joins bytes without adding any framing. Inside block() the parts share one block and its 31-byte
// limit; around whole blocks it forms a packet body.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// DefineWindow n: visible, priority, anchor, rows × columns, styles.
Bytes define_window(uint8_t n, bool visible, uint8_t priority, uint8_t rows, uint8_t columns,
                    uint8_t styles = 0x09)
{
    // Needs n from 0 to 7 and priority from 0 to 7, since both are merged into bytes with other
    // bits. Rows and columns are sent minus one, so a zero would wrap to 0xFF. The default styles
    // byte 0x09 selects window style 1 and pen style 1.
    return {uint8_t(0x98 + n),
            uint8_t((visible ? 0x20 : 0) | priority),
            0x00,
            0x00,
            uint8_t(rows - 1),
            uint8_t(columns - 1),
            styles};
}

// Shows empty cells as dots, so the expected strings also fix the row's width and where text
// stops.
std::u32string row_text(const Cea708Window& w, size_t row)
{
    std::u32string out;
    for (const Cea708Cell& cell : w.rows[row])
        out.push_back(cell.empty() ? U'.' : char32_t(cell.character));
    return out;
}

// Services are numbered from 1 but stored from 0. The slot is dereferenced unchecked, so the
// window must be defined, and the reference points into the decoder.
const Cea708Window& window(const Cea708Decoder& d, size_t service, size_t id)
{
    return *d.services[service - 1].windows[id];
}

TEST(Cea708Packets, SizeCodeZeroWaitsFor128BytesAndANewStartDropsThePartialPacket)
{
    Cea708Decoder d;
    d.feed(3, 0x0000); // size code 0: 128 bytes
    // The first pair and these 62 make 126 bytes, one pair short of completion.
    for (int i = 1; i < 63; ++i)
        d.feed(2, 0x0000);
    EXPECT_TRUE(d.in_packet);
    EXPECT_EQ(d.buffer.size(), 126u);
    d.feed(2, 0x0000);
    EXPECT_FALSE(d.in_packet);

    // Only 4 of the 6 announced bytes arrive before feed_packet sends a type 3 pair, so this
    // packet is counted as incomplete and the new one decodes normally.
    d.feed(3, 0x0003); // 6 bytes
    d.feed(2, 0x0000);
    feed_packet(d, cat({block(1, define_window(0, true, 0, 1, 10)), block(1, text("A"))}));
    EXPECT_EQ(d.incomplete_packets, 1u);
    EXPECT_EQ(row_text(window(d, 1, 0), 0), U"A.........");
    // Data pairs outside a packet are ignored.
    d.feed(2, 0x4142);
    EXPECT_TRUE(d.buffer.empty());
}

TEST(Cea708Packets, ExtendedServiceBlocksAreSkippedAndTheNextBlockStillDecodes)
{
    Cea708Decoder d;
    feed_packet(d, cat({block(1, define_window(0, true, 0, 1, 8)), block(10, text("XYZ")),
                        block(1, text("ok")), block(2, cat({define_window(3, true, 0, 1, 4), text("s2")}))}));
    // The text has no gap or stray letters: the extended block was skipped by its full length,
    // including its second header byte.
    EXPECT_EQ(row_text(window(d, 1, 0), 0), U"ok......");
    EXPECT_EQ(row_text(window(d, 2, 3), 0), U"s2..");
    // Window ids are separate for each service: window 3 of service 2 leaves slot 3 of service 1
    // empty.
    EXPECT_FALSE(d.services[0].windows[3]);
}

TEST(Cea708Packets, ZeroSizedBlockOrServiceZeroEndsThePacket)
{
    Cea708Decoder d;
    // 0x20 is a header for service 1 with size 0. It stops decoding there, so the valid block
    // behind it is dropped.
    feed_packet(d, cat({block(1, define_window(0, true, 0, 1, 8)), Bytes{0x20}, block(1, text("lost"))}));
    EXPECT_EQ(row_text(window(d, 1, 0), 0), U"........");
    // A block cut at the end of the packet decodes what it holds.
    Bytes body = block(1, text("abcdef"));
    // The header still announces 6 bytes. With the packet header the length is 5, so feed_packet
    // adds a zero, which falls inside the cut block and writes no character.
    body.resize(4); // header and "abc"
    feed_packet(d, body);
    EXPECT_EQ(row_text(window(d, 1, 0), 0), U"abc.....");
}

TEST(Cea708Text, TextNeedsADefinedCurrentWindow)
{
    Cea708Decoder d;
    // 0x80 selects window 0, which does not exist yet. Neither the selection nor the text creates
    // a window.
    feed_packet(d, block(1, cat({text("lost"), {0x80}, text("lost too")})));
    for (const auto& slot : d.services[0].windows)
        EXPECT_FALSE(slot);
    // Defining a window also makes it current, so the text needs no separate select command.
    feed_packet(d, block(1, cat({define_window(0, true, 0, 2, 10), text("Hi")})));
    const Cea708Window& w = window(d, 1, 0);
    EXPECT_EQ(row_text(w, 0), U"Hi........");
    EXPECT_EQ(w.pen_column, 2u);
    EXPECT_EQ(d.services[0].current_window, 0);
}

TEST(Cea708Text, CharacterSets)
{
    struct Case {
        Bytes code;
        char32_t expected;
    };
    // 0x10 prefixes the extended sets and 0x18 a 16-bit character, high byte first: 0x4E, 0x2D
    // becomes U+4E2D. Extended codes without a character of their own, such as 0x40 and 0xA5 here,
    // become an underscore.
    const Case cases[] = {
        {{0x41}, U'A'},       {{0x7F}, U'\u266A'},  {{0xE9}, U'é'},       {{0x10, 0xA0}, U'\u33C4'},
        {{0x10, 0x40}, U'_'}, {{0x10, 0xA5}, U'_'}, {{0x10, 0x25}, U'…'}, {{0x10, 0x39}, U'™'},
        {{0x10, 0x7F}, U'┌'}, {{0x10, 0x20}, U' '}, {{0x10, 0x21}, U' '}, {{0x18, 0x4E, 0x2D}, U'\u4E2D'},
    };
    for (const Case& c : cases) {
        // A new decoder for each case keeps the pen at column 0, so one character must land in the
        // first cell and advance the pen by exactly one.
        Cea708Decoder d;
        feed_packet(d, block(1, cat({define_window(0, true, 0, 1, 4), c.code})));
        EXPECT_EQ(window(d, 1, 0).rows[0][0].character, uint32_t(c.expected)) << int(c.code.back());
        EXPECT_EQ(window(d, 1, 0).pen_column, 1u);
    }
    // A P16 surrogate writes nothing; C2 and C3 codes are skipped by their length.
    Cea708Decoder d;
    // After the prefix, 0x08 takes one byte and 0x88 takes five. 0x90 has a variable length given
    // by its next byte: 0x41 means one byte of data, so the "y" is consumed and only "x" is shown.
    feed_packet(d, block(1, cat({define_window(0, true, 0, 1, 8),
                                 {0x18, 0xD8, 0x00},
                                 {0x10, 0x08, 0x41},
                                 {0x10, 0x88, 1, 2, 3, 4, 5},
                                 text("x"),
                                 {0x10, 0x90, 0x41},
                                 text("y")})));
    EXPECT_EQ(row_text(window(d, 1, 0), 0), U"x.......");
}

TEST(Cea708Text, PenSaturatesAtTheLastColumn)
{
    Cea708Decoder d;
    feed_packet(d, block(1, cat({define_window(0, true, 0, 1, 4), text("abcdef")})));
    // After "d" the pen stays on column 3, so "e" and then "f" overwrite that cell. Nothing wraps
    // to another row.
    EXPECT_EQ(row_text(window(d, 1, 0), 0), U"abcf");
    EXPECT_EQ(window(d, 1, 0).pen_column, 3u);
}

TEST(Cea708Text, FormattingCodes)
{
    Cea708Decoder d;
    // 0x08 erases "c" and steps back, 0x0D moves to the start of the next row, and 0x0E clears
    // "fgh" and returns to column 0, where "i" is written.
    feed_packet(d, block(1, cat({define_window(0, true, 0, 3, 6),
                                 text("abc"),
                                 {0x08},
                                 {0x0D},
                                 text("de"),
                                 {0x0D},
                                 text("fgh"),
                                 {0x0E},
                                 text("i")})));
    const Cea708Window& w = window(d, 1, 0);
    EXPECT_EQ(row_text(w, 0), U"ab....");
    EXPECT_EQ(row_text(w, 1), U"de....");
    EXPECT_EQ(row_text(w, 2), U"i.....");
    // 0x0C clears the whole window and sends the pen home, but leaves the window defined.
    feed_packet(d, block(1, Bytes{0x0C}));
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(row_text(window(d, 1, 0), r), U"......");
    EXPECT_EQ(window(d, 1, 0).pen_row, 0u);
}

TEST(Cea708Text, CarriageReturnOnTheLastRowScrolls)
{
    Cea708Decoder d;
    feed_packet(d, block(1, cat({define_window(0, true, 0, 3, 4),
                                 text("r0"),
                                 {0x0D},
                                 text("r1"),
                                 {0x0D},
                                 text("r2"),
                                 {0x0D}})));
    const Cea708Window& w = window(d, 1, 0);
    // The third return finds the pen on row 2, the last one. The rows move up, "r0" is lost and an
    // empty row enters below, so the row count stays at 3.
    EXPECT_EQ(row_text(w, 0), U"r1..");
    EXPECT_EQ(row_text(w, 1), U"r2..");
    EXPECT_EQ(row_text(w, 2), U"....");
    EXPECT_EQ(w.pen_row, 2u);
    EXPECT_EQ(w.pen_column, 0u);
    EXPECT_EQ(w.rows.size(), 3u);
}

TEST(Cea708Windows, WideFlagSurvivesReset)
{
    Cea708Decoder d;
    // The column byte 0x3F asks for 64 columns, which are limited to 42. That is enough to set the
    // wide flag.
    feed_packet(d, block(1, Bytes{0x98, 0x20, 0x00, 0x00, 0x00, 0x3F, 0x00}));
    EXPECT_EQ(window(d, 1, 0).column_count, 42u);
    EXPECT_TRUE(d.services[0].wide);
    // 0x8F resets the service: windows and current window go, while the wide flag stays.
    feed_packet(d, block(1, Bytes{0x8F}));
    EXPECT_FALSE(d.services[0].windows[0]);
    EXPECT_FALSE(d.services[0].current_window);
    EXPECT_TRUE(d.services[0].wide);
    // An absolute horizontal anchor above 159 also asks for the wide grid.
    Cea708Decoder e;
    // 0x1F asks for only 32 columns, so here the flag comes from the anchor of 160 alone.
    feed_packet(e, block(2, Bytes{0x99, 0x00, 0x00, 160, 0x00, 0x1F, 0x00}));
    EXPECT_TRUE(e.services[1].wide);
    Cea708Decoder f;
    // The 0x80 bit makes the anchor relative. A horizontal value of 200 is then no grid position
    // and must not set the flag.
    feed_packet(f, block(2, Bytes{0x99, 0x00, 0x80, 200, 0x00, 0x1F, 0x00}));
    EXPECT_FALSE(f.services[1].wide);
}

TEST(Cea708Windows, DefineWindowFieldsAndStyles)
{
    Cea708Decoder d;
    // Visible, priority 5, relative anchor 50 %/80, anchor point 0xF → 8,
    // 0xF rows → 15, window style 2 (transparent), pen style 6.
    feed_packet(d, block(1, Bytes{0x9A, 0x25, 0x80 | 50, 80, 0xFF, 0x09, 0x16}));
    const Cea708Window& w = window(d, 1, 2);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.priority, 5);
    EXPECT_TRUE(w.relative);
    EXPECT_EQ(w.anchor_vertical, 50);
    EXPECT_EQ(w.anchor_horizontal, 80);
    EXPECT_EQ(w.anchor_point, 8);
    EXPECT_EQ(w.row_count, 15u);
    EXPECT_EQ(w.column_count, 10u);
    EXPECT_EQ(w.rows.size(), 15u);
    EXPECT_EQ(w.fill_opacity, 3);
    EXPECT_EQ(w.pen.bg_opacity, 3);
    EXPECT_EQ(w.pen.fg_r, 2);
    EXPECT_EQ(w.id, 2);
    EXPECT_EQ(d.services[0].current_window, 2);
    // Style 3 centres; a created window with styles 0 gets the defaults.
    feed_packet(d, block(1, define_window(4, false, 0, 1, 4, 0x18)));
    EXPECT_EQ(window(d, 1, 4).justify, 2);
    feed_packet(d, block(1, define_window(5, false, 0, 1, 4, 0x00)));
    EXPECT_EQ(window(d, 1, 5).fill_opacity, 0);
    EXPECT_EQ(window(d, 1, 5).pen, Cea708PenStyle{});
}

TEST(Cea708Windows, RedefinitionKeepsTextFillAndPenButResizes)
{
    Cea708Decoder d;
    // Sets up everything a redefinition could disturb: fill and justification (0x97), italic and
    // underline (0x90), seven letters, and a pen moved to row 2, column 7 (0x92).
    feed_packet(d, block(1, cat({define_window(0, true, 0, 3, 8),
                                 {0x97, 0x15, 0, 0x01, 0},
                                 {0x90, 0, 0xC0},
                                 text("abcdefg"),
                                 {0x92, 2, 7},
                                 text("Z")})));
    // The same window, now 2 rows of 4 and hidden, styles 0.
    feed_packet(d, block(1, define_window(0, false, 3, 2, 4, 0x00)));
    const Cea708Window& w = window(d, 1, 0);
    // Shrinking cuts the text to its first four letters, and the pen at (2, 7) is pulled back to
    // (1, 3), the last cell of the new grid.
    EXPECT_EQ(row_text(w, 0), U"abcd");
    EXPECT_EQ(w.rows.size(), 2u);
    EXPECT_EQ(w.pen_row, 1u);
    EXPECT_EQ(w.pen_column, 3u);
    // A styles byte of 0 on an existing window means no change, so the earlier fill, justification
    // and pen survive. On a new window it selects the defaults instead.
    EXPECT_EQ(w.fill_r, 1);
    EXPECT_EQ(w.justify, 1);
    EXPECT_EQ(w.pen.italic, 1);
    EXPECT_EQ(w.pen.underline, 1);
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(w.priority, 3);
    EXPECT_EQ(w.rows[0][0].pen.italic, 1);
}

TEST(Cea708Windows, PenCommands)
{
    Cea708Decoder d;
    // Each colour byte holds opacity, red, green and blue, two bits apiece from the top. The pen
    // position 0x13, 0x3F lies beyond the 4 × 10 grid, so "q" lands in the last cell.
    feed_packet(d, block(1, cat({define_window(0, true, 0, 4, 10),
                                 {0x91, 0b10'01'10'11, 0b00'11'00'01, 0x00},
                                 {0x92, 0x13, 0x3F},
                                 text("q")})));
    const Cea708Window& w = window(d, 1, 0);
    const Cea708Cell& cell = w.rows[3][9];
    EXPECT_EQ(cell.character, uint32_t('q'));
    EXPECT_EQ(cell.pen.fg_opacity, 2);
    EXPECT_EQ(cell.pen.fg_r, 1);
    EXPECT_EQ(cell.pen.fg_g, 2);
    EXPECT_EQ(cell.pen.fg_b, 3);
    EXPECT_EQ(cell.pen.bg_opacity, 0);
    EXPECT_EQ(cell.pen.bg_r, 3);
    EXPECT_EQ(cell.pen.bg_b, 1);
}

TEST(Cea708Windows, WindowSetCommandsActOnDefinedWindowsOnly)
{
    Cea708Decoder d;
    // The mask 0xFF shows all eight windows, of which only 0 and 2 exist. The command must not
    // create the others.
    feed_packet(d, block(1, cat({define_window(0, false, 0, 1, 4),
                                 text("a"),
                                 define_window(2, false, 0, 1, 4),
                                 text("b"),
                                 {0x89, 0xFF}})));
    EXPECT_TRUE(window(d, 1, 0).visible);
    EXPECT_TRUE(window(d, 1, 2).visible);
    EXPECT_FALSE(d.services[0].windows[1]);
    // Masks have one bit per window, bit 0 for window 0. This hides window 0, toggles 1 and 2
    // (hiding the visible 2), and clears the text of window 2 only.
    feed_packet(d, block(1, Bytes{0x8A, 0x01, 0x8B, 0x06, 0x88, 0x04}));
    EXPECT_FALSE(window(d, 1, 0).visible);
    EXPECT_FALSE(window(d, 1, 2).visible);
    EXPECT_FALSE(window(d, 1, 2).has_text());
    EXPECT_TRUE(window(d, 1, 0).has_text());
    // CW to an undefined window keeps the current one; DLW of it clears it.
    feed_packet(d, block(1, Bytes{0x81, 0x8C, 0x04}));
    EXPECT_FALSE(d.services[0].windows[2]);
    EXPECT_FALSE(d.services[0].current_window);
    // Each window keeps its own pen: back in window 0, "c" follows the "a" written earlier.
    feed_packet(d, block(1, Bytes{0x80, 'c'}));
    EXPECT_EQ(row_text(window(d, 1, 0), 0), U"ac..");
}

TEST(Cea708Windows, TruncatedCommandEndsOnlyItsBlock)
{
    Cea708Decoder d;
    feed_packet(d, block(1, define_window(0, true, 0, 1, 8)));
    // SPA with only its first parameter, then "lost" in the same block; the
    // next block is decoded.
    feed_packet(d, cat({block(1, Bytes{0x90, 0x00}), block(1, text("ok"))}));
    EXPECT_EQ(row_text(window(d, 1, 0), 0), U"ok......");
    EXPECT_EQ(window(d, 1, 0).pen.italic, 0);
}

TEST(Cea708Windows, VisibleWindowsInDrawingOrder)
{
    Cea708Decoder d;
    feed_packet(d, block(1, cat({define_window(0, true, 0, 1, 4), define_window(1, true, 1, 1, 4),
                                 define_window(2, false, 7, 1, 4), define_window(3, true, 1, 1, 4)})));
    std::vector<uint8_t> ids;
    for (const Cea708Window* w : d.services[0].visible_windows())
        ids.push_back(w->id);
    // Higher priority numbers come first and equal ones follow window id, so priority 0 is drawn
    // last, on top. Window 2 is hidden and left out.
    EXPECT_EQ(ids, (std::vector<uint8_t>{1, 3, 0}));
}

/// Every invariant the overlay and cue builder rely on.
void expect_in_bounds(const Cea708Decoder& d)
{
    // ASSERT leaves only this helper on the first failure; the calling test goes on with its next
    // variant.
    ASSERT_LE(d.buffer.size(), 128u);
    for (const Cea708Service& service : d.services) {
        if (service.current_window) {
            ASSERT_TRUE(service.windows[*service.current_window]);
        }
        for (size_t id = 0; id < service.windows.size(); ++id) {
            const auto& w = service.windows[id];
            if (!w)
                continue;
            ASSERT_EQ(w->id, id);
            ASSERT_GE(w->row_count, 1u);
            ASSERT_LE(w->row_count, 15u);
            ASSERT_GE(w->column_count, 1u);
            ASSERT_LE(w->column_count, 42u);
            ASSERT_EQ(w->rows.size(), w->row_count);
            for (const Cea708Row& row : w->rows)
                ASSERT_EQ(row.size(), w->column_count);
            ASSERT_LT(w->pen_row, w->row_count);
            ASSERT_LT(w->pen_column, w->column_count);
            ASSERT_LE(w->anchor_point, 8);
            ASSERT_LE(w->priority, 7);
        }
    }
}

TEST(Cea708Mutation, DamagedAndRandomPacketsStayInsideTheirWindows)
{
    // A realistic stream: pop-on windows defined, filled, shown and swapped,
    // with every command kind, as cc_type/byte-pair triplets.
    Cea708Decoder builder;
    std::vector<uint8_t> stream;
    // Frames a packet as feed_packet does, but stores it as triplets so that the type bytes can be
    // mutated along with the data. The low two bits of 0xFF and 0xFE are the types 3 and 2.
    const auto record = [&](Bytes body) {
        Bytes packet{0};
        packet.insert(packet.end(), body.begin(), body.end());
        if (packet.size() % 2)
            packet.push_back(0);
        packet[0] = uint8_t(packet.size() / 2 % 64);
        for (size_t i = 0; i < packet.size(); i += 2)
            stream.insert(stream.end(), {uint8_t(i == 0 ? 0xFF : 0xFE), packet[i], packet[i + 1]});
    };
    record(cat({block(1, cat({define_window(0, false, 2, 3, 20),
                              {0x97, 0x15, 0, 0x01, 0},
                              {0x92, 1, 3},
                              text("Hello there")})),
                block(1, cat({{0x0D}, text("second row"), {0x89, 0x01}}))}));
    record(cat({block(1, cat({define_window(1, true, 0, 15, 42),
                              {0x91, 0xAA, 0x15, 0},
                              {0x90, 0, 0xC0},
                              {0x10, 0x35},
                              {0x18, 0x26, 0x6A},
                              text("wide")})),
                block(9, text("xx"))}));
    // Three returns in a two-row window force scrolling before the backspace and the two clearing
    // codes.
    record(
        block(2, cat({define_window(7, true, 7, 2, 8), text("svc2"), {0x0D, 0x0D, 0x0D, 0x08, 0x0E, 0x0C}})));
    record(block(1, Bytes{0x88, 0x03, 0x8A, 0x01, 0x8B, 0x02, 0x8C, 0x01, 0x81, 0x8D, 5, 0x8E, 0x8F}));

    const auto feed_stream = [](const std::vector<uint8_t>& bytes) {
        Cea708Decoder d;
        // Leftover bytes that do not fill a triplet are ignored, so a stream of any length can be
        // read without passing its end.
        for (size_t i = 0; i + 2 < bytes.size(); i += 3)
            d.feed(bytes[i] & 3, uint16_t(bytes[i + 1] | bytes[i + 2] << 8));
        return d;
    };
    const Cea708Decoder clean = feed_stream(stream);
    // The last packet resets service 1, so its windows cannot prove that the clean stream decoded.
    // The wide flag outlives the reset, and service 2 was not reset and still has window 7.
    ASSERT_TRUE(clean.services[0].wide);
    ASSERT_TRUE(clean.services[1].windows[7]);

    test::for_each_mutation(stream, 708, 4000, [&](const std::vector<uint8_t>& variant) {
        const Cea708Decoder d = feed_stream(variant);
        expect_in_bounds(d);
        // The result is dropped: the call only checks that ordering the windows copes with damaged
        // state.
        for (const Cea708Service& service : d.services)
            service.visible_windows();
    });

    test::Mutator random(0x708708);
    for (int i = 0; i < 2000; ++i) {
        Bytes packet(random.below(200));
        for (uint8_t& b : packet)
            b = uint8_t(random.next());
        Cea708Decoder d;
        // Calls the packet decoder directly, so random bytes need not pass the pair assembly in
        // feed(). The second run meets whatever windows and pens the first one left.
        decode_packet(d, packet);
        decode_packet(d, packet);
        expect_in_bounds(d);
    }
}

} // namespace
} // namespace orv::captions::cea708
