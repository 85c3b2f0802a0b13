#include "orv-captions/cea608.h"

#include <libzvbi.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-base/bytes.h"
#include "lum-base/text.h"
#include "support/mutate.h"
#include "support/samples.h"

namespace orv::captions::cea608 {
namespace {

// ---------------------------------------------------------------------------
// Building line 21 byte pairs

uint8_t odd(uint8_t c)
{
    c &= 0x7F;
    return has_odd_parity(c) ? c : uint8_t(c | 0x80);
}

struct Pair {
    uint8_t field; // 0 = field 1, 1 = field 2
    uint8_t b1;
    uint8_t b2;
    uint16_t word() const { return uint16_t(b1 | b2 << 8); }
};

// A sequence of pairs as a caption encoder would send them: control codes
// doubled, text two characters a pair.
class Script {
public:
    explicit Script(uint8_t field = 0) : field_(field) {}

    Script& code(uint8_t c1, uint8_t c2)
    {
        once(c1, c2);
        return once(c1, c2);
    }
    Script& once(uint8_t c1, uint8_t c2) { return raw(odd(c1), odd(c2)); }
    Script& raw(uint8_t b1, uint8_t b2)
    {
        pairs.push_back({field_, b1, b2});
        return *this;
    }
    Script& text(std::string_view ascii)
    {
        for (size_t i = 0; i < ascii.size(); i += 2)
            raw(odd(uint8_t(ascii[i])), i + 1 < ascii.size() ? odd(uint8_t(ascii[i + 1])) : 0x80);
        return *this;
    }
    // Marks a moment at which the oracle tests compare screens.
    Script& check()
    {
        checks.push_back(pairs.size() - 1);
        return *this;
    }
    Script& field(uint8_t f)
    {
        field_ = f;
        return *this;
    }
    // Common commands of data channel 1 of the field (add 8 to c1 for channel 2).
    // Miscellaneous commands take 14 on field 1 and 15 on field 2.
    Script& misc(uint8_t second) { return code(field_ ? 0x15 : 0x14, second); }
    Script& rcl() { return misc(0x20); }
    Script& eoc() { return misc(0x2F); }
    Script& edm() { return misc(0x2C); }
    Script& enm() { return misc(0x2E); }
    Script& cr() { return misc(0x2D); }
    Script& rdc() { return misc(0x29); }
    Script& ru(int rows) { return misc(uint8_t(0x23 + rows)); }
    // PAC for caption row 1..15, indent column 0/4/.../28 (white), underline.
    Script& pac(int row, int indent = 0, bool underline = false)
    {
        static constexpr uint8_t kFirst[] = {0x11, 0x11, 0x12, 0x12, 0x15, 0x15, 0x16, 0x16,
                                             0x17, 0x17, 0x10, 0x13, 0x13, 0x14, 0x14};
        static constexpr bool kOdd[] = {false, true, false, true,  false, true,  false, true,
                                        false, true, false, false, true,  false, true};
        const uint8_t second =
            uint8_t(0x40 | (kOdd[row - 1] ? 0x20 : 0) | 0x10 | ((indent / 4) << 1) | (underline ? 1 : 0));
        return code(kFirst[row - 1], second);
    }

