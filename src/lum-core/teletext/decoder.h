#pragma once
/// Follows one teletext subtitle page through a stream of 42-byte WST packets
/// (ETS 300 706) and turns it into timed pages of decoded characters.
///
/// Addresses and header fields are Hamming 8/4 protected, the triplets of
/// enhancement packets Hamming 24/18, characters carry odd parity. Pages are
/// decoded in the G0 Latin set with the national option subsets; other
/// character sets designated by X/28 or M/29 are recorded and decoded as
/// Latin. Times are whatever the caller counts in (video frame indices for
/// OP-47), end exclusive.
///
/// A page is returned one page late: when the next header of its magazine
/// (a filler header included) shows that its transmission has ended and a
/// different page replaced it. Single-threaded.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lum-base/format.h"
#include "lum-core/teletext/encoder.h"

namespace lum::teletext::decoder {

inline constexpr size_t kPacketSize = 42;
inline constexpr size_t kRowBytes = 40;
inline constexpr size_t kHeaderDisplayBytes = 32;
inline constexpr size_t kTriplets = 13;
inline constexpr uint8_t kDisplayRows = 23; ///< Rows 1 to 23 make up the page.
inline constexpr size_t kMaxSubtitlePages = 32;

/// A page address: magazine 1 to 8 and page number, tens in the high nibble.
struct TeletextPageNumber {
    uint8_t magazine = 8;
    uint8_t page = 0;

    friend auto operator<=>(const TeletextPageNumber&, const TeletextPageNumber&) = default;
};

/// "888", "801", "8FF": the magazine digit and the page in hexadecimal.
std::string to_string(const TeletextPageNumber& number);

// ---- One packet, parsed ----------------------------------------------------

/// Row 0: the page header.
struct PageHeader {
    uint8_t magazine = 8;
    uint8_t page = 0;
    uint16_t subcode = 0; ///< S1 | S2 << 4 | S3 << 7 | S4 << 11.
    encoder::HeaderControls controls;
    std::array<uint8_t, kHeaderDisplayBytes> display{};
};

/// Rows 1 to 25: display bytes as received, parity bits included.
struct RowPacket {
    uint8_t magazine = 8;
    uint8_t row = 1;
    std::array<uint8_t, kRowBytes> bytes{};
};

/// Rows 26 (X/26), 28 (X/28) and 29 (M/29).
struct EnhancementPacket {
    uint8_t magazine = 8;
    uint8_t row = 26;
    std::optional<uint8_t> designation; ///< Nothing when uncorrectable.
    /// 18-bit values; nothing for an uncorrectable triplet.
    std::array<std::optional<uint32_t>, kTriplets> triplets{};
};

/// Rows 27, 30 and 31, which a subtitle decoder ignores.
struct OtherPacket {
    uint8_t magazine = 8;
    uint8_t row = 27;
};

/// The packet address could not be corrected.
struct AddressError {};

/// A page header whose fields could not be corrected.
struct HeaderError {
    uint8_t magazine = 8;
};

using TeletextPacket =
    std::variant<PageHeader, RowPacket, EnhancementPacket, OtherPacket, AddressError, HeaderError>;

TeletextPacket parse_packet(std::span<const uint8_t, kPacketSize> packet);

// ---- Decoded pages ---------------------------------------------------------

enum class CellKind : uint8_t { Character, SpacingAttribute, Mosaic };

struct TeletextCell {
    CellKind kind = CellKind::Character;
    uint8_t code = 0x20;       ///< 7-bit code.
    char32_t character = U' '; ///< For a character cell; a space otherwise.

    /// Same kind and, for characters, the same character; otherwise the same code.
    friend bool operator==(const TeletextCell& a, const TeletextCell& b)
    {
        if (a.kind != b.kind)
            return false;
        return a.kind == CellKind::Character ? a.character == b.character : a.code == b.code;
    }
};

struct TeletextPageRow {
    uint8_t row = 1; ///< 1 to 23.
    std::array<TeletextCell, kRowBytes> cells{};

