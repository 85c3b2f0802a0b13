/*
 * Subtitles wait in start order; each call for a frame moves the due ones into a packet queue,
 * then takes two packets from its front and fills gaps with filler headers. What does not fit
 * stays queued, so a header with three rows takes two frames. Time is simply the number of calls
 * made, so `next_frame` has to be called once for every video frame. Both headers are built in the
 * constructor and copied whenever they are needed.
 */
#include "lum-core/teletext/encoder.h"

#include <algorithm>

#include "lum-core/teletext/hamming.h"

namespace lum::teletext::encoder {
namespace {

constexpr size_t kHeaderTextOffset = 10;
constexpr size_t kRowCellsOffset = 2;
constexpr uint8_t kSpace = 0x20;

constexpr uint8_t bit(bool flag, int shift)
{
    return uint8_t(uint8_t(flag) << shift);
}

} // namespace

// Page header (ETS 300 706, 9.3.1): address, page units and tens, subcode
// S1 to S4 interleaved with control bits C4 to C14, all Hamming 8/4; then the
// 32 header text bytes.
WstPacket page_header(uint8_t magazine, uint8_t page, const HeaderControls& c)
{
    WstPacket packet;
    packet[0] = hamming84_encode(magazine & 7); // row 0: row bit 0 clear
    packet[1] = hamming84_encode(0);
    packet[2] = hamming84_encode(page & 0x0F);
    packet[3] = hamming84_encode(page >> 4);
    packet[4] = hamming84_encode(0);                                        // S1
    packet[5] = hamming84_encode(bit(c.erase_page, 3));                     // S2 = 0
    packet[6] = hamming84_encode(0);                                        // S3
    packet[7] = hamming84_encode(bit(c.newsflash, 2) | bit(c.subtitle, 3)); // S4 = 0
    packet[8] = hamming84_encode(bit(c.suppress_header, 0) | bit(c.update_indicator, 1) |
                                 bit(c.interrupted_sequence, 2) | bit(c.inhibit_display, 3));
    // The subset is masked to three bits before the shift, so it cannot spill out of the nibble:
    // subset 2 without the serial flag gives 4.
    packet[9] = hamming84_encode(bit(c.magazine_serial, 0) | uint8_t((c.national_subset & 7) << 1));
    std::fill(packet.begin() + kHeaderTextOffset, packet.end(), kSpace);
    return packet;
}

WstPacket row_packet(uint8_t magazine, const TeletextRow& row)
{
    WstPacket packet;
    // The row's lowest bit joins the magazine and the other bits form the second nibble. Row 21 of
    // magazine 8 gives nibbles 8 and 10.
    packet[0] = hamming84_encode(uint8_t((magazine & 7) | (row.row & 1) << 3));
    packet[1] = hamming84_encode(uint8_t(row.row >> 1));
    std::transform(row.cells.begin(), row.cells.end(), packet.begin() + kRowCellsOffset, with_odd_parity);
    return packet;
}

HeaderControls subtitle_controls(uint8_t national_subset)
{
    HeaderControls c;
    c.erase_page = true;
    c.subtitle = true;
    c.suppress_header = true;
    c.update_indicator = true;
    c.interrupted_sequence = true;
    c.national_subset = national_subset;
    return c;
}

HeaderControls filler_controls(uint8_t national_subset)
{
    HeaderControls c;
    c.subtitle = true;
    c.suppress_header = true;
    c.inhibit_display = true;
    c.national_subset = national_subset;
    return c;
}

TeletextEncoder::TeletextEncoder(uint8_t magazine, uint8_t page, uint8_t national_subset,
                                 std::vector<TeletextSubtitle> subtitles)
    : magazine_(magazine), page_(page), national_subset_(national_subset),
      subtitle_header_(page_header(magazine, page, subtitle_controls(national_subset))),
      filler_header_(page_header(magazine, kFillerPage, filler_controls(national_subset)))
{
    // `take_due_subtitles` looks only at the front and stops at the first subtitle not yet due, so
    // an unsorted list would hold back earlier ones.
    std::stable_sort(subtitles.begin(), subtitles.end(),
                     [](const TeletextSubtitle& a, const TeletextSubtitle& b) { return a.start < b.start; });
    subtitles_.assign(std::make_move_iterator(subtitles.begin()), std::make_move_iterator(subtitles.end()));
}

void TeletextEncoder::queue_page(const TeletextSubtitle& subtitle)
{
    // Tested before this page's own header goes in, otherwise every page would count as an
    // overlap.
    if (!packets_.empty())
        ++counters_.overlaps;
    packets_.push_back(subtitle_header_);
    for (const TeletextRow& row : subtitle.rows)
        packets_.push_back(row_packet(magazine_, row));
    ++counters_.pages;
    counters_.rows += subtitle.rows.size();
    showing_ = true;
    // The new end replaces the old one. If a page due until 200 is followed at 150 by one ending
    // at 180, the screen is cleared at 180 and the first does not return.
    showing_until_ = subtitle.end;
}

// The clear joins the end of the queue, so rows still waiting are sent before it. With no rows
// following, the same header leaves the page empty.
void TeletextEncoder::queue_clear()
{
    packets_.push_back(subtitle_header_);
    ++counters_.clears;
    showing_ = false;
}

// Queues every subtitle due by `frame`; tells whether one of them started a page.
bool TeletextEncoder::take_due_subtitles(uint64_t frame)
{
    bool started = false;
    while (!subtitles_.empty() && subtitles_.front().start <= frame) {
        const TeletextSubtitle subtitle = std::move(subtitles_.front());
        subtitles_.pop_front();
        // The end is exclusive: a subtitle with start and end both 5 is dropped at frame 5.
        if (subtitle.end <= frame)
            continue; // over before it could be shown
        if (!subtitle.rows.empty()) {
            queue_page(subtitle);
            // A subtitle without rows only clears a page that is showing; its own end is not used.
            started = true;
        } else if (showing_) {
            queue_clear();
        }
    }
    return started;
}

std::array<WstPacket, kPacketsPerFrame> TeletextEncoder::next_frame()
{
    const uint64_t f = frame_++;
    const bool started = take_due_subtitles(f);
    // A page started in this frame brings its own erasing header, so no separate clear is needed.
    // An end of 50 queues the clear in frame 50, once, because `queue_clear` resets `showing_`.
    if (!started && showing_ && showing_until_ <= f)
        queue_clear();

    std::array<WstPacket, kPacketsPerFrame> out;
    for (WstPacket& packet : out) {
        // Fillers go out only when the queue is empty, so none falls between a page's header and
        // its rows.
        if (packets_.empty()) {
            packet = filler_header_;
        } else {
            packet = packets_.front();
            packets_.pop_front();
        }
    }
    return out;
}

} // namespace lum::teletext::encoder