    std::vector<Pair> pairs;
    std::vector<size_t> checks;

private:
    uint8_t field_;
};

void feed_all(Cea608Decoder& decoder, const std::vector<Pair>& pairs)
{
    for (const Pair& p : pairs)
        decoder.feed(p.field, p.word());
}

Cea608Decoder decode(const Script& script)
{
    Cea608Decoder decoder;
    feed_all(decoder, script.pairs);
    return decoder;
}

// A row as text: empty cells are spaces, trailing spaces removed.
std::string row_text(const Cea608Row& row)
{
    std::string text;
    for (const Cea608Cell& cell : row)
        lum::append_utf8(text, cell.empty() ? U' ' : char32_t(cell.character));
    return std::string(lum::trim_end(text));
}

// The non-blank rows of a memory as "row|text" lines (rows counted from 1).
std::string screen(const Cea608Grid& grid)
{
    std::string out;
    for (uint64_t r = 0; r < kRows; ++r) {
        const std::string text = row_text(grid[r]);
        if (!text.empty())
            out += std::to_string(r + 1) + "|" + text + "\n";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Behaviour

TEST(Cea608, PopOnShowsOnlyAfterEndOfCaptionAndSwapsBack)
{
    Script s;
    s.rcl().enm().pac(15).text("HELLO");
    Cea608Decoder d = decode(s);
    EXPECT_EQ(screen(d.channels[0].displayed), "");
    EXPECT_EQ(screen(d.channels[0].non_displayed), "15|HELLO\n");

    s.eoc();
    d = decode(s);
    EXPECT_EQ(screen(d.channels[0].displayed), "15|HELLO\n");
    EXPECT_EQ(screen(d.channels[0].non_displayed), "");

    s.eoc();
    d = decode(s);
    EXPECT_EQ(screen(d.channels[0].displayed), "");
    EXPECT_EQ(screen(d.channels[0].non_displayed), "15|HELLO\n");
}

TEST(Cea608, DoubledControlCodesRunOnceAndNullPairsKeepTheDoubling)
{
    // Backspace (14 21) shows how often a code ran: each run removes one of
    // the painted characters.
    struct Case {
        const char* name;
        std::vector<std::array<uint8_t, 2>> pairs;
        const char* left;
    };
    const Case cases[] = {
        {"twice", {{0x94, 0xA1}, {0x94, 0xA1}}, "ABCDE"},
        {"null between", {{0x94, 0xA1}, {0x80, 0x80}, {0x94, 0xA1}}, "ABCDE"},
        {"three times", {{0x94, 0xA1}, {0x94, 0xA1}, {0x94, 0xA1}}, "ABCD"},
        {"four times", {{0x94, 0xA1}, {0x94, 0xA1}, {0x94, 0xA1}, {0x94, 0xA1}}, "ABCD"},
        {"other code between", {{0x94, 0xA1}, {0x94, 0xA2}, {0x94, 0xA1}}, "ABCD"},
        {"XDS-range code between", {{0x94, 0xA1}, {0x01, 0x80}, {0x94, 0xA1}}, "ABCD"},
        {"bad parity between", {{0x94, 0xA1}, {0x94, 0x21}, {0x94, 0xA1}}, "ABCD"},
    };
    for (const Case& c : cases) {
        Script s;
        s.rdc().pac(1).text("ABCDEF");
        for (const auto& p : c.pairs)
            s.raw(p[0], p[1]);
        EXPECT_EQ(row_text(decode(s).channels[0].displayed[0]), c.left) << c.name;
    }
}

TEST(Cea608, ParityErrors)
{
    // A control code whose second byte fails parity is counted and forgets the
    // doubling, so the following good copy runs.
    Script s;
    s.rdc().pac(1).text("AB").raw(0x94, 0xAC).once(0x14, 0x2C);
    Cea608Decoder d = decode(s);
    EXPECT_EQ(d.parity_errors, 1u);
    EXPECT_EQ(screen(d.channels[0].displayed), "");

    // A bad first byte drops the pair and counts; a bad second character
    // byte drops only that character and is not counted.
    Script t;
    t.rdc().pac(1).raw(0x41, 0xC2).raw(0xC1, 0xC3).raw(0x43, 0xC4);
    d = decode(t);
    EXPECT_EQ(screen(d.channels[0].displayed), "1|ACD\n");
    EXPECT_EQ(d.parity_errors, 1u);
}

TEST(Cea608, RollUpWindowMovesWithPreambleAndScrolls)
{
    // RU3 from pop-on clears both memories and puts the base row at row 15.
    Script s;
    s.rcl().pac(2).text("POP").eoc().pac(3).text("NEXT").ru(3);
    Cea608Decoder d = decode(s);
    const Cea608Channel& ch = d.channels[0];
    EXPECT_EQ(screen(ch.displayed), "");
    EXPECT_EQ(screen(ch.non_displayed), "");
    EXPECT_EQ(ch.cursor_row, 14u);
    EXPECT_EQ(ch.base_row, 14u);
    EXPECT_EQ(ch.mode, Cea608Mode::roll_up(3));

    s.text("ONE").cr().text("TWO").cr().text("THREE");
    EXPECT_EQ(screen(decode(s).channels[0].displayed), "13|ONE\n14|TWO\n15|THREE\n");

    // A PAC to row 5 moves the window so that it ends at row 5.
    s.pac(5);
    d = decode(s);
    EXPECT_EQ(screen(d.channels[0].displayed), "3|ONE\n4|TWO\n5|THREE\n");
    EXPECT_EQ(d.channels[0].base_row, 4u);

    // CR scrolls rows 3 to 5: the top line is lost.
    s.cr().text("FOUR");
    EXPECT_EQ(screen(decode(s).channels[0].displayed), "3|TWO\n4|THREE\n5|FOUR\n");

    // RU2 while rolling up keeps the memories but shrinks the window.
    s.ru(2);
    EXPECT_EQ(screen(decode(s).channels[0].displayed), "4|THREE\n5|FOUR\n");
}

TEST(Cea608, SpecialAndExtendedCharacters)
{
    Script s;
    s.rdc().pac(1).text("A").code(0x11, 0x37);   // A then ♪ (special: no backspace)
    s.text("E").code(0x12, 0x21);                // E replaced by É
    s.pac(2).code(0x13, 0x30);                   // extended set 2 at column 0: Ä
    s.pac(3).text("*\\^_`{|}~").raw(0x7F, 0x80); // the basic characters that differ from ASCII
    s.pac(4).code(0x11, 0x39).text("X");         // transparent space is a space
    const Cea608Decoder d = decode(s);
    EXPECT_EQ(screen(d.channels[0].displayed), "1|A♪É\n2|Ä\n3|áéíóúç÷Ññ■\n4| X\n");
}

TEST(Cea608, ExtendedCharacterAfterColumn32ReplacesThatCell)
{
    // The fallback "E" is the 32nd character; the extended É that follows
    // must replace it, not the 31st character.
    Script s;
    s.rdc().pac(1).text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcde").text("E").code(0x12, 0x21);
    Cea608Decoder d = decode(s);
    EXPECT_EQ(row_text(d.channels[0].displayed[0]), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdeÉ");
    // And the next extended character after a normal one still replaces the
    // character before the cursor.
    s.pac(2).text("ab").code(0x13, 0x30);
    d = decode(s);
    EXPECT_EQ(row_text(d.channels[0].displayed[1]), "aÄ");
}

TEST(Cea608, BackspaceAfterColumn32TakesBackThatCharacter)
{
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
    Script s;
    s.rdc().pac(1).text(full).code(0x14, 0x21);
    Cea608Decoder d = decode(s);
    EXPECT_EQ(row_text(d.channels[0].displayed[0]), full.substr(0, 31));
    EXPECT_EQ(d.channels[0].cursor_column, 31u);
    // The next backspace goes on leftwards, and text fills in from there.
    s.code(0x14, 0x21).text("XY");
    d = decode(s);
    EXPECT_EQ(row_text(d.channels[0].displayed[0]), full.substr(0, 30) + "XY");
    // In pop-on the same holds for the non-displayed memory.
    Script p;
    p.rcl().pac(15).text(full).code(0x14, 0x21);
    EXPECT_EQ(row_text(decode(p).channels[0].non_displayed[14]), full.substr(0, 31));
}

TEST(Cea608, CursorSaturatesAtColumn32)
{
    Script s;
    s.rdc().pac(1, 28).text("abcdef"); // from column 29: c, d, e, f collide in column 32
    Cea608Decoder d = decode(s);
    EXPECT_EQ(row_text(d.channels[0].displayed[0]), std::string(28, ' ') + "abcf");
    EXPECT_EQ(d.channels[0].cursor_column, 31u);

    s.code(0x17, 0x23).code(0x17, 0x23); // tab offsets stop at column 32 too
    EXPECT_EQ(decode(s).channels[0].cursor_column, 31u);

    // Indents and tab offsets move the cursor over text without erasing it.
    Script t;
    t.rdc().pac(2).text("abcdefgh").pac(2, 4).text("X").code(0x17, 0x22).text("Y");
    EXPECT_EQ(row_text(decode(t).channels[0].displayed[1]), "abcdXfgY");
}

TEST(Cea608, PenStyleFromPreamblesAndMidRowCodes)
{
    Script s;
    s.rdc().code(0x11, 0x4E).text("I"); // row 1, white italic
    s.code(0x11, 0x23).text("U");       // mid-row green underline (a space cell)
    s.code(0x11, 0x2E).text("G");       // mid-row italic keeps green
    s.code(0x17, 0x2F).text("K");       // black underline, no cell
    s.code(0x12, 0x48).text("R");       // row 3, red
    const Cea608Decoder d = decode(s);
    const Cea608Row& row = d.channels[0].displayed[0];
    EXPECT_EQ(row_text(row), "I U GK");
    EXPECT_EQ(row[0], (Cea608Cell{'I', 1, 0, kWhite, 0}));
    EXPECT_EQ(row[1], (Cea608Cell{' ', 0, 1, kGreen, 0}));
    EXPECT_EQ(row[2], (Cea608Cell{'U', 0, 1, kGreen, 0}));
    EXPECT_EQ(row[3], (Cea608Cell{' ', 1, 0, kGreen, 0}));
    EXPECT_EQ(row[4], (Cea608Cell{'G', 1, 0, kGreen, 0}));
    EXPECT_EQ(row[5], (Cea608Cell{'K', 1, 1, kBlack, 0}));
    EXPECT_EQ(d.channels[0].displayed[2][0], (Cea608Cell{'R', 0, 0, kRed, 0}));
    EXPECT_EQ(row[0].packed(), 0x0000'0001'0000'0049ull);
    EXPECT_EQ(Cea608Cell::unpack(row[5].packed()), row[5]);
}

TEST(Cea608, BackspaceDeleteToEndOfRowAndErase)
{
    Script s;
    s.rdc().pac(1).text("ABCDEF").code(0x14, 0x21).code(0x14, 0x21);  // BS twice: "ABCD"
    s.pac(2).text("GHIJKL").pac(2).code(0x17, 0x22).code(0x14, 0x24); // tab 2, DER: "GH"
    Cea608Decoder d = decode(s);
    EXPECT_EQ(screen(d.channels[0].displayed), "1|ABCD\n2|GH\n");
    s.edm();
    EXPECT_EQ(screen(decode(s).channels[0].displayed), "");
}

TEST(Cea608, TextModeIgnoresCaptionsButKeepsCursorAndPen)
{
    Script s;
    s.rdc().pac(1).text("AB").code(0x14, 0x2A);                // TR
    s.pac(5).text("HIDDEN").code(0x17, 0x21).code(0x11, 0x28); // tab 1, mid-row red
    Cea608Decoder d = decode(s);
    const Cea608Channel& ch = d.channels[0];
    EXPECT_TRUE(ch.text_mode);
    EXPECT_EQ(screen(ch.displayed), "1|AB\n");
    EXPECT_EQ(ch.cursor_row, 0u);    // the PAC was ignored
    EXPECT_EQ(ch.cursor_column, 3u); // the tab moved it
    EXPECT_EQ(ch.colour, kRed);      // the mid-row code changed the pen
    s.rdc().text("C");               // RDC ends text mode; the cursor kept the tab
    EXPECT_EQ(screen(decode(s).channels[0].displayed), "1|AB C\n");
}

TEST(Cea608, ChannelsAndFieldsAreSeparate)
{
    Script s;
    s.rdc().pac(1).text("CC1");
    s.code(0x1C, 0x29).code(0x19, 0x40).text("CC2"); // channel 2 of field 1
    s.text("MORE");                                  // still channel 2
    s.field(1).rdc().pac(1).text("CC3");
    s.code(0x1C, 0x29).code(0x19, 0x40).text("CC4");
    // XDS interleaved on field 2: text after a start code is not caption text.
    s.once(0x01, 0x03).text("XDS").once(0x0F, 0x10).text("!");
    const Cea608Decoder d = decode(s);
    EXPECT_EQ(screen(d.channels[0].displayed), "1|CC1\n");
    EXPECT_EQ(screen(d.channels[1].displayed), "1|CC2MORE\n");
    EXPECT_EQ(screen(d.channels[2].displayed), "1|CC3\n");
    EXPECT_EQ(screen(d.channels[3].displayed), "1|CC4!\n");

    // On field 1 the same low codes are not XDS: text goes on.
    Script f1;
    f1.rdc().pac(1).once(0x01, 0x03).text("OK");
    EXPECT_EQ(screen(decode(f1).channels[0].displayed), "1|OK\n");
}

TEST(Cea608, CopiesAreExactAndIndependent)
{
    Script s;
    s.rcl().pac(3).text("KEEP").ru(2).text("ROLL");
    Cea608Decoder a = decode(s);
    Cea608Decoder b = a;
    EXPECT_EQ(a, b);
    Script more;
    more.cr().text("X");
    feed_all(b, more.pairs);
    EXPECT_NE(a, b);
    feed_all(a, more.pairs);
    EXPECT_EQ(a, b);
}

// ---------------------------------------------------------------------------
// Against libzvbi's caption decoder
//
// libzvbi departs from this decoder on purpose in a few places, so the stream
// it gets is rewritten to leave those out and the rest is compared:
// - it draws a solid block for a byte with bad parity; here such characters
//   are dropped (the pair, or the second character): libzvbi gets null bytes;
// - it gives background attribute codes (10/18 20-2F) a space cell; here
//   they change nothing: libzvbi gets a null pair;
// - it ignores the extended character sets: libzvbi gets a backspace and a
//   block, and our extended characters are compared as blocks, which checks
//   that they replace the right cell;
// - after a carriage return it keeps the pen colour of the row before; here
//   the new row starts white: libzvbi gets a white preamble to the base row;
// - an italics mid-row code turns its pen white; here it keeps the colour:
//   the colour of italic cells is not compared;
// - its tab offsets and indents empty the cells they skip, and its delete to
//   end of row after a tab empties the whole row; here they only move the
//   cursor: those cases are left to the unit tests, and the paint-on sample,
//   which indents over its own text, is not compared.
// Its field 2 captions are not usable as a reference (text goes missing), so
// only field 1 is compared. Its screen lags behind the pairs by one or two,
// so the screens are compared after a few null pairs (the gaps between
// captions).

// libzvbi's vbi_color order for our colour indexes.
constexpr std::array<unsigned, 8> kZvbiColour = {VBI_WHITE, VBI_GREEN,  VBI_BLUE,    VBI_CYAN,
                                                 VBI_RED,   VBI_YELLOW, VBI_MAGENTA, VBI_BLACK};

bool is_extended(char32_t c)
{
    for (uint8_t code = 0x20; code <= 0x3F; ++code) {
        if (extended_character_1(code) == c || extended_character_2(code) == c)
            return true;
    }
    return false;
}

uint8_t preamble_first_byte(uint64_t row)
{
    static constexpr uint8_t kFirst[] = {0x11, 0x11, 0x12, 0x12, 0x15, 0x15, 0x16, 0x16,
                                         0x17, 0x17, 0x10, 0x13, 0x13, 0x14, 0x14};
    return kFirst[row];
}
uint8_t preamble_second_byte(uint64_t row)
{
    static constexpr bool kOdd[] = {false, true, false, true,  false, true,  false, true,
                                    false, true, false, false, true,  false, true};
    return kOdd[row] ? 0x70 : 0x50;
}

// The stream as libzvbi gets it. Second copies of doubled control codes are
// dropped here already (with the doubling rule of CEA-608, tracked apart from
// the decoder under test), so that inserted pairs cannot make them run twice.
class ZvbiStream {
public:
    // Appends libzvbi's pairs for `p`; `base_row` is the roll-up base row of
    // the addressed channel.
    void rewrite(const Pair& p, uint64_t base_row, std::vector<Pair>& out)
    {
        const Pair null{p.field, 0x80, 0x80};
        const uint8_t c1 = p.b1 & 0x7F;
        const uint8_t c2 = p.b2 & 0x7F;
        Doubling& d = doubling_[p.field];
        if (!has_odd_parity(p.b1)) {
            d.last_was_control = false;
            out.push_back(null);
            return;
        }
        if (c1 == 0 && c2 == 0) {
            out.push_back(p);
            return;
        }
        if (c1 >= 0x20) {
            d.last_was_control = false;
            out.push_back(has_odd_parity(p.b2) ? p : Pair{p.field, p.b1, 0x80});
            return;
        }
        if (c1 < 0x10) {
            d.last_was_control = false;
            out.push_back(p);
            return;
        }
        if (!has_odd_parity(p.b2)) {
            d.last_was_control = false;
            out.push_back(null);
            return;
        }
        const uint16_t code = p.word() & 0x7F7F;
        if (d.last_was_control && d.last == code) {
            // The second copy: libzvbi drops it too, unless pairs were
            // inserted after the first copy.
            d.last_was_control = false;
            out.push_back(d.rewritten ? null : p);
            return;
        }
        d.last_was_control = true;
        d.last = code;
        d.rewritten = true;
        const uint8_t low = c1 & 7;
        if (low == 0 && c2 >= 0x20 && c2 <= 0x2F) {
            out.push_back(null); // background attribute
        } else if ((low == 2 || low == 3) && c2 >= 0x20 && c2 <= 0x3F) {
            // Extended character: replace the standard one before it by a block.
            out.push_back({p.field, odd(uint8_t((p.field ? 0x15 : 0x14) | (c1 & 8))), odd(0x21)});
            out.push_back({p.field, odd(kPlaceholder), 0x80});
        } else if ((low == 4 || low == 5) && c2 == 0x2D) {
            // CR: a new roll-up row starts with a plain white pen.
            out.push_back(p);
            out.push_back({p.field, odd(uint8_t(preamble_first_byte(base_row) | (c1 & 8))),
                           odd(preamble_second_byte(base_row))});
        } else {
            d.rewritten = false;
            out.push_back(p);
        }
    }

    // What libzvbi shows for one of our extended characters.
    static constexpr uint8_t kPlaceholder = 0x7F;

private:
    struct Doubling {
        bool last_was_control = false;
        uint16_t last = 0;
        bool rewritten = false; // libzvbi got other pairs for the last code
    };
    std::array<Doubling, 2> doubling_{};
};

// One row of a screen: its text (empty cells as spaces, trailing ones cut)
// and the style of each non-blank cell as "colour italic underline".
struct ScreenRow {
    std::string text;
    std::string style;
    bool operator==(const ScreenRow&) const = default;
};
using Screen = std::array<ScreenRow, kRows>;

std::string format(const Screen& screen)
{
    std::string out;
    for (uint64_t r = 0; r < kRows; ++r) {
        if (!screen[r].text.empty())
            out += std::to_string(r + 1) + "|" + screen[r].text + "|  " + screen[r].style + "\n";
    }
    return out;
}

Screen ours_for_comparison(const Cea608Grid& grid)
{
    Screen screen;
    for (uint64_t r = 0; r < kRows; ++r) {
        std::string text;
        std::string style;
        for (const Cea608Cell& cell : grid[r]) {
            const char32_t c = cell.empty()                  ? U' '
                               : is_extended(cell.character) ? *basic_character(ZvbiStream::kPlaceholder)
                                                             : char32_t(cell.character);
            lum::append_utf8(text, c);
            if (c != U' ')
                style += (cell.italic ? std::string("i") : std::to_string(kZvbiColour[cell.colour & 7])) +
                         (cell.underline ? "u" : "") + " ";
        }
        screen[r] = {std::string(lum::trim_end(text)), style};
    }
    return screen;
}

class Zvbi {
public:
    Zvbi() : decoder_(vbi_decoder_new(), vbi_decoder_delete) {}

    // One frame: the pair on its field and a null pair on the other.
    void feed(const Pair& p)
    {
        vbi_sliced lines[2]{};
        lines[0].id = VBI_SLICED_CAPTION_525_F1;
        lines[0].line = 21;
        lines[1].id = VBI_SLICED_CAPTION_525_F2;
        lines[1].line = 284;
        for (vbi_sliced& line : lines)
            line.data[0] = line.data[1] = 0x80;
        lines[p.field & 1].data[0] = p.b1;
        lines[p.field & 1].data[1] = p.b2;
        vbi_decode(decoder_.get(), lines, 2, time_);
        time_ += 1001.0 / 30000.0;
    }

    // The displayed page of CC1..CC4 (pgno 1..4).
    std::optional<Screen> screen(int pgno)
    {
        vbi_page page;
        if (!vbi_fetch_cc_page(decoder_.get(), &page, pgno, true))
            return std::nullopt;
        Screen screen;
        for (int r = 0; r < page.rows && r < int(kRows); ++r) {
            std::string text;
            std::string style;
            // Columns 1..32 are the caption grid; 0 and 33 are margins.
            for (int c = 1; c <= 32; ++c) {
                const vbi_char& ch = page.text[r * page.columns + c];
                const char32_t code = ch.unicode ? char32_t(ch.unicode) : U' ';
                lum::append_utf8(text, code);
                if (code != U' ')
                    style += (ch.italic ? std::string("i") : std::to_string(ch.foreground)) +
                             (ch.underline ? "u" : "") + " ";
            }
            screen[r] = {std::string(lum::trim_end(text)), style};
        }
        vbi_unref_page(&page);
        return screen;
    }

private:
    std::unique_ptr<vbi_decoder, void (*)(vbi_decoder*)> decoder_;
    double time_ = 0;
};

// Feeds both decoders and compares the displayed screens of `channel` after
// each pair whose index is in `checks`; returns the number of comparisons.
int compare_with_zvbi(const std::vector<Pair>& pairs, const std::vector<size_t>& checks, int channel)
{
    Cea608Decoder ours;
    Zvbi theirs;
    ZvbiStream stream;
    std::vector<Pair> rewritten;
    int compared = 0;
    size_t next_check = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Cea608FieldControl& control = ours.fields[pairs[i].field];
        const uint8_t addressed = (pairs[i].b1 & 0x70) == 0x10 ? (pairs[i].b1 >> 3) & 1 : control.channel;
        rewritten.clear();
        stream.rewrite(pairs[i], ours.channels[pairs[i].field * 2 + addressed].base_row, rewritten);
        for (const Pair& p : rewritten)
            theirs.feed(p);
        ours.feed(pairs[i].field, pairs[i].word());
        if (next_check >= checks.size() || checks[next_check] != i)
            continue;
        ++next_check;
        for (int pad = 0; pad < 4; ++pad) {
            const Pair null{pairs[i].field, 0x80, 0x80};
            ours.feed(null.field, null.word());
            theirs.feed(null);
        }
        const auto expected = theirs.screen(channel + 1);
        if (!expected) {
            ADD_FAILURE() << "libzvbi has no page " << channel + 1;
            return compared;
        }
        const Screen actual = ours_for_comparison(ours.channels[channel].displayed);
        ++compared;
        if (*expected != actual) {
            ADD_FAILURE() << "after pair " << i << " (" << lum::hex_byte(pairs[i].b1) << " "
                          << lum::hex_byte(pairs[i].b2) << "):\nlibzvbi:\n"
                          << format(*expected) << "ours:\n"
                          << format(actual);
            return compared;
        }
    }
    return compared;
}

TEST(Cea608Zvbi, BuiltSequencesAgree)
{
    struct Case {
        const char* name;
        Script script;
    };
    std::vector<Case> cases;
    {
        Script s;
        s.rcl().enm().pac(14, 4).text("Two rows of").check().pac(15, 8).text("pop-on").eoc().check();
        s.rcl().enm().pac(1).text("Top row").eoc().check().edm().check();
        cases.push_back({"pop-on", s});
    }
    for (int rows = 2; rows <= 4; ++rows) {
        Script s;
        s.ru(rows).pac(15).text("first line").check().cr().text("second line").check().cr();
        s.text("third line").check().cr().text("fourth line").check().cr().text("fifth").check();
        s.cr().pac(15, 4).text("indented").check();
        cases.push_back({rows == 2 ? "roll-up 2" : rows == 3 ? "roll-up 3" : "roll-up 4", s});
    }
    {
        Script s;
        s.rdc().pac(3).text("paint").check().pac(4, 12).text("on").check().pac(5).text("row five").check();
        s.pac(4, 4).text("over").check();
        cases.push_back({"paint-on", s});
    }
    {
        Script s;
        s.rdc()
            .code(0x12, 0x44)
            .text("blue")
            .code(0x11, 0x28)
            .text("red")
            .code(0x11, 0x2B)
            .text("yu")
            .check();
        s.code(0x11, 0x20).text("white").code(0x11, 0x21).text("under").code(0x17, 0x2E).text("K").check();
        s.code(0x15, 0x4E).text("italic row 5").code(0x16, 0x41).text("underlined row 7").check();
        s.pac(9).text("music").code(0x11, 0x37).code(0x11, 0x37).text("end").check();
        s.pac(10).text("caf").text("e").code(0x12, 0x31).text(" ole").code(0x13, 0x2A).text("!").check();
        s.pac(11).text("a").code(0x17, 0x21).text("b").code(0x17, 0x22).text("c").code(0x17, 0x23).text("d");
        s.check().pac(12).text("backspace").code(0x14, 0x21).code(0x14, 0x21).text("!").check();
        s.pac(13).text("delete to end").code(0x14, 0x21).code(0x14, 0x21).code(0x14, 0x21).code(0x14, 0x24);
        s.check();
        s.pac(14, 24).text("past the end of the row").check();
        cases.push_back({"characters and codes", s});
    }
    {
        // The cursor stays on a character written in column 32: a backspace,
        // also the one an extended character brings, takes back that one.
        // (libzvbi runs a control code repeated across null pairs only once,
        // so no code here repeats across a check.)
        const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
        Script s;
        s.rdc().pac(1).text(full).code(0x14, 0x21).check().text("X").check();
        s.pac(2).text(full).text("E").code(0x12, 0x21).check();
        s.pac(3).text(full).code(0x11, 0x22).code(0x14, 0x21).check();
        s.pac(4).text(full).code(0x17, 0x21).code(0x14, 0x21).check();
        s.pac(5).text(full.substr(0, 31)).code(0x14, 0x21).check();
        cases.push_back({"column 32", s});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare_with_zvbi(c.script.pairs, c.script.checks, 0), int(c.script.checks.size()));
    }
}

// The byte pairs of an SCC file in order, and the index of each line's last pair.
struct SccPairs {
    std::vector<Pair> pairs;
    std::vector<size_t> line_ends;
};

SccPairs read_scc(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    SccPairs scc;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        const size_t before = scc.pairs.size();
        while (words >> word) {
            if (word.size() != 4 || word.find(':') != std::string::npos)
                continue;
            const auto bytes = lum::from_hex(word);
            if (bytes && bytes->size() == 2)
                scc.pairs.push_back(Pair{0, (*bytes)[0], (*bytes)[1]});
        }
        if (scc.pairs.size() > before)
            scc.line_ends.push_back(scc.pairs.size() - 1);
    }
    return scc;
}

TEST(Cea608Zvbi, SccSamplesAgree)
{
    const char* files[] = {"scc/pop-on.scc",    "scc/roll-up.scc",   "scc/mid-row-flash.scc",
                           "scc/all-chars.scc", "scc/timecodes.scc", "scc/short-film.scc",
                           "scc/news-hour.scc"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        ORV_REQUIRE_SAMPLE(path, file);
        const SccPairs scc = read_scc(path);
        ASSERT_FALSE(scc.line_ends.empty());
        EXPECT_EQ(compare_with_zvbi(scc.pairs, scc.line_ends, 0), int(scc.line_ends.size()));
    }
}

// ---------------------------------------------------------------------------
// Damaged input

// Erasing skips rows whose occupancy bit is clear: a row with a character
// and a clear bit would never be erased again.
void expect_rows_marked(const Cea608Channel& ch)
{
    const std::pair<const Cea608Grid*, uint16_t> memories[] = {{&ch.displayed, ch.displayed_rows},
                                                               {&ch.non_displayed, ch.non_displayed_rows}};
    for (const auto& [grid, rows] : memories) {
        for (uint64_t r = 0; r < kRows; ++r) {
            if (rows & (1u << r))
                continue;
            for (const Cea608Cell& cell : (*grid)[r])
                ASSERT_TRUE(cell.empty()) << "row " << r + 1 << " holds text but is marked empty";
        }
    }
}

TEST(Cea608, MutatedPairsNeitherCrashNorLeaveTheGrid)
{
    Script s;
    s.rcl().enm().pac(14, 4).text("Pop-on").eoc().ru(3).pac(5).text("roll").cr().text("up");
    s.rdc().pac(15, 28).text("paint on the edge").code(0x12, 0x21).code(0x14, 0x24);
    s.field(1).once(0x01, 0x03).text("XDS").once(0x0F, 0x10).code(0x14, 0x2A).text("text mode");
    orv::test::MutationBytes bytes;
    for (const Pair& p : s.pairs) {
        bytes.push_back(p.field);
        bytes.push_back(p.b1);
        bytes.push_back(p.b2);
    }
    int variants = 0;
    orv::test::for_each_mutation(bytes, 608, 3000, [&](const orv::test::MutationBytes& m) {
        Cea608Decoder d;
        for (size_t i = 0; i + 2 < m.size(); i += 3)
            d.feed(m[i] & 1, uint16_t(m[i + 1] | m[i + 2] << 8));
        for (const Cea608Channel& ch : d.channels) {
            ASSERT_LT(ch.cursor_row, kRows);
            ASSERT_LT(ch.cursor_column, kColumns);
            ASSERT_LT(ch.base_row, kRows);
            ASSERT_LE(ch.colour, kBlack);
            ASSERT_LE(ch.mode.roll_up_rows, 4);
            expect_rows_marked(ch);
        }
        ++variants;
    });
    EXPECT_EQ(variants, 3000);

    // Random pairs on both fields, all 65536 words once each.
    Cea608Decoder d;
    for (uint32_t w = 0; w < 0x10000; ++w) {
        d.feed(uint8_t(w & 1), uint16_t(w * 40503u));
        if (w % 16 == 15) {
            for (const Cea608Channel& ch : d.channels)
                expect_rows_marked(ch);
        }
    }
    for (const Cea608Channel& ch : d.channels) {
        EXPECT_LT(ch.cursor_row, kRows);
        EXPECT_LT(ch.cursor_column, kColumns);
    }
}

} // namespace
} // namespace orv::captions::cea608
