/*
 * Each packet is parsed into one variant alternative and dispatched by type: rows of the followed
 * page are stored raw, and headers decide when that page is complete. A completed page is decoded
 * into cells and compared with what is on screen, and only a difference ends the shown page and
 * hands it to the caller. State therefore sits in two stages, the page being collected and the
 * page on screen, and `finish` is needed to flush both. Packets must come in transmission order,
 * because a row carries no page number and belongs to whichever page its magazine's last header
 * named.
 */
#include "lum-core/teletext/decoder.h"

#include <algorithm>

#include <fmt/format.h>

#include "lum-core/teletext/charset.h"
#include "lum-core/teletext/hamming.h"

namespace lum::teletext::decoder {
namespace {

constexpr uint8_t kRowHeader = 0;
constexpr uint8_t kRowX26 = 26;
constexpr uint8_t kRowX28 = 28;
constexpr uint8_t kRowM29 = 29;
// Offsets count from the start of the packet, whose first two bytes are the address. The parts
// fill it exactly: 2 + 8 fields + 32 display bytes = 42, and 3 + 13 triplets of 3 bytes = 42.
constexpr size_t kHeaderFieldsOffset = 2;
constexpr size_t kHeaderFields = 8;
constexpr size_t kHeaderDisplayOffset = 10;
constexpr size_t kRowBytesOffset = 2;
constexpr size_t kDesignationOffset = 2;
constexpr size_t kTripletsOffset = 3;
constexpr uint8_t kDefaultNationalOption = 7; // undefined in group 0: read as English

// Spacing attributes (ETS 300 706, 12.2).
constexpr uint8_t kAlphaColourLast = 0x07;
constexpr uint8_t kMosaicColourFirst = 0x10;
constexpr uint8_t kMosaicColourLast = 0x17;
constexpr uint8_t kDoubleHeight = 0x0D;
constexpr uint8_t kDoubleSize = 0x0F;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kBlastThroughFirst = 0x40; // shown as characters even in mosaic mode
constexpr uint8_t kBlastThroughLast = 0x5F;
constexpr uint8_t kSpace = 0x20;

// Designation codes of X/28 and M/29 whose first triplet carries the default
// character set designation (page or magazine function format 1 and 2).
constexpr bool designates_character_set(uint8_t designation)
{
    return designation == 0 || designation == 4;
}

// Bits 11 to 14 of the first triplet: the character set group of the
// default G0 designation (bits 8 to 10 select within it).
constexpr uint8_t character_set_group(uint32_t triplet)
{
    // Shifting by 10 drops bits 1 to 10, so a triplet of 0x0C00 gives group 3.
    return uint8_t(triplet >> 10 & 0x0F);
}

// Page numbers hold one digit per nibble: 0x88 passes, 0x8A and the filler page 0xFF do not.
constexpr bool is_decimal(uint8_t page)
{
    return (page >> 4) <= 9 && (page & 0x0F) <= 9;
}

// Magazines 1 to 8 map to slots 0 to 7. The mask keeps any value inside the eight-element arrays;
// 0 would land in slot 7.
size_t magazine_index(uint8_t magazine)
{
    return size_t(magazine - 1) & 7;
}

PageHeader parse_header(uint8_t magazine, std::span<const uint8_t, kHeaderFields> f,
                        std::span<const uint8_t, kHeaderDisplayBytes> display)
{
    PageHeader h;
    h.magazine = magazine;
    h.page = uint8_t(f[1] << 4 | f[0]);
    // S2 and S4 share their nibbles with control bits, hence the masks of 3 and 2 bits. S1 to S4
    // of 9, 5, 3 and 1 give 9 + 80 + 384 + 2048 = 0x9D9.
    h.subcode = uint16_t(f[2] | (f[3] & 7) << 4 | f[4] << 7 | (f[5] & 3) << 11);
    h.controls.erase_page = f[3] & 8;
    h.controls.newsflash = f[5] & 4;
    h.controls.subtitle = f[5] & 8;
    h.controls.suppress_header = f[6] & 1;
    h.controls.update_indicator = f[6] & 2;
    h.controls.interrupted_sequence = f[6] & 4;
    h.controls.inhibit_display = f[6] & 8;
    h.controls.magazine_serial = f[7] & 1;
    h.controls.national_subset = uint8_t(f[7] >> 1);
    std::copy(display.begin(), display.end(), h.display.begin());
    return h;
}

// A cell is blank when it prints nothing, so a row made up of colour or size attributes alone
// counts as blank and is left out of the page.
bool is_blank(const TeletextCell& cell)
{
    switch (cell.kind) {
    case CellKind::Character: return cell.character == U' ';
    case CellKind::SpacingAttribute: return true;
    case CellKind::Mosaic: return cell.code == kSpace;
    }
    return false;
}

bool is_blank(const TeletextPageRow& row)
{
    return std::all_of(row.cells.begin(), row.cells.end(), [](const TeletextCell& c) { return is_blank(c); });
}

// One double-height or double-size attribute anywhere is enough: the row below is then hidden as a
// whole, not just under the raised columns.
bool raises_next_row(const TeletextPageRow& row)
{
    return std::any_of(row.cells.begin(), row.cells.end(), [](const TeletextCell& c) {
        return c.kind == CellKind::SpacingAttribute && (c.code == kDoubleHeight || c.code == kDoubleSize);
    });
}

} // namespace

std::string to_string(const TeletextPageNumber& number)
{
    return fmt::format("{}{:02X}", number.magazine, number.page);
}

TeletextPacket parse_packet(std::span<const uint8_t, kPacketSize> packet)
{
    const auto a0 = hamming84_decode(packet[0]);
    const auto a1 = hamming84_decode(packet[1]);
    if (!a0 || !a1)
        return AddressError{};
    const uint8_t magazine = (*a0 & 7) == 0 ? 8 : uint8_t(*a0 & 7);
    // The five-bit row number is split: its lowest bit is bit 3 of the first nibble, the rest is
    // the second nibble. Nibbles 12 and 2 mean magazine 4, row 5.
    const uint8_t row = uint8_t((*a0 >> 3) | *a1 << 1);

    if (row == kRowHeader) {
        std::array<uint8_t, kHeaderFields> fields;
        for (size_t i = 0; i < kHeaderFields; ++i) {
            const auto v = hamming84_decode(packet[kHeaderFieldsOffset + i]);
            // One unreadable field rejects the whole header, but the magazine is already known and
            // is passed on so that its current page can still be closed.
            if (!v)
                return HeaderError{magazine};
            fields[i] = *v;
        }
        return parse_header(magazine, fields, packet.subspan<kHeaderDisplayOffset, kHeaderDisplayBytes>());
    }
    if (row <= 25) {
        RowPacket r{magazine, row, {}};
        const auto bytes = packet.subspan<kRowBytesOffset, kRowBytes>();
        std::copy(bytes.begin(), bytes.end(), r.bytes.begin());
        return r;
    }
    if (row == kRowX26 || row == kRowX28 || row == kRowM29) {
        EnhancementPacket e;
        e.magazine = magazine;
        e.row = row;
        e.designation = hamming84_decode(packet[kDesignationOffset]);
        for (size_t t = 0; t < kTriplets; ++t) {
            const auto bytes = packet.subspan(kTripletsOffset + 3 * t).first<3>();
            // A damaged triplet empties just its own slot; the others stay usable.
            e.triplets[t] = hamming2418_decode(triplet_code(bytes));
        }
        return e;
    }
    return OtherPacket{magazine, row};
}

TeletextDecoder::TeletextDecoder(std::optional<TeletextPageNumber> requested) : requested_(requested) {}

// False also while the magazine's slot is empty, as after a damaged header or another magazine's
// serial-mode header, so packets of an unknown page are not taken for the selected one.
bool TeletextDecoder::receiving_selected(uint8_t magazine) const
{
    const auto& receiving = magazines_[magazine_index(magazine)];
    return selected_ && receiving && *receiving == *selected_;
}

std::optional<TeletextPage> TeletextDecoder::push_packet(std::span<const uint8_t, kPacketSize> packet,
                                                         uint64_t time)
{
    ++counters_.packets;
    // One overload per variant alternative: a new packet type without one fails to compile in
    // `std::visit`.
    struct Dispatch {
        TeletextDecoder& d;
        uint64_t time;
        std::optional<TeletextPage> operator()(const AddressError&) const
        {
            ++d.counters_.address_errors;
            return std::nullopt;
        }
        std::optional<TeletextPage> operator()(const HeaderError& e) const
        {
            ++d.counters_.header_errors;
            // The rows that follow belong to a page whose number was lost, so they must not match
            // the page received before.
            d.magazines_[magazine_index(e.magazine)].reset();
            if (d.selected_ && d.selected_->magazine == e.magazine)
                return d.emit_page();
            return std::nullopt;
        }
        std::optional<TeletextPage> operator()(const RowPacket& r) const
        {
            d.on_row(r);
            return std::nullopt;
        }
        std::optional<TeletextPage> operator()(const EnhancementPacket& e) const
        {
            d.on_enhancement(e);
            return std::nullopt;
        }
        std::optional<TeletextPage> operator()(const OtherPacket&) const { return std::nullopt; }
        std::optional<TeletextPage> operator()(const PageHeader& h) const { return d.on_header(h, time); }
    };
    return std::visit(Dispatch{*this, time}, parse_packet(packet));
}

void TeletextDecoder::on_row(const RowPacket& r)
{
    // Rows 24 and 25 are parsed but dropped here. Row 0 never arrives as a `RowPacket`, so the
    // index below cannot wrap.
    if (r.row > kDisplayRows || !collecting_ || !receiving_selected(r.magazine))
        return;
    RawRow& row = collecting_->rows[r.row - 1];
    row.present = true;
    row.bytes = r.bytes;
}

void TeletextDecoder::on_enhancement(const EnhancementPacket& e)
{
    if (e.row == kRowX26) {
        if (receiving_selected(e.magazine))
            ++counters_.x26_packets;
        return;
    }
    if (!e.designation || !designates_character_set(*e.designation) || !e.triplets[0])
        return;
    const uint8_t group = character_set_group(*e.triplets[0]);
    if (e.row == kRowX28) {
        // X/28 holds for the page being collected; the next header of the selected page overwrites
        // it with the magazine's own group.
        if (collecting_ && receiving_selected(e.magazine))
            group_override_ = group;
    } else {
        // M/29 persists for the magazine and reaches a page only when its header is handled, so it
        // does not alter one already being collected.
        magazine_groups_[magazine_index(e.magazine)] = group;
    }
}

// The old page has to be emitted first: `emit_page` saves the raw rows that a header without the
// erase flag copies below, and reads the group override that is about to be replaced.
std::optional<TeletextPage> TeletextDecoder::on_header(const PageHeader& h, uint64_t time)
{
    std::optional<TeletextPage> ended;
    if (h.controls.magazine_serial) {
        // In serial mode any header ends the page of every magazine.
        ended = emit_page();
        magazines_.fill(std::nullopt);
    } else if (selected_ && selected_->magazine == h.magazine) {
        ended = emit_page();
    }

    const TeletextPageNumber number{h.magazine, h.page};
    // Recorded before the decimal test, so after a filler header this magazine no longer counts as
    // receiving the selected page.
    magazines_[magazine_index(h.magazine)] = number;
    if (!is_decimal(h.page))
        return ended; // filler and hexadecimal pages carry no subtitles

    if (h.controls.subtitle && subtitle_pages_.size() < kMaxSubtitlePages)
        subtitle_pages_.insert(number);
    // The choice is made once and then kept. A requested page is accepted even without the
    // subtitle flag.
    if (!selected_ && (requested_ ? number == *requested_ : h.controls.subtitle))
        selected_ = number;
    if (selected_ && number == *selected_) {
        group_override_ = magazine_groups_[magazine_index(h.magazine)];
        Collected page;
        page.time = time;
        page.national_option = h.controls.national_subset;
        page.inhibit_display = h.controls.inhibit_display;
        // Without the erase flag earlier rows stay and new ones replace them by number: after rows
        // 20 and 22, sending just 22 gives the old 20 with the new 22.
        if (!h.controls.erase_page)
            page.rows = previous_rows_;
        collecting_ = page;
    }
    return ended;
}

std::vector<TeletextPageRow> TeletextDecoder::decode_rows(const RawRows& raw, uint8_t subset)
{
    std::vector<TeletextPageRow> rows;
    bool previous_raises = false; // the row just above was present and double height
    for (uint8_t index = 0; index < kDisplayRows; ++index) {
        if (!raw[index].present) {
            previous_raises = false;
            continue;
        }
        TeletextPageRow row;
        row.row = uint8_t(index + 1);
        // Mosaic mode does not carry over: each row starts in character mode.
        bool mosaic = false;
        for (size_t i = 0; i < kRowBytes; ++i) {
            const uint8_t byte = raw[index].bytes[i];
            TeletextCell& cell = row.cells[i];
            // An unreadable byte becomes a space and leaves the mosaic mode as it was. It is
            // counted at every decoding, so a damaged byte that stays in a kept row counts again.
            if (!odd_parity(byte)) {
                ++counters_.parity_errors;
                cell = TeletextCell{CellKind::Character, kSpace, U' '};
                continue;
            }
            const uint8_t code = byte & 0x7F;
            if (code < kFirstPrintable) {
                if (code <= kAlphaColourLast)
                    mosaic = false;
                else if (code >= kMosaicColourFirst && code <= kMosaicColourLast)
                    mosaic = true;
                cell = TeletextCell{CellKind::SpacingAttribute, code, U' '};
            } else if (mosaic && (code < kBlastThroughFirst || code > kBlastThroughLast)) {
                cell = TeletextCell{CellKind::Mosaic, code, U' '};
            } else {
                cell = TeletextCell{CellKind::Character, code, national_char(subset, code)};
            }
        }
        // With text in double-height rows 20, 21 and 22, row 20 is kept, 21 is hidden and 22 is
        // kept.
        if (previous_raises && !is_blank(row)) {
            ++counters_.hidden_rows;
            previous_raises = false; // a hidden row hides nothing itself
            continue;
        }
        previous_raises = raises_next_row(row);
        if (!is_blank(row))
            rows.push_back(row);
    }
    return rows;
}

std::optional<TeletextPage> TeletextDecoder::end_on_screen(uint64_t time)
{
    if (!on_screen_)
        return std::nullopt;
    OnScreen shown = std::move(*on_screen_);
    on_screen_.reset();
    // Ends are exclusive, so a page that started at 120 and is replaced at 120 would last no time;
    // it is counted, not returned.
    if (shown.start >= time) {
        ++counters_.replaced_pages;
        return std::nullopt;
    }
    TeletextPage page;
    page.rows = std::move(shown.rows);
    page.start = shown.start;
    page.end = time;
    page.magazine = selected_ ? selected_->magazine : 8;
    page.page = selected_ ? selected_->page : 0;
    page.national_subset = shown.national_subset;
    return page;
}

std::optional<TeletextPage> TeletextDecoder::emit_page()
{
    if (!collecting_)
        return std::nullopt;
    const Collected page = std::move(*collecting_);
    // Moving from an optional leaves it engaged. The reset makes a second call without a new
    // header do nothing.
    collecting_.reset();

    previous_rows_ = page.rows;
    if (group_override_ && *group_override_ != 0)
        groups_seen_.insert(*group_override_);
    const uint8_t subset = page.national_option == kDefaultNationalOption ? 0 : page.national_option;
    std::vector<TeletextPageRow> rows;
    // An inhibited page yields no rows, which takes the shown page off the screen like an empty
    // one.
    if (!page.inhibit_display)
        rows = decode_rows(page.rows, subset);

    if (!on_screen_ && rows.empty())
        return std::nullopt;
    // The first start is kept: a page sent at 100, repeated at 150 and changed at 200 is returned
    // as 100 to 200.
    if (on_screen_ && on_screen_->rows == rows)
        return std::nullopt; // the same page again: it simply stays
    // The old page ends when the new page's header arrived, not at the later packet that completed
    // it.
    std::optional<TeletextPage> ended = end_on_screen(page.time);
    if (!rows.empty())
        on_screen_ = OnScreen{std::move(rows), page.time, subset};
    return ended;
}

std::vector<TeletextPage> TeletextDecoder::finish(uint64_t time)
{
    std::vector<TeletextPage> pages;
    if (auto page = emit_page())
        pages.push_back(std::move(*page));
    // Must sit between the two steps: `emit_page` may still put a page on screen, and
    // `end_on_screen` clears it.
    if (on_screen_)
        ended_on_screen_ = true;
    if (auto page = end_on_screen(time))
        pages.push_back(std::move(*page));
    return pages;
}

} // namespace lum::teletext::decoder
