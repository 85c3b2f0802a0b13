#pragma once
/// Turns timed subtitle pages into World System Teletext packets (ETS 300 706),
/// exactly two 42-byte packets per video frame, as OP-47 carries them.
///
/// A page is sent as a subtitle page header (erase page, subtitle, suppress
/// header, update) followed by one packet per row; an erasing header takes it
/// off the screen at its end. Packets that do not fit in a frame carry over
/// to the next; an idle frame carries filler headers of page FF with display
/// inhibited, which also tell a decoder that the previous page has ended.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "lum-core/teletext/row.h"

namespace lum::teletext::encoder {

inline constexpr size_t kPacketSize = 42;
using WstPacket = std::array<uint8_t, kPacketSize>;

inline constexpr uint8_t kFillerPage = 0xFF;
inline constexpr size_t kPacketsPerFrame = 2;

/// One timed page.
struct TeletextSubtitle {
    std::vector<TeletextRow> rows; ///< Possibly empty: a page that clears the screen.
    uint64_t start = 0;            ///< First frame on screen.
    uint64_t end = 0;              ///< First frame no longer on screen.
};

/// The control bits C4 to C14 of a page header.
struct HeaderControls {
    bool erase_page = false;           ///< C4
    bool newsflash = false;            ///< C5
    bool subtitle = false;             ///< C6
    bool suppress_header = false;      ///< C7
    bool update_indicator = false;     ///< C8
    bool interrupted_sequence = false; ///< C9
    bool inhibit_display = false;      ///< C10
    bool magazine_serial = false;      ///< C11
    uint8_t national_subset = 0;       ///< C12 + 2 C13 + 4 C14, 0 to 7.
};

/// The page header packet (row 0) of `page` (tens in the high nibble) in
/// `magazine` (1 to 8; 8 is sent as 0), with subcode 0 and 32 spaces as its
/// header text.
WstPacket page_header(uint8_t magazine, uint8_t page, const HeaderControls& controls);

/// The packet of one display row: its address and the 40 cells, each reduced
/// to 7 bits and sent with odd parity.
WstPacket row_packet(uint8_t magazine, const TeletextRow& row);

/// The header that starts a subtitle page or takes it off the screen.
HeaderControls subtitle_controls(uint8_t national_subset);
/// The header sent for page FF when nothing else is queued.
HeaderControls filler_controls(uint8_t national_subset);

/// What the encoder has sent so far.
struct EncoderCounters {
    uint64_t pages = 0;    ///< Pages started.
    uint64_t rows = 0;     ///< Row packets queued.
    uint64_t clears = 0;   ///< Erasing headers queued.
    uint64_t overlaps = 0; ///< Pages started while packets of an earlier one were still queued.
};

/// Produces the packets of one teletext subtitle page, frame after frame.
/// Single-threaded; owns its subtitles and the packets not yet sent.
class TeletextEncoder {
public:
    /// `magazine` 1 to 8, `page` tens in the high nibble (0x88 is page 88),
    /// `national_subset` 0 to 6. The subtitles are sorted by `start`, keeping
    /// the given order among equal starts.
    TeletextEncoder(uint8_t magazine, uint8_t page, uint8_t national_subset,
                    std::vector<TeletextSubtitle> subtitles);

    /// The two packets of the next video frame (the first call is frame 0),
    /// in transmission order.
    std::array<WstPacket, kPacketsPerFrame> next_frame();

    uint8_t magazine() const { return magazine_; }
    uint8_t page() const { return page_; }
    uint8_t national_subset() const { return national_subset_; }
    /// Number of the next frame that `next_frame` produces.
    uint64_t frame() const { return frame_; }
    bool showing() const { return showing_; }
    uint64_t showing_until() const { return showing_until_; }
    const EncoderCounters& counters() const { return counters_; }
    /// Subtitles not yet due.
    size_t pending_subtitles() const { return subtitles_.size(); }
    /// Packets produced but not yet sent.
    size_t queued_packets() const { return packets_.size(); }

private:
    bool take_due_subtitles(uint64_t frame);
    void queue_page(const TeletextSubtitle& subtitle);
    void queue_clear();

    uint8_t magazine_;
    uint8_t page_;
    uint8_t national_subset_;
    std::deque<TeletextSubtitle> subtitles_;
    std::deque<WstPacket> packets_;
    uint64_t frame_ = 0;
    bool showing_ = false;
    uint64_t showing_until_ = 0;
    EncoderCounters counters_;
    WstPacket subtitle_header_;
    WstPacket filler_header_;
};

} // namespace lum::teletext::encoder
