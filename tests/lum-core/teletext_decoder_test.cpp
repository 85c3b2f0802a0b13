/*
 * Feeds teletext packets with a time to the decoder and checks which pages come out, with which
 * rows and from when to when. The packets come from the project's own encoder or from small
 * helpers around it, and some have bits flipped to reach the error paths. A page takes its start
 * from its header and stays on screen after its reception has closed; it is returned once a later
 * page replaces it or finish() is called. Most tests therefore send a header, rows and a filler
 * header, and call finish() last to collect the page still showing.
 */
#include "lum-core/teletext/decoder.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lum-core/teletext/encoder.h"
#include "lum-core/teletext/hamming.h"
#include "support/mutate.h"
#include "support/teletext_rows.h"

namespace {

using namespace lum::teletext;
using namespace lum::teletext::decoder;
using encoder::HeaderControls;
using encoder::WstPacket;

using orv::test::text_row;

// Attributes, mosaics and characters from 0x80 up become spaces, so the column of the remaining
// text is kept. On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, which yields
// an empty string.
std::string text_of(const TeletextPageRow& row)
{
    std::string text;
    for (const auto& cell : row.cells)
        text += cell.kind == CellKind::Character && cell.character < 0x80 ? char(cell.character) : ' ';
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::vector<std::string> texts(const TeletextPage& page)
{
    std::vector<std::string> out;
    for (const auto& row : page.rows)
        out.push_back(fmt::format("{}:{}", row.row, text_of(row)));
    return out;
}

// With erase false the rows of the page before stay and only those sent again change.
WstPacket header(uint8_t magazine, uint8_t page, bool erase = true, uint8_t subset = 0)
{
    auto c = encoder::subtitle_controls(subset);
    c.erase_page = erase;
    return encoder::page_header(magazine, page, c);
}

// A header for page 0xFF closes the reception of the magazine's current page without taking that
// page off the screen.
WstPacket filler(uint8_t magazine)
{
    return encoder::page_header(magazine, 0xFF, encoder::filler_controls(0));
}

WstPacket row(uint8_t magazine, uint8_t number, std::string_view text)
{
    return encoder::row_packet(magazine, text_row(number, text));
}

// Builds a packet with a designation code and 13 triplets, of which only the first carries data.
// Thirteen triplets of 3 bytes after the 3 leading bytes fill the 42-byte packet.
WstPacket enhancement(uint8_t magazine, uint8_t number, uint8_t designation, uint32_t first_triplet)
{
    WstPacket p{};
    // The address spreads over two Hamming bytes: the magazine in bits 0 to 2, with 8 sent as 0,
    // then the lowest bit of the packet number in bit 3 and its other bits in the next byte.
    // Magazine 8, number 29 gives the values 8 and 14.
    p[0] = hamming84_encode(uint8_t((magazine & 7) | (number & 1) << 3));
    p[1] = hamming84_encode(uint8_t(number >> 1));
    p[2] = hamming84_encode(designation);
    for (size_t t = 0; t < 13; ++t) {
        const uint32_t code = hamming2418_encode(t == 0 ? first_triplet : 0);
        // Triplets go out with the lowest byte first.
        p[3 + 3 * t] = uint8_t(code);
        p[4 + 3 * t] = uint8_t(code >> 8);
        p[5 + 3 * t] = uint8_t(code >> 16);
    }
    return p;
}

// Feeds timed packets; collects what comes out.
struct Feed {
    TeletextDecoder decoder;
    std::vector<TeletextPage> pages;

    // Without a requested page the decoder settles on the first subtitle page it meets.
    explicit Feed(std::optional<TeletextPageNumber> requested = std::nullopt) : decoder(requested) {}
    Feed& at(uint64_t time, std::initializer_list<WstPacket> packets)
    {
        // One packet completes at most one page, whereas finish() may return several.
        for (const auto& p : packets) {
            if (auto page = decoder.push_packet(p, time))
                pages.push_back(std::move(*page));
        }
        return *this;
    }
    Feed& finish(uint64_t time)
    {
        for (auto& page : decoder.finish(time))
            pages.push_back(std::move(page));
        return *this;
    }
};

TEST(TeletextDecoder, ReadsBackWhatTheEncoderSends)
{
    const auto r1 = text_row(20, "Hello"), r2 = text_row(22, "World");
    encoder::TeletextEncoder enc(8, 0x88, 0, {{{r1, r2}, 0, 50}});
    TeletextDecoder decoder;
    // Records the packet as well as the frame, since the test also fixes how early a finished page
    // is handed over.
    std::vector<std::pair<uint64_t, size_t>> returned; // (frame, packet index)
    std::vector<TeletextPage> pages;
    for (uint64_t f = 0; f < 60; ++f) {
        const auto packets = enc.next_frame();
        for (size_t i = 0; i < packets.size(); ++i) {
            if (auto page = decoder.push_packet(packets[i], f)) {
                returned.emplace_back(f, i);
                pages.push_back(std::move(*page));
            }
        }
    }
    ASSERT_EQ(pages.size(), 1u);
    // Returned by the filler header that follows the erasing header in frame 50.
    EXPECT_EQ(returned[0], (std::pair<uint64_t, size_t>{50, 1}));
    // The end is the frame of the erasing header, not the frame in which the subtitle was last
    // sent.
    EXPECT_EQ(pages[0].start, 0u);
    EXPECT_EQ(pages[0].end, 50u);
    EXPECT_EQ(pages[0].magazine, 8);
    EXPECT_EQ(pages[0].page, 0x88);
    EXPECT_EQ(texts(pages[0]), (std::vector<std::string>{"20:Hello", "22:World"}));
    EXPECT_EQ(decoder.selected(), (TeletextPageNumber{8, 0x88}));
    EXPECT_EQ(decoder.subtitle_pages(), (std::set<TeletextPageNumber>{{8, 0x88}}));
    // The page has already been returned, so nothing is left on screen for finish() to close.
    EXPECT_TRUE(decoder.finish(60).empty());
    EXPECT_FALSE(decoder.ended_on_screen());
    EXPECT_EQ(decoder.counters().packets, 120u);
    EXPECT_EQ(decoder.counters().address_errors + decoder.counters().header_errors +
                  decoder.counters().parity_errors + decoder.counters().replaced_pages,
              0u);
}

TEST(TeletextDecoder, SelectsTheRequestedOrFirstSubtitlePage)
{
    // Comes first in the stream but lacks the subtitle flag, so it must neither be selected nor
    // deliver its row.
    auto plain = encoder::page_header(1, 0x00, HeaderControls{.erase_page = true}); // C6 clear
    Feed any;
    any.at(0, {plain, row(1, 5, "not a subtitle"), header(8, 0x88), row(8, 22, "subtitle")})
        .at(5, {filler(8)});
    any.finish(10);
    EXPECT_EQ(any.decoder.selected(), (TeletextPageNumber{8, 0x88}));
    ASSERT_EQ(any.pages.size(), 1u);
    EXPECT_EQ(texts(any.pages[0]), std::vector<std::string>{"22:subtitle"});

    // Page 888 comes first here and is a subtitle page, yet the request for 801 wins. The other
    // page is still listed in subtitle_pages().
    Feed asked(TeletextPageNumber{8, 0x01});
    asked.at(0, {header(8, 0x88), row(8, 22, "other"), filler(8)})
        .at(2, {header(8, 0x01), row(8, 22, "wanted"), filler(8)})
        .finish(9);
    EXPECT_EQ(asked.decoder.selected(), (TeletextPageNumber{8, 0x01}));
    ASSERT_EQ(asked.pages.size(), 1u);
    EXPECT_EQ(texts(asked.pages[0]), std::vector<std::string>{"22:wanted"});
    EXPECT_EQ(asked.pages[0].start, 2u);
    EXPECT_EQ(asked.pages[0].end, 9u);
    EXPECT_TRUE(asked.decoder.ended_on_screen());
    EXPECT_EQ(asked.decoder.subtitle_pages(), (std::set<TeletextPageNumber>{{8, 0x01}, {8, 0x88}}));
}

TEST(TeletextDecoder, UpdatesRepeatsAndReplacements)
{
    Feed feed;
    feed.at(0, {header(8, 0x88), row(8, 20, "one"), row(8, 22, "two"), filler(8)})
        // Without erase: rows 20 and 22 stay, 22 is sent again.
        .at(10, {header(8, 0x88, false), row(8, 22, "TWO"), filler(8)})
        // The same page once more: nothing ends, the start stays at 10.
        .at(20, {header(8, 0x88, false), filler(8)})
        // Replaced within its own frame: dropped.
        .at(30,
            {header(8, 0x88), row(8, 21, "brief"), filler(8), header(8, 0x88), row(8, 21, "last"), filler(8)})
        .finish(40);
    // Frame 20 adds no page because nothing changed. The "brief" page would last from 30 to 30, so
    // it is counted in replaced_pages instead of being returned; that leaves 0-10, 10-30 and
    // 30-40.
    ASSERT_EQ(feed.pages.size(), 3u);
    EXPECT_EQ(texts(feed.pages[0]), (std::vector<std::string>{"20:one", "22:two"}));
    EXPECT_EQ(feed.pages[0].end, 10u);
    EXPECT_EQ(texts(feed.pages[1]), (std::vector<std::string>{"20:one", "22:TWO"}));
    EXPECT_EQ(feed.pages[1].start, 10u);
    EXPECT_EQ(feed.pages[1].end, 30u);
    EXPECT_EQ(texts(feed.pages[2]), std::vector<std::string>{"21:last"});
    EXPECT_EQ(feed.pages[2].start, 30u);
    EXPECT_EQ(feed.decoder.counters().replaced_pages, 1u);
}

TEST(TeletextDecoder, DecodesCellsAttributesAndParity)
{
    TeletextRow tall = text_row(20, "  Tall");
    tall.cells[0] = 0x0D; // double height
    TeletextRow mosaic = text_row(10, "");
    mosaic.cells[0] = 0x12; // green mosaics
    mosaic.cells[1] = 0x7F; // a mosaic
    mosaic.cells[2] = 0x41; // blast-through: a character
    mosaic.cells[3] = 0x02; // back to alphanumerics
    mosaic.cells[4] = 0x7F; // a block character
    TeletextRow blank_mosaics = text_row(12, "");
    blank_mosaics.cells[0] = 0x11;

    auto bad = row(8, 23, "AB");
    // Two address bytes come before the cells, so index 3 is the second cell. Flipping the top bit
    // breaks the odd parity, and the cell reads as blank.
    bad[3] ^= 0x80; // 'B' with even parity

    Feed feed;
    feed.at(0, {header(8, 0x88), encoder::row_packet(8, tall), row(8, 21, "under"),
                encoder::row_packet(8, mosaic), encoder::row_packet(8, blank_mosaics), bad, filler(8)})
        .finish(5);
    ASSERT_EQ(feed.pages.size(), 1u);
    const auto& page = feed.pages[0];
    // Rows come back in ascending order whatever the order of sending. Row 12 holds nothing but an
    // attribute and is left out, and row 21 is hidden by the double-height row 20. The block
    // character in row 10 is above 0x7F, so text_of shows it as a trimmed space.
    EXPECT_EQ(texts(page), (std::vector<std::string>{"10:  A", "20:  Tall", "23:A"}));
    EXPECT_EQ(feed.decoder.counters().hidden_rows, 1u);
    EXPECT_EQ(feed.decoder.counters().parity_errors, 1u);
    const auto& cells = page.rows[0].cells;
    EXPECT_EQ(cells[0].kind, CellKind::SpacingAttribute);
    EXPECT_EQ(cells[1].kind, CellKind::Mosaic);
    // The same code 0x7F is a mosaic here and a character in cell 4, because the attribute in cell
    // 3 switched the row back.
    EXPECT_EQ(cells[1].code, 0x7F);
    EXPECT_EQ(cells[2].character, U'A');
    EXPECT_EQ(cells[4].kind, CellKind::Character);
    EXPECT_EQ(cells[4].character, U'\u25A0');
}

TEST(TeletextDecoder, DoubleHeightHidesOnlyTheNextPresentRow)
{
    // The attribute overwrites cell 0, which is why the texts passed in start with a space.
    const auto tall = [](uint8_t n, std::string_view text) {
        TeletextRow r = text_row(n, text);
        r.cells[0] = 0x0D;
        return encoder::row_packet(8, r);
    };
    Feed feed;
    // 2 hides 3, and 3 (hidden) hides nothing; 6 is blank but still hides 7;
    // row 10 is absent, so 9 hides nothing.
    feed.at(0, {header(8, 0x88), tall(2, " a"), tall(3, " b"), row(8, 4, "c"), tall(6, ""), row(8, 7, "d"),
                tall(9, " e"), row(8, 11, "f"), filler(8)})
        .finish(3);
    ASSERT_EQ(feed.pages.size(), 1u);
    // Row 6 is missing because it has no visible text, although it took part in hiding row 7.
    EXPECT_EQ(texts(feed.pages[0]), (std::vector<std::string>{"2: a", "4:c", "9: e", "11:f"}));
    EXPECT_EQ(feed.decoder.counters().hidden_rows, 2u);
}

TEST(TeletextDecoder, NationalSubsetsAndCharacterSetGroups)
{
    Feed feed;
    // Option 4 (German): 0x7E is sharp s. Option 7 reads as English: 0x23 is the pound sign.
    feed.at(0, {header(8, 0x88, true, 4), row(8, 22, "Stra~e"), filler(8)})
        .at(5, {header(8, 0x88, true, 7), row(8, 22, "#5"), filler(8)})
        .finish(9);
    ASSERT_EQ(feed.pages.size(), 2u);
    EXPECT_EQ(feed.pages[0].national_subset, 4);
    EXPECT_EQ(feed.pages[0].rows[0].cells[4].character, U'ß');
    // An option of 7 is reported as subset 0, so callers see values from 0 to 6.
    EXPECT_EQ(feed.pages[1].national_subset, 0);
    EXPECT_EQ(feed.pages[1].rows[0].cells[0].character, U'£');
    EXPECT_TRUE(feed.decoder.groups_seen().empty());

    // X/28 designating group 1 for the page, M/29 group 2 for the magazine:
    // both decode as Latin and are recorded.
    constexpr uint32_t kGroup1 = 1u << 10, kGroup2 = 2u << 10;
    // The group number sits from bit 10 of the first triplet upwards. X/28 follows the header of
    // the page it belongs to, while M/29 applies to the magazine and is sent ahead of the header
    // here.
    Feed groups;
    groups.at(0, {header(8, 0x88), enhancement(8, 28, 0, kGroup1), row(8, 22, "#"), filler(8)})
        .at(4, {enhancement(8, 29, 4, kGroup2), header(8, 0x88), row(8, 22, "x"), filler(8)})
        .at(8, {enhancement(8, 29, 1, 3u << 10), header(8, 0x88), row(8, 22, "y"),
                filler(8)}) // not a designation
        .finish(12);
    ASSERT_EQ(groups.pages.size(), 3u);
    EXPECT_EQ(groups.pages[0].rows[0].cells[0].character, U'£');
    // Group 3 is absent because it came with designation code 1; codes 0 and 4 were the ones that
    // counted.
    EXPECT_EQ(groups.decoder.groups_seen(), (std::set<uint8_t>{1, 2}));
}

TEST(TeletextDecoder, CountsDamagedPackets)
{
    Feed feed;
    auto bad_address = row(8, 22, "x");
    // Two flipped bits in a Hamming 8/4 byte can be detected but not corrected, so the packet is
    // dropped; a single one, as in fixable below, is repaired.
    bad_address[0] ^= 0x03; // two bit errors
    auto bad_header = header(8, 0x88);
    bad_header[7] ^= 0x30;
    auto fixable = row(8, 22, "fixed");
    fixable[1] ^= 0x40; // one bit error: corrected
    feed.at(0, {header(8, 0x88), fixable, bad_address, enhancement(8, 26, 0, 0), enhancement(1, 26, 0, 0)})
        .at(3, {bad_header}) // ends the page of the selected magazine
        .at(4, {row(8, 22, "ignored: magazine 8 stopped receiving")})
        .finish(7);
    ASSERT_EQ(feed.pages.size(), 1u);
    EXPECT_EQ(texts(feed.pages[0]), std::vector<std::string>{"22:fixed"});
    EXPECT_EQ(feed.pages[0].start, 0u);
    // The damaged header at 3 stops reception, so the row at 4 is ignored, but the page remains on
    // screen until finish(7).
    EXPECT_EQ(feed.pages[0].end, 7u);
    const auto& c = feed.decoder.counters();
    EXPECT_EQ(c.address_errors, 1u);
    EXPECT_EQ(c.header_errors, 1u);
    // The X/26 packet of magazine 8 counts, the one of magazine 1 does not.
    EXPECT_EQ(c.x26_packets, 1u);
    // Damaged and ignored packets are included: 5 + 1 + 1.
    EXPECT_EQ(c.packets, 7u);
}

TEST(TeletextDecoder, PageNumberText)
{
    // The magazine digit is followed by the page as two hexadecimal digits, with a leading zero
    // where needed.
    EXPECT_EQ(fmt::format("{}", TeletextPageNumber{8, 0x88}), "888");
    EXPECT_EQ(to_string(TeletextPageNumber{1, 0xFF}), "1FF");
    EXPECT_EQ(to_string(TeletextPageNumber{8, 0x01}), "801");
}

TEST(TeletextDecoder, SurvivesDamagedStreams)
{
    std::vector<TeletextRow> rows = {text_row(20, "first row"), text_row(22, "second row")};
    rows[0].cells[0] = 0x0D;
    encoder::TeletextEncoder enc(8, 0x88, 2, {{rows, 0, 4}, {{text_row(21, "next")}, 5, 9}});
    // The packets are joined into one flat buffer so that a mutation can hit any byte of the
    // stream.
    orv::test::MutationBytes stream;
    for (int f = 0; f < 12; ++f) {
        for (const auto& p : enc.next_frame())
            stream.insert(stream.end(), p.begin(), p.end());
    }
    orv::test::for_each_mutation(stream, 107, 3000, [](const orv::test::MutationBytes& variant) {
        TeletextDecoder decoder;
        uint64_t time = 0;
        size_t emitted = 0;
        // Stops before an incomplete packet at the end, as first<kPacketSize>() needs a full one.
        for (size_t at = 0; at + kPacketSize <= variant.size(); at += kPacketSize) {
            const auto packet = std::span(variant).subspan(at).first<kPacketSize>();
            // Two packets share a time, so a page can be replaced within its own frame; such a
            // page must not come out with start equal to end.
            if (const auto page = decoder.push_packet(packet, time / 2)) {
                ++emitted;
                EXPECT_LT(page->start, page->end);
                EXPECT_LE(page->national_subset, 6);
            }
            ++time;
        }
        // The undivided packet count is later than any time pushed above, so a page still on
        // screen gets a positive duration.
        for (const auto& page : decoder.finish(time)) {
            ++emitted;
            EXPECT_LT(page.start, page.end);
            for (const auto& r : page.rows)
                EXPECT_TRUE(r.row >= 1 && r.row <= 23);
        }
        // Garbled headers can name many different pages, so the set of remembered ones must stay
        // bounded.
        EXPECT_LE(decoder.subtitle_pages().size(), 32u);
        EXPECT_LE(emitted, decoder.counters().packets);
    });
}

} // namespace