    friend bool operator==(const TeletextPageRow&, const TeletextPageRow&) = default;
};

/// One subtitle as it was on screen.
struct TeletextPage {
    std::vector<TeletextPageRow> rows; ///< In row order, blank rows left out.
    uint64_t start = 0;
    uint64_t end = 0; ///< Exclusive.
    uint8_t magazine = 8;
    uint8_t page = 0;
    uint8_t national_subset = 0; ///< 0 to 6.
};

struct DecoderCounters {
    uint64_t packets = 0;
    uint64_t address_errors = 0; ///< Packets whose address could not be corrected.
    uint64_t header_errors = 0;  ///< Page headers whose fields could not be corrected.
    uint64_t parity_errors = 0;  ///< Characters shown as spaces.
    uint64_t x26_packets = 0;    ///< X/26 enhancements of the followed page, not applied.
    uint64_t hidden_rows = 0;    ///< Rows under a double-height row.
    uint64_t replaced_pages = 0; ///< Pages that ended in the frame they appeared in.
};

class TeletextDecoder {
public:
    /// Follows `requested`, or with nothing requested the first page whose
    /// header has the subtitle flag (C6).
    explicit TeletextDecoder(std::optional<TeletextPageNumber> requested = std::nullopt);

    /// One packet received at `time`. Pass only packets whose carriage framing
    /// was intact. Returns the page that this packet ended, if any.
    std::optional<TeletextPage> push_packet(std::span<const uint8_t, kPacketSize> packet, uint64_t time);

    /// The end of the input at `time`: the page being collected and the page
    /// on screen are closed (0 to 2 pages).
    std::vector<TeletextPage> finish(uint64_t time);

    /// Closes the page being collected; returns the page that it replaced on
    /// screen, if that changed.
    std::optional<TeletextPage> emit_page();

    std::optional<TeletextPageNumber> requested() const { return requested_; }
    std::optional<TeletextPageNumber> selected() const { return selected_; }
    const DecoderCounters& counters() const { return counters_; }
    /// Pages seen with the subtitle flag, at most 32, in ascending order.
    const std::set<TeletextPageNumber>& subtitle_pages() const { return subtitle_pages_; }
    /// Character set groups other than Latin (0) designated for emitted pages.
    const std::set<uint8_t>& groups_seen() const { return groups_seen_; }
    /// Whether a page was still on screen when `finish` was called.
    bool ended_on_screen() const { return ended_on_screen_; }

private:
    struct RawRow {
        bool present = false;
        std::array<uint8_t, kRowBytes> bytes{};
    };
    using RawRows = std::array<RawRow, kDisplayRows>;

    struct Collected {
        uint64_t time = 0;
        uint8_t national_option = 0;
        bool inhibit_display = false;
        RawRows rows{};
    };

    struct OnScreen {
        std::vector<TeletextPageRow> rows;
        uint64_t start = 0;
        uint8_t national_subset = 0;
    };

    std::optional<TeletextPage> on_header(const PageHeader& header, uint64_t time);
    void on_row(const RowPacket& row);
    void on_enhancement(const EnhancementPacket& packet);
    bool receiving_selected(uint8_t magazine) const;
    std::vector<TeletextPageRow> decode_rows(const RawRows& rows, uint8_t subset);
    std::optional<TeletextPage> end_on_screen(uint64_t time);

    std::optional<TeletextPageNumber> requested_;
    std::optional<TeletextPageNumber> selected_;
    std::array<std::optional<TeletextPageNumber>, 8> magazines_{};
    std::array<std::optional<uint8_t>, 8> magazine_groups_{};
    std::optional<Collected> collecting_;
    std::optional<uint8_t> group_override_;
    RawRows previous_rows_{};
    std::optional<OnScreen> on_screen_;
    std::set<uint8_t> groups_seen_;
    std::set<TeletextPageNumber> subtitle_pages_;
    DecoderCounters counters_;
    bool ended_on_screen_ = false;
};

} // namespace lum::teletext::decoder

LUM_FORMAT_AS_STRING(lum::teletext::decoder::TeletextPageNumber);
