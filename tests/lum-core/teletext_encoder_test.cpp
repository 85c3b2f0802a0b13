/*
 * Runs TeletextEncoder frame by frame and checks the two packets that each next_frame call
 * returns. The earlier tests compare exact packets, using small header and row readers built on
 * hamming84_decode, so they need no teletext decoder. The last test sends one encoder's packets
 * both to libzvbi and to the project's own TeletextDecoder and compares the text they recover.
 * Frame numbers are implicit: the encoder counts its calls, so the loop index in a test is the
 * frame being sent.
 */
#include "lum-core/teletext/encoder.h"

#include <libzvbi.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-core/teletext/charset.h"
#include "lum-core/teletext/decoder.h"
#include "lum-core/teletext/hamming.h"
#include "support/teletext_rows.h"

namespace {

using namespace lum::teletext;
using namespace lum::teletext::encoder;

// Page header fields, read back independently of the decoder under test.
struct Header {
    // The page number holds two hex digits, tens in the high nibble, so 0x88 is page 88 and 0xFF
    // is no decimal page.
    uint8_t magazine, page;
    bool c4, c5, c6, c7, c8, c9, c10, c11;
    uint8_t subset;
};

// Reads the Hamming 8/4 bytes at the front of a packet. The first two carry the magazine and row,
// and a result exists only for row 0.
std::optional<Header> read_header(const WstPacket& p)
{
    // Dereferences the decoder's optional directly, so each byte read must be a valid or
    // correctable code word.
    const auto h = [&](size_t i) { return int(*hamming84_decode(p[i])); };
    // The five row bits are split: the lowest is bit 3 of byte 0, the other four are byte 1. Both
    // must be zero for row 0.
    if ((h(0) >> 3) != 0 || h(1) != 0)
        return std::nullopt; // not row 0
    // Units come before tens in the packet, hence h(3) as the high nibble. The subset shares byte
    // 9 with C11: a decoded 8 gives C11 clear and subset 8 >> 1 = 4.
    return Header{uint8_t(h(0) & 7), uint8_t(h(3) << 4 | h(2)),
                  bool(h(5) & 8),    bool(h(7) & 4),
                  bool(h(7) & 8),    bool(h(8) & 1),
                  bool(h(8) & 2),    bool(h(8) & 4),
                  bool(h(8) & 8),    bool(h(9) & 1),
                  uint8_t(h(9) >> 1)};
}

// Filler is recognised by page 0xFF together with its control bits. C10 set and C8 clear are what
// separate it from a subtitle header, besides C4 and C9.
bool is_filler(const WstPacket& p)
{
    const auto h = read_header(p);
    return h && h->page == 0xFF && !h->c4 && h->c6 && h->c7 && !h->c8 && !h->c9 && h->c10 && !h->c11;
}

// Matches the header that opens a page and equally the one that clears it; the two differ only in
// whether row packets follow.
bool is_subtitle_header(const WstPacket& p, uint8_t page = 0x88)
{
    const auto h = read_header(p);
    return h && h->page == page && h->c4 && !h->c5 && h->c6 && h->c7 && h->c8 && h->c9 && !h->c10 && !h->c11;
}

// Rejoins the split row number. Row 23 arrives as bit 3 set in the first nibble and 11 in the
// second, giving 1 | 11 << 1 = 23. Both bytes must decode.
std::optional<int> row_of(const WstPacket& p)
{
    const auto a = hamming84_decode(p[0]), b = hamming84_decode(p[1]);
    const int row = (*a >> 3) | *b << 1;
    return row == 0 ? std::nullopt : std::optional<int>(row);
}

using orv::test::text_row;

TEST(TeletextEncoder, IdleFramesCarryFillerHeaders)
{
    TeletextEncoder encoder(8, 0x88, 0, {});
    for (int f = 0; f < 3; ++f) {
        const auto frame = encoder.next_frame();
        EXPECT_TRUE(is_filler(frame[0]) && is_filler(frame[1]));
    }
    // frame() counts the calls made so far, which is also the number of the next frame.
    EXPECT_EQ(encoder.frame(), 3u);
}

TEST(TeletextEncoder, SendsAPageOverFramesAndClearsItAtItsEnd)
{
    const auto r1 = text_row(20, "Hello"), r2 = text_row(22, "World");
    // Arguments are magazine, page, national subset and the list of pages, each with its rows,
    // start frame and end frame.
    TeletextEncoder encoder(8, 0x88, 0, {{{r1, r2}, 0, 50}});
    std::vector<std::array<WstPacket, 2>> frames;
    for (int f = 0; f <= 51; ++f)
        frames.push_back(encoder.next_frame());

    // The page needs three packets and a frame holds two, so the header and first row fill frame
    // 0, and the second row shares frame 1 with a filler.
    EXPECT_TRUE(is_subtitle_header(frames[0][0]));
    EXPECT_EQ(frames[0][1], row_packet(8, r1));
    EXPECT_EQ(frames[1][0], row_packet(8, r2));
    EXPECT_TRUE(is_filler(frames[1][1]));
    for (int f = 2; f < 50; ++f)
        EXPECT_TRUE(is_filler(frames[f][0]) && is_filler(frames[f][1])) << f;
    // The end frame is exclusive: frame 50 already carries the clearing header, and frame 51 shows
    // that it is sent once.
    EXPECT_TRUE(is_subtitle_header(frames[50][0]));
    EXPECT_TRUE(is_filler(frames[50][1]));
    EXPECT_TRUE(is_filler(frames[51][0]));
    EXPECT_EQ(encoder.counters().pages, 1u);
    EXPECT_EQ(encoder.counters().rows, 2u);
    EXPECT_EQ(encoder.counters().clears, 1u);
    EXPECT_FALSE(encoder.showing());
}

TEST(TeletextEncoder, HandlesLateOverlappingAndEmptySubtitles)
{
    const auto a = text_row(22, "A"), b = text_row(22, "B");
    // Two pages due in frame 3, a page over before it could be shown, and an
    // empty page that clears the screen.
    TeletextEncoder encoder(1, 0x01, 0,
                            {{{b}, 3, 10}, {{a}, 3, 10}, {{a}, 0, 0}, {{}, 6, 20}, {{a}, 30, 31}});
    std::vector<WstPacket> sent;
    for (int f = 0; f < 40; ++f) {
        // Both packets are kept in sending order, so frame n is found at sent[2 * n] and sent[2 *
        // n + 1].
        const auto frame = encoder.next_frame();
        if (f == 2) {
            EXPECT_TRUE(is_filler(frame[0]) && is_filler(frame[1]));
        }
        sent.insert(sent.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(encoder.counters().pages, 3u); // b, a (in the given order), and the frame-30 page
    EXPECT_EQ(encoder.counters().overlaps, 1u);
    // Two clears also mean that the replaced page's end at 10 and the empty page's end at 20 send
    // nothing more.
    EXPECT_EQ(encoder.counters().clears, 2u); // by the empty page at 6, by the end at 31
    // Frame 3: header, b; frame 4: header, a.
    EXPECT_TRUE(is_subtitle_header(sent[6], 0x01));
    EXPECT_EQ(sent[7], row_packet(1, b));
    // Page a is due in frame 3 as well, but b's header and row use up both packets there, so a
    // starts one frame late.
    EXPECT_TRUE(is_subtitle_header(sent[8], 0x01));
    EXPECT_EQ(sent[9], row_packet(1, a));
    EXPECT_TRUE(is_subtitle_header(sent[12], 0x01)); // frame 6 clears
    EXPECT_TRUE(is_filler(sent[13]));
    EXPECT_TRUE(is_subtitle_header(sent[60], 0x01)); // frame 30
    EXPECT_TRUE(is_subtitle_header(sent[62], 0x01)); // frame 31 clears
}

TEST(TeletextEncoder, WritesHeaderAndRowFields)
{
    const auto header = page_header(8, 0x88, subtitle_controls(0));
    EXPECT_EQ(header[0], 0x15); // magazine 8 is sent as 0
    // 0xD0 is the code word for 8, here for the units and then the tens of page 0x88.
    EXPECT_EQ(header[2], 0xD0);
    EXPECT_EQ(header[3], 0xD0);
    for (size_t i = 10; i < 42; ++i)
        EXPECT_EQ(header[i], 0x20);
    EXPECT_EQ(page_header(1, 0x23, subtitle_controls(4))[9], 0xD0); // German: C14 set
    EXPECT_EQ(read_header(page_header(3, 0x45, filler_controls(6)))->subset, 6);

    TeletextRow row = text_row(23, "");
    row.cells[0] = 0x41;
    row.cells[1] = 0x20;
    row.cells[2] = 0xC1; // bit 7 of the input is ignored
    row.cells[3] = 0x0D;
    row.cells[4] = 0x0C;
    const auto packet = row_packet(5, row);
    EXPECT_EQ(*row_of(packet), 23);
    EXPECT_EQ(*hamming84_decode(packet[0]) & 7, 5);
    // Cells start at byte 2 and get odd parity in bit 7. 0x41 has two bits set and becomes 0xC1,
    // while 0x20 has one and stays as it is.
    EXPECT_EQ(packet[2], 0xC1);
    EXPECT_EQ(packet[3], 0x20);
    EXPECT_EQ(packet[4], 0xC1);
    EXPECT_EQ(packet[5], 0x0D);
    EXPECT_EQ(packet[6], 0x8C);
}

// ---- Checked against libzvbi's teletext decoder ---------------------------

// The English subset's 0x60 is a long horizontal dash; libzvbi writes it as
// U+2014, we as U+2015 HORIZONTAL BAR. Same glyph, so the comparison takes
// them as equal.
char32_t same_glyph(char32_t c)
{
    return c == U'\u2014' ? U'\u2015' : c;
}

// Wraps a libzvbi decoder and records its page events. The constructor registers this object's
// address with the library, so the object must stay where it was built while packets are fed.
struct ZvbiDecoder {
    ZvbiDecoder() : handle(vbi_decoder_new(), vbi_decoder_delete)
    {
        // A header carries only three subset bits; libzvbi takes the rest of the character set
        // choice from this default region.
        vbi_teletext_set_default_region(handle.get(), 0);
        vbi_teletext_set_level(handle.get(), VBI_WST_LEVEL_1p5);
        // libzvbi decodes and caches teletext only while someone listens.
        vbi_event_handler_register(handle.get(), VBI_EVENT_TTX_PAGE, on_page, this);
    }
    static void on_page(vbi_event* event, void* self)
    {
        static_cast<ZvbiDecoder*>(self)->received.push_back(event->ev.ttx_page.pgno);
    }
    void feed(const std::array<WstPacket, 2>& packets, uint64_t frame)
    {
        vbi_sliced sliced[2];
        std::memset(sliced, 0, sizeof sliced);
        for (size_t i = 0; i < 2; ++i) {
            sliced[i].id = VBI_SLICED_TELETEXT_B;
            sliced[i].line = unsigned(7 + i);
            std::memcpy(sliced[i].data, packets[i].data(), packets[i].size());
        }
        // The time has to advance by one frame per call. libzvbi takes a larger jump for dropped
        // frames and starts to resynchronise.
        vbi_decode(handle.get(), sliced, 2, double(frame) / 25.0);
    }
    // The text of rows 1 to 23 of the cached page, trailing spaces removed.
    std::optional<std::vector<std::u32string>> page(int pgno)
    {
        vbi_page pg;
        // Page numbers are hexadecimal here too, with magazine 8 in front: 0x888. A page that is
        // not cached gives an empty result.
        if (!vbi_fetch_vt_page(handle.get(), &pg, pgno, VBI_ANY_SUBNO, VBI_WST_LEVEL_1p5, 25, false))
            return std::nullopt;
        std::vector<std::u32string> rows;
        for (int r = 1; r <= 23; ++r) {
            std::u32string text;
            // Reads 40 columns but steps between rows by pg.columns, the page's own stride.
            for (int c = 0; c < 40; ++c)
                text.push_back(same_glyph(char32_t(pg.text[r * pg.columns + c].unicode)));
            // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, which leaves
            // an empty string.
            rows.push_back(text.substr(0, text.find_last_not_of(U' ') + 1));
        }
        // The fetched page holds references into libzvbi's cache, so it is released once its text
        // has been copied.
        vbi_unref_page(&pg);
        return rows;
    }
    std::unique_ptr<vbi_decoder, void (*)(vbi_decoder*)> handle;
    std::vector<int> received; ///< Page numbers of the page events, in order.
};

// Cells that are not characters, such as colour and box codes, become spaces, the way libzvbi
// shows them, so one expected text serves both decoders.
std::u32string decoded_text(const decoder::TeletextPageRow& row)
{
    std::u32string text;
    for (const auto& cell : row.cells)
        text.push_back(cell.kind == decoder::CellKind::Character ? cell.character : U' ');
    return text.substr(0, text.find_last_not_of(U' ') + 1);
}

std::string utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text)
        lum::append_utf8(out, c);
    return out;
}

// Every national character of every subset, encoded with the subset's G0
// codes, must read back as the same text in libzvbi and in our decoder.
TEST(TeletextEncoder, PagesDecodeInLibzvbiInEveryNationalSubset)
{
    constexpr uint8_t kStartBox = 0x0B, kEndBox = 0x0A, kWhite = 0x07;
    for (uint8_t subset = 0; subset <= 6; ++subset) {
        SCOPED_TRACE(testing::Message() << "subset " << int(subset));
        std::u32string national;
        for (uint8_t code : kNationalPositions)
            national.push_back(national_char(subset, code));
        const std::vector<std::u32string> lines = {national, U"Plain text, 0-9: 0123456789!", U"|] x"};

        // Boxed text as subtitles are sent: colour, start box twice, text, end box twice.
        std::vector<TeletextRow> rows;
        std::vector<std::u32string> expected(23);
        for (size_t i = 0; i < lines.size(); ++i) {
            TeletextRow row;
            row.row = uint8_t(19 + 2 * i);
            row.cells.fill(0x20);
            row.cells[0] = kWhite;
            row.cells[1] = row.cells[2] = kStartBox;
            // Text starts after the colour and the two box codes. With two end codes behind it, a
            // line may have at most 35 characters; the plain one has 28 and ends at cell 33 of 40.
            size_t at = 3;
            std::u32string shown;
            for (char32_t c : lines[i]) {
                const auto code = g0_code(subset, c);
                if (!code)
                    continue; // not in this subset ('|' and ']' are national positions)
                row.cells[at++] = *code;
                shown.push_back(c);
            }
            row.cells[at] = row.cells[at + 1] = kEndBox;
            rows.push_back(row);
            // The three control codes in front occupy visible cells, hence three leading spaces.
            // Rows count from 1, the vector from 0.
            expected[row.row - 1] = U"   " + shown;
        }

        // Header and three rows make four packets, which exactly fill frames 2 and 3.
        TeletextEncoder encoder(8, 0x88, subset, {{rows, 2, 40}});
        ZvbiDecoder zvbi;
        decoder::TeletextDecoder ours;
        std::vector<decoder::TeletextPage> pages;
        for (uint64_t f = 0; f < 60; ++f) {
            const auto frame = encoder.next_frame();
            zvbi.feed(frame, f);
            for (const auto& packet : frame) {
                // A page is returned once its end is known, so the only one comes from the clear
                // at frame 40.
                if (auto page = ours.push_packet(packet, f))
                    pages.push_back(std::move(*page));
            }
            // Frame 20 lies after the last row and before the clear at 40, so libzvbi's cache
            // still holds the text. A single event also shows that fillers are not reported as
            // pages.
            if (f == 20) {
                EXPECT_EQ(zvbi.received, std::vector<int>{0x888});
                const auto theirs = zvbi.page(0x888);
                ASSERT_TRUE(theirs) << "libzvbi has no page 888";
                for (size_t r = 0; r < 23; ++r)
                    EXPECT_EQ(utf8((*theirs)[r]), utf8(expected[r])) << "row " << r + 1;
            }
        }
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].start, 2u);
        EXPECT_EQ(pages[0].end, 40u);
        EXPECT_EQ(pages[0].national_subset, subset);
        ASSERT_EQ(pages[0].rows.size(), lines.size());
        for (const auto& row : pages[0].rows)
            EXPECT_EQ(utf8(decoded_text(row)), utf8(expected[row.row - 1])) << "row " << int(row.row);
    }
}

} // namespace
